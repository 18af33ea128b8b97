// CSV exports for spreadsheets and payroll: UTF-8 with a byte-order mark (so spreadsheet
// programs read names correctly), comma separated, CRLF line ends, one line per person per day.
// Long ranges are produced a piece at a time, so an export never holds more than one window of
// punches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/working_time.h"
#include "http/http_server.h"

namespace zunta::app {

class AppDatabase;

// One CSV field. Text that came from a terminal or a person (`freeText`) and starts like a
// formula (=, +, -, @) is kept from being run by a spreadsheet with a leading apostrophe.
std::string csvField(std::string_view text, bool freeText = false);

BodyPieces timesheetCsv(AppDatabase& database, const TimesheetFilter& filter, DayNumber today);

struct PunchFilter {
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> departmentId, terminalId;
  std::optional<std::int64_t> siteId;  // the punches of that site's terminals
};
BodyPieces punchesCsv(AppDatabase& database, const PunchFilter& filter);

struct SummaryLine {
  TimesheetPerson person;
  MonthSummary summary;
};
// Everyone's month (or any range) summed up, in the timesheet's order of people.
std::vector<SummaryLine> summaryOf(AppDatabase& database, const TimesheetFilter& filter, DayNumber today);
std::string summaryCsv(const std::vector<SummaryLine>& lines);

// "8:05" for 485 minutes.
std::string hoursText(std::int64_t minutes);

}  // namespace zunta::app
