// The attendance pulled from terminals. A punch is stored once however often it is pulled:
// terminal, user id, punch time, verify mode and in/out mode identify it, as they do in the
// bridge's own merging of its two log readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunta::app {

class AppDatabase;

struct StoreCounts {
  std::int64_t received = 0;  // rows in the answer
  std::int64_t added = 0;     // rows not stored before
  std::int64_t skipped = 0;   // rows that are no valid punch (user id, time, modes): not stored
  std::int64_t total = 0;     // the terminal's stored punches afterwards
};

struct AttendanceRecord {
  std::string deviceUserId, punchTime;
  std::int64_t verifyMode = 0, inoutMode = 0, workCode = 0;
  std::string source;  // "legacy" or "ssr"
  std::string pulledAt;
};

// "yyyy-MM-dd HH:mm:ss" naming a real date and time.
bool isPunchTime(std::string_view text);

class AttendanceStore {
 public:
  explicit AttendanceStore(AppDatabase& database) : database_(database) {}

  // Stores the `rows` of a `logs` answer in one transaction: all of them or, on a database
  // error (thrown as DatabaseError), none.
  StoreCounts storePull(std::int64_t terminalId, const nlohmann::json& rows);

  std::int64_t count(std::int64_t terminalId);
  // Newest punch first.
  std::vector<AttendanceRecord> page(std::int64_t terminalId, std::int64_t limit, std::int64_t offset);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
