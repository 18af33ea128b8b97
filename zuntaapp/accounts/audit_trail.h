// The audit trail in the database: sign-ins, account changes and the device requests that
// change a terminal, with account, time, terminal and outcome. Callers never put a password,
// session identifier or communication key into an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zunta::app {

class AppDatabase;

struct AuditEntry {
  std::int64_t id = 0;
  std::string at;  // UTC, "yyyy-mm-ddThh:mm:ssZ"
  std::optional<std::int64_t> accountId;
  std::string userName;
  std::string action;  // "sign-in", "account-create", "device:clear-all", ...
  std::optional<std::int64_t> terminalId;
  std::string detail;
  std::string outcome;  // "ok", "failed", "refused", ...
};

class AuditTrail {
 public:
  explicit AuditTrail(AppDatabase& database) : database_(database) {}

  // Never throws: a full disk must not turn a finished device request into an error.
  void record(const AuditEntry& entry) noexcept;

  struct Page {
    std::int64_t total = 0;
    std::vector<AuditEntry> entries;  // newest first
  };
  Page page(int limit, std::int64_t offset);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
