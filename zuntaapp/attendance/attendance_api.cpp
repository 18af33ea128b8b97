#include "attendance/attendance_api.h"

#include <charconv>
#include <ctime>
#include <mutex>

#include "http/api_answers.h"
#include "attendance/attendance_exports.h"
#include "http/request_fields.h"
#include "store/app_database.h"

namespace zunta::app {
namespace {

constexpr const char* kCsv = "text/csv; charset=utf-8";
constexpr DayNumber kMaxTimesheetDays = 62;   // shown on the page
constexpr DayNumber kMaxExportDays = 3660;    // streamed
constexpr DayNumber kMaxSummaryDays = 366;

// An optional id in the query: absent or empty is none; anything else must be an id.
bool optionalId(std::string_view query, const char* name, std::optional<std::int64_t>& id, FieldProblem& problem) {
  auto value = queryValue(query, name);
  if (!value || value->empty()) return true;
  id = idIn(*value);
  if (!id) problem = {"invalid_field", name, std::string(name) + " must be an id"};
  return id.has_value();
}

// `from` and `to` ("yyyy-MM-dd", to not before from, at most `maxDays` days), or the month
// "yyyy-MM" when `month` is allowed and given.
bool dateRange(std::string_view query, DayNumber maxDays, bool month, DayNumber& from, DayNumber& to,
               FieldProblem& problem) {
  if (auto monthText = queryValue(query, "month"); month && monthText) {
    auto first = parseDate(*monthText + "-01");
    if (monthText->size() != 7 || !first) {
      problem = {"invalid_field", "month", "month must be yyyy-MM"};
      return false;
    }
    from = *first;
    DayNumber next = from + 27;
    while (dateText(next + 1).substr(0, 7) == *monthText) ++next;
    to = next;
    return true;
  }
  auto fromDate = parseDate(queryValue(query, "from").value_or(""));
  if (!fromDate) {
    problem = {"invalid_field", "from", "from must be a date yyyy-MM-dd"};
    return false;
  }
  auto toText = queryValue(query, "to");
  auto toDate = toText && !toText->empty() ? parseDate(*toText) : fromDate;
  if (!toDate || *toDate < *fromDate) {
    problem = {"invalid_field", "to", "to must be a date yyyy-MM-dd, not before from"};
    return false;
  }
  if (*toDate - *fromDate + 1 > maxDays) {
    problem = {"invalid_field", "to", "the range may span at most " + std::to_string(maxDays) + " days"};
    return false;
  }
  from = *fromDate;
  to = *toDate;
  return true;
}

nlohmann::json personJson(const Person& person) {
  nlohmann::json terminals = nlohmann::json::array();
  for (const Enrolment& enrolment : person.terminals) {
    terminals.push_back({{"terminal_id", enrolment.terminalId},
                         {"terminal_name", enrolment.terminalName},
                         {"name_on_terminal", enrolment.nameOnTerminal},
                         {"card_no", enrolment.cardNo},
                         {"seen_at", enrolment.seenAt}});
  }
  return {{"id", person.id},
          {"device_user_id", person.deviceUserId},
          {"name", person.name},
          {"employee_code", person.employeeCode},
          {"department_id", person.departmentId ? nlohmann::json(*person.departmentId) : nlohmann::json(nullptr)},
          {"department", person.departmentName},
          {"card_no", person.cardNo},
          {"privilege", person.privilege},
          {"enabled", person.enabled},
          {"terminals", terminals},
          {"conflict", person.conflict}};
}

nlohmann::json scheduleJson(const ScheduleRecord& record) {
  const Schedule& s = record.schedule;
  nlohmann::json days = nlohmann::json::array();
  for (int day = 1; day <= 7; ++day) {
    if (s.workingDays[static_cast<std::size_t>(day - 1)]) days.push_back(day);
  }
  return {{"department_id", record.departmentId ? nlohmann::json(*record.departmentId) : nlohmann::json(nullptr)},
          {"working_days", days},
          {"start", clockText(s.startMinute)},
          {"end", clockText(s.endMinute)},
          {"grace_late", s.graceLateMinutes},
          {"grace_early", s.graceEarlyMinutes},
          {"day_change_hour", s.dayChangeHour}};
}

nlohmann::json dayJson(const TimesheetPerson& person, const DayRow& row) {
  auto minute = [](const std::optional<std::int64_t>& value) {
    return value ? nlohmann::json(minuteText(*value)) : nlohmann::json(nullptr);
  };
  return {{"date", dateText(row.day)},
          {"person_id", person.id == 0 ? nlohmann::json(nullptr) : nlohmann::json(person.id)},
          {"device_user_id", person.deviceUserId},
          {"name", person.name},
          {"employee_code", person.employeeCode},
          {"department", person.departmentName},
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
          {"reason", row.markReason}};
}

// A hand-edited person: every member optional for an update, the id required when adding.
std::optional<PersonFields> personFields(const nlohmann::json& body, bool adding, FieldProblem& problem) {
  PersonFields fields;
  auto present = [&](const char* name) { return body.contains(name); };
  if (adding || present("device_user_id")) {
    auto id = textField(body, "device_user_id", kMaxIdField, true, problem);
    if (!id) return std::nullopt;
    if (id->find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos ||
        personKey(*id).empty()) {
      problem = {"invalid_field", "device_user_id", "device_user_id must be letters and digits"};
      return std::nullopt;
    }
    fields.deviceUserId = id;
  }
  struct Text {
    const char* name;
    std::size_t max;
    std::optional<std::string>* target;
  };
  for (const Text& text : {Text{"name", kMaxTextField, &fields.name}, Text{"employee_code", 64, &fields.employeeCode},
                           Text{"card_no", kMaxIdField, &fields.cardNo}}) {
    if (!adding && !present(text.name)) continue;
    auto value = textField(body, text.name, text.max, false, problem);
    if (!value) return std::nullopt;
    *text.target = value;
  }
  if (present("department_id")) {
    const auto& value = body["department_id"];
    if (value.is_null()) {
      fields.departmentId = std::optional<std::int64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
      fields.departmentId = std::optional<std::int64_t>(value.get<std::int64_t>());
    } else {
      problem = {"invalid_field", "department_id", "department_id must be an id or null"};
      return std::nullopt;
    }
  }
  if (present("enabled")) {
    if (!body["enabled"].is_boolean()) {
      problem = {"invalid_field", "enabled", "enabled must be true or false"};
      return std::nullopt;
    }
    fields.enabled = body["enabled"].get<bool>();
  }
  return fields;
}

HttpResponse changeAnswer(PeopleStore::Change change) {
  switch (change) {
    case PeopleStore::Change::notFound: return refusal(404, "not_found");
    case PeopleStore::Change::duplicate: return refusal(409, "exists", "that id or name is already listed");
    case PeopleStore::Change::unknownDepartment: return refusal(400, "unknown_department");
    default: return jsonAnswer(200, {{"ok", true}});
  }
}

HttpResponse csvDownload(const std::string& fileName) {
  HttpResponse response{200, kCsv, {}, {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}, {}};
  return response;
}

}  // namespace

DayNumber localToday() {
  static std::mutex localTimeMutex;  // localtime shares one buffer
  std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(localTimeMutex);
  const std::tm* local = std::localtime(&now);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", local);
  return parseDate(text).value_or(0);
}

AttendanceApi::AttendanceApi(AppDatabase& database, std::function<DayNumber()> today)
    : database_(database), today_(std::move(today)), people_(database), workingTime_(database) {}

nlohmann::json AttendanceApi::rosterRead(std::int64_t terminalId, const nlohmann::json& result) {
  RosterMerge merge = people_.mergeRoster(terminalId, result);
  return {{"people_added", merge.added}, {"people_updated", merge.updated}, {"received", merge.received},
          {"complete", merge.complete}, {"left_terminal", merge.left}, {"conflicts", merge.conflicts}};
}

std::optional<HttpResponse> AttendanceApi::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  const std::string_view query = queryOf(request.target);

