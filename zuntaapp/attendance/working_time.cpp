/*
 * Stores working-time schedules, corrections and the repeat-window setting in the app database,
 * and streams timesheets a window of days at a time. DatedRules loads every schedule row,
 * department membership and the repeat window once, then answers which schedule applies to a
 * person on a day: the person's own row before the department's, and the department's before the
 * company's. The WorkingTimeStore methods hold the database mutex while their statements run.
 * TimesheetCursor loads rules and people when it is built. Each next() reads the punches and
 * corrections of one window, runs computeTimesheet for each person, and returns lines per day,
 * taking days of closed periods from their stored rows instead.
 */
#include "attendance/working_time.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// The app_settings key under which setRepeatWindow writes, and repeatWindowSetting reads, the
// repeat window in minutes.
constexpr const char* kRepeatWindowKey = "attendance.repeat_window_minutes";

// Builds the stored working_days text with Monday as 1, e.g. a Monday-to-Friday schedule gives
// "1,2,3,4,5"; a schedule with no working day gives "".
std::string workingDaysText(const Schedule& schedule) {
  std::string text;
  for (int day = 1; day <= 7; ++day) {
    if (!schedule.workingDays[static_cast<std::size_t>(day - 1)]) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(day);
  }
  return text;
}

// Reads six consecutive columns starting at `first`: working days, start, end, late grace, early
// grace, day-change hour. Break, rounding, overtime and weekly-limit fields are not stored here,
// so they keep the Schedule defaults.
Schedule scheduleFrom(Statement& row, int first) {
  Schedule schedule;
  // Only the digits 1 to 7 in the text switch a day on, so commas and any other characters are
  // skipped.
  schedule.workingDays.fill(false);
  for (char c : row.text(first)) {
    if (c >= '1' && c <= '7') schedule.workingDays[static_cast<std::size_t>(c - '1')] = true;
  }
  // A missing or unparsable clock falls back to the Schedule defaults of 09:00 and 17:00.
  schedule.startMinute = parseClock(row.text(first + 1)).value_or(9 * 60);
  schedule.endMinute = parseClock(row.text(first + 2)).value_or(17 * 60);
  schedule.graceLateMinutes = static_cast<int>(row.integer(first + 3));
  schedule.graceEarlyMinutes = static_cast<int>(row.integer(first + 4));
  schedule.dayChangeHour = static_cast<int>(row.integer(first + 5));
  return schedule;
}

// Separates SQL NULL from 0, which row.integer alone cannot do.
std::optional<std::int64_t> optionalInteger(Statement& row, int column) {
  if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return std::nullopt;
  return row.integer(column);
}

// Every stored row, ordered by owner and date.
std::vector<ScheduleRecord> rowsLocked(sqlite3* db) {
  // Company rows come first, then department rows, then person rows. Within one owner the rows
  // follow valid_from; "yyyy-MM-dd" text sorts like the dates, and "" comes first, which matches
  // dayOrBeginning. DatedRules::inForce depends on this order.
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
    record.follows = select.integer(4) != 0;
    record.schedule = scheduleFrom(select, 5);
    record.savedAt = select.text(11);
    rows.push_back(std::move(record));
  }
  return rows;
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

// "" (from the beginning) sorts before every date.
DayNumber dayOrBeginning(const std::string& text) {
  // Any text parseDate rejects, not only "", is treated as being in force from the beginning.
  auto day = parseDate(text);
  return day ? *day : std::numeric_limits<DayNumber>::min();
}

// Only periods that were not reopened count as closed. A period whose first or last day fails to
// parse is dropped.
std::vector<std::pair<DayNumber, DayNumber>> closedRangesLocked(sqlite3* db) {
  std::vector<std::pair<DayNumber, DayNumber>> ranges;
  Statement select(db, "SELECT first_day, last_day FROM app_periods WHERE reopened_at IS NULL ORDER BY first_day");
  while (select.step()) {
    auto first = parseDate(select.text(0)), last = parseDate(select.text(1));
    if (first && last) ranges.emplace_back(*first, *last);
  }
  return ranges;
}

}  // namespace

