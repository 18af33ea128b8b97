/*
 * TimesheetCursor walks a filter's date range in windows of windowDays days. Each next call
 * returns every person's day rows for one window as TimesheetLines. The constructor loads the
 * dated rules, closed ranges, department names and the people the filter allows, once. Each window
 * then reads corrections, day marks and punches under the database lock and computes rows with
 * computeTimesheet. Days of closed periods are answered with the rows they were closed with. Lines
 * point at people the cursor owns: people_ for the whole walk, closedPeople_ only until the next
 * call.
 */
#include "attendance/working_time.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "attendance/day_marks.h"
#include "store/working_time_rows.h"
#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/correction_rows.h"
#include "store/closed_day_rows.h"
#include "utc_stamp.h"

namespace zunta::app {
using namespace working_time_rows;

TimesheetCursor::TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays,
                                 bool readClosedDays)
    : database_(database), filter_(filter), today_(today), nextDay_(filter.from), windowDays_(std::max(1, windowDays)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  rules_.load(db);
  // Without readClosedDays, closed_ stays empty and every day is computed from punches.
  if (readClosedDays) closed_ = closedRangesLocked(db);
  departmentNames_ = departmentNames(db);
  for (TimesheetPerson& person : timesheetPeople(db, filter.personId)) {
    // A department's timesheet reads only the punches of people who were ever in it.
    if (filter.departmentId && !rules_.everIn(person.id, *filter.departmentId)) continue;
    // Corrections are stored by person id, and keyOfPersonId_ gives them the person key their
    // punches are grouped by.
    keyOfPersonId_[person.id] = person.key;
    people_.emplace(person.key, std::move(person));
  }
}

// A person met only through punches gets a placeholder that sets only the key and the device user
// id. It is kept in people_, so the returned reference stays valid and later windows reuse the
// same entry.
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
  // Reads one day's closed rows, narrowed by department and person as the timesheet is.
  closed_day_rows::ClosedDayLines select(database_.handle(), dateText(day), filter_.departmentId, filter_.personId);
  while (select.next()) {
    // The same person closed with the same details on every day of a window is read once.
    const std::int64_t personId = select.personId();
    auto earlier = closedPersonOf_.find(personId);
    const TimesheetPerson* person = earlier != closedPersonOf_.end() ? earlier->second : nullptr;
    if (!person || person->key != select.personKey() || person->deviceUserId != select.deviceUserId() ||
        person->name != select.name() || person->employeeCode != select.employeeCode() ||
        person->departmentName != select.departmentName()) {
      TimesheetPerson read;
      read.id = personId;
      read.key = select.personKey();
      read.deviceUserId = select.deviceUserId();
      read.name = select.name();
      read.employeeCode = select.employeeCode();
      read.departmentName = select.departmentName();
      // Lines keep a pointer to this entry, and next clears closedPeople_ at its start, so a
      // closed line's person lives only until the following call.
      closedPeople_.push_back(std::move(read));
      person = &closedPeople_.back();
      closedPersonOf_[personId] = person;
    }
    TimesheetLine line;
    line.person = person;
    line.departmentId = select.departmentId();
    line.departmentName = person->departmentName;
    line.row.day = day;
    select.readRow(line.row);
    lines.push_back(std::move(line));
  }
}

