/*
 * Turns rows of the working-time, rota, period, people, department and settings tables into the
 * records the timesheet code works with. It also writes rota patterns and working-day lists back
 * to their text forms. Each reader prepares one query on a connection the caller holds, steps it
 * to the end and converts it column by column, so each SELECT's column order must match the
 * indexes read below. Malformed text mostly falls back to a default instead of throwing.
 */
#include "store/working_time_rows.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "store/app_database.h"

namespace zunta::app {
namespace working_time_rows {

// Days are numbered 1 to 7 by their position in workingDays. For example, positions 0, 2 and 4 set
// give "1,3,5", and no working day gives an empty text.
std::string workingDaysText(const Schedule& schedule) {
  std::string text;
  for (int day = 1; day <= 7; ++day) {
    if (!schedule.workingDays[static_cast<std::size_t>(day - 1)]) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(day);
  }
  return text;
}

// Reads six consecutive columns from first: working days, start, end, both grace values and the
// day-change hour.
Schedule scheduleFrom(Statement& row, int first) {
  Schedule schedule;
  schedule.workingDays.fill(false);
  // Each character 1 to 7 marks that day and anything else, commas included, is skipped, so
  // "1,3,5" and "135" read alike.
  for (char c : row.text(first)) {
    if (c >= '1' && c <= '7') schedule.workingDays[static_cast<std::size_t>(c - '1')] = true;
  }
  // Unreadable start or end times fall back to 9:00 and 17:00, that is 540 and 1020 minutes.
  schedule.startMinute = parseClock(row.text(first + 1)).value_or(9 * 60);
  schedule.endMinute = parseClock(row.text(first + 2)).value_or(17 * 60);
  schedule.graceLateMinutes = static_cast<int>(row.integer(first + 3));
  schedule.graceEarlyMinutes = static_cast<int>(row.integer(first + 4));
  schedule.dayChangeHour = static_cast<int>(row.integer(first + 5));
  return schedule;
}

// Reads seven consecutive columns from first, in the order kRuleColumns must list them.
void readRuleColumns(Statement& row, int first, Schedule& schedule) {
  schedule.breakMinutes = static_cast<int>(row.integer(first));
  schedule.autoBreakMinutes = static_cast<int>(row.integer(first + 1));
  schedule.autoBreakAfterMinutes = static_cast<int>(row.integer(first + 2));
  // A stored rounding step of 0 or below is raised to 1.
  schedule.roundingStep = std::max(1, static_cast<int>(row.integer(first + 3)));
  // Only the exact text company gives false. Any other value, empty included, counts as rounding
  // for the employee.
  schedule.roundingForEmployee = row.text(first + 4) != "company";
  schedule.overtimeThresholdMinutes = static_cast<int>(row.integer(first + 5));
  schedule.weeklyLimitMinutes = static_cast<int>(row.integer(first + 6));
}

std::optional<std::int64_t> optionalInteger(Statement& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  return row.integer(column);
}

// The ORDER BY puts rows without a person first and, among those, rows without a department first.
// Company-wide rows therefore come before department rows and those before personal ones, each
// group by valid_from and then id.
std::vector<ScheduleRecord> rowsLocked(SqlConnection* db) {
  Statement select(db,
                   ("SELECT id, department_id, person_id, valid_from, follows, working_days, start_time, end_time,"
                   " grace_late, grace_early, day_change_hour, saved_at, " + std::string(kRuleColumns) + " FROM app_working_times"
                   " ORDER BY person_id IS NOT NULL, person_id, department_id IS NOT NULL, department_id, valid_from, id").c_str());
  std::vector<ScheduleRecord> rows;
  while (select.step()) {
    ScheduleRecord record;
    record.id = select.integer(0);
    record.departmentId = optionalInteger(select, 1);
    record.personId = optionalInteger(select, 2);
    record.validFrom = select.text(3);
    record.follows = select.integer(4) != 0;
    // Columns 5 to 10 feed the schedule, 11 is saved_at and the rule columns start at 12.
    record.schedule = scheduleFrom(select, 5);
    record.savedAt = select.text(11);
    readRuleColumns(select, 12, record.schedule);
    rows.push_back(std::move(record));
  }
  return rows;
}

// Any unrecognised kind, empty included, reads as no mark.
DayMark markOf(const std::string& kind) {
  if (kind == "leave") return DayMark::leave;
  if (kind == "holiday") return DayMark::holiday;
  if (kind == "sick") return DayMark::sick;
  return DayMark::none;
}

// True only for a non-empty key made of ASCII digits alone.
static bool numericKey(const std::string& key) {
  return !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
}

// An empty or unparseable date becomes the smallest DayNumber, so it counts as earlier than any
// real day.
DayNumber dayOrBeginning(const std::string& text) {
  auto day = parseDate(text);
  return day ? *day : std::numeric_limits<DayNumber>::min();
}

std::vector<std::pair<DayNumber, DayNumber>> closedRangesLocked(SqlConnection* db) {
  std::vector<std::pair<DayNumber, DayNumber>> ranges;
  // Reopened periods are left out, and a row whose dates do not parse is skipped.
  Statement select(db, "SELECT first_day, last_day FROM app_periods WHERE reopened_at IS NULL ORDER BY first_day");
  while (select.step()) {
    auto first = parseDate(select.text(0)), last = parseDate(select.text(1));
    if (first && last) ranges.emplace_back(*first, *last);
  }
  return ranges;
}

std::vector<Rota> everyRota(SqlConnection* db) {
  Statement select(db, "SELECT id, name, cycle, pattern FROM app_rotas");
  std::vector<Rota> list;
  while (select.step()) {
    // Any cycle text other than weeks reads as false.
    list.push_back({select.integer(0), select.text(1), select.text(2) == "weeks", rotaSlotsFrom(select.text(3)), {}});
  }
  return list;
}

std::vector<RotaAssignment> rotaAssignmentsByDay(SqlConnection* db) {
  Statement select(db, "SELECT rota_id, department_id, person_id, valid_from FROM app_rota_assignments"
                       " ORDER BY valid_from, id");
  std::vector<RotaAssignment> list;
  while (select.step()) {
    // The id is left 0. Rows arrive ordered by valid_from and then id.
    list.push_back({0, optionalInteger(select, 0), optionalInteger(select, 1), optionalInteger(select, 2),
                    select.text(3), {}});
  }
  return list;
}

std::vector<DepartmentMembership> departmentMemberships(SqlConnection* db) {
  Statement select(db, "SELECT person_id, valid_from, department_id FROM app_person_departments"
                       " ORDER BY person_id, valid_from, id");
  std::vector<DepartmentMembership> list;
  while (select.step()) list.push_back({select.integer(0), select.text(1), optionalInteger(select, 2)});
  return list;
}

std::vector<TimesheetPerson> timesheetPeople(SqlConnection* db, std::optional<std::int64_t> personId) {
  // A person without a department gets an empty department name, and removed people come back
  // flagged rather than filtered.
  Statement select(db,
                   "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, COALESCE(d.name, ''),"
                   " CASE WHEN p.removed_at IS NULL THEN 0 ELSE 1 END, p.employed_from, p.employed_until"
                   " FROM app_people p LEFT JOIN app_departments d ON d.id = p.department_id"
                   " WHERE ?1 IS NULL OR p.id = ?1");
  // A NULL parameter makes the WHERE true for every person. A bound id selects just that person.
  if (personId) select.bind(1, *personId); else select.bindNull(1);
  std::vector<TimesheetPerson> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4), select.text(5),
                    select.integer(6) != 0, parseDate(select.text(7)), parseDate(select.text(8))});
  }
  return list;
}