// Numeric keys come before any other key. Numeric keys compare by length first, so "9" < "10" <
// "12" in number order, which works because personKey strips leading zeros. Other keys compare as
// plain strings.
bool personKeyBefore(const std::string& a, const std::string& b) {
  const bool na = numericKey(a), nb = numericKey(b);
  if (na != nb) return na;
  if (na && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

int repeatWindowSetting(sqlite3* db) {
  Statement select(db, "SELECT value FROM app_settings WHERE key = ?1");
  select.bind(1, std::string(kRepeatWindowKey));
  // With no stored row the default applies.
  if (!select.step()) return kDefaultRepeatWindowMinutes;
  try {
    // Stored values are clamped to 0..60 when read, so "90" gives 60 and "-5" gives 0. Text that
    // std::stoi cannot parse falls back to the default.
    return std::clamp(std::stoi(select.text(0)), 0, 60);
  } catch (...) {
    return kDefaultRepeatWindowMinutes;
  }
}

// Sorts each stored row into its owner's list: a row with a person id goes to the person even if
// it also names a department. Because rowsLocked returns rows in valid_from order, each list ends
// up sorted by `from`, as inForce requires. The lists are appended to, not replaced.
void DatedRules::load(sqlite3* db) {
  for (ScheduleRecord& record : rowsLocked(db)) {
    Dated dated{dayOrBeginning(record.validFrom), record.follows, record.schedule};
    if (record.personId) people_[*record.personId].push_back(dated);
    else if (record.departmentId) departments_[*record.departmentId].push_back(dated);
    else company_.push_back(dated);
  }
  // Memberships are ordered by date so departmentOn can binary-search them. A NULL department_id
  // becomes an empty department.
  Statement memberships(db, "SELECT person_id, valid_from, department_id FROM app_person_departments"
                            " ORDER BY person_id, valid_from, id");
  while (memberships.step()) {
    memberships_[memberships.integer(0)].push_back(
        {dayOrBeginning(memberships.text(1)), optionalInteger(memberships, 2)});
  }
  repeatWindow_ = repeatWindowSetting(db);
}

// upper_bound finds the first row that starts after `day`; the row before it is the one in force.
// With rows from days 100 and 200, day 150 gives the first row and day 250 the second. Day 50
// gives the first row when firstFromBeginning is set, and no row otherwise.
const DatedRules::Dated* DatedRules::inForce(const std::vector<Dated>& rows, DayNumber day, bool firstFromBeginning) {
  if (rows.empty()) return nullptr;
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Dated& row) { return d < row.from; });
  if (after == rows.begin()) return firstFromBeginning ? &rows.front() : nullptr;
  return &*std::prev(after);
}

// Uses the same search over memberships. Before the first membership, the first membership's
// department applies, which may be no department.
std::optional<std::int64_t> DatedRules::departmentOn(std::int64_t personId, DayNumber day) const {
  auto found = memberships_.find(personId);
  if (found == memberships_.end() || found->second.empty()) return std::nullopt;
  const auto& rows = found->second;
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Membership& m) { return d < m.from; });
  return after == rows.begin() ? rows.front().departmentId : std::prev(after)->departmentId;
}

// Checks membership on any date, past or future, not only on a particular day.
bool DatedRules::everIn(std::int64_t personId, std::int64_t departmentId) const {
  auto found = memberships_.find(personId);
  if (found == memberships_.end()) return false;
  for (const Membership& membership : found->second) {
    if (membership.departmentId == departmentId) return true;
  }
  return false;
}

// Resolution order is: the person's own row, then the department's row, then the company's row,
// then fallback_. A row marked `follows` hands the decision to the next level down. Department and
// company rows also cover days before their first date; person rows do not.
const Schedule& DatedRules::scheduleOn(std::int64_t personId, DayNumber day) const {
  if (auto own = people_.find(personId); own != people_.end()) {
    // A person's own schedule starts on its date; before it the department's applies.
    const Dated* row = inForce(own->second, day, false);
    if (row && !row->follows) return row->schedule;
  }
  if (auto department = departmentOn(personId, day)) {
    if (auto rows = departments_.find(*department); rows != departments_.end()) {
      const Dated* row = inForce(rows->second, day, true);
      if (row && !row->follows) return row->schedule;
    }
  }
  const Dated* row = inForce(company_, day, true);
  return row ? row->schedule : fallback_;
}

