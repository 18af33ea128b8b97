/*
 * Answers GET /api/timecards. It checks the query: a date range of at most 62 days, plus optional
 * department, site and person ids. It then builds each person's timecard through timecardsOf and
 * returns every card's days, punches and totals, with the closed state of the range. Any other
 * path returns nullopt, so this module leaves the request alone, and any other method on this path
 * is refused. dayJson shapes one day's row and punches into the object the timecard page shows and
 * prints.
 */
#include "attendance/timecard_api.h"

#include "attendance/payroll_layouts.h"
#include "attendance/summary_json.h"
#include "attendance/timecards.h"

namespace zunta::app {
namespace {

// Passed to dateRange below as the longest range one request may ask for.
constexpr DayNumber kMaxTimecardDays = 62;

nlohmann::json dayJson(const TimecardDay& day) {
  const DayRow& row = day.row;
  // A minute number (day times 1440 plus the minute of the day) becomes "yyyy-MM-dd HH:mm" text.
  // An absent first in or last out becomes JSON null rather than empty text.
  auto minute = [](const std::optional<std::int64_t>& value) {
    return value ? nlohmann::json(minuteText(*value)) : nlohmann::json(nullptr);
  };
  nlohmann::json punches = nlohmann::json::array();
  for (const TimecardPunch& punch : day.punches) {
    // Each punch keeps its raw time text and both correction flags, so the page can show added
    // punches marked and ignored ones set apart. The list arrives already sorted by time from
    // timecardsOf.
    punches.push_back({{"time", punch.time}, {"terminal_name", punch.terminalName}, {"corrected", punch.corrected},
                       {"ignored", punch.ignored}});
  }
  return {{"date", dateText(row.day)},
          {"weekday", weekdayOf(row.day)},
          {"department", day.departmentName},
          {"status", row.status},
          {"working_day", row.workingDay},
          {"first_in", minute(row.firstIn)},
          {"last_out", minute(row.lastOut)},
          {"first_in_corrected", row.firstInCorrected},
          {"last_out_corrected", row.lastOutCorrected},
          {"worked_minutes", row.workedMinutes},
          {"worked_corrected", row.workedCorrected},
          {"missing_punch", row.missingPunch},
          {"late_minutes", row.lateMinutes},
          {"early_leave_minutes", row.earlyLeaveMinutes},
          {"reason", row.markReason},
          {"expected_minutes", row.expectedMinutes},
          {"overtime_minutes", row.overtimeMinutes},
          {"weekly_overtime_minutes", row.weeklyOvertimeMinutes},
          {"balance_minutes", row.balanceMinutes},
          {"holiday_work_minutes", row.holidayWorkMinutes},
          {"break_deducted_minutes", row.breakDeductedMinutes},
          {"mark_part", dayPartName(row.markPart)},
          {"leave_type", row.leaveType},
          {"holiday_name", row.holidayName},
          {"punches", punches}};
}


}  // namespace

std::optional<HttpResponse> TimecardApi::handle(const HttpRequest& request, std::string_view path,
                                                const nlohmann::json&, const Caller&) {
  if (path != "/api/timecards") return std::nullopt;
  // Only GET is answered here. Any other method gets a refusal naming GET as the one allowed.
  return request.method == "GET" ? timecards(queryOf(request.target)) : methodRefusal("GET");
}

HttpResponse TimecardApi::timecards(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  // The checks stop at the first failure, so problem describes only that one field.
  if (!dateRange(query, kMaxTimecardDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "site", filter.siteId, problem) ||
      !optionalId(query, "person_id", filter.personId, problem))
    return fieldRefusal(problem);
  // A person id that names nobody answers 404 instead of an empty list of cards.
  if (filter.personId && !context_.people.find(*filter.personId)) return refusal(404, "not_found");
  nlohmann::json cards = nlohmann::json::array();
  for (const Timecard& card : timecardsOf(context_.database, filter, context_.today())) {
    nlohmann::json days = nlohmann::json::array();
    for (const TimecardDay& day : card.days) days.push_back(dayJson(day));
    // An id of 0 goes out as null rather than 0, while device_user_id and name still identify the
    // card.
    cards.push_back({{"person_id", card.person.id == 0 ? nlohmann::json(nullptr) : nlohmann::json(card.person.id)},
                     {"device_user_id", card.person.deviceUserId},
                     {"name", card.person.name},
                     {"employee_code", card.person.employeeCode},
                     {"department", card.person.departmentName},
                     {"days", days},
                     {"totals", summaryFiguresJson(card.totals)}});
  }
  // period_state comes from all periods and the asked range alone, whether or not any cards were
  // found.
  const ClosedState state = closedStateOf(context_.periods.all(), filter.from, filter.to);
  return jsonAnswer(200, {{"ok", true},
                          {"from", dateText(filter.from)},
                          {"to", dateText(filter.to)},
                          {"period_state", closedStateName(state)},
                          {"timecards", cards}});
}

}  // namespace zunta::app
