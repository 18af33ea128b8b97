#include "attendance/working_time.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

std::string workingDaysText(const Schedule& schedule) {
  std::string text;
  for (int day = 1; day <= 7; ++day) {
    if (!schedule.workingDays[static_cast<std::size_t>(day - 1)]) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(day);
  }
  return text;
}

Schedule scheduleFrom(Statement& row, int first) {
  Schedule schedule;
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

std::vector<ScheduleRecord> schedulesLocked(sqlite3* db) {
  std::vector<ScheduleRecord> records{{std::nullopt, Schedule{}}};
  Statement select(db,
                   "SELECT department_id, working_days, start_time, end_time, grace_late, grace_early, day_change_hour"
                   " FROM app_schedules ORDER BY department_id IS NOT NULL, department_id");
  while (select.step()) {
    if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) {
      records.front().schedule = scheduleFrom(select, 1);
    } else {
      records.push_back({select.integer(0), scheduleFrom(select, 1)});
    }
  }
  return records;
}

DayMark markOf(const std::string& kind) {
  if (kind == "leave") return DayMark::leave;
  if (kind == "holiday") return DayMark::holiday;
  if (kind == "sick") return DayMark::sick;
  return DayMark::none;
}

bool numericKey(const std::string& key) {
  return !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool personKeyBefore(const std::string& a, const std::string& b) {
  const bool na = numericKey(a), nb = numericKey(b);
  if (na != nb) return na;
  if (na && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<ScheduleRecord> WorkingTimeStore::schedules() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return schedulesLocked(database_.handle());
}

void WorkingTimeStore::saveSchedule(const ScheduleRecord& record) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  sqlite3* db = database_.handle();
  Transaction transaction(db);
  {
    Statement remove(db, "DELETE FROM app_schedules WHERE department_id IS ?1");
    if (record.departmentId) remove.bind(1, *record.departmentId); else remove.bindNull(1);
    remove.step();
  }
  Statement insert(db,
                   "INSERT INTO app_schedules (department_id, working_days, start_time, end_time, grace_late,"
                   " grace_early, day_change_hour) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (record.departmentId) insert.bind(1, *record.departmentId); else insert.bindNull(1);
  const Schedule& s = record.schedule;
  insert.bind(2, workingDaysText(s));
  insert.bind(3, clockText(s.startMinute));
  insert.bind(4, clockText(s.endMinute));
  insert.bind(5, std::int64_t(s.graceLateMinutes));
  insert.bind(6, std::int64_t(s.graceEarlyMinutes));
  insert.bind(7, std::int64_t(s.dayChangeHour));
  insert.step();
  transaction.commit();
}

bool WorkingTimeStore::removeSchedule(std::int64_t departmentId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "DELETE FROM app_schedules WHERE department_id = ?1");
  remove.bind(1, departmentId);
  remove.step();
  return sqlite3_changes(database_.handle()) == 1;
}

std::vector<Correction> WorkingTimeStore::corrections(DayNumber from, DayNumber to,
                                                      std::optional<std::int64_t> personId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT id, person_id, kind, work_date, punch_time, reason, created_by, created_at"
                   " FROM app_corrections WHERE work_date >= ?1 AND work_date <= ?2 AND (?3 IS NULL OR person_id = ?3)"
                   " ORDER BY work_date, id");
  select.bind(1, dateText(from));
  select.bind(2, dateText(to));
  if (personId) select.bind(3, *personId); else select.bindNull(3);
  std::vector<Correction> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.integer(1), select.text(2), select.text(3), select.text(4),
                    select.text(5), select.text(6), select.text(7)});
  }
  return list;
}

std::int64_t WorkingTimeStore::addCorrection(const Correction& correction) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement insert(database_.handle(),
                   "INSERT INTO app_corrections (person_id, kind, work_date, punch_time, reason, created_by, created_at)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  insert.bind(1, correction.personId);
  insert.bind(2, correction.kind);
  insert.bind(3, correction.workDate);
  insert.bind(4, correction.punchTime);
  insert.bind(5, correction.reason);
  insert.bind(6, correction.createdBy);
  insert.bind(7, utcStampNow());
  insert.step();
  return sqlite3_last_insert_rowid(database_.handle());
}

bool WorkingTimeStore::removeCorrection(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "DELETE FROM app_corrections WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  return sqlite3_changes(database_.handle()) == 1;
}

