/*
 * Serves the people and department routes. handle sends each path and method to one private
 * method; the listing routes answer at once. Each change first checks its request, then takes the
 * shared change lock, makes the change through the people store, re-reads the result, audits its
 * JSON before and after, and answers. changeAnswer turns the store's outcomes into HTTP answers. A
 * move between departments, a change of employment dates and a department removal each ask
 * closedRefusal about the first day they would alter, and stop with its answer when it gives one.
 */
#include "attendance/people_api.h"

#include <limits>

namespace zunta::app {
namespace {

// A hand-edited person: every member optional for an update, the id required when adding.
std::optional<PersonFields> personFields(const nlohmann::json& body, bool adding, FieldProblem& problem) {
  PersonFields fields;
  auto present = [&](const char* name) { return body.contains(name); };
  // When adding, device_user_id is required; an update reads it only when it is sent. It may hold
  // only ASCII letters and digits, and personKey of it must not be empty, so "A-1" is refused.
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
  // The three text members share one loop. When adding, each is read even if absent, with required
  // false; an update reads only the members that were sent. employee_code is capped at 64, and the
  // others use the shared limits.
  for (const Text& text : {Text{"name", kMaxTextField, &fields.name}, Text{"employee_code", 64, &fields.employeeCode},
                           Text{"card_no", kMaxIdField, &fields.cardNo}}) {
    if (!adding && !present(text.name)) continue;
    auto value = textField(body, text.name, text.max, false, problem);
    if (!value) return std::nullopt;
    *text.target = value;
  }
  // department_id has three cases. Absent leaves the outer optional empty, which means no change.
  // Null stores an empty inner value, which means no department. A positive integer stores that
  // id. The value 0, negatives, strings and fractions are refused.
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
  // home_site_id follows the same three cases as department_id.
  if (present("home_site_id")) {
    const auto& value = body["home_site_id"];
    if (value.is_null()) {
      fields.homeSiteId = std::optional<std::int64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
      fields.homeSiteId = std::optional<std::int64_t>(value.get<std::int64_t>());
    } else {
      problem = {"invalid_field", "home_site_id", "home_site_id must be the id of a listed site, or null"};
      return std::nullopt;
    }
  }
  // enabled must be a JSON boolean; 1 or "true" are refused.
  if (present("enabled")) {
    if (!body["enabled"].is_boolean()) {
      problem = {"invalid_field", "enabled", "enabled must be true or false"};
      return std::nullopt;
    }
    fields.enabled = body["enabled"].get<bool>();
  }
  // Both employment dates treat null and "" alike and store an empty string, which clears the
  // date. Any other value must be a string that parseDate accepts, and it is kept exactly as sent.
  for (auto [name, target] : {std::pair{"employed_from", &fields.employedFrom}, std::pair{"employed_until", &fields.employedUntil}}) {
    if (!present(name)) continue;
    const auto& value = body[name];
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
      *target = std::string();
    } else if (value.is_string() && parseDate(value.get<std::string>())) {
      *target = value.get<std::string>();
    } else {
      problem = {"invalid_field", name, std::string(name) + " must be a date yyyy-MM-dd or empty"};
      return std::nullopt;
    }
  }
  // The order check compares the texts, which for yyyy-MM-dd dates follows the calendar. It runs
  // only when both dates are in this body and neither is being cleared.
  if (fields.employedFrom && fields.employedUntil && !fields.employedFrom->empty() && !fields.employedUntil->empty() &&
      *fields.employedUntil < *fields.employedFrom) {
    problem = {"invalid_field", "employed_until", "employed_until must not be before employed_from"};
    return std::nullopt;
  }
  return fields;
}

// A site outcome reuses the field refusal that personFields gives for a bad home_site_id. Every
// outcome not listed, done included, becomes 200 with ok true.
HttpResponse changeAnswer(PeopleStore::Change change) {
  switch (change) {
    case PeopleStore::Change::notFound: return refusal(404, "not_found");
    case PeopleStore::Change::duplicate: return refusal(409, "exists", "that id or name is already listed");
    case PeopleStore::Change::unknownDepartment: return refusal(400, "unknown_department");
    case PeopleStore::Change::unknownSite:
      return fieldRefusal({"invalid_field", "home_site_id", "home_site_id must be the id of a listed site, or null"});
    default: return jsonAnswer(200, {{"ok", true}});
  }
}

// Stands for a day before any real date when a start date change cannot be placed. Halving keeps
// it well away from the type's lowest value.
constexpr DayNumber kBeginning = std::numeric_limits<DayNumber>::min() / 2;

// The first day whose employment a change of the dates alters.
std::optional<DayNumber> firstEmploymentDayChanged(const Person& before, const PersonFields& fields) {
  // Gives the earliest day whose employed state the change can flip, or nothing when neither date
  // changes. A start that moves from day 10 to day 5 alters days 5 to 9, so the lower of the two
  // days is taken. A start that cannot be parsed on either side, such as a cleared one, reaches
  // back to kBeginning.
  std::optional<DayNumber> first;
  auto earliest = [&](DayNumber day) { first = first ? std::min(*first, day) : day; };
  if (fields.employedFrom && *fields.employedFrom != before.employedFrom) {
    auto oldDay = parseDate(before.employedFrom), newDay = parseDate(*fields.employedFrom);
    earliest(oldDay && newDay ? std::min(*oldDay, *newDay) : kBeginning);
  }
  // An end date is the last employed day, so the first altered day is the one after the lower end.
  // Moving the end from day 31 to day 20 alters days 21 to 31, which gives 21. When only one end
  // parses, as when an end is set or cleared, the day after that end is taken.
  if (fields.employedUntil && *fields.employedUntil != before.employedUntil) {
    auto oldDay = parseDate(before.employedUntil), newDay = parseDate(*fields.employedUntil);
    if (oldDay && newDay) earliest(std::min(*oldDay, *newDay) + 1);
    else if (oldDay || newDay) earliest((oldDay ? *oldDay : *newDay) + 1);
  }
  return first;
}

}  // namespace

