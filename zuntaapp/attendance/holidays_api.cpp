/*
 * Answers the holiday routes. handle picks the action from path, method and the caller's
 * administrator right, and list reads the calendar for a year or a date range. add, copyYear and
 * import each build Holiday values and pass them to store. store holds the context's changes lock
 * and refuses the batch if any day is closed. It leaves out holidays already stored or repeated in
 * the batch, writes the rest and records one audit entry; remove takes the same lock on its own.
 */
#include "attendance/holidays_api.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "attendance/holiday_files.h"

namespace zunta::app {
namespace {

constexpr std::size_t kMaxImportBytes = 512 * 1024;
constexpr std::size_t kMaxImportHolidays = 2000;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// True when the text holds anything other than spaces and tabs.
bool visible(const std::string& text) { return text.find_first_not_of(" \t") != std::string::npos; }

std::optional<std::string> optionalReason(const nlohmann::json& body, FieldProblem& problem) {
  // A missing or null reason counts as an empty reason; any other value goes through reasonMember,
  // and callers refuse with problem when it gives nothing.
  if (!body.contains("reason") || body["reason"].is_null()) return std::string();
  return reasonMember(body, problem);
}

std::optional<DayNumber> yearStart(long long year) { return parseDate(std::to_string(year) + "-01-01"); }

}  // namespace

std::optional<HttpResponse> HolidaysApi::handle(const HttpRequest& request, std::string_view path,
                                                const nlohmann::json& body, const Caller& caller) {
  // Reads are open to any caller. Every change also needs an administrator, checked after the
  // method, so a wrong method gets methodRefusal first.
  const bool get = request.method == "GET", post = request.method == "POST";
  if (path == "/api/holidays") {
    if (get) return list(queryOf(request.target));
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? add(body, caller) : administratorOnly();
  }
  if (path == "/api/holidays/copy-year" || path == "/api/holidays/import") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return path == "/api/holidays/import" ? import(body, caller) : copyYear(body, caller);
  }
  std::optional<std::int64_t> id;
  std::string_view what;
  // pathUnder takes the holiday id out of the path; only the delete action is handled here.
  if (pathUnder(path, "/api/holidays", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return remove(*id, body, caller);
  }
  return std::nullopt;
}

HttpResponse HolidaysApi::list(std::string_view query) {
  FieldProblem problem;
  DayNumber from = 0, to = 0;
  // A year parameter, or no from parameter at all, selects a calendar year, defaulting to the
  // first four characters of today's date. Example: ?year=2027 lists 2027-01-01 to 2027-12-31,
  // while a from parameter without year goes to dateRange.
  if (auto year = queryValue(query, "year"); year || !queryValue(query, "from")) {
    const std::string text = year.value_or(dateText(context_.today()).substr(0, 4));
    // Only a four-character year is tried, so year=27 is refused.
    auto first = text.size() == 4 ? parseDate(text + "-01-01") : std::nullopt;
    if (!first) return fieldRefusal({"invalid_field", "year", "year must be yyyy"});
    from = *first;
    // The same year text has just given a valid 1 January, so 31 December is read directly.
    to = *parseDate(text + "-12-31");
  } else if (!dateRange(query, 3660, false, from, to, problem)) {
    return fieldRefusal(problem);
  }
  nlohmann::json list = nlohmann::json::array();
  for (const Holiday& holiday : calendar_.between(from, to)) list.push_back(holidayJson(holiday));
  return jsonAnswer(200, {{"ok", true}, {"holidays", list}});
}

HttpResponse HolidaysApi::add(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  Holiday holiday;
  auto day = dateMember(body, "date", std::nullopt, problem);
  if (!day) return fieldRefusal(problem);
  holiday.day = *day;
  auto name = textField(body, "name", kMaxHolidayName, true, problem);
  if (!name) return fieldRefusal(problem);
  if (!visible(*name)) return fieldRefusal({"invalid_field", "name", "name must say which holiday it is"});
  holiday.name = *name;
  // A missing or null department_id makes a company-wide holiday. Any other value must be an
  // integer id among the listed departments, whose name is stored with it.
  if (auto department = body.find("department_id"); department != body.end() && !department->is_null()) {
    std::optional<std::string> departmentName;
    if (department->is_number_integer()) {
      for (const Department& known : context_.people.departments()) {
        if (known.id == department->get<std::int64_t>()) departmentName = known.name;
      }
    }
    if (!departmentName) return fieldRefusal({"invalid_field", "department_id", "department_id must be a listed department"});
    holiday.departmentId = department->get<std::int64_t>();
    holiday.departmentName = *departmentName;
  }
  // Passing null as skipped marks this as a single addition, which store answers with 201 or 409.
  return store({holiday}, "attendance:holiday-add", "", nullptr, caller);
}

HttpResponse HolidaysApi::store(std::vector<Holiday> holidays, const char* action, const std::string& reason,
                                nlohmann::json skipped, const Caller& caller) {
  // The lock spans the closed-period check, duplicate check, write and audit, so no other change
  // guarded by it can slip in between check and write.
  std::lock_guard<std::mutex> changes(context_.changes);
  std::set<DayNumber> days;
  for (const Holiday& holiday : holidays) days.insert(holiday.day);
  // One closed day refuses the whole batch before anything is written.
  for (DayNumber day : days) {
    if (auto closed = context_.closedRefusal(day)) return *closed;
  }
  // A null skipped list means a single holiday from add; copyYear and import pass an array, which
  // may already hold their own skipped items.
  const bool single = skipped.is_null();
  if (single) skipped = nlohmann::json::array();
  std::vector<Holiday> fresh;
  if (!days.empty()) {
    // Stored holidays are read once, over the span from the earliest to the latest new day. Each
    // new holiday is compared by sameDay with them and with those already accepted in this batch.
    std::vector<Holiday> stored = calendar_.between(*days.begin(), *days.rbegin());
    for (Holiday& holiday : holidays) {
      auto same = [&](const Holiday& other) { return holiday.sameDay(other); };
      const bool inStored = std::any_of(stored.begin(), stored.end(), same);
      const bool inFresh = std::any_of(fresh.begin(), fresh.end(), same);
      if (!inStored && !inFresh) {
        fresh.push_back(std::move(holiday));
        continue;
      }
      const std::string owner = holiday.departmentId ? "the department " + holiday.departmentName : "the company";
      skipped.push_back({{"date", dateText(holiday.day)},
                         {"name", holiday.name},
                         {"message", dateText(holiday.day) + " is already a holiday of " + owner + "."}});
    }
  }
  // A duplicate single addition is a 409 carrying the first skip message; a batch where everything
  // is skipped still succeeds with nothing added.
  if (single && fresh.empty()) return refusal(409, "exists", skipped.empty() ? "" : skipped[0]["message"].get<std::string>());
  calendar_.addAll(fresh, caller.userName);
  nlohmann::json added = nlohmann::json::array();
  for (const Holiday& holiday : fresh) added.push_back(holidayJson(holiday));
  // No audit entry is recorded when nothing was added. A single addition records the holiday
  // itself and its date; a batch records the list of added holidays.
  if (!fresh.empty()) {
    context_.audit.record(caller, {action, nullptr, single ? added[0] : added, reason, std::nullopt,
                                   single ? dateText(fresh[0].day) : ""});
  }
  if (single) return jsonAnswer(201, {{"ok", true}, {"holiday", added[0]}});
  return jsonAnswer(200, {{"ok", true}, {"added", added}, {"skipped", skipped}});
}

HttpResponse HolidaysApi::remove(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto reason = optionalReason(body, problem);
  if (!reason) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  auto holiday = calendar_.find(id);
  // A missing holiday is a 404. The closed-period check uses the stored day, and a removal that
  // fails after the holiday was found is also a 404.
  if (!holiday) return refusal(404, "not_found");
  if (auto closed = context_.closedRefusal(holiday->day)) return *closed;
  if (!calendar_.remove(id)) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:holiday-remove", holidayJson(*holiday), nullptr, *reason, std::nullopt,
                                 dateText(holiday->day)});
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse HolidaysApi::copyYear(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  // The source year must lie within the bounds given to integerField, so the target year stays at
  // most 2999.
  auto year = integerField(body, "year", 1971, 2998, std::nullopt, problem);
  if (!year) return fieldRefusal(problem);
  const std::string target = std::to_string(*year + 1);
  nlohmann::json skipped = nlohmann::json::array();
  std::vector<Holiday> copies;
  for (const Holiday& holiday : calendar_.between(*yearStart(*year), *yearStart(*year + 1) - 1)) {
    // Keeps the text from the fifth character on and writes the target year before it; for
    // example, 2027-12-25 becomes 2028-12-25.
    const std::string monthDay = dateText(holiday.day).substr(4);
    auto day = parseDate(target + monthDay);
    // Only 29 February fails to parse in a year without it, and it is reported as skipped rather
    // than moved. Example: 2028-02-29 copied to 2029.
    if (!day) {
      skipped.push_back({{"date", dateText(holiday.day)},
                         {"name", holiday.name},
                         {"message", holiday.name + " (" + dateText(holiday.day) + ") was not copied: " + target +
                                         " has no 29 February. Enter it on the day it is kept in " + target + "."}});
      continue;
    }
    Holiday copy = holiday;
    copy.id = 0;
    copy.day = *day;
    copies.push_back(std::move(copy));
  }
  // A year whose only holidays are skipped still goes to store, so the skip is reported in its
  // answer.
  if (copies.empty() && skipped.empty())
    return refusal(404, "not_found", "There are no holidays in " + std::to_string(*year) + " to copy.");
  return store(std::move(copies), "attendance:holiday-copy-year", "", std::move(skipped), caller);
}