  // "/api/<collection>" or "/api/<collection>/<id>/<what>"
  auto under = [&](std::string_view collection, std::optional<std::int64_t>& id, std::string_view& what) {
    if (path.substr(0, collection.size()) != collection || path.size() <= collection.size() ||
        path[collection.size()] != '/')
      return false;
    std::string_view rest = path.substr(collection.size() + 1);
    std::size_t slash = rest.find('/');
    id = idIn(rest.substr(0, slash));
    what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return id.has_value() && !what.empty();
  };
  std::optional<std::int64_t> id;
  std::string_view what;

  if (path == "/api/people") {
    if (get) return people();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? addPerson(body) : administratorOnly();
  }
  if (under("/api/people", id, what)) {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    if (what == "update") return updatePerson(*id, body);
    if (what == "delete") return people_.remove(*id) ? jsonAnswer(200, {{"ok", true}}) : refusal(404, "not_found");
    return std::nullopt;
  }
  if (path == "/api/departments") {
    if (get) return departments();
    if (!post) return methodRefusal("GET, POST");
    if (!caller.administrator()) return administratorOnly();
    FieldProblem problem;
    auto name = textField(body, "name", 100, true, problem);
    if (!name) return fieldRefusal(problem);
    auto added = people_.addDepartment(*name);
    if (!added) return refusal(409, "exists", "that department is already listed");
    return jsonAnswer(201, {{"ok", true}, {"department", {{"id", *added}, {"name", *name}, {"people", 0}}}});
  }
  if (under("/api/departments", id, what)) {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    if (what == "update") {
      FieldProblem problem;
      auto name = textField(body, "name", 100, true, problem);
      if (!name) return fieldRefusal(problem);
      return changeAnswer(people_.renameDepartment(*id, *name));
    }
    if (what == "delete") return people_.removeDepartment(*id) ? jsonAnswer(200, {{"ok", true}}) : refusal(404, "not_found");
    return std::nullopt;
  }
  if (path == "/api/schedules") {
    if (get) return schedules();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? saveSchedule(body) : administratorOnly();
  }
  if (under("/api/schedules", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return workingTime_.removeSchedule(*id) ? jsonAnswer(200, {{"ok", true}}) : refusal(404, "not_found");
  }
  if (path == "/api/timesheets") return get ? timesheet(query) : methodRefusal("GET");
  if (path == "/api/summary") return get ? summary(query, false) : methodRefusal("GET");
  if (path == "/api/corrections") {
    if (get) return corrections(query);
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? addCorrection(body, caller) : administratorOnly();
  }
  if (under("/api/corrections", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return workingTime_.removeCorrection(*id) ? jsonAnswer(200, {{"ok", true}}) : refusal(404, "not_found");
  }
  if (path == "/api/exports/timesheets.csv") return get ? exportTimesheet(query) : methodRefusal("GET");
  if (path == "/api/exports/punches.csv") return get ? exportPunches(query) : methodRefusal("GET");
  if (path == "/api/exports/summary.csv") return get ? summary(query, true) : methodRefusal("GET");
  return std::nullopt;
}

HttpResponse AttendanceApi::people() {
  nlohmann::json list = nlohmann::json::array();
  for (const Person& person : people_.all()) list.push_back(personJson(person));
  return jsonAnswer(200, {{"ok", true}, {"people", list}});
}

HttpResponse AttendanceApi::addPerson(const nlohmann::json& body) {
  FieldProblem problem;
  auto fields = personFields(body, true, problem);
  if (!fields) return fieldRefusal(problem);
  std::int64_t newId = 0;
  PeopleStore::Change change = people_.add(*fields, &newId);
  if (change != PeopleStore::Change::done) return changeAnswer(change);
  return jsonAnswer(201, {{"ok", true}, {"person", personJson(*people_.find(newId))}});
}

HttpResponse AttendanceApi::updatePerson(std::int64_t id, const nlohmann::json& body) {
  FieldProblem problem;
  auto fields = personFields(body, false, problem);
  if (!fields) return fieldRefusal(problem);
  PeopleStore::Change change = people_.update(id, *fields);
  if (change != PeopleStore::Change::done) return changeAnswer(change);
  return jsonAnswer(200, {{"ok", true}, {"person", personJson(*people_.find(id))}});
}

HttpResponse AttendanceApi::departments() {
  nlohmann::json list = nlohmann::json::array();
  for (const Department& department : people_.departments())
    list.push_back({{"id", department.id}, {"name", department.name}, {"people", department.people}});
  return jsonAnswer(200, {{"ok", true}, {"departments", list}});
}

HttpResponse AttendanceApi::schedules() {
  nlohmann::json list = nlohmann::json::array();
  for (const ScheduleRecord& record : workingTime_.schedules()) list.push_back(scheduleJson(record));
  return jsonAnswer(200, {{"ok", true}, {"schedules", list}});
}

HttpResponse AttendanceApi::saveSchedule(const nlohmann::json& body) {
  FieldProblem problem;
  ScheduleRecord record;
  if (auto department = body.find("department_id"); department != body.end() && !department->is_null()) {
    if (!department->is_number_integer() || department->get<std::int64_t>() <= 0)
      return fieldRefusal({"invalid_field", "department_id", "department_id must be an id or null"});
    record.departmentId = department->get<std::int64_t>();
    bool known = false;
    for (const Department& d : people_.departments()) known = known || d.id == *record.departmentId;
    if (!known) return refusal(400, "unknown_department");
  }
  Schedule& s = record.schedule;
  auto days = body.find("working_days");
  if (days == body.end() || !days->is_array() || days->size() > 7)
    return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
  s.workingDays.fill(false);
  for (const auto& day : *days) {
    if (!day.is_number_integer() || day.get<int>() < 1 || day.get<int>() > 7)
      return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
    s.workingDays[static_cast<std::size_t>(day.get<int>() - 1)] = true;
  }
  for (const char* name : {"start", "end"}) {
    auto clock = parseClock(body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "");
    if (!clock) return fieldRefusal({"invalid_field", name, std::string(name) + " must be a time HH:mm"});
    (std::string(name) == "start" ? s.startMinute : s.endMinute) = *clock;
  }
  auto late = integerField(body, "grace_late", 0, 240, 0, problem);
  auto early = late ? integerField(body, "grace_early", 0, 240, 0, problem) : std::nullopt;
  auto dayChange = early ? integerField(body, "day_change_hour", 0, 23, 0, problem) : std::nullopt;
  if (!dayChange) return fieldRefusal(problem);
  s.graceLateMinutes = static_cast<int>(*late);
  s.graceEarlyMinutes = static_cast<int>(*early);
  s.dayChangeHour = static_cast<int>(*dayChange);
  workingTime_.saveSchedule(record);
  return jsonAnswer(200, {{"ok", true}, {"schedule", scheduleJson(record)}});
}

HttpResponse AttendanceApi::timesheet(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxTimesheetDays, false, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "person_id", filter.personId, problem))
    return fieldRefusal(problem);
  TimesheetCursor cursor(database_, filter, today_(), static_cast<int>(kMaxTimesheetDays));
  nlohmann::json rows = nlohmann::json::array();
  std::vector<TimesheetLine> lines;
  while (cursor.next(lines)) {
    for (const TimesheetLine& line : lines) rows.push_back(dayJson(*line.person, line.row));
  }
  return jsonAnswer(200, {{"ok", true}, {"from", dateText(filter.from)}, {"to", dateText(filter.to)}, {"rows", rows}});
}

