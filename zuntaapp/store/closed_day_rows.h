// The stored closed periods and the day lines each was closed with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/closed_periods.h"
#include "attendance/working_time.h"
#include "store/sql_connection.h"

namespace zunta::app::closed_day_rows {

// The caller holds the database mutex around each of these.
std::vector<ClosedPeriod> allPeriods(SqlConnection* db);  // newest first
std::optional<ClosedPeriod> period(SqlConnection* db, std::int64_t id);
std::optional<ClosedPeriod> periodHolding(SqlConnection* db, const std::string& day);
std::optional<ClosedPeriod> firstPeriodEndingFrom(SqlConnection* db, const std::string& day);
bool closedPeriodOverlaps(SqlConnection* db, const std::string& firstDay, const std::string& lastDay);
std::int64_t insertPeriod(SqlConnection* db, const std::string& firstDay, const std::string& lastDay,
                          const std::string& closedAt, const std::string& closedBy);
// Empty when no such period; true when it was reopened already.
std::optional<bool> periodReopened(SqlConnection* db, std::int64_t id);
// Marks the period reopened and drops its day lines (inside the caller's transaction).
void reopenPeriod(SqlConnection* db, std::int64_t id, const std::string& at, const std::string& by,
                  const std::string& reason);

// Stores the day lines of one period, in the order given for each day.
class ClosedDayWriter {
 public:
  ClosedDayWriter(SqlConnection* db, std::int64_t periodId);
  void add(std::int64_t ordinal, const TimesheetPerson& person, const TimesheetLine& line);

 private:
  Statement insert_;
  std::int64_t periodId_;
};

// The lines closed for one day, in the order they were stored.
class ClosedDayLines {
 public:
  ClosedDayLines(SqlConnection* db, const std::string& day, std::optional<std::int64_t> departmentId,
                 std::optional<std::int64_t> personId);
  bool next() { return select_.step(); }
  std::int64_t personId();  // 0 for an id that was not in the people list
  std::string_view personKey() { return select_.textView(1); }
  std::string_view deviceUserId() { return select_.textView(2); }
  std::string_view name() { return select_.textView(3); }
  std::string_view employeeCode() { return select_.textView(4); }
  std::string_view departmentName() { return select_.textView(6); }
  std::optional<std::int64_t> departmentId();
  // Every figure of the line as it was closed; `row.day` is left to the caller.
  void readRow(DayRow& row);

 private:
  Statement select_;
};

}  // namespace zunta::app::closed_day_rows