TimesheetCursor::TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays)
    : database_(database), filter_(filter), today_(today), nextDay_(filter.from), windowDays_(std::max(1, windowDays)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  sqlite3* db = database_.handle();
  for (ScheduleRecord& record : schedulesLocked(db)) {
    if (record.departmentId) scheduleOfDepartment_[*record.departmentId] = schedules_.size();
    schedules_.push_back(record.schedule);
  }
  Statement select(db,
                   "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, COALESCE(d.name, ''),"
                   " p.department_id, p.enabled"
                   " FROM app_people p LEFT JOIN app_departments d ON d.id = p.department_id"
                   " WHERE (?1 IS NULL OR p.department_id = ?1) AND (?2 IS NULL OR p.id = ?2)");
  if (filter.departmentId) select.bind(1, *filter.departmentId); else select.bindNull(1);
  if (filter.personId) select.bind(2, *filter.personId); else select.bindNull(2);
  while (select.step()) {
    TimesheetPerson person{select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4),
                           select.text(5), 0};
    if (sqlite3_column_type(select.get(), 6) != SQLITE_NULL) {
      auto schedule = scheduleOfDepartment_.find(select.integer(6));
      if (schedule != scheduleOfDepartment_.end()) person.schedule = schedule->second;
    }
    keyOfPersonId_[person.id] = person.key;
    person.enabled = select.integer(7) != 0;
    people_.emplace(person.key, std::move(person));
  }
}

const TimesheetPerson& TimesheetCursor::personFor(const std::string& key) {
  auto found = people_.find(key);
  if (found != people_.end()) return found->second;
  return people_.emplace(key, TimesheetPerson{0, key, key, "", "", "", 0, false}).first->second;
}

bool TimesheetCursor::next(std::vector<TimesheetLine>& lines) {
  lines.clear();
  if (nextDay_ > filter_.to) return false;
  const DayNumber from = nextDay_;
  const DayNumber to = std::min<DayNumber>(filter_.to, from + windowDays_ - 1);
  nextDay_ = to + 1;
  const bool unlistedToo = !filter_.departmentId && !filter_.personId;

  // A work day may reach into the next calendar day (the day-change hour), never further.
  std::map<std::string, std::vector<PunchInput>> punchesByKey;
  std::map<std::string, std::vector<MarkInput>> marksByKey;
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    sqlite3* db = database_.handle();
    Statement punches(db,
                      "SELECT device_user_id, punch_time FROM app_attendance"
                      " WHERE punch_time >= ?1 AND punch_time < ?2");
    punches.bind(1, dateText(from));
    punches.bind(2, dateText(to + 2));
    while (punches.step()) {
      std::string key = personKey(punches.text(0));
      if (!unlistedToo && !people_.count(key)) continue;
      punchesByKey[key].push_back({punches.text(1), false});
    }
    Statement corrections(db,
                          "SELECT person_id, kind, work_date, punch_time, reason FROM app_corrections"
                          " WHERE work_date >= ?1 AND work_date <= ?2");
    corrections.bind(1, dateText(from));
    corrections.bind(2, dateText(to + 1));
    while (corrections.step()) {
      auto key = keyOfPersonId_.find(corrections.integer(0));
      if (key == keyOfPersonId_.end()) continue;
      const std::string kind = corrections.text(1);
      if (kind == "punch") {
        punchesByKey[key->second].push_back({corrections.text(3), true});
      } else if (auto day = parseDate(corrections.text(2))) {
        marksByKey[key->second].push_back({*day, markOf(kind), corrections.text(4)});
      }
    }
  }

  std::vector<const TimesheetPerson*> who;
  std::set<std::string> keys;
  for (const auto& [key, person] : people_) {
    if (person.id > 0 && person.enabled) keys.insert(key);
  }
  for (const auto& [key, punches] : punchesByKey) keys.insert(key);
  for (const auto& [key, marks] : marksByKey) keys.insert(key);
  for (const std::string& key : keys) who.push_back(&personFor(key));
  std::sort(who.begin(), who.end(),
            [](const TimesheetPerson* a, const TimesheetPerson* b) { return personKeyBefore(a->key, b->key); });

  static const std::vector<PunchInput> noPunches;
  static const std::vector<MarkInput> noMarks;
  std::vector<std::vector<DayRow>> rowsOf;
  rowsOf.reserve(who.size());
  for (const TimesheetPerson* person : who) {
    auto punches = punchesByKey.find(person->key);
    auto marks = marksByKey.find(person->key);
    rowsOf.push_back(computeTimesheet(schedules_[person->schedule],
                                      punches == punchesByKey.end() ? noPunches : punches->second,
                                      marks == marksByKey.end() ? noMarks : marks->second, from, to, today_));
  }
  for (DayNumber day = from; day <= to; ++day) {
    for (std::size_t i = 0; i < who.size(); ++i) {
      DayRow& row = rowsOf[i][static_cast<std::size_t>(day - from)];
      if (!who[i]->enabled && row.punches == 0) continue;
      lines.push_back({who[i], std::move(row)});
    }
  }
  return true;
}

}  // namespace zunta::app