std::vector<ScheduleRecord> WorkingTimeStore::history() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return rowsLocked(database_.handle());
}

// Walking the rows in date order, a row replaces the stored one only when it is dated today or
// earlier, while an owner's first row is always kept. Owner tuples are 0 for the company, 1 for a
// department and 2 for a person, so the map lists the company first.
std::vector<ScheduleRecord> WorkingTimeStore::schedules(DayNumber today) {
  std::vector<ScheduleRecord> all = history();
  // Per owner the row in force today: the last one dated today or before, else the first.
  std::map<std::tuple<int, std::int64_t>, ScheduleRecord> current;
  for (const ScheduleRecord& record : all) {
    auto owner = record.personId ? std::make_tuple(2, *record.personId)
                                 : record.departmentId ? std::make_tuple(1, *record.departmentId) : std::make_tuple(0, std::int64_t{0});
    auto found = current.find(owner);
    if (found == current.end() || dayOrBeginning(record.validFrom) <= today) current[owner] = record;
  }
  std::vector<ScheduleRecord> list;
  // With no stored company row, a default-constructed record stands for the company schedule at
  // the front of the list.
  if (!current.count({0, 0})) list.push_back(ScheduleRecord{});
  for (auto& [owner, record] : current) {
    // Rows that follow the next level are left out of the list.
    if (!record.follows) list.push_back(record);
  }
  return list;
}

// Saving a row for an owner and date that already has one replaces it. `IS` matches NULL as well
// as values, so the company row, with both ids NULL, is found too. The delete and insert are
// committed together.
void WorkingTimeStore::saveSchedule(const ScheduleRecord& record) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  sqlite3* db = database_.handle();
  Transaction transaction(db);
  {
    Statement remove(db, "DELETE FROM app_working_times WHERE department_id IS ?1 AND person_id IS ?2 AND valid_from = ?3");
    if (record.departmentId) remove.bind(1, *record.departmentId); else remove.bindNull(1);
    if (record.personId) remove.bind(2, *record.personId); else remove.bindNull(2);
    remove.bind(3, record.validFrom);
    remove.step();
  }
  Statement insert(db,
                   "INSERT INTO app_working_times (department_id, person_id, valid_from, follows, working_days,"
                   " start_time, end_time, grace_late, grace_early, day_change_hour, saved_at)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (record.departmentId) insert.bind(1, *record.departmentId); else insert.bindNull(1);
  if (record.personId) insert.bind(2, *record.personId); else insert.bindNull(2);
  insert.bind(3, record.validFrom);
  insert.bind(4, std::int64_t(record.follows ? 1 : 0));
  const Schedule& s = record.schedule;
  insert.bind(5, workingDaysText(s));
  insert.bind(6, clockText(s.startMinute));
  insert.bind(7, clockText(s.endMinute));
  insert.bind(8, std::int64_t(s.graceLateMinutes));
  insert.bind(9, std::int64_t(s.graceEarlyMinutes));
  insert.bind(10, std::int64_t(s.dayChangeHour));
  // saved_at is always the time of saving, not a value from the record.
  insert.bind(11, utcStampNow());
  insert.step();
  transaction.commit();
}

namespace {

// Column order must match kCorrectionColumns; punch_id may be NULL.
std::vector<Correction> selectCorrections(Statement& select) {
  std::vector<Correction> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.integer(1), select.text(2), select.text(3), select.text(4),
                    select.text(5), select.text(6), select.text(7), optionalInteger(select, 8)});
  }
  return list;
}

constexpr const char* kCorrectionColumns =
    "SELECT id, person_id, kind, work_date, punch_time, reason, created_by, created_at, punch_id FROM app_corrections";

}  // namespace

// work_date is compared as "yyyy-MM-dd" text, which orders like the dates. A null personId makes
// ?3 NULL and selects every person.
std::vector<Correction> WorkingTimeStore::corrections(DayNumber from, DayNumber to,
                                                      std::optional<std::int64_t> personId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kCorrectionColumns) +
                                           " WHERE work_date >= ?1 AND work_date <= ?2 AND (?3 IS NULL OR person_id = ?3)"
                                           " ORDER BY work_date, id").c_str());
  select.bind(1, dateText(from));
  select.bind(2, dateText(to));
  if (personId) select.bind(3, *personId); else select.bindNull(3);
  return selectCorrections(select);
}

