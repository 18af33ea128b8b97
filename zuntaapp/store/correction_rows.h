// The stored corrections as the timesheet and the timecards read them: added and ignored
// punches, and the day marks (leave, holiday, sick) with their leave type's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sql_connection.h"

namespace zunta::app {

// Punch and ignore corrections of the work days `fromDay` to `toDay` ("yyyy-MM-dd", inclusive).
class PunchCorrectionRows {
 public:
  PunchCorrectionRows(SqlConnection* db, const std::string& fromDay, const std::string& toDay);
  bool next() { return select_.step(); }
  std::int64_t personId() { return select_.integer(0); }
  std::string_view kind() { return select_.textView(1); }  // "punch" or "ignore"
  std::string_view workDate() { return select_.textView(2); }
  std::string_view punchTime() { return select_.textView(3); }
  std::optional<std::int64_t> punchId() {
    if (select_.isNull(4)) return std::nullopt;
    return select_.integer(4);
  }

 private:
  Statement select_;
};

// Leave, holiday and sick marks of the work days `fromDay` to `toDay`.
class DayMarkRows {
 public:
  DayMarkRows(SqlConnection* db, const std::string& fromDay, const std::string& toDay);
  bool next() { return select_.step(); }
  std::int64_t personId() { return select_.integer(0); }
  std::string kind() { return select_.text(1); }
  std::string workDate() { return select_.text(2); }
  std::string reason() { return select_.text(3); }
  std::string part() { return select_.text(4); }
  std::string leaveTypeName() { return select_.text(5); }  // empty without a leave type

 private:
  Statement select_;
};

}  // namespace zunta::app
