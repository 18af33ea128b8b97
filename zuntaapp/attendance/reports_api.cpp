/*
 * Serves read-only reports: timesheets and a single person's day as JSON, and summaries,
 * timesheets and punches as CSV downloads. Every route accepts only GET, and each report first
 * checks its date range against its own day limit and then its optional id filters, refusing with
 * the first problem. The timesheet JSON is written straight into the answer by DayRowWriter, which
 * reproduces the bytes nlohmann would give. The two larger exports hand the response a list of
 * pieces instead of a body.
 */
#include "attendance/reports_api.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "attendance/attendance_exports.h"
#include "attendance/corrections_api.h"
#include "attendance/summary_json.h"
#include "store/app_database.h"
#include "store/attendance_store.h"

namespace zunta::app {
namespace {

constexpr const char* kCsv = "text/csv; charset=utf-8";
// The longest range, in days, that each report accepts.
constexpr DayNumber kMaxTimesheetDays = 62;  // shown on the page
constexpr DayNumber kMaxExportDays = 3660;   // streamed
constexpr DayNumber kMaxSummaryDays = 366;

// A JSON string as nlohmann's dump writes it: plain printable ASCII as it stands, anything else
// through the library (escapes, invalid UTF-8 replaced), so the answer stays byte for byte the same.
void appendJsonString(std::string& out, std::string_view text) {
  // Printable ASCII other than quote and backslash needs no escape, so copying it between quotes
  // matches what dump writes. Anything else goes through dump with ensure_ascii off, so other
  // characters stay UTF-8. The replace handler turns invalid UTF-8 into a replacement character
  // instead of throwing.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out.append(text);
    out += '"';
  } else {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void appendNumber(std::string& out, std::int64_t value) {
  // Any int64 needs at most 20 characters with its sign, so 24 always leaves to_chars enough room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// One timesheet row, written straight into the answer (a row per person and day: building a
// JSON tree for each costs more than computing the day). Keys in the order nlohmann's objects
// keep them (sorted), so the bytes are those a JSON tree would give.
class DayRowWriter {
 public:
  // Keys go in sorted order, the order nlohmann's default object keeps, so each row matches what
  // dumping a tree would give.
  void append(std::string& out, const TimesheetLine& line) {
    const TimesheetPerson& person = *line.person;
    const DayRow& row = line.row;
    const std::string& personPart = personJson(person);
    out += "{\"balance_minutes\":";
    appendNumber(out, row.balanceMinutes);
    out += ",\"break_deducted_minutes\":";
    appendNumber(out, row.breakDeductedMinutes);
    out += ",\"date\":\"";
    // date and mark_part are copied without escaping; their text comes from dateText and
    // dayPartName.
    out += dateText(row.day);
    out += "\",\"department\":";
    appendJsonString(out, line.departmentName);
    // device_user_id sorts between department and early_leave_minutes, and employee_code sorts
    // between early_leave_minutes and expected_minutes. For that reason the cached person part is
    // written in two halves, split at personSplit_.
    out.append(personPart, 0, personSplit_);  // device_user_id
    out += ",\"early_leave_minutes\":";
    appendNumber(out, row.earlyLeaveMinutes);
    out.append(personPart, personSplit_, std::string::npos);  // employee_code
    out += ",\"expected_minutes\":";
    appendNumber(out, row.expectedMinutes);
    out += ",\"first_in\":";
    appendMinute(out, row.firstIn);
    out += ",\"first_in_corrected\":";
    appendFlag(out, row.firstInCorrected);
    out += ",\"holiday_name\":";
    appendJsonString(out, row.holidayName);
    out += ",\"holiday_work_minutes\":";
    appendNumber(out, row.holidayWorkMinutes);
    out += ",\"last_out\":";
    appendMinute(out, row.lastOut);
    out += ",\"last_out_corrected\":";
    appendFlag(out, row.lastOutCorrected);
    out += ",\"late_minutes\":";
    appendNumber(out, row.lateMinutes);
    out += ",\"leave_type\":";
    appendJsonString(out, row.leaveType);
    out += ",\"mark_part\":\"";
    out += dayPartName(row.markPart);
    out += "\",\"missing_punch\":";
    appendFlag(out, row.missingPunch);
    out += ",\"name\":";
    appendJsonString(out, person.name);
    out += ",\"overtime_minutes\":";
    appendNumber(out, row.overtimeMinutes);
    out += ",\"person_id\":";
    // A person id of 0 is written as null.
    if (person.id == 0) out += "null"; else appendNumber(out, person.id);
    out += ",\"punches\":";
    appendNumber(out, row.punches);
    out += ",\"reason\":";
    appendJsonString(out, row.markReason);
    out += ",\"status\":";
    appendJsonString(out, row.status);
    out += ",\"weekly_overtime_minutes\":";
    appendNumber(out, row.weeklyOvertimeMinutes);
    out += ",\"worked_corrected\":";
    appendFlag(out, row.workedCorrected);
    out += ",\"worked_minutes\":";
    appendNumber(out, row.workedMinutes);
    out += ",\"working_day\":";
    appendFlag(out, row.workingDay);
    out += '}';
  }

 private:
  static void appendFlag(std::string& out, bool value) { out += value ? "true" : "false"; }
  // An absent time is written as null; any other time is minuteText between quotes, without
  // escaping.
  static void appendMinute(std::string& out, const std::optional<std::int64_t>& minute) {
    if (!minute) {
      out += "null";
      return;
    }
    out += '"';
    out += minuteText(*minute);
    out += '"';
  }
  // The person's device user id and employee code fields, escaped once per person rather than
  // once per day (closed days bring their own person records, so the cache is by content).
  const std::string& personJson(const TimesheetPerson& person) {
    // The part is reused only when the same object is passed again with the same two values;
    // another object rebuilds it even when its values are equal. The returned reference stays
    // valid until the next call.
    if (&person == lastPerson_ && person.deviceUserId == lastDeviceUserId_ && person.employeeCode == lastEmployeeCode_)
      return personPart_;
    lastPerson_ = &person;
    lastDeviceUserId_ = person.deviceUserId;
    lastEmployeeCode_ = person.employeeCode;
    personPart_ = ",\"device_user_id\":";
    appendJsonString(personPart_, person.deviceUserId);
    // personSplit_ marks where the device_user_id half ends, so append can place employee_code
    // after early_leave_minutes.
    personSplit_ = personPart_.size();
    personPart_ += ",\"employee_code\":";
    appendJsonString(personPart_, person.employeeCode);
    return personPart_;
  }

  const TimesheetPerson* lastPerson_ = nullptr;
  std::string lastDeviceUserId_, lastEmployeeCode_, personPart_;
  std::size_t personSplit_ = 0;
};

HttpResponse csvDownload(const std::string& fileName) {
  // The file name is placed between quotes as given. The body or pieces are filled in by the
  // caller.
  HttpResponse response{200, kCsv, {}, {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}, {}};
  return response;
}

}  // namespace

std::optional<HttpResponse> ReportsApi::handle(const HttpRequest& request, std::string_view path,
                                               const nlohmann::json&, const Caller&) {
  // Body and caller are not used; unknown paths return nothing.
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
  // The cursor receives the day limit as well as the filter and today.
  TimesheetCursor cursor(context_.database, filter, context_.today(), static_cast<int>(kMaxTimesheetDays));
  nlohmann::json closed = nlohmann::json::array();
  // Only closed periods that overlap the range are listed. The date texts are compared, which for
  // yyyy-MM-dd follows the calendar, and a period touching either end of the range counts.
  for (const ClosedPeriod& period : context_.periods.all()) {
    if (!period.open() && period.firstDay <= dateText(filter.to) && period.lastDay >= dateText(filter.from))
      closed.push_back({{"id", period.id}, {"first_day", period.firstDay}, {"last_day", period.lastDay}});
  }
  // {"closed_periods":…,"from":…,"ok":true,"rows":[…],"to":…}: the keys in nlohmann's order.
  HttpResponse answer = jsonAnswer(200, {{"ok", true}, {"from", dateText(filter.from)}, {"closed_periods", closed}});
  // jsonAnswer writes the first three keys in sorted order. Dropping its closing brace and then
  // appending rows and to keeps that order, and so gives the same bytes a full tree would. This
  // relies on the body ending in that brace.
  std::string& body = answer.body;
  body.pop_back();  // the closing brace; "rows" and "to" follow
  body += ",\"rows\":[";
  DayRowWriter writer;
  std::vector<TimesheetLine> lines;
  bool first = true;
  // next fills lines with the following batch and returns false when the range is done. first puts
  // commas only between rows, also across batches.
  while (cursor.next(lines)) {
    // About 720 bytes are reserved per row in each batch, which keeps the growing body from being
    // reallocated row by row.
    body.reserve(body.size() + lines.size() * 720);
    for (const TimesheetLine& line : lines) {
      if (!first) body += ',';
      first = false;
      writer.append(body, line);
    }
  }
  body += "],\"to\":\"";
  body += dateText(filter.to);
  body += "\"}";
  return answer;
}

HttpResponse ReportsApi::personDay(std::string_view query) {
  FieldProblem problem;
  std::optional<std::int64_t> personId;
  // A missing date reads as empty and is refused like a malformed one. A missing person_id also
  // ends in the person_id refusal.
  auto day = parseDate(queryValue(query, "date").value_or(""));
  if (!day) return fieldRefusal({"invalid_field", "date", "date must be yyyy-MM-dd"});
  if (!optionalId(query, "person_id", personId, problem)) return fieldRefusal(problem);
  auto person = personId ? context_.people.find(*personId) : std::nullopt;
  if (!person) return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});