std::optional<Correction> WorkingTimeStore::correction(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kCorrectionColumns) + " WHERE id = ?1").c_str());
  select.bind(1, id);
  auto list = selectCorrections(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

// created_at is set to now, whatever the record holds. The new row id is read while the mutex is
// still held, so no other insert under that mutex can come in between.
std::int64_t WorkingTimeStore::addCorrection(const Correction& correction) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement insert(database_.handle(),
                   "INSERT INTO app_corrections (person_id, kind, work_date, punch_time, reason, created_by, created_at,"
                   " punch_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.bind(1, correction.personId);
  insert.bind(2, correction.kind);
  insert.bind(3, correction.workDate);
  insert.bind(4, correction.punchTime);
  insert.bind(5, correction.reason);
  insert.bind(6, correction.createdBy);
  insert.bind(7, utcStampNow());
  if (correction.punchId) insert.bind(8, *correction.punchId); else insert.bindNull(8);
  insert.step();
  return sqlite3_last_insert_rowid(database_.handle());
}

bool WorkingTimeStore::removeCorrection(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "DELETE FROM app_corrections WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  // Returns false when no correction has that id.
  return sqlite3_changes(database_.handle()) == 1;
}

int WorkingTimeStore::repeatWindow() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return repeatWindowSetting(database_.handle());
}

// Stores the number as given. Clamping happens only when repeatWindowSetting reads it, so saving
// 90 reads back as 60.
void WorkingTimeStore::setRepeatWindow(int minutes) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement upsert(database_.handle(), "INSERT INTO app_settings (key, value) VALUES (?1, ?2)"
                                       " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, std::string(kRepeatWindowKey));
  upsert.bind(2, std::to_string(minutes));
  upsert.step();
}

// windowDays below 1 is raised to 1. Closed periods are read only when readClosedDays is set, and
// otherwise every day is recomputed.
TimesheetCursor::TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays,
                                 bool readClosedDays)
    : database_(database), filter_(filter), today_(today), nextDay_(filter.from), windowDays_(std::max(1, windowDays)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  sqlite3* db = database_.handle();
  rules_.load(db);
  if (readClosedDays) closed_ = closedRangesLocked(db);
  Statement departments(db, "SELECT id, name FROM app_departments");
  while (departments.step()) departmentNames_[departments.integer(0)] = departments.text(1);
  Statement select(db,
                   "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, COALESCE(d.name, ''),"
                   " p.removed_at IS NOT NULL, p.employed_from, p.employed_until"
                   " FROM app_people p LEFT JOIN app_departments d ON d.id = p.department_id"
                   " WHERE ?1 IS NULL OR p.id = ?1");
  // A NULL ?1 makes the WHERE clause true for every person.
  if (filter.personId) select.bind(1, *filter.personId); else select.bindNull(1);
  while (select.step()) {
    TimesheetPerson person{select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4),
                           select.text(5), select.integer(6) != 0, parseDate(select.text(7)), parseDate(select.text(8))};
    // A department's timesheet reads only the punches of people who were ever in it.
    if (filter.departmentId && !rules_.everIn(person.id, *filter.departmentId)) continue;
    // Only the people kept here can be matched to corrections in next(), because corrections carry
    // a person id, not a key.
    keyOfPersonId_[person.id] = person.key;
    people_.emplace(person.key, std::move(person));
  }
}

// A key with punches or marks but no listed person gets an entry that has only the key and device
// user id set. next() uses the id to recognise such unlisted people.
const TimesheetPerson& TimesheetCursor::personFor(const std::string& key) {
  auto found = people_.find(key);
  if (found != people_.end()) return found->second;
  TimesheetPerson unlisted;
  unlisted.key = key;
  unlisted.deviceUserId = key;
  return people_.emplace(key, std::move(unlisted)).first->second;
}

