// Public holidays read from a file a clerk already has: a simple CSV ("date,name[,department]")
// or an iCalendar file (all-day events, a multi-day event giving one holiday a day). A file is
// taken whole or not at all: every line that cannot be read is reported in words.
#pragma once

#include <string>
#include <vector>

#include "attendance/timesheet_rules.h"

namespace zunta::app {

struct HolidayEntry {
  DayNumber day = 0;
  std::string name;
  std::string department;  // a department's name; empty: the whole company
  int line = 0;            // where in the file it was read, for messages
};

struct HolidayFile {
  std::vector<HolidayEntry> entries;
  std::vector<std::string> problems;  // "line 4: ..." in words; any problem means nothing is taken
};

inline constexpr std::size_t kMaxHolidayName = 100;
inline constexpr int kMaxHolidayEventDays = 31;

HolidayFile readHolidayCsv(const std::string& text);
HolidayFile readHolidayIcs(const std::string& text);
// An iCalendar file when the text starts with BEGIN:VCALENDAR, else CSV.
bool looksLikeIcs(const std::string& text);

}  // namespace zunta::app
