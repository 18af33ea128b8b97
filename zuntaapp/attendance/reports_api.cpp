#include "attendance/reports_api.h"

#include <set>

#include "attendance/attendance_exports.h"
#include "attendance/corrections_api.h"
#include "store/app_database.h"

namespace zunta::app {
namespace {

constexpr const char* kCsv = "text/csv; charset=utf-8";
constexpr DayNumber kMaxTimesheetDays = 62;  // shown on the page
constexpr DayNumber kMaxExportDays = 3660;   // streamed
constexpr DayNumber kMaxSummaryDays = 366;

nlohmann::json dayJson(const TimesheetLine& line) {
  const TimesheetPerson& person = *line.person;
  const DayRow& row = line.row;
  auto minute = [](const std::optional<std::int64_t>& value) {
    return value ? nlohmann::json(minuteText(*value)) : nlohmann::json(nullptr);
  };
  return {{"date", dateText(row.day)},
          {"person_id", person.id == 0 ? nlohmann::json(nullptr) : nlohmann::json(person.id)},
          {"device_user_id", person.deviceUserId},
          {"name", person.name},
          {"employee_code", person.employeeCode},
          {"department", line.departmentName},
          {"status", row.status},
          {"working_day", row.workingDay},
          {"first_in", minute(row.firstIn)},
          {"last_out", minute(row.lastOut)},
          {"first_in_corrected", row.firstInCorrected},
          {"last_out_corrected", row.lastOutCorrected},
          {"worked_minutes", row.workedMinutes},
          {"worked_corrected", row.workedCorrected},
          {"punches", row.punches},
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
          {"holiday_name", row.holidayName}};
}

HttpResponse csvDownload(const std::string& fileName) {
  HttpResponse response{200, kCsv, {}, {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}, {}};
  return response;
}

}  // namespace

std::optional<HttpResponse> ReportsApi::handle(const HttpRequest& request, std::string_view path,
                                               const nlohmann::json&, const Caller&) {
  const bool get = request.method == "GET";
  const std::string_view query = queryOf(request.target);
  if (path == "/api/timesheets") return get ? timesheet(query) : methodRefusal("GET");
  if (path == "/api/timesheets/day") return get ? personDay(query) : methodRefusal("GET");
  if (path == "/api/summary") return get ? summary(query, false) : methodRefusal("GET");
  if (path == "/api/exports/timesheets.csv") return get ? exportTimesheet(query) : methodRefusal("GET");
  if (path == "/api/exports/punches.csv") return get ? exportPunches(query) : methodRefusal("GET");
  if (path == "/api/exports/summary.csv") return get ? summary(query, true) : methodRefusal("GET");
  return std::nullopt;
}

HttpResponse ReportsApi::timesheet(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxTimesheetDays, false, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "person_id", filter.personId, problem))
    return fieldRefusal(problem);
  TimesheetCursor cursor(context_.database, filter, context_.today(), static_cast<int>(kMaxTimesheetDays));
  nlohmann::json rows = nlohmann::json::array();
  std::vector<TimesheetLine> lines;
  while (cursor.next(lines)) {
    for (const TimesheetLine& line : lines) rows.push_back(dayJson(line));
  }
  nlohmann::json closed = nlohmann::json::array();
  for (const ClosedPeriod& period : context_.periods.all()) {
    if (!period.open() && period.firstDay <= dateText(filter.to) && period.lastDay >= dateText(filter.from))
      closed.push_back({{"id", period.id}, {"first_day", period.firstDay}, {"last_day", period.lastDay}});
  }
  return jsonAnswer(200, {{"ok", true}, {"from", dateText(filter.from)}, {"to", dateText(filter.to)},
                          {"closed_periods", closed}, {"rows", rows}});
}