// A missing department or home site becomes JSON null. Each terminal enrolment is listed with its
// terminal, its name on the terminal, its card and when it was seen.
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
          {"home_site_id", person.homeSiteId ? nlohmann::json(*person.homeSiteId) : nlohmann::json(nullptr)},
          {"card_no", person.cardNo},
          {"privilege", person.privilege},
          {"enabled", person.enabled},
          {"employed_from", person.employedFrom},
          {"employed_until", person.employedUntil},
          {"terminals", terminals},
          {"conflict", person.conflict}};
}

// Returns nothing for paths other than those below, and for an action other than update or delete
// under a person or department id. A wrong method is refused before the administrator check.
std::optional<HttpResponse> PeopleApi::handle(const HttpRequest& request, std::string_view path,
                                              const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  std::optional<std::int64_t> id;
  std::string_view what;
  if (path == "/api/people") {
    if (get) return list(queryOf(request.target));
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? add(body, caller) : administratorOnly();
  }
  if (pathUnder(path, "/api/people", id, what)) {
    if (what != "update" && what != "delete") return std::nullopt;
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return what == "update" ? update(*id, body, caller) : remove(*id, caller);
  }
  if (path == "/api/departments") {
    if (get) return departments();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? addDepartment(body, caller) : administratorOnly();
  }
  if (pathUnder(path, "/api/departments", id, what)) {
    if (what != "update" && what != "delete") return std::nullopt;
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return what == "update" ? renameDepartment(*id, body, caller) : removeDepartment(*id, caller);
  }
  return std::nullopt;
}

HttpResponse PeopleApi::list(std::string_view query) {
  FieldProblem problem;
  std::optional<std::int64_t> site;
  // A malformed site query is refused. When a site is given, people without a home site never
  // match, because the comparison includes the empty case.
  if (!optionalId(query, "site", site, problem)) return fieldRefusal(problem);
  nlohmann::json people = nlohmann::json::array();
  for (const Person& person : context_.people.all()) {
    if (!site || person.homeSiteId == site) people.push_back(personJson(person));
  }
  return jsonAnswer(200, {{"ok", true}, {"people", people}});
}

HttpResponse PeopleApi::add(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto fields = personFields(body, true, problem);
  if (!fields) return fieldRefusal(problem);
  // The body is checked before the lock is taken. department_from is read under the lock and
  // defaults to today.
  std::lock_guard<std::mutex> changes(context_.changes);
  auto from = dateMember(body, "department_from", context_.today(), problem);
  if (!from) return fieldRefusal(problem);
  fields->departmentFrom = dateText(*from);
  std::int64_t newId = 0;
  bool rejoined = false;
  // rejoined, set by the store, picks the audit action and is echoed in the 201 answer. The person
  // is re-read by newId so that the answer shows what was saved.
  PeopleStore::Change change = context_.people.add(*fields, &newId, &rejoined);
  if (change != PeopleStore::Change::done) return changeAnswer(change);
  nlohmann::json person = personJson(*context_.people.find(newId));
  context_.audit.record(caller, {rejoined ? "attendance:person-rejoin" : "attendance:person-add", nullptr, person, "", newId, ""});
  return jsonAnswer(201, {{"ok", true}, {"person", person}, {"rejoined", rejoined}});
}

