/*
 * Builds one timecard per person for a filter's range, in three passes. First, the timesheet
 * cursor's lines, read 31 days per window, give each person's day rows and running totals. Second,
 * corrections and raw punches are read under the database lock and grouped by person key and work
 * day. Third, the cards are put in person order and each day takes its punches, sorted by time.
 * The byKey map, keyed by person key, ties the three passes together.
 */
#include "attendance/timecards.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/correction_rows.h"

namespace zunta::app {

std::vector<Timecard> timecardsOf(AppDatabase& database, const TimesheetFilter& filter, DayNumber today) {
  std::map<std::string, Timecard> byKey;
  {
    // Each next call returns at most 31 days of lines. The cursor and its lines end with this
    // block, before the punches are read.
    TimesheetCursor cursor(database, filter, today, 31);
    std::vector<TimesheetLine> lines;
    while (cursor.next(lines)) {
      for (TimesheetLine& line : lines) {
        auto [at, added] = byKey.try_emplace(line.person->key);
        if (added) at->second.person = *line.person;  // closed days' people live for one window only
        // Every line overwrites the department, so the last day read decides the card's
        // department.
        at->second.person.departmentName = line.departmentName;
        addToSummary(at->second.totals, line.row);
        at->second.days.push_back({std::move(line.row), line.departmentName, {}});
      }
    }
  }
  if (byKey.empty()) return {};

  // The punches behind the days: a work day may take punches of the next morning.
  std::map<std::int64_t, std::string> keyOfPersonId;
  for (const auto& [key, card] : byKey) {
    // Corrections are stored by person id, so only people with an id above 0 can match one.
    // Terminal punches are matched by key instead.
    if (card.person.id > 0) keyOfPersonId[card.person.id] = key;
  }
  std::map<std::string, std::map<DayNumber, std::vector<TimecardPunch>>> punchesOf;
  {
    std::lock_guard<std::mutex> lock(database.mutex());
    SqlConnection* db = database.handle();
    DatedRules rules;
    rules.load(db);
    std::set<std::int64_t> ignored;
    PunchCorrectionRows corrections(db, dateText(filter.from), dateText(filter.to));
    while (corrections.next()) {
      auto key = keyOfPersonId.find(corrections.personId());
      if (key == keyOfPersonId.end()) continue;
      // An ignore correction only flags its punch. Any other kind is taken as an added punch on
      // its stated work date, marked corrected.
      if (corrections.kind() == "ignore") {
        ignored.insert(corrections.punchId().value_or(0));
      } else if (auto day = parseDate(std::string(corrections.workDate()))) {
        punchesOf[key->second][*day].push_back({std::string(corrections.punchTime()), "", true, false});
      }
    }
    // Punch dates run two days past the range, so a night shift's punches of the next morning can
    // reach the last day. Punches whose work day falls outside the range are dropped below.
    NamedPunchesBetween punches(db, dateText(filter.from), dateText(filter.to + 2), NamedPunchesBetween::Order::none);
    while (punches.next()) {
      std::string key = personKey(punches.deviceUserId());
      auto card = byKey.find(key);
      if (card == byKey.end()) continue;
      auto minute = parsePunchMinute(punches.punchTime());
      if (!minute) continue;
      PersonRules personRules;
      const std::int64_t personId = card->second.person.id;
      // The dated rules give each punch's schedule, so the day-change hour of the punch's previous
      // calendar day decides which work day it belongs to.
      personRules.scheduleOn = [&rules, personId](DayNumber d) -> const Schedule& { return rules.scheduleOn(personId, d); };
      const DayNumber day = workDayOf(*minute, personRules);
      if (day < filter.from || day > filter.to) continue;
      punchesOf[key][day].push_back({punches.punchTime(), punches.terminalName(), false, ignored.count(punches.id()) > 0});
    }
  }

  std::vector<std::string> order;
  for (const auto& [key, card] : byKey) order.push_back(key);
  // Cards go out in personKeyBefore order, not the map's plain string order.
  std::sort(order.begin(), order.end(), personKeyBefore);
  std::vector<Timecard> cards;
  cards.reserve(order.size());
  for (const std::string& key : order) {
    Timecard& card = byKey[key];
    auto punches = punchesOf.find(key);
    if (punches != punchesOf.end()) {
      for (TimecardDay& day : card.days) {
        auto found = punches->second.find(day.row.day);
        if (found == punches->second.end()) continue;
        // Punches of a day that has no row stay in punchesOf and are never shown.
        day.punches = std::move(found->second);
        std::sort(day.punches.begin(), day.punches.end(),
                  [](const TimecardPunch& a, const TimecardPunch& b) { return a.time < b.time; });
      }
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

}  // namespace zunta::app
