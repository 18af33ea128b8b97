// The day marks of a few days for the timesheet: the leave, sick and holiday marks entered for
// people (with the part of the day and the leave type) and the public holidays, as a holiday
// mark for each person a holiday covers. A public holiday wins over another mark of the same
// day, so no leave day is used on a holiday.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/holiday_calendar.h"
#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"



namespace zunta::app {

class SqlConnection;

// "whole", "morning", "afternoon"; nothing for anything else.
std::optional<DayPart> dayPartNamed(const std::string& name);

// The whole company's holiday covers everyone; a department's, the people in it that day.
bool holidayCovers(const Holiday& holiday, std::int64_t personId, const DatedRules& rules);

// Adds the marks of the days `from` to `to` for the listed people (by key); the database lock
// is held by the caller. Removed people and days outside a person's employment get no holiday.
void loadDayMarks(SqlConnection* db, DayNumber from, DayNumber to, const std::map<std::string, TimesheetPerson>& people,
                  const DatedRules& rules, std::map<std::string, std::vector<MarkInput>>& marksByKey);

}  // namespace zunta::app