HttpResponse ReportsApi::personDay(std::string_view query) {
  FieldProblem problem;
  std::optional<std::int64_t> personId;
  auto day = parseDate(queryValue(query, "date").value_or(""));
  if (!day) return fieldRefusal({"invalid_field", "date", "date must be yyyy-MM-dd"});
  if (!optionalId(query, "person_id", personId, problem)) return fieldRefusal(problem);
  auto person = personId ? context_.people.find(*personId) : std::nullopt;
  if (!person) return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});

  std::vector<Correction> corrections = context_.workingTime.corrections(*day - 1, *day + 1, person->id);
  std::set<std::int64_t> ignored;
  for (const Correction& c : corrections) {
    if (c.kind == "ignore" && c.punchId) ignored.insert(*c.punchId);
  }
  // The punches whose work day is this day: the calendar day and the next morning.
  nlohmann::json punches = nlohmann::json::array();
  {
    DatedRules rules;
    std::lock_guard<std::mutex> lock(context_.database.mutex());
    sqlite3* db = context_.database.handle();
    rules.load(db);
    PersonRules personRules;
    personRules.scheduleOn = [&](DayNumber d) -> const Schedule& { return rules.scheduleOn(person->id, d); };
    Statement select(db,
                     "SELECT a.id, a.punch_time, a.terminal_id, COALESCE(t.name, ''), a.device_user_id FROM app_attendance a"
                     " LEFT JOIN app_terminals t ON t.id = a.terminal_id"
                     " WHERE a.punch_time >= ?1 AND a.punch_time < ?2 ORDER BY a.punch_time, a.id");
    select.bind(1, dateText(*day));
    select.bind(2, dateText(*day + 2));
    while (select.step()) {
      if (personKey(select.text(4)) != person->key) continue;
      auto minute = parsePunchMinute(select.text(1));
      if (!minute || workDayOf(*minute, personRules) != *day) continue;
      punches.push_back({{"id", select.integer(0)},
                         {"time", select.text(1)},
                         {"terminal_id", select.integer(2)},
                         {"terminal_name", select.text(3)},
                         {"ignored", ignored.count(select.integer(0)) > 0}});
    }
  }
  nlohmann::json correctionList = nlohmann::json::array();
  for (const Correction& c : corrections) {
    if (c.workDate == dateText(*day)) correctionList.push_back(correctionJson(c));
  }
  nlohmann::json changes = nlohmann::json::array();
  for (const DayChangeEntry& entry : context_.audit.dayChanges(person->id, dateText(*day))) {
    changes.push_back({{"at", entry.at}, {"user_name", entry.userName}, {"action", entry.action}, {"detail", entry.detail}});
  }
  auto closed = context_.periods.holding(*day);
  return jsonAnswer(200, {{"ok", true},
                          {"date", dateText(*day)},
                          {"person_id", person->id},
                          {"closed", closed.has_value()},
                          {"punches", punches},
                          {"corrections", correctionList},
                          {"changes", changes}});
}

HttpResponse ReportsApi::summary(std::string_view query, bool csv) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxSummaryDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem))
    return fieldRefusal(problem);
  std::vector<SummaryLine> lines = summaryOf(context_.database, filter, context_.today());
  if (csv) {
    HttpResponse response = csvDownload("summary_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
    response.body = summaryCsv(lines);
    return response;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const SummaryLine& line : lines) {
    const MonthSummary& s = line.summary;
    list.push_back({{"person_id", line.person.id == 0 ? nlohmann::json(nullptr) : nlohmann::json(line.person.id)},
                    {"device_user_id", line.person.deviceUserId},
                    {"name", line.person.name},
                    {"employee_code", line.person.employeeCode},
                    {"department", line.person.departmentName},
                    {"days_present", s.daysPresent},
                    {"days_absent", s.daysAbsent},
                    {"late_count", s.lateCount},
                    {"late_minutes", s.lateMinutes},
                    {"early_leave_count", s.earlyLeaveCount},
                    {"early_leave_minutes", s.earlyLeaveMinutes},
                    {"missing_punch_days", s.missingPunchDays},
                    {"leave_days", s.leaveDays},
                    {"holiday_days", s.holidayDays},
                    {"sick_days", s.sickDays},
                    {"worked_minutes", s.workedMinutes},
                    {"expected_minutes", s.expectedMinutes},
                    {"overtime_minutes", s.overtimeMinutes},
                    {"weekly_overtime_minutes", s.weeklyOvertimeMinutes},
                    {"balance_minutes", s.balanceMinutes},
                    {"holiday_work_minutes", s.holidayWorkMinutes},
                    {"leave_days_total", s.leaveDaysTotal},
                    {"leave_days_by_type", s.leaveDaysByType}});
  }
  return jsonAnswer(200, {{"ok", true}, {"from", dateText(filter.from)}, {"to", dateText(filter.to)}, {"people", list}});
}

HttpResponse ReportsApi::exportTimesheet(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxExportDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem))
    return fieldRefusal(problem);
  HttpResponse response = csvDownload("timesheets_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
  response.pieces = timesheetCsv(context_.database, filter, context_.today());
  return response;
}

HttpResponse ReportsApi::exportPunches(std::string_view query) {
  FieldProblem problem;
  PunchFilter filter;
  if (!dateRange(query, kMaxExportDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "terminal_id", filter.terminalId, problem))
    return fieldRefusal(problem);
  HttpResponse response = csvDownload("punches_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
  response.pieces = punchesCsv(context_.database, filter);
  return response;
}

}  // namespace zunta::app