HttpResponse HolidaysApi::import(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto content = body.find("content");
  // An absent, non-string or empty content is refused before any parsing.
  if (content == body.end() || !content->is_string() || content->get_ref<const std::string&>().empty())
    return fieldRefusal({"invalid_field", "content", "content must be the text of a CSV or iCalendar file"});
  if (content->get_ref<const std::string&>().size() > kMaxImportBytes)
    return fieldRefusal({"invalid_field", "content", "the file is larger than 512 KB; a holiday calendar is much smaller"});
  auto reason = optionalReason(body, problem);
  if (!reason) return fieldRefusal(problem);
  std::optional<Department> fileDepartment;
  const std::vector<Department> departments = context_.people.departments();
  // An optional department for the whole file; it applies only to rows that name no department
  // themselves.
  if (auto department = body.find("department_id"); department != body.end() && !department->is_null()) {
    for (const Department& known : departments) {
      if (department->is_number_integer() && known.id == department->get<std::int64_t>()) fileDepartment = known;
    }
    if (!fileDepartment) return fieldRefusal({"invalid_field", "department_id", "department_id must be a listed department"});
  }
  const std::string& text = content->get_ref<const std::string&>();
  // The format is taken from the start of the text, not from a file name.
  HolidayFile file = looksLikeIcs(text) ? readHolidayIcs(text) : readHolidayCsv(text);
  std::vector<Holiday> holidays;
  for (const HolidayEntry& entry : file.entries) {
    Holiday holiday;
    holiday.day = entry.day;
    holiday.name = entry.name;
    if (!entry.department.empty()) {
      auto known = std::find_if(departments.begin(), departments.end(),
                                [&](const Department& d) { return lowered(d.name) == lowered(entry.department); });
      if (known == departments.end()) {
        file.problems.push_back("line " + std::to_string(entry.line) + ": there is no department called \"" +
                                entry.department + "\"");
        continue;
      }
      holiday.departmentId = known->id;
      holiday.departmentName = known->name;
    } else if (fileDepartment) {
      holiday.departmentId = fileDepartment->id;
      holiday.departmentName = fileDepartment->name;
    }
    holidays.push_back(std::move(holiday));
  }
  // The count is taken after mapping, on holidays that would be stored, so a multi-day iCalendar
  // event counts once per day.
  if (holidays.size() > kMaxImportHolidays)
    file.problems.push_back("the file holds " + std::to_string(holidays.size()) + " holidays; at most " +
                            std::to_string(kMaxImportHolidays) + " are read at once");
  // Any problem refuses the whole file with 400. The message gives the first problem and how many
  // more follow, and problems lists all of them.
  if (!file.problems.empty()) {
    return jsonAnswer(400, {{"ok", false},
                            {"error", "invalid_file"},
                            {"message", "Nothing was imported. " + file.problems.front() +
                                            (file.problems.size() > 1 ? " (and " + std::to_string(file.problems.size() - 1) +
                                                                            " more)" : "")},
                            {"problems", file.problems}});
  }
  // An empty skipped array makes store answer as a batch, with added and skipped lists.
  return store(std::move(holidays), "attendance:holiday-import", *reason, nlohmann::json::array(), caller);
}

}  // namespace zunta::app