std::map<std::int64_t, std::string> departmentNames(SqlConnection* db) {
  Statement select(db, "SELECT id, name FROM app_departments");
  std::map<std::int64_t, std::string> names;
  while (select.step()) names[select.integer(0)] = select.text(1);
  return names;
}

}  // namespace working_time_rows

using namespace working_time_rows;

// Stored as "06:00-14:00/30,-,…": a shift with its break in minutes, or "-" for a day off.
std::string rotaSlotsText(const Rota& rota) {
  // A break is written even when it is 0, so a shift without a break still ends in /0.
  std::string text;
  for (const auto& slot : rota.slots) {
    if (!text.empty()) text += ",";
    if (!slot) text += "-";
    else text += clockText(slot->startMinute) + "-" + clockText(slot->endMinute) + "/" + std::to_string(slot->breakMinutes);
  }
  return text;
}

std::vector<std::optional<RotaShift>> rotaSlotsFrom(const std::string& text) {
  std::vector<std::optional<RotaShift>> slots;
  std::size_t at = 0;
  // An empty text yields no slots at all, not one empty slot.
  while (at <= text.size() && !text.empty()) {
    std::size_t comma = text.find(',', at);
    const std::string slot = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Fields sit at fixed positions: start at 0 to 4, end at 6 to 10, break from 12. For example,
    // 06:00-14:00/30 gives start 06:00, end 14:00 and break 30, while - fails to parse and becomes
    // a day off.
    auto start = parseClock(slot.substr(0, 5));
    auto end = slot.size() >= 11 ? parseClock(slot.substr(6, 5)) : std::nullopt;
    if (start && end) {
      RotaShift shift{*start, *end, 0};
      // atoi stops at the first non-digit and gives 0 when none leads.
      if (slot.size() > 12) shift.breakMinutes = std::atoi(slot.c_str() + 12);
      slots.emplace_back(shift);
    } else {
      slots.emplace_back(std::nullopt);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return slots;
}

// Keys of digits only sort before all others, and among them the shorter key comes first. So 9
// precedes 10, although text comparison alone would put 10 first. Other keys compare as plain
// text.
bool personKeyBefore(const std::string& a, const std::string& b) {
  const bool na = numericKey(a), nb = numericKey(b);
  if (na != nb) return na;
  if (na && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

int repeatWindowSetting(SqlConnection* db) {
  Statement select(db, "SELECT value FROM app_settings WHERE key = ?1");
  select.bind(1, std::string(kRepeatWindowKey));
  // A missing setting, a non-number or a value too large for int gives the default. A number that
  // parses is clamped to 0 to 60, so 90 reads as 60 and -5 as 0.
  if (!select.step()) return kDefaultRepeatWindowMinutes;
  try {
    return std::clamp(std::stoi(select.text(0)), 0, 60);
  } catch (...) {
    return kDefaultRepeatWindowMinutes;
  }
}

}  // namespace zunta::app
