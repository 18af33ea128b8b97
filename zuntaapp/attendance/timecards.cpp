#include "attendance/timecards.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "store/app_database.h"

namespace zunta::app {

std::vector<Timecard> timecardsOf(AppDatabase& database, const TimesheetFilter& filter, DayNumber today) {
  std::map<std::string, Timecard> byKey;
  {
    TimesheetCursor cursor(database, filter, today, 31);
    std::vector<TimesheetLine> lines;
    while (cursor.next(lines)) {
      for (TimesheetLine& line : lines) {
        auto [at, added] = byKey.try_emplace(line.person->key);
        if (added) at->second.person = *line.person;  // closed days' people live for one window only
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
    if (card.person.id > 0) keyOfPersonId[card.person.id] = key;
  }
  std::map<std::string, std::map<DayNumber, std::vector<TimecardPunch>>> punchesOf;
  {
    std::lock_guard<std::mutex> lock(database.mutex());
    SqlConnection* db = database.handle();
    DatedRules rules;
    rules.load(db);
    std::set<std::int64_t> ignored;
    Statement corrections(db,
                          "SELECT person_id, kind, work_date, punch_time, punch_id FROM app_corrections"
                          " WHERE work_date >= ?1 AND work_date <= ?2 AND kind IN ('punch', 'ignore')");
    corrections.bind(1, dateText(filter.from));
    corrections.bind(2, dateText(filter.to));
    while (corrections.step()) {
      auto key = keyOfPersonId.find(corrections.integer(0));
      if (key == keyOfPersonId.end()) continue;
      if (corrections.text(1) == "ignore") {
        ignored.insert(corrections.integer(4));
      } else if (auto day = parseDate(corrections.text(2))) {
        punchesOf[key->second][*day].push_back({corrections.text(3), "", true, false});
      }
    }
    Statement punches(db,
                      "SELECT a.device_user_id, a.punch_time, a.id, COALESCE(t.name, '') FROM app_attendance a"
                      " LEFT JOIN app_terminals t ON t.id = a.terminal_id"
                      " WHERE a.punch_time >= ?1 AND a.punch_time < ?2");
    punches.bind(1, dateText(filter.from));
    punches.bind(2, dateText(filter.to + 2));
    while (punches.step()) {
      std::string key = personKey(punches.text(0));
      auto card = byKey.find(key);
      if (card == byKey.end()) continue;
      auto minute = parsePunchMinute(punches.text(1));
      if (!minute) continue;
      PersonRules personRules;
      const std::int64_t personId = card->second.person.id;
      personRules.scheduleOn = [&rules, personId](DayNumber d) -> const Schedule& { return rules.scheduleOn(personId, d); };
      const DayNumber day = workDayOf(*minute, personRules);
      if (day < filter.from || day > filter.to) continue;
      punchesOf[key][day].push_back({punches.text(1), punches.text(3), false, ignored.count(punches.integer(2)) > 0});
    }
  }

  std::vector<std::string> order;
  for (const auto& [key, card] : byKey) order.push_back(key);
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
