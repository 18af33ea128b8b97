#include "attendance/working_time.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "attendance/day_marks.h"
#include "attendance/working_time_rows.h"
#include "store/app_database.h"
#include "store/site_store.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

std::string_view columnText(Statement& statement, int column) { return statement.textView(column); }

}  // namespace

using namespace working_time_rows;

TimesheetCursor::TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays,
                                 bool readClosedDays)
    : database_(database), filter_(filter), today_(today), nextDay_(filter.from), windowDays_(std::max(1, windowDays)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  rules_.load(db);
  if (filter.siteId) siteMembers_ = peopleOfHomeSite(db, *filter.siteId);
  if (readClosedDays) closed_ = closedRangesLocked(db);
  Statement departments(db, "SELECT id, name FROM app_departments");
  while (departments.step()) departmentNames_[departments.integer(0)] = departments.text(1);
  Statement select(db,
                   "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, COALESCE(d.name, ''),"
                   " p.removed_at IS NOT NULL, p.employed_from, p.employed_until"
                   " FROM app_people p LEFT JOIN app_departments d ON d.id = p.department_id"
                   " WHERE ?1 IS NULL OR p.id = ?1");
  if (filter.personId) select.bind(1, *filter.personId); else select.bindNull(1);
  while (select.step()) {
    TimesheetPerson person{select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4),
                           select.text(5), select.integer(6) != 0, parseDate(select.text(7)), parseDate(select.text(8))};
    // A department's timesheet reads only the punches of people who were ever in it.
    if (filter.departmentId && !rules_.everIn(person.id, *filter.departmentId)) continue;
    if (filter.siteId && !siteMembers_.count(person.id)) continue;
    keyOfPersonId_[person.id] = person.key;
    people_.emplace(person.key, std::move(person));
  }
}

const TimesheetPerson& TimesheetCursor::personFor(const std::string& key) {
  auto found = people_.find(key);
  if (found != people_.end()) return found->second;
  TimesheetPerson unlisted;
  unlisted.key = key;
  unlisted.deviceUserId = key;
  return people_.emplace(key, std::move(unlisted)).first->second;
}

void TimesheetCursor::closedLines(DayNumber day, std::vector<TimesheetLine>& lines) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT person_id, person_key, device_user_id, name, employee_code, department_id, department,"
                   " status, working_day, first_in, last_out, corrected_flags, punches, worked_minutes, missing_punch,"
                   " late_minutes, early_leave_minutes, reason, expected_minutes, overtime_minutes, weekly_overtime_minutes,"
                   " balance_minutes, holiday_work_minutes, break_deducted_minutes, mark_part, leave_type, holiday_name"
                   " FROM app_closed_days"
                   " WHERE day = ?1 AND (?2 IS NULL OR department_id = ?2) AND (?3 IS NULL OR person_id = ?3)"
                   " ORDER BY period_id, ordinal");
  select.bind(1, dateText(day));
  if (filter_.departmentId) select.bind(2, *filter_.departmentId); else select.bindNull(2);
  if (filter_.personId) select.bind(3, *filter_.personId); else select.bindNull(3);
  while (select.step()) {
    // The same person closed with the same details on every day of a window is read once.
    const std::int64_t personId = optionalInteger(select, 0).value_or(0);
    auto earlier = closedPersonOf_.find(personId);
    const TimesheetPerson* person = earlier != closedPersonOf_.end() ? earlier->second : nullptr;
    if (!person || person->key != columnText(select, 1) || person->deviceUserId != columnText(select, 2) ||
        person->name != columnText(select, 3) || person->employeeCode != columnText(select, 4) ||
        person->departmentName != columnText(select, 6)) {
      TimesheetPerson read;
      read.id = personId;
      read.key = select.text(1);
      read.deviceUserId = select.text(2);
      read.name = select.text(3);
      read.employeeCode = select.text(4);
      read.departmentName = select.text(6);
      closedPeople_.push_back(std::move(read));
      person = &closedPeople_.back();
      closedPersonOf_[personId] = person;
    }
    TimesheetLine line;
    line.person = person;
    line.departmentId = optionalInteger(select, 5);
    line.departmentName = person->departmentName;
    DayRow& row = line.row;
    row.day = day;
    row.status = select.text(7);
    row.workingDay = select.integer(8) != 0;
    row.firstIn = optionalInteger(select, 9);
    row.lastOut = optionalInteger(select, 10);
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
    const std::string part = select.text(24);
    row.markPart = part == "morning" ? DayPart::morning : part == "afternoon" ? DayPart::afternoon : DayPart::whole;
    row.leaveType = select.text(25);
    row.holidayName = select.text(26);
    lines.push_back(std::move(line));
  }
}