HttpResponse PeopleApi::update(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto fields = personFields(body, false, problem);
  if (!fields) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  auto before = context_.people.find(id);
  // A removed person answers 404 as if unknown.
  if (!before || before->removed) return refusal(404, "not_found");
  // Sending the current department is not a move. The member is dropped, so no department_from is
  // read and no closed-period check is made for it.
  if (fields->departmentId && *fields->departmentId == before->departmentId) fields->departmentId.reset();  // no move
  if (fields->departmentId) {
    auto from = dateMember(body, "department_from", context_.today(), problem);
    if (!from) return fieldRefusal(problem);
    if (auto closed = context_.closedRefusal(*from, true)) return *closed;
    fields->departmentFrom = dateText(*from);
  }
  // Changes to employment dates are checked at the first day they alter; nothing is checked when
  // neither date changes.
  if (auto first = firstEmploymentDayChanged(*before, *fields)) {
    if (auto closed = context_.closedRefusal(*first, true)) return *closed;
  }
  PeopleStore::Change change = context_.people.update(id, *fields);
  if (change != PeopleStore::Change::done) return changeAnswer(change);
  // before was read under the same lock, so the audit pair shows exactly this change.
  // department_from is not a person member, so it is added to the after JSON only when a move took
  // place.
  nlohmann::json after = personJson(*context_.people.find(id));
  nlohmann::json beforeJson = personJson(*before);
  if (fields->departmentId) after["department_from"] = fields->departmentFrom;
  context_.audit.record(caller, {"attendance:person-update", beforeJson, after, "", id, ""});
  return jsonAnswer(200, {{"ok", true}, {"person", after}});
}

HttpResponse PeopleApi::remove(std::int64_t id, const Caller& caller) {
  std::lock_guard<std::mutex> changes(context_.changes);
  auto before = context_.people.find(id);
  // A person who was already removed, or a store removal that reports failure, also answers 404.
  if (!before || before->removed || !context_.people.remove(id)) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:person-remove", personJson(*before), nullptr, "", id, ""});
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse PeopleApi::departments() {
  nlohmann::json list = nlohmann::json::array();
  for (const Department& department : context_.people.departments())
    list.push_back({{"id", department.id}, {"name", department.name}, {"people", department.people}});
  return jsonAnswer(200, {{"ok", true}, {"departments", list}});
}

HttpResponse PeopleApi::addDepartment(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  // Department names are required and capped at 100. When the store gives back no id, the answer
  // is 409 exists.
  auto name = textField(body, "name", 100, true, problem);
  if (!name) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  auto added = context_.people.addDepartment(*name);
  if (!added) return refusal(409, "exists", "that department is already listed");
  context_.audit.record(caller, {"attendance:department-add", nullptr, {{"id", *added}, {"name", *name}}, "", std::nullopt, ""});
  return jsonAnswer(201, {{"ok", true}, {"department", {{"id", *added}, {"name", *name}, {"people", 0}}}});
}

HttpResponse PeopleApi::renameDepartment(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto name = textField(body, "name", 100, true, problem);
  if (!name) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  // The old name is used only in the audit entry and stays empty when the id is not listed. The
  // store's outcome decides the answer, and only done is audited.
  std::string before;
  for (const Department& d : context_.people.departments()) {
    if (d.id == id) before = d.name;
  }
  PeopleStore::Change change = context_.people.renameDepartment(id, *name);
  if (change == PeopleStore::Change::done) {
    context_.audit.record(caller, {"attendance:department-rename", {{"id", id}, {"name", before}},
                                   {{"id", id}, {"name", *name}}, "", std::nullopt, ""});
  }
  return changeAnswer(change);
}

HttpResponse PeopleApi::removeDepartment(std::int64_t id, const Caller& caller) {
  std::lock_guard<std::mutex> changes(context_.changes);
  const DayNumber today = context_.today();
  // The store receives today's date as text. closedRefusal is asked about today first, and its
  // answer ends the request.
  if (auto closed = context_.closedRefusal(today, true)) return *closed;
  std::string before;
  for (const Department& d : context_.people.departments()) {
    if (d.id == id) before = d.name;
  }
  if (!context_.people.removeDepartment(id, dateText(today))) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:department-remove", {{"id", id}, {"name", before}}, nullptr, "",
                                 std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}});
}

}  // namespace zunta::app
