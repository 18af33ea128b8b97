#include "attendance/closed_periods.h"

#include <mutex>

#include "attendance/working_time.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

constexpr const char* kPeriodColumns =
    "SELECT id, first_day, last_day, closed_at, closed_by, COALESCE(reopened_at, ''), COALESCE(reopened_by, ''),"
    " COALESCE(reopen_reason, ''), (SELECT COUNT(*) FROM app_closed_days c WHERE c.period_id = p.id)"
    " FROM app_periods p";

std::vector<ClosedPeriod> selectPeriods(Statement& select) {
  std::vector<ClosedPeriod> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4), select.text(5),
                    select.text(6), select.text(7), select.integer(8)});
  }
  return list;
}

}  // namespace

std::vector<ClosedPeriod> ClosedPeriods::all() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kPeriodColumns) + " ORDER BY first_day DESC, id DESC").c_str());
  return selectPeriods(select);
}

std::optional<ClosedPeriod> ClosedPeriods::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kPeriodColumns) + " WHERE id = ?1").c_str());
  select.bind(1, id);
  auto list = selectPeriods(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::optional<ClosedPeriod> ClosedPeriods::holding(DayNumber day) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kPeriodColumns) +
                                           " WHERE reopened_at IS NULL AND first_day <= ?1 AND last_day >= ?1 LIMIT 1").c_str());
  select.bind(1, dateText(day));
  auto list = selectPeriods(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::optional<ClosedPeriod> ClosedPeriods::reachedFrom(DayNumber day) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kPeriodColumns) +
                                           " WHERE reopened_at IS NULL AND last_day >= ?1 ORDER BY first_day LIMIT 1").c_str());
  select.bind(1, dateText(day));
  auto list = selectPeriods(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

ClosedPeriods::Outcome ClosedPeriods::close(DayNumber first, DayNumber last, DayNumber today, const std::string& by,
                                            std::int64_t* id) {
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement overlap(database_.handle(),
                      "SELECT 1 FROM app_periods WHERE reopened_at IS NULL AND first_day <= ?2 AND last_day >= ?1");
    overlap.bind(1, dateText(first));
    overlap.bind(2, dateText(last));
    if (overlap.step()) return Outcome::overlaps;
  }
  // Computed outside the database lock (the cursor takes it per window); the caller keeps
  // other attendance changes out meanwhile.
  TimesheetCursor cursor(database_, TimesheetFilter{first, last, std::nullopt, std::nullopt}, today, 7, false);
  std::vector<TimesheetLine> window;
  struct Stored {
    TimesheetPerson person;
    TimesheetLine line;
  };
  std::vector<Stored> stored;
  while (cursor.next(window)) {
    for (TimesheetLine& line : window) stored.push_back({*line.person, std::move(line)});
  }

  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  Statement insertPeriod(db, "INSERT INTO app_periods (first_day, last_day, closed_at, closed_by) VALUES (?1, ?2, ?3, ?4)");
  insertPeriod.bind(1, dateText(first));
  insertPeriod.bind(2, dateText(last));
  insertPeriod.bind(3, utcStampNow());
  insertPeriod.bind(4, by);
  insertPeriod.step();
  const std::int64_t periodId = (db)->lastInsertId();
  Statement insert(db,
                   "INSERT INTO app_closed_days (period_id, day, ordinal, person_id, person_key, device_user_id, name,"
                   " employee_code, department_id, department, status, working_day, first_in, last_out, corrected_flags,"
                   " punches, worked_minutes, missing_punch, late_minutes, early_leave_minutes, reason, expected_minutes,"
                   " overtime_minutes, weekly_overtime_minutes, balance_minutes, holiday_work_minutes,"
                   " break_deducted_minutes, mark_part, leave_type, holiday_name)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21,"
                   " ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)");
  std::int64_t ordinal = 0;
  DayNumber lastDay = first - 1;
  for (const Stored& s : stored) {
    const DayRow& row = s.line.row;
    if (row.day != lastDay) ordinal = 0;
    lastDay = row.day;
    insert.bind(1, periodId);
    insert.bind(2, dateText(row.day));
    insert.bind(3, ordinal++);
    if (s.person.id > 0) insert.bind(4, s.person.id); else insert.bindNull(4);
    insert.bind(5, s.person.key);
    insert.bind(6, s.person.deviceUserId);
    insert.bind(7, s.person.name);
    insert.bind(8, s.person.employeeCode);
    if (s.line.departmentId) insert.bind(9, *s.line.departmentId); else insert.bindNull(9);
    insert.bind(10, s.line.departmentName);
    insert.bind(11, row.status);
    insert.bind(12, std::int64_t(row.workingDay ? 1 : 0));
    if (row.firstIn) insert.bind(13, *row.firstIn); else insert.bindNull(13);
    if (row.lastOut) insert.bind(14, *row.lastOut); else insert.bindNull(14);
    insert.bind(15, std::int64_t((row.firstInCorrected ? 1 : 0) | (row.lastOutCorrected ? 2 : 0) |
                                 (row.workedCorrected ? 4 : 0)));
    insert.bind(16, std::int64_t(row.punches));
    insert.bind(17, std::int64_t(row.workedMinutes));
    insert.bind(18, std::int64_t(row.missingPunch ? 1 : 0));
    insert.bind(19, std::int64_t(row.lateMinutes));
    insert.bind(20, std::int64_t(row.earlyLeaveMinutes));
    insert.bind(21, row.markReason);
    insert.bind(22, std::int64_t(row.expectedMinutes));
    insert.bind(23, std::int64_t(row.overtimeMinutes));
    insert.bind(24, std::int64_t(row.weeklyOvertimeMinutes));
    insert.bind(25, std::int64_t(row.balanceMinutes));
    insert.bind(26, std::int64_t(row.holidayWorkMinutes));
    insert.bind(27, std::int64_t(row.breakDeductedMinutes));
    insert.bind(28, std::string(dayPartName(row.markPart)));
    insert.bind(29, row.leaveType);
    insert.bind(30, row.holidayName);
    insert.step();
    insert.reset();
  }
  transaction.commit();
  if (id) *id = periodId;
  return Outcome::done;
}

ClosedPeriods::Outcome ClosedPeriods::reopen(std::int64_t id, const std::string& by, const std::string& reason) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  {
    Statement select(db, "SELECT reopened_at IS NOT NULL FROM app_periods WHERE id = ?1");
    select.bind(1, id);
    if (!select.step()) return Outcome::notFound;
    if (select.integer(0) != 0) return Outcome::alreadyOpen;
  }
  Transaction transaction(db);
  Statement update(db, "UPDATE app_periods SET reopened_at = ?2, reopened_by = ?3, reopen_reason = ?4 WHERE id = ?1");
  update.bind(1, id);
  update.bind(2, utcStampNow());
  update.bind(3, by);
  update.bind(4, reason);
  update.step();
  Statement drop(db, "DELETE FROM app_closed_days WHERE period_id = ?1");
  drop.bind(1, id);
  drop.step();
  transaction.commit();
  return Outcome::done;
}

}  // namespace zunta::app
