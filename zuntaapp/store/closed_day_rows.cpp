/*
 * Reads and writes the closed periods in app_periods and the day lines frozen with each in
 * app_closed_days. The period queries share one column list and one row reader; each adds only its
 * own filter or order, and a lookup of one period takes the first row or nothing. Closing goes
 * through insertPeriod, then a ClosedDayWriter on the returned id with one add per line. Reopening
 * marks the period and deletes its lines, so they no longer show up in ClosedDayLines. Day bounds
 * are compared as text in SQL.
 */
#include "store/closed_day_rows.h"

#include "store/working_time_rows.h"

namespace zunta::app::closed_day_rows {
namespace {

// The reopen columns are NULL while a period is closed; COALESCE turns them into empty text so
// every one of them can be read as text. The last column counts the period's stored day lines with
// a subquery on its id, so a reopened period, whose lines were deleted, counts 0.
constexpr const char* kPeriodColumns =
    "SELECT id, first_day, last_day, closed_at, closed_by, COALESCE(reopened_at, ''), COALESCE(reopened_by, ''),"
    " COALESCE(reopen_reason, ''), (SELECT COUNT(*) FROM app_closed_days c WHERE c.period_id = p.id)"
    " FROM app_periods p";

// Builds one ClosedPeriod per result row, taking the nine columns in the order of kPeriodColumns;
// a query that finds no rows gives an empty list.
std::vector<ClosedPeriod> selectPeriods(Statement& select) {
  std::vector<ClosedPeriod> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4), select.text(5),
                    select.text(6), select.text(7), select.integer(8)});
  }
  return list;
}

// Takes the list by value and keeps only its first element; used where a query matches at most the
// one row wanted, or where only the first row matters.
std::optional<ClosedPeriod> firstOf(std::vector<ClosedPeriod> list) {
  if (list.empty()) return std::nullopt;
  return list.front();
}

}  // namespace

std::vector<ClosedPeriod> allPeriods(SqlConnection* db) {
  // Latest start first; the id breaks ties between periods that start on the same day, so the
  // order is the same on every call.
  Statement select(db, (std::string(kPeriodColumns) + " ORDER BY first_day DESC, id DESC").c_str());
  return selectPeriods(select);
}

std::optional<ClosedPeriod> period(SqlConnection* db, std::int64_t id) {
  Statement select(db, (std::string(kPeriodColumns) + " WHERE id = ?1").c_str());
  select.bind(1, id);
  return firstOf(selectPeriods(select));
}

// Only periods not reopened count. A day is held when first_day <= day <= last_day, with both ends
// included: a period from day 5 to day 10 holds both day 5 and day 10.
std::optional<ClosedPeriod> periodHolding(SqlConnection* db, const std::string& day) {
  Statement select(db, (std::string(kPeriodColumns) +
                        " WHERE reopened_at IS NULL AND first_day <= ?1 AND last_day >= ?1 LIMIT 1").c_str());
  select.bind(1, day);
  return firstOf(selectPeriods(select));
}

// Gives the open period that holds `day` or, if none does, the next one after it: among open
// periods ending on or after the day, the one that starts earliest. With open periods covering
// days 1 to 9 and 20 to 25, day 3 gives the first, day 12 the second and day 30 nothing.
std::optional<ClosedPeriod> firstPeriodEndingFrom(SqlConnection* db, const std::string& day) {
  Statement select(db, (std::string(kPeriodColumns) +
                        " WHERE reopened_at IS NULL AND last_day >= ?1 ORDER BY first_day LIMIT 1").c_str());
  select.bind(1, day);
  return firstOf(selectPeriods(select));
}

// Two ranges meet when each starts no later than the other ends. Both bounds are inclusive, so an
// open period ending on day 10 overlaps a new range starting on day 10. Reopened periods are
// ignored, so their days can be closed again.
bool closedPeriodOverlaps(SqlConnection* db, const std::string& firstDay, const std::string& lastDay) {
  Statement overlap(db, "SELECT 1 FROM app_periods WHERE reopened_at IS NULL AND first_day <= ?2 AND last_day >= ?1");
  overlap.bind(1, firstDay);
  overlap.bind(2, lastDay);
  return overlap.step();
}