// Rows of a closed day are read as they were frozen, not recomputed, so expected, overtime and
// balance minutes stay at their defaults. Each line points at a person appended to closedPeople_,
// which next() clears at its start.
void TimesheetCursor::closedLines(DayNumber day, std::vector<TimesheetLine>& lines) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT person_id, person_key, device_user_id, name, employee_code, department_id, department,"
                   " status, working_day, first_in, last_out, corrected_flags, punches, worked_minutes, missing_punch,"
                   " late_minutes, early_leave_minutes, reason FROM app_closed_days"
                   " WHERE day = ?1 AND (?2 IS NULL OR department_id = ?2) AND (?3 IS NULL OR person_id = ?3)"
                   " ORDER BY period_id, ordinal");
  select.bind(1, dateText(day));
  if (filter_.departmentId) select.bind(2, *filter_.departmentId); else select.bindNull(2);
  if (filter_.personId) select.bind(3, *filter_.personId); else select.bindNull(3);
  while (select.step()) {
    TimesheetPerson person;
    person.id = optionalInteger(select, 0).value_or(0);
    person.key = select.text(1);
    person.deviceUserId = select.text(2);
    person.name = select.text(3);
    person.employeeCode = select.text(4);
    person.departmentName = select.text(6);
    closedPeople_.push_back(std::move(person));
    TimesheetLine line;
    line.person = &closedPeople_.back();
    line.departmentId = optionalInteger(select, 5);
    line.departmentName = closedPeople_.back().departmentName;
    DayRow& row = line.row;
    row.day = day;
    row.status = select.text(7);
    row.workingDay = select.integer(8) != 0;
    row.firstIn = optionalInteger(select, 9);
    row.lastOut = optionalInteger(select, 10);
    // The correction flags are a bit set: 1 first in, 2 last out, 4 worked minutes, so 5 marks the
    // first in and the worked minutes as corrected.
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
    lines.push_back(std::move(line));
  }
}

