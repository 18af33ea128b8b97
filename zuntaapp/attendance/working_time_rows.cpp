/*
 * Reads working-time rows, closed periods and the repeat-window setting out of the database, and
 * converts a schedule's days to and from their stored text. rowsLocked selects every schedule row
 * in one fixed order and builds each record with optionalInteger for the owner columns and
 * scheduleFrom for the six schedule columns. workingDaysText writes the day set as comma-separated
 * digits, which scheduleFrom reads back into the same days. personKeyBefore orders keys with
 * numeric ones first.
 */
#include "attendance/working_time_rows.h"

#include <algorithm>
#include <limits>

#include "store/app_database.h"

namespace zunta::app {
namespace working_time_rows {

// Day d is stored at index d-1. For example, days 1, 2 and 5 set give "1,2,5", and a schedule with
// no days gives an empty text.
std::string workingDaysText(const Schedule& schedule) {
  std::string text;
  for (int day = 1; day <= 7; ++day) {
    if (!schedule.workingDays[static_cast<std::size_t>(day - 1)]) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(day);
  }
  return text;
}

// Reads six columns from `first` on: day digits, start clock, end clock, late grace, early grace
// and day change hour. Any character other than '1' to '7' is skipped, so "1,2,5" and "125" give
// the same days. A clock that parseClock rejects falls back to 540 (09:00) for the start and 1020
// (17:00) for the end.
Schedule scheduleFrom(Statement& row, int first) {
  Schedule schedule;
  // Starting from all false means a day text with no digits gives a schedule with no working days.
  schedule.workingDays.fill(false);
  for (char c : row.text(first)) {
    if (c >= '1' && c <= '7') schedule.workingDays[static_cast<std::size_t>(c - '1')] = true;
  }
  schedule.startMinute = parseClock(row.text(first + 1)).value_or(9 * 60);
  schedule.endMinute = parseClock(row.text(first + 2)).value_or(17 * 60);
  schedule.graceLateMinutes = static_cast<int>(row.integer(first + 3));
  schedule.graceEarlyMinutes = static_cast<int>(row.integer(first + 4));
  schedule.dayChangeHour = static_cast<int>(row.integer(first + 5));
  return schedule;
}

// Checks the column's storage type, so a NULL is told apart from a stored number.
std::optional<std::int64_t> optionalInteger(Statement& row, int column) {
  if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return std::nullopt;
  return row.integer(column);
}

std::vector<ScheduleRecord> rowsLocked(sqlite3* db) {
  // Sorting on "IS NOT NULL" (false first) puts rows with neither owner first, then department
  // rows by department, then person rows by person. Within one owner, rows run by valid_from and
  // then by id.
  Statement select(db,
                   "SELECT id, department_id, person_id, valid_from, follows, working_days, start_time, end_time,"
                   " grace_late, grace_early, day_change_hour, saved_at FROM app_working_times"
                   " ORDER BY person_id IS NOT NULL, person_id, department_id IS NOT NULL, department_id, valid_from, id");
  std::vector<ScheduleRecord> rows;
  while (select.step()) {
    ScheduleRecord record;
    record.id = select.integer(0);
    record.departmentId = optionalInteger(select, 1);
    record.personId = optionalInteger(select, 2);
    record.validFrom = select.text(3);
    // Any non-zero stored value counts as following.
    record.follows = select.integer(4) != 0;
    record.schedule = scheduleFrom(select, 5);
    record.savedAt = select.text(11);
    rows.push_back(std::move(record));
  }
  return rows;
}

// Any other kind, the empty text included, gives DayMark::none.
DayMark markOf(const std::string& kind) {
  if (kind == "leave") return DayMark::leave;
  if (kind == "holiday") return DayMark::holiday;
  if (kind == "sick") return DayMark::sick;
  return DayMark::none;
}

// True only for a non-empty run of ASCII digits, so "-1" and "1.5" are not numeric.
static bool numericKey(const std::string& key) {
  return !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
}

// Text that parseDate rejects gives the smallest DayNumber, which sorts before every real day.
DayNumber dayOrBeginning(const std::string& text) {
  auto day = parseDate(text);
  return day ? *day : std::numeric_limits<DayNumber>::min();
}

// Only periods that are not reopened (reopened_at NULL) are read, ordered by first day. A row
// where either date fails to parse is dropped.
std::vector<std::pair<DayNumber, DayNumber>> closedRangesLocked(sqlite3* db) {
  std::vector<std::pair<DayNumber, DayNumber>> ranges;
  Statement select(db, "SELECT first_day, last_day FROM app_periods WHERE reopened_at IS NULL ORDER BY first_day");
  while (select.step()) {
    auto first = parseDate(select.text(0)), last = parseDate(select.text(1));
    if (first && last) ranges.emplace_back(*first, *last);
  }
  return ranges;
}

}  // namespace working_time_rows

using namespace working_time_rows;

// Numeric keys sort before all others. Two numeric keys compare by length first, so "9" < "10" <
// "100" without any conversion, and "010" sorts after "99". All other keys compare as plain bytes.
bool personKeyBefore(const std::string& a, const std::string& b) {
  const bool na = numericKey(a), nb = numericKey(b);
  if (na != nb) return na;
  if (na && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// A missing row, or a text std::stoi cannot read or that is out of int range, gives
// kDefaultRepeatWindowMinutes. stoi reads a leading number, so "15min" gives 15. The result is
// then clamped to 0..60, so "90" gives 60 and "-5" gives 0.
int repeatWindowSetting(sqlite3* db) {
  Statement select(db, "SELECT value FROM app_settings WHERE key = ?1");
  select.bind(1, std::string(kRepeatWindowKey));
  if (!select.step()) return kDefaultRepeatWindowMinutes;
  try {
    return std::clamp(std::stoi(select.text(0)), 0, 60);
  } catch (...) {
    return kDefaultRepeatWindowMinutes;
  }
}

}  // namespace zunta::app
