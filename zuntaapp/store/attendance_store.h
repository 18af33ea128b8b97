// The attendance pulled from terminals. A punch is stored once however often it is pulled:
// terminal, user id, punch time, verify mode and in/out mode identify it, as they do in the
// bridge's own merging of its two log readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sql_connection.h"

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

// What the punch browser asks for: newest first, filtered, one page after a cursor.
struct PunchQuery {
  std::optional<std::int64_t> terminalId;  // all terminals when absent
  std::string deviceUserId;                // every person when empty; "7" also finds "007"
  std::string fromDate, toDate;            // "yyyy-MM-dd", inclusive; open when empty
  std::int64_t limit = 100;
  std::optional<std::int64_t> afterId;     // the last punch of the previous page
  std::optional<std::int64_t> siteId;      // the punches of that site's terminals; all when absent
};

struct BrowsedPunch {
  std::int64_t id = 0;
  std::int64_t terminalId = 0;
  std::string terminalName;     // the name, or the address when it has none
  bool terminalRemoved = false;
  AttendanceRecord record;
};

struct PunchPage {
  std::vector<BrowsedPunch> punches;
  // Punches matching the filters, counted for the first page only (no cursor): counting costs
  // what the whole selection costs, a page does not.
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> nextAfter;  // cursor of the following page; none at the end
};
// "yyyy-MM-dd HH:mm:ss" naming a real date and time.
bool isPunchTime(std::string_view text);

// The punches of a time span, as the timesheet reads them: `from` inclusive, `until` exclusive
// ("yyyy-MM-dd" or a full punch time). Text columns are views valid until the next row.
class PunchTimesBetween {
 public:
  PunchTimesBetween(SqlConnection* db, const std::string& from, const std::string& until);
  bool next() { return select_.step(); }
  std::string_view deviceUserId() { return select_.textView(0); }
  std::string_view punchTime() { return select_.textView(1); }
  std::int64_t id() { return select_.integer(2); }

 private:
  Statement select_;
};

// The punches of a time span with the name of their terminal ("" when it has none), in no
// particular order or by punch time and id.
class NamedPunchesBetween {
 public:
  enum class Order { none, byTime };
  NamedPunchesBetween(SqlConnection* db, const std::string& from, const std::string& until, Order order);
  bool next() { return select_.step(); }
  std::int64_t id() { return select_.integer(0); }
  std::string punchTime() { return select_.text(1); }
  std::int64_t terminalId() { return select_.integer(2); }
  std::string terminalName() { return select_.text(3); }
  std::string deviceUserId() { return select_.text(4); }

 private:
  Statement select_;
};

// One piece of the punch export: the punches before `before`, after the last one written
// (keyed on punch time, user id and id, the order of the punch-time index), at most `limit`.
class PunchExportPiece {
 public:
  struct After {
    const std::string& punchTime;
    const std::string& deviceUserId;
    std::int64_t id;
  };
  PunchExportPiece(SqlConnection* db, const std::string& before, const After& after,
                   std::optional<std::int64_t> terminalId, std::int64_t limit);
  bool next() { return select_.step(); }
  std::string_view punchTime() { return select_.textView(0); }
  std::string_view deviceUserId() { return select_.textView(1); }
  std::int64_t id() { return select_.integer(2); }
  std::int64_t terminalId() { return select_.integer(3); }
  std::int64_t verifyMode() { return select_.integer(4); }
  std::int64_t inoutMode() { return select_.integer(5); }
  std::int64_t workCode() { return select_.integer(6); }

 private:
  Statement select_;
};

struct StoredPunchOwner {
  std::string deviceUserId, punchTime;
};
// Whose punch `id` is and when; empty when there is no such punch.
std::optional<StoredPunchOwner> storedPunchOwner(SqlConnection* db, std::int64_t id);

class AttendanceStore {
 public:
  explicit AttendanceStore(AppDatabase& database) : database_(database) {}

  // Stores the `rows` of a `logs` answer in transactions of a few thousand rows, so readers and
  // other writers are not held up for a whole pull. On a database error (thrown as
  // DatabaseError) the batch it struck is rolled back; batches stored before it stay, and
  // pulling again stores only what is missing.
  StoreCounts storePull(std::int64_t terminalId, const nlohmann::json& rows);

  std::int64_t count(std::int64_t terminalId);
  // Newest punch first.
  std::vector<AttendanceRecord> page(std::int64_t terminalId, std::int64_t limit, std::int64_t offset);
  // Every page costs the same however deep it is: the cursor continues an index that is
  // already in the order shown (punch time, then id, both descending).
  PunchPage browse(const PunchQuery& query);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