bool TimesheetCursor::next(std::vector<TimesheetLine>& lines) {
  lines.clear();
  closedPeople_.clear();
  closedPersonOf_.clear();
  // Once the window start passes the range end, the cursor is done: it returns false with lines
  // empty.
  if (nextDay_ > filter_.to) return false;
  const DayNumber from = nextDay_;
  // Example: a range from day 1 to day 45 with windowDays 31 gives days 1 to 31, then days 32 to
  // 45, then false.
  const DayNumber to = std::min<DayNumber>(filter_.to, from + windowDays_ - 1);
  nextDay_ = to + 1;
  // Only an unfiltered timesheet also takes the punches of device ids that match no listed person.
  const bool unlistedToo = !filter_.departmentId && !filter_.personId;
  auto closedDay = [&](DayNumber day) {
    for (const auto& [first, last] : closed_) {
      if (day >= first && day <= last) return true;
    }
    return false;
  };
  bool anyOpen = false;
  // When every day of the window is closed, no punches or marks are read and no rows are computed.
  for (DayNumber day = from; day <= to && !anyOpen; ++day) anyOpen = !closedDay(day);

  // A work day may reach into the next calendar day (the day-change hour), never further.
  std::unordered_map<std::string, std::vector<PunchInput>> punchesByKey;
  std::map<std::string, std::vector<MarkInput>> marksByKey;
  if (anyOpen) {
    std::lock_guard<std::mutex> lock(database_.mutex());
    SqlConnection* db = database_.handle();
    std::set<std::int64_t> ignored;
    // Weekly overtime counts the week's days before the window too.
    const DayNumber loadFrom = rules_.anyWeeklyLimit() ? from - (weekdayOf(from) - 1) : from;
    // Corrections and marks cover one day before loadFrom, for the work day a night shift's
    // punches belong to, and one day after the window.
    PunchCorrectionRows corrections(db, dateText(loadFrom - 1), dateText(to + 1));
    while (corrections.next()) {
      auto key = keyOfPersonId_.find(corrections.personId());
      if (key == keyOfPersonId_.end()) continue;
      const std::string_view kind = corrections.kind();
      if (kind == "punch") {
        punchesByKey[key->second].push_back({std::string(corrections.punchTime()), true});
      } else if (kind == "ignore") {
        // An ignore correction without a punch id is skipped.
        if (auto punch = corrections.punchId()) ignored.insert(*punch);
      }
    }
    loadDayMarks(db, loadFrom - 1, to + 1, people_, rules_, marksByKey);
    // Punch dates run up to to + 2, so the window's last work day can take the next morning's
    // punches.
    PunchTimesBetween punches(db, dateText(loadFrom), dateText(to + 2));
    std::string user;
    // Each stored id's list for this window, found with one lookup per punch (none: not asked for).
    std::unordered_map<std::string, std::vector<PunchInput>*> listOfUser;
    while (punches.next()) {
      user.assign(punches.deviceUserId());
      auto list = listOfUser.find(user);
      if (list == listOfUser.end()) {
        // Each stored id's key is worked out once per cursor, not once per window.
        auto known = keyOfUser_.find(user);
        if (known == keyOfUser_.end()) {
          std::string key = personKey(user);
          // The decision is cached per device id, with no key for an id that is not counted, so
          // later windows skip personKey and the people lookup.
          const bool counted = unlistedToo || people_.count(key) > 0;
          known = keyOfUser_.emplace(user, counted ? std::optional<std::string>(std::move(key)) : std::nullopt).first;
        }
        // The pointer into punchesByKey stays valid as more keys are added, because unordered_map
        // keeps element addresses through a rehash.
        list = listOfUser.emplace(user, known->second ? &punchesByKey[*known->second] : nullptr).first;
      }
      if (!list->second) continue;
      // The set lookup is skipped entirely when no ignore correction was read.
      list->second->push_back(
          {std::string(punches.punchTime()), false, !ignored.empty() && ignored.count(punches.id()) > 0});
    }
  }

  std::vector<const TimesheetPerson*> who;
  std::set<std::string> keys;
  for (const auto& [key, person] : people_) {
    // Listed, non-removed people get a line for every day even without punches. Everyone else
    // appears only through punches or marks.
    if (person.id > 0 && !person.removed) keys.insert(key);
  }
  for (const auto& [key, punches] : punchesByKey) keys.insert(key);
  for (const auto& [key, marks] : marksByKey) keys.insert(key);
  for (const std::string& key : keys) who.push_back(&personFor(key));
  // People are ordered by personKeyBefore, and rowsOf below follows the same order.
  std::sort(who.begin(), who.end(),
            [](const TimesheetPerson* a, const TimesheetPerson* b) { return personKeyBefore(a->key, b->key); });

  // Shared empty inputs stand in for people who have no punches or no marks.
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
        // Days outside that span, such as the weekly look-back in computeTimesheet, go to the
        // dated rules directly.
        if (day < from - 1 || day > to + 1) return rules_.scheduleOn(personId, day);
        return *schedules[static_cast<std::size_t>(day - from + 1)];
      };
      rules.employedFrom = person->employedFrom;
      rules.employedUntil = person->employedUntil;
      rules.repeatWindowMinutes = rules_.repeatWindowMinutes();
      // One row vector per person, in the order of who, indexed by day - from as the loop below
      // reads it.
      rowsOf.push_back(computeTimesheet(rules, punches == punchesByKey.end() ? noPunches : punches->second,
                                        marks == marksByKey.end() ? noMarks : marks->second, from, to, today_));
    }
  }
  lines.reserve(who.size() * static_cast<std::size_t>(to - from + 1));
  for (DayNumber day = from; day <= to; ++day) {
    // A closed day takes the stored lines instead of computed rows. rowsOf is filled only when
    // some day is open, and only open days read it.
    if (closedDay(day)) {
      closedLines(day, lines);
      continue;
    }
    for (std::size_t i = 0; i < who.size(); ++i) {
      const TimesheetPerson& person = *who[i];
      DayRow& row = rowsOf[i][static_cast<std::size_t>(day - from)];
      const bool active = row.punches > 0 || !row.markReason.empty();
      // A day with neither punches nor a mark is skipped for removed people, for people with id 0,
      // and for days outside employment.
      if (!active && (person.removed || person.id == 0 || (person.employedFrom && day < *person.employedFrom) ||
                      (person.employedUntil && day > *person.employedUntil)))
        continue;
      TimesheetLine line{&person, std::move(row), {}, {}};
      if (person.id > 0) {
        // The department is the one held on that day, so a person who moves within a window lands
        // in each department for its own days. A department filter then keeps only that
        // department's days.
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