HttpResponse AttendanceApi::summary(std::string_view query, bool csv) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxSummaryDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem))
    return fieldRefusal(problem);
  std::vector<SummaryLine> lines = summaryOf(database_, filter, today_());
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
                    {"worked_minutes", s.workedMinutes}});
  }
  return jsonAnswer(200, {{"ok", true}, {"from", dateText(filter.from)}, {"to", dateText(filter.to)}, {"people", list}});
}

HttpResponse AttendanceApi::corrections(std::string_view query) {
  FieldProblem problem;
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> personId;
  if (!dateRange(query, kMaxSummaryDays, true, from, to, problem) || !optionalId(query, "person_id", personId, problem))
    return fieldRefusal(problem);
  nlohmann::json list = nlohmann::json::array();
  for (const Correction& c : workingTime_.corrections(from, to, personId)) {
    list.push_back({{"id", c.id}, {"person_id", c.personId}, {"kind", c.kind}, {"date", c.workDate},
                    {"punch_time", c.punchTime}, {"reason", c.reason}, {"created_by", c.createdBy},
                    {"created_at", c.createdAt}});
  }
  return jsonAnswer(200, {{"ok", true}, {"corrections", list}});
}

HttpResponse AttendanceApi::addCorrection(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  Correction correction;
  auto person = body.find("person_id");
  if (person == body.end() || !person->is_number_integer() || !people_.find(person->get<std::int64_t>()))
    return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});
  correction.personId = person->get<std::int64_t>();
  correction.kind = body.value("kind", nlohmann::json("")).is_string() ? body.value("kind", std::string()) : "";
  auto reason = textField(body, "reason", kMaxTextField, true, problem);
  if (!reason) return fieldRefusal(problem);
  correction.reason = *reason;
  if (correction.kind == "punch") {
    std::string time = body.contains("punch_time") && body["punch_time"].is_string() ? body["punch_time"].get<std::string>() : "";
    if (!parsePunchMinute(time)) return fieldRefusal({"invalid_field", "punch_time", "punch_time must be yyyy-MM-dd HH:mm"});
    correction.punchTime = time.size() == 16 ? time + ":00" : time;
    correction.workDate = time.substr(0, 10);
  } else if (correction.kind == "leave" || correction.kind == "holiday" || correction.kind == "sick") {
    std::string date = body.contains("date") && body["date"].is_string() ? body["date"].get<std::string>() : "";
    if (!parseDate(date)) return fieldRefusal({"invalid_field", "date", "date must be yyyy-MM-dd"});
    correction.workDate = date;
  } else {
    return fieldRefusal({"invalid_field", "kind", "kind must be punch, leave, holiday or sick"});
  }
  correction.createdBy = caller.userName;
  correction.id = workingTime_.addCorrection(correction);
  return jsonAnswer(201, {{"ok", true}, {"id", correction.id}});
}

HttpResponse AttendanceApi::exportTimesheet(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  if (!dateRange(query, kMaxExportDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem))
    return fieldRefusal(problem);
  HttpResponse response = csvDownload("timesheets_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
  response.pieces = timesheetCsv(database_, filter, today_());
  return response;
}

HttpResponse AttendanceApi::exportPunches(std::string_view query) {
  FieldProblem problem;
  PunchFilter filter;
  if (!dateRange(query, kMaxExportDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "terminal_id", filter.terminalId, problem))
    return fieldRefusal(problem);
  HttpResponse response = csvDownload("punches_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
  response.pieces = punchesCsv(database_, filter);
  return response;
}

}  // namespace zunta::app
