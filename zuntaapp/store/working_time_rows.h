// Reading the stored working-time rows, shared by the dated rules, the store and the timesheet cursor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attendance/working_time.h"



namespace zunta::app {

class SqlConnection;

class Statement;

namespace working_time_rows {

constexpr const char* kRepeatWindowKey = "attendance.repeat_window_minutes";

std::string workingDaysText(const Schedule& schedule);
Schedule scheduleFrom(Statement& row, int first);
// The break, rounding and overtime settings of a rule, stored in these columns in this order.
constexpr const char* kRuleColumns =
    "break_minutes, auto_break_minutes, auto_break_after, rounding_step, rounding_favour, overtime_threshold, weekly_limit";
void readRuleColumns(Statement& row, int first, Schedule& schedule);
std::optional<std::int64_t> optionalInteger(Statement& row, int column);
// Every stored row, ordered by owner and date.
std::vector<ScheduleRecord> rowsLocked(SqlConnection* db);
DayMark markOf(const std::string& kind);
// "" (from the beginning) sorts before every date.
DayNumber dayOrBeginning(const std::string& text);
std::vector<std::pair<DayNumber, DayNumber>> closedRangesLocked(SqlConnection* db);

// What the dated rules read: every rota in no particular order, every rota assignment by the
// day it takes effect, and every department membership by person and day.
std::vector<Rota> everyRota(SqlConnection* db);
std::vector<RotaAssignment> rotaAssignmentsByDay(SqlConnection* db);
struct DepartmentMembership {
  std::int64_t personId = 0;
  std::string validFrom;
  std::optional<std::int64_t> departmentId;  // none: out of every department from that day
};
std::vector<DepartmentMembership> departmentMemberships(SqlConnection* db);

// The people a timesheet lists (one person, or all when `personId` is empty), and the name of
// every department by id.
std::vector<TimesheetPerson> timesheetPeople(SqlConnection* db, std::optional<std::int64_t> personId);
std::map<std::int64_t, std::string> departmentNames(SqlConnection* db);

}  // namespace working_time_rows
}  // namespace zunta::app