bool TimesheetCursor::next(std::vector<TimesheetLine>& lines) {
  lines.clear();
  closedPeople_.clear();
  if (nextDay_ > filter_.to) return false;
  const DayNumber from = nextDay_;
  // With windowDays 7, nextDay_ 100 and filter.to 103, this window is days 100..103 and the next
  // call returns false.
  const DayNumber to = std::min<DayNumber>(filter_.to, from + windowDays_ - 1);
  nextDay_ = to + 1;
  // Punches of device users who match no listed person are shown only when neither a department
  // nor a person filter is set.
  const bool unlistedToo = !filter_.departmentId && !filter_.personId;
  auto closedDay = [&](DayNumber day) {
    for (const auto& [first, last] : closed_) {
      if (day >= first && day <= last) return true;
    }
    return false;
  };
  bool anyOpen = false;
  // When every day of the window is closed, the database reads and computeTimesheet are skipped.
  for (DayNumber day = from; day <= to && !anyOpen; ++day) anyOpen = !closedDay(day);

  // A work day may reach into the next calendar day (the day-change hour), never further.
  std::map<std::string, std::vector<PunchInput>> punchesByKey;
  std::map<std::string, std::vector<MarkInput>> marksByKey;
  if (anyOpen) {
    std::lock_guard<std::mutex> lock(database_.mutex());
    sqlite3* db = database_.handle();
    std::set<std::int64_t> ignored;
    Statement corrections(db,
                          "SELECT person_id, kind, work_date, punch_time, reason, punch_id FROM app_corrections"
                          " WHERE work_date >= ?1 AND work_date <= ?2");
    // Corrections are read for one extra day on each side of the window.
    corrections.bind(1, dateText(from - 1));
    corrections.bind(2, dateText(to + 1));
    while (corrections.step()) {
      auto key = keyOfPersonId_.find(corrections.integer(0));
      // Corrections of people outside the loaded list, such as those dropped by the department
      // filter, are skipped.
      if (key == keyOfPersonId_.end()) continue;
      const std::string kind = corrections.text(1);
      if (kind == "punch") {
        // A "punch" correction adds a punch flagged as corrected, at punch_time.
        punchesByKey[key->second].push_back({corrections.text(3), true});
      } else if (kind == "ignore") {
        // An "ignore" correction names a stored punch by id. That punch is still passed on,
        // flagged so it is not counted.
        if (auto punch = optionalInteger(corrections, 5)) ignored.insert(*punch);
      } else if (auto day = parseDate(corrections.text(2))) {
        // Any other kind becomes a whole-day mark with no leave type; a kind markOf does not know
        // gives DayMark::none.
        marksByKey[key->second].push_back({*day, markOf(kind), corrections.text(4)});
      }
    }
    Statement punches(db,
                      "SELECT device_user_id, punch_time, id FROM app_attendance"
                      " WHERE punch_time >= ?1 AND punch_time < ?2");
    punches.bind(1, dateText(from));
    // The upper bound is midnight at the start of day to + 2, so punches up to the end of day to +
    // 1 are read for work days that run past midnight.
    punches.bind(2, dateText(to + 2));
    while (punches.step()) {
      std::string key = personKey(punches.text(0));
      if (!unlistedToo && !people_.count(key)) continue;
      punchesByKey[key].push_back({punches.text(1), false, !ignored.empty() && ignored.count(punches.integer(2)) > 0});
    }
  }

  // The people shown are listed people who are not removed, plus every key that has punches or
  // marks in the window, sorted with personKeyBefore.
  std::vector<const TimesheetPerson*> who;
  std::set<std::string> keys;
  for (const auto& [key, person] : people_) {
    if (person.id > 0 && !person.removed) keys.insert(key);
  }
  for (const auto& [key, punches] : punchesByKey) keys.insert(key);
  for (const auto& [key, marks] : marksByKey) keys.insert(key);
  for (const std::string& key : keys) who.push_back(&personFor(key));
  std::sort(who.begin(), who.end(),
            [](const TimesheetPerson* a, const TimesheetPerson* b) { return personKeyBefore(a->key, b->key); });

  static const std::vector<PunchInput> noPunches;
  static const std::vector<MarkInput> noMarks;
  static const Schedule companyDefault;
  std::vector<std::vector<DayRow>> rowsOf;
  rowsOf.reserve(who.size());
  // rowsOf[i] belongs to who[i], with one row per day from `from`. When no day is open it stays
  // empty, but the day loop below then only reaches closed days and never indexes it.
  if (anyOpen) {
    for (const TimesheetPerson* person : who) {
      auto punches = punchesByKey.find(person->key);
      auto marks = marksByKey.find(person->key);
      PersonRules rules;
      const std::int64_t personId = person->id;
      // The lambda reads rules_ through `this`, so the schedule used is the one in force for this
      // person on each day, including changes of department.
      rules.scheduleOn = [this, personId](DayNumber day) -> const Schedule& { return rules_.scheduleOn(personId, day); };
      rules.employedFrom = person->employedFrom;
      rules.employedUntil = person->employedUntil;
      rules.repeatWindowMinutes = rules_.repeatWindowMinutes();
      rowsOf.push_back(computeTimesheet(rules, punches == punchesByKey.end() ? noPunches : punches->second,
                                        marks == marksByKey.end() ? noMarks : marks->second, from, to, today_));
    }
  }
  for (DayNumber day = from; day <= to; ++day) {
    if (closedDay(day)) {
      closedLines(day, lines);
      continue;
    }
    for (std::size_t i = 0; i < who.size(); ++i) {
      const TimesheetPerson& person = *who[i];
      DayRow& row = rowsOf[i][static_cast<std::size_t>(day - from)];
      // A day with no punch and no mark reason is dropped for removed or unlisted people and for
      // days outside the employment dates.
      const bool active = row.punches > 0 || !row.markReason.empty();
      if (!active && (person.removed || person.id == 0 || (person.employedFrom && day < *person.employedFrom) ||
                      (person.employedUntil && day > *person.employedUntil)))
        continue;
      TimesheetLine line{&person, std::move(row), {}, {}};
      if (person.id > 0) {
        // The department is resolved for each day, so under a department filter a person who
        // changed departments appears only on the days they were in it.
        line.departmentId = rules_.departmentOn(person.id, day);
        if (line.departmentId) {
          auto name = departmentNames_.find(*line.departmentId);
          if (name != departmentNames_.end()) line.departmentName = name->second;
        }
      }
      if (filter_.departmentId && line.departmentId != filter_.departmentId) continue;
      lines.push_back(std::move(line));
    }
  }
  return true;
}

}  // namespace zunta::app