  // Corrections are loaded from the day before to the day after, and the ignore set uses all of
  // them. The listed corrections are only those whose work date is this day.
  std::vector<Correction> corrections = context_.workingTime.corrections(*day - 1, *day + 1, person->id);
  std::set<std::int64_t> ignored;
  for (const Correction& c : corrections) {
    if (c.kind == "ignore" && c.punchId) ignored.insert(*c.punchId);
  }
  // The punches whose work day is this day: the calendar day and the next morning.
  nlohmann::json punches = nlohmann::json::array();
  {
    DatedRules rules;
    // The rules and the punch query use the raw handle under the database mutex. The braces
    // release the mutex before the audit and periods are read.
    std::lock_guard<std::mutex> lock(context_.database.mutex());
    SqlConnection* db = context_.database.handle();
    rules.load(db);
    PersonRules personRules;
    personRules.scheduleOn = [&](DayNumber d) -> const Schedule& { return rules.scheduleOn(person->id, d); };
    // Punches are read in time order from this date to two days on. A punch is kept only when its
    // person key matches and workDayOf, with the person's schedule, places it on this day, so a
    // punch after midnight can count for this day.
    NamedPunchesBetween select(db, dateText(*day), dateText(*day + 2), NamedPunchesBetween::Order::byTime);
    while (select.next()) {
      if (personKey(select.deviceUserId()) != person->key) continue;
      auto minute = parsePunchMinute(select.punchTime());
      if (!minute || workDayOf(*minute, personRules) != *day) continue;
      punches.push_back({{"id", select.id()},
                         {"time", select.punchTime()},
                         {"terminal_id", select.terminalId()},
                         {"terminal_name", select.terminalName()},
                         {"ignored", ignored.count(select.id()) > 0}});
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
  // closed tells whether any period holds the day.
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
  // The CSV and the JSON come from the same summaryOf lines. The CSV is a download named after the
  // range.
  std::vector<SummaryLine> lines = summaryOf(context_.database, filter, context_.today());
  if (csv) {
    HttpResponse response = csvDownload("summary_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
    response.body = summaryCsv(lines);
    return response;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const SummaryLine& line : lines) {
    const MonthSummary& s = line.summary;
    // A person id of 0 is sent as null. The summary figures are merged into the same object after
    // the person members.
    nlohmann::json entry = {{"person_id", line.person.id == 0 ? nlohmann::json(nullptr) : nlohmann::json(line.person.id)},
                            {"device_user_id", line.person.deviceUserId},
                            {"name", line.person.name},
                            {"employee_code", line.person.employeeCode},
                            {"department", line.person.departmentName}};
    entry.update(summaryFiguresJson(s));
    list.push_back(std::move(entry));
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
  // The timesheet export is handed over as pieces rather than as one body.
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
  // Punches can also be filtered by terminal, and like the timesheet export they go out as pieces.
  HttpResponse response = csvDownload("punches_" + dateText(filter.from) + "_" + dateText(filter.to) + ".csv");
  response.pieces = punchesCsv(context_.database, filter);
  return response;
}

}  // namespace zunta::app
