// Timecards: one person's days of a period with the punches behind each day, the corrections
// marked, and the totals; what a clerk prints, and employee and manager sign. Days of a closed
// period are the ones it was closed with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attendance/working_time.h"

namespace zunta::app {

class AppDatabase;

struct TimecardPunch {
  std::string time;  // "yyyy-MM-dd HH:mm:ss"
  std::string terminalName;
  bool corrected = false;  // added by a correction
  bool ignored = false;    // set aside by a correction: shown, never counted
};

struct TimecardDay {
  DayRow row;
  std::string departmentName;
  std::vector<TimecardPunch> punches;  // of this work day, in time order
};

struct Timecard {
  TimesheetPerson person;  // departmentName: the department of the period's last day shown
  std::vector<TimecardDay> days;
  MonthSummary totals;
};

// Everyone the filter takes (as the timesheet does), one timecard each, in the order of people.
std::vector<Timecard> timecardsOf(AppDatabase& database, const TimesheetFilter& filter, DayNumber today);

}  // namespace zunta::app