// The reopen columns are left NULL, so the new period counts as open to every query here. Returns
// the id the connection reports for this insert, which a ClosedDayWriter then takes.
std::int64_t insertPeriod(SqlConnection* db, const std::string& firstDay, const std::string& lastDay,
                          const std::string& closedAt, const std::string& closedBy) {
  Statement insert(db, "INSERT INTO app_periods (first_day, last_day, closed_at, closed_by) VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, firstDay);
  insert.bind(2, lastDay);
  insert.bind(3, closedAt);
  insert.bind(4, closedBy);
  insert.step();
  return db->lastInsertId();
}

// There are three outcomes: no row for the id gives nothing; otherwise the result is whether
// reopened_at is set.
std::optional<bool> periodReopened(SqlConnection* db, std::int64_t id) {
  Statement select(db, "SELECT CASE WHEN reopened_at IS NULL THEN 0 ELSE 1 END FROM app_periods WHERE id = ?1");
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return select.integer(0) != 0;
}

// Runs two statements with no transaction of its own. The period row stays, with who reopened it,
// when and why, and only its day lines are deleted. An unknown id changes nothing.
void reopenPeriod(SqlConnection* db, std::int64_t id, const std::string& at, const std::string& by,
                  const std::string& reason) {
  Statement update(db, "UPDATE app_periods SET reopened_at = ?2, reopened_by = ?3, reopen_reason = ?4 WHERE id = ?1");
  update.bind(1, id);
  update.bind(2, at);
  update.bind(3, by);
  update.bind(4, reason);
  update.step();
  Statement drop(db, "DELETE FROM app_closed_days WHERE period_id = ?1");
  drop.bind(1, id);
  drop.step();
}

// Prepares the 30-column insert once; each add only rebinds and steps it, so one writer serves
// every line of one period.
ClosedDayWriter::ClosedDayWriter(SqlConnection* db, std::int64_t periodId)
    : insert_(db,
              "INSERT INTO app_closed_days (period_id, day, ordinal, person_id, person_key, device_user_id, name,"
              " employee_code, department_id, department, status, working_day, first_in, last_out, corrected_flags,"
              " punches, worked_minutes, missing_punch, late_minutes, early_leave_minutes, reason, expected_minutes,"
              " overtime_minutes, weekly_overtime_minutes, balance_minutes, holiday_work_minutes,"
              " break_deducted_minutes, mark_part, leave_type, holiday_name)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21,"
              " ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)"),
      periodId_(periodId) {}

// The ordinal is stored as given and orders the lines within a period when they are read back. A
// person id of 0 or less, and an absent department, first-in or last-out, are stored as NULL.
void ClosedDayWriter::add(std::int64_t ordinal, const TimesheetPerson& person, const TimesheetLine& line) {
  const DayRow& row = line.row;
  insert_.bind(1, periodId_);
  insert_.bind(2, dateText(row.day));
  insert_.bind(3, ordinal);
  if (person.id > 0) insert_.bind(4, person.id); else insert_.bindNull(4);
  insert_.bind(5, person.key);
  insert_.bind(6, person.deviceUserId);
  insert_.bind(7, person.name);
  insert_.bind(8, person.employeeCode);
  if (line.departmentId) insert_.bind(9, *line.departmentId); else insert_.bindNull(9);
  insert_.bind(10, line.departmentName);
  insert_.bind(11, row.status);
  insert_.bind(12, std::int64_t(row.workingDay ? 1 : 0));
  if (row.firstIn) insert_.bind(13, *row.firstIn); else insert_.bindNull(13);
  if (row.lastOut) insert_.bind(14, *row.lastOut); else insert_.bindNull(14);
  // Packs the three corrected markers into one integer: first-in is 1, last-out 2 and worked time
  // 4. A line with a corrected first-in and worked time stores 5, and readRow takes the same bits
  // apart.
  insert_.bind(15, std::int64_t((row.firstInCorrected ? 1 : 0) | (row.lastOutCorrected ? 2 : 0) |
                                (row.workedCorrected ? 4 : 0)));
  insert_.bind(16, std::int64_t(row.punches));
  insert_.bind(17, std::int64_t(row.workedMinutes));
  insert_.bind(18, std::int64_t(row.missingPunch ? 1 : 0));
  insert_.bind(19, std::int64_t(row.lateMinutes));
  insert_.bind(20, std::int64_t(row.earlyLeaveMinutes));
  insert_.bind(21, row.markReason);
  insert_.bind(22, std::int64_t(row.expectedMinutes));
  insert_.bind(23, std::int64_t(row.overtimeMinutes));
  insert_.bind(24, std::int64_t(row.weeklyOvertimeMinutes));
  insert_.bind(25, std::int64_t(row.balanceMinutes));
  insert_.bind(26, std::int64_t(row.holidayWorkMinutes));
  insert_.bind(27, std::int64_t(row.breakDeductedMinutes));
  // The day part is stored by its name; readRow maps the names back.
  insert_.bind(28, std::string(dayPartName(row.markPart)));
  insert_.bind(29, row.leaveType);
  insert_.bind(30, row.holidayName);
  insert_.step();
  // Resetting after each step lets the next add bind and run the same statement again.
  insert_.reset();
}

// A NULL bound to ?2 or ?3 makes that filter true for every row, so an empty department or person
// reads all lines of the day. Lines come back grouped by period and in the ordinal order they were
// written.
ClosedDayLines::ClosedDayLines(SqlConnection* db, const std::string& day, std::optional<std::int64_t> departmentId,
                               std::optional<std::int64_t> personId)
    : select_(db,
              "SELECT person_id, person_key, device_user_id, name, employee_code, department_id, department,"
              " status, working_day, first_in, last_out, corrected_flags, punches, worked_minutes, missing_punch,"
              " late_minutes, early_leave_minutes, reason, expected_minutes, overtime_minutes, weekly_overtime_minutes,"
              " balance_minutes, holiday_work_minutes, break_deducted_minutes, mark_part, leave_type, holiday_name"
              " FROM app_closed_days"
              " WHERE day = ?1 AND (?2 IS NULL OR department_id = ?2) AND (?3 IS NULL OR person_id = ?3)"
              " ORDER BY period_id, ordinal") {
  select_.bind(1, day);
  if (departmentId) select_.bind(2, *departmentId); else select_.bindNull(2);
  if (personId) select_.bind(3, *personId); else select_.bindNull(3);
}

// person_id is NULL for a line whose person had no id above 0 when it was written; such a line
// reads back as 0.
std::int64_t ClosedDayLines::personId() { return working_time_rows::optionalInteger(select_, 0).value_or(0); }

std::optional<std::int64_t> ClosedDayLines::departmentId() { return working_time_rows::optionalInteger(select_, 5); }

// Reads columns 7 to 26 of the current row, so next() must have returned true first. The minute
// and count columns are narrowed to int.
void ClosedDayLines::readRow(DayRow& row) {
  Statement& select = select_;
  row.status = select.text(7);
  row.workingDay = select.integer(8) != 0;
  row.firstIn = working_time_rows::optionalInteger(select, 9);
  row.lastOut = working_time_rows::optionalInteger(select, 10);
  const std::int64_t flags = select.integer(11);
  row.firstInCorrected = flags & 1;
  row.lastOutCorrected = flags & 2;
  row.workedCorrected = flags & 4;
  row.punches = static_cast<int>(select.integer(12));
  row.workedMinutes = static_cast<int>(select.integer(13));
  row.missingPunch = select.integer(14) != 0;
  row.lateMinutes = static_cast<int>(select.integer(15));
  row.earlyLeaveMinutes = static_cast<int>(select.integer(16));
  row.markReason = select.text(17);
  row.expectedMinutes = static_cast<int>(select.integer(18));
  row.overtimeMinutes = static_cast<int>(select.integer(19));
  row.weeklyOvertimeMinutes = static_cast<int>(select.integer(20));
  row.balanceMinutes = static_cast<int>(select.integer(21));
  row.holidayWorkMinutes = static_cast<int>(select.integer(22));
  row.breakDeductedMinutes = static_cast<int>(select.integer(23));
  const std::string_view part = select.textView(24);
  // Any text other than the two part names, including empty text, reads as the whole day.
  row.markPart = part == "morning" ? DayPart::morning : part == "afternoon" ? DayPart::afternoon : DayPart::whole;
  row.leaveType = select.text(25);
  row.holidayName = select.text(26);
}

}  // namespace zunta::app::closed_day_rows
