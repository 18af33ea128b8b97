/*
 * Builds each timesheet person's day marks for a span. Stored marks are read row by row and filed
 * under the person's key, found through the person's id. Every holiday of the span is then laid
 * over them for each person it covers who was employed that day, replacing any other mark of that
 * date.
 */
#include "attendance/day_marks.h"

#include <algorithm>

#include "store/working_time_rows.h"
#include "store/app_database.h"
#include "store/correction_rows.h"

namespace zunta::app {

std::optional<DayPart> dayPartNamed(const std::string& name) {
  for (DayPart part : {DayPart::whole, DayPart::morning, DayPart::afternoon}) {
    if (name == dayPartName(part)) return part;
  }
  return std::nullopt;
}

bool holidayCovers(const Holiday& holiday, std::int64_t personId, const DatedRules& rules) {
  return !holiday.departmentId || rules.departmentOn(personId, holiday.day) == holiday.departmentId;
}

void loadDayMarks(SqlConnection* db, DayNumber from, DayNumber to, const std::map<std::string, TimesheetPerson>& people,
                  const DatedRules& rules, std::map<std::string, std::vector<MarkInput>>& marksByKey) {
  std::map<std::int64_t, const TimesheetPerson*> byId;
  for (const auto& [key, person] : people) {
    // Only ids above zero are indexed, so no row can reach a person without one.
    if (person.id > 0) byId[person.id] = &person;
  }
  DayMarkRows marks(db, dateText(from), dateText(to));
  while (marks.next()) {
    auto person = byId.find(marks.personId());
    auto day = parseDate(marks.workDate());
    // Rows for people not in the list, or with a date that does not parse, are dropped.
    if (person == byId.end() || !day) continue;
    // A part name that dayPartNamed does not know counts as the whole day.
    marksByKey[person->second->key].push_back({*day, working_time_rows::markOf(marks.kind()), marks.reason(),
                                               dayPartNamed(marks.part()).value_or(DayPart::whole),
                                               marks.leaveTypeName()});
  }
  for (const Holiday& holiday : holidaysLocked(db, from, to)) {
    for (const auto& [id, person] : byId) {
      if (person->removed || (person->employedFrom && holiday.day < *person->employedFrom) ||
          (person->employedUntil && holiday.day > *person->employedUntil) || !holidayCovers(holiday, id, rules))
        continue;
      std::vector<MarkInput>& list = marksByKey[person->key];
      // Removing every earlier mark of that date first leaves exactly one holiday mark for the
      // day.
      list.erase(std::remove_if(list.begin(), list.end(), [&](const MarkInput& mark) { return mark.day == holiday.day; }),
                 list.end());
      list.push_back({holiday.day, DayMark::holiday, holiday.name, DayPart::whole, ""});
    }
  }
}

}  // namespace zunta::app
