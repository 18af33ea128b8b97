/*
 * Sends attendance requests through a fixed list of modules that share one context, and gives the
 * device console a way to merge a terminal's roster into the people records. localToday is the
 * default date source handed to that context.
 */
#include "attendance/attendance_api.h"

#include <ctime>
#include <mutex>

#include "attendance/corrections_api.h"
#include "attendance/holidays_api.h"
#include "attendance/leave_api.h"
#include "attendance/payroll_api.h"
#include "attendance/people_api.h"
#include "attendance/periods_api.h"
#include "attendance/reports_api.h"
#include "attendance/timecard_api.h"
#include "attendance/working_time_api.h"

namespace zunta::app {

// The lock is held through strftime because localtime returns a pointer to one shared buffer. The
// date is printed as yyyy-mm-dd, ten characters that fit the 16-byte array, then parsed back; a
// failed parse gives day number 0.
DayNumber localToday() {
  static std::mutex localTimeMutex;  // localtime shares one buffer
  std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(localTimeMutex);
  const std::tm* local = std::localtime(&now);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", local);
  return parseDate(text).value_or(0);
}

// The order matters: handle returns the first module's answer, so an earlier module that claims a
// path wins over later ones.
AttendanceApi::AttendanceApi(AppDatabase& database, std::function<DayNumber()> today)
    : context_(database, std::move(today)) {
  modules_.push_back(std::make_unique<PeopleApi>(context_));
  modules_.push_back(std::make_unique<WorkingTimeApi>(context_));
  modules_.push_back(std::make_unique<CorrectionsApi>(context_));
  modules_.push_back(std::make_unique<ReportsApi>(context_));
  modules_.push_back(std::make_unique<PeriodsApi>(context_));
  modules_.push_back(std::make_unique<HolidaysApi>(context_));
  modules_.push_back(std::make_unique<LeaveApi>(context_));
  modules_.push_back(std::make_unique<TimecardApi>(context_));
  modules_.push_back(std::make_unique<PayrollApi>(context_));
}

AttendanceApi::~AttendanceApi() = default;

// Turns the merge counts and flags into the JSON keys the console reports.
nlohmann::json AttendanceApi::rosterRead(std::int64_t terminalId, const nlohmann::json& result) {
  RosterMerge merge = context_.people.mergeRoster(terminalId, result);
  return {{"people_added", merge.added}, {"people_updated", merge.updated}, {"received", merge.received},
          {"complete", merge.complete}, {"left_terminal", merge.left}, {"conflicts", merge.conflicts}};
}

// No answer from any module gives nullopt, so the caller can try its other modules.
std::optional<HttpResponse> AttendanceApi::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& body, const Caller& caller) {
  for (const auto& module : modules_) {
    if (auto answer = module->handle(request, path, body, caller)) return answer;
  }
  return std::nullopt;
}

}  // namespace zunta::app