bool TimesheetCursor::next(std::vector<TimesheetLine>& lines) {
  lines.clear();
  closedPeople_.clear();
  closedPersonOf_.clear();
  if (nextDay_ > filter_.to) return false;
  const DayNumber from = nextDay_;
  const DayNumber to = std::min<DayNumber>(filter_.to, from + windowDays_ - 1);
  nextDay_ = to + 1;
  const bool unlistedToo = !filter_.departmentId && !filter_.personId && !filter_.siteId;
  auto closedDay = [&](DayNumber day) {
    for (const auto& [first, last] : closed_) {
      if (day >= first && day <= last) return true;
    }
    return false;
  };
  bool anyOpen = false;
  for (DayNumber day = from; day <= to && !anyOpen; ++day) anyOpen = !closedDay(day);

  // A work day may reach into the next calendar day (the day-change hour), never further.
  std::unordered_map<std::string, std::vector<PunchInput>> punchesByKey;
  std::map<std::string, std::vector<MarkInput>> marksByKey;
  if (anyOpen) {
    std::lock_guard<std::mutex> lock(database_.mutex());
    SqlConnection* db = database_.handle();
    std::set<std::int64_t> ignored;
    Statement corrections(db,
                          "SELECT person_id, kind, work_date, punch_time, reason, punch_id FROM app_corrections"
                          " WHERE work_date >= ?1 AND work_date <= ?2 AND kind IN ('punch', 'ignore')");
    // Weekly overtime counts the week's days before the window too.
    const DayNumber loadFrom = rules_.anyWeeklyLimit() ? from - (weekdayOf(from) - 1) : from;
    corrections.bind(1, dateText(loadFrom - 1));
    corrections.bind(2, dateText(to + 1));
    while (corrections.step()) {
      auto key = keyOfPersonId_.find(corrections.integer(0));
      if (key == keyOfPersonId_.end()) continue;
      const std::string kind = corrections.text(1);
      if (kind == "punch") {
        punchesByKey[key->second].push_back({corrections.text(3), true});
      } else if (kind == "ignore") {
        if (auto punch = optionalInteger(corrections, 5)) ignored.insert(*punch);
      }
    }
    loadDayMarks(db, loadFrom - 1, to + 1, people_, rules_, marksByKey);
    Statement punches(db,
                      "SELECT device_user_id, punch_time, id FROM app_attendance"
                      " WHERE punch_time >= ?1 AND punch_time < ?2");
    punches.bind(1, dateText(loadFrom));
    punches.bind(2, dateText(to + 2));
    std::string user;
    // Each stored id's list for this window, found with one lookup per punch (none: not asked for).
    std::unordered_map<std::string, std::vector<PunchInput>*> listOfUser;
    while (punches.step()) {
      user.assign(columnText(punches, 0));
      auto list = listOfUser.find(user);
      if (list == listOfUser.end()) {
        // Each stored id's key is worked out once per cursor, not once per window.
        auto known = keyOfUser_.find(user);
        if (known == keyOfUser_.end()) {
          std::string key = personKey(user);
          const bool counted = unlistedToo || people_.count(key) > 0;
          known = keyOfUser_.emplace(user, counted ? std::optional<std::string>(std::move(key)) : std::nullopt).first;
        }
        list = listOfUser.emplace(user, known->second ? &punchesByKey[*known->second] : nullptr).first;
      }
      if (!list->second) continue;
      list->second->push_back(
          {std::string(columnText(punches, 1)), false, !ignored.empty() && ignored.count(punches.integer(2)) > 0});
    }
  }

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
  // The schedule of each day of the window (and the day either side, which a night shift's
  // punches reach), looked up once per person and day rather than once per punch.
  std::vector<const Schedule*> schedules(static_cast<std::size_t>(to - from + 3));
  if (anyOpen) {
    for (const TimesheetPerson* person : who) {
      auto punches = punchesByKey.find(person->key);
      auto marks = marksByKey.find(person->key);
      PersonRules rules;
      const std::int64_t personId = person->id;
      for (DayNumber day = from - 1; day <= to + 1; ++day)
        schedules[static_cast<std::size_t>(day - from + 1)] = &rules_.scheduleOn(personId, day);
      rules.scheduleOn = [this, personId, &schedules, from, to](DayNumber day) -> const Schedule& {
        if (day < from - 1 || day > to + 1) return rules_.scheduleOn(personId, day);
        return *schedules[static_cast<std::size_t>(day - from + 1)];
      };
      rules.employedFrom = person->employedFrom;
      rules.employedUntil = person->employedUntil;
      rules.repeatWindowMinutes = rules_.repeatWindowMinutes();
      rowsOf.push_back(computeTimesheet(rules, punches == punchesByKey.end() ? noPunches : punches->second,
                                        marks == marksByKey.end() ? noMarks : marks->second, from, to, today_));
    }
  }
  lines.reserve(who.size() * static_cast<std::size_t>(to - from + 1));
  for (DayNumber day = from; day <= to; ++day) {
    if (closedDay(day)) {
      closedLines(day, lines);
      continue;
    }
    for (std::size_t i = 0; i < who.size(); ++i) {
      const TimesheetPerson& person = *who[i];
      DayRow& row = rowsOf[i][static_cast<std::size_t>(day - from)];
      const bool active = row.punches > 0 || !row.markReason.empty();
      if (!active && (person.removed || person.id == 0 || (person.employedFrom && day < *person.employedFrom) ||
                      (person.employedUntil && day > *person.employedUntil)))
        continue;
      TimesheetLine line{&person, std::move(row), {}, {}};
      if (person.id > 0) {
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
  // Closed days keep every person they were closed with; a site shows its own.
  if (filter_.siteId) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [this](const TimesheetLine& line) { return !siteMembers_.count(line.person->id); }),
                lines.end());
  }
  return true;
}

}  // namespace zunta::app
