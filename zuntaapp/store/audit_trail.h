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

class SqlConnection;

// An attendance change about a person's day (work date) or all their days (empty work date);
// the detail is its JSON text. The caller holds the database mutex.
struct AttendanceAuditRow {
  std::optional<std::int64_t> accountId;
  std::string userName, action, detail;
  std::optional<std::int64_t> personId;
  std::string workDate;
};
void insertAttendanceAudit(SqlConnection* db, const AttendanceAuditRow& row);
// The entries about the person's day and about all their days, oldest first (`id` and
// `terminalId` left empty).
std::vector<AuditEntry> personDayAudit(SqlConnection* db, std::int64_t personId, const std::string& workDate);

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
