/*
 * Serves the leave endpoints: listing, adding, editing and deleting leave types, and listing,
 * entering and deleting leave ranges for one person. handle sends each path and method to a
 * private method, checking the method before the administrator right. Each change holds
 * context_.changes while it checks the store and writes, so a duplicate name, an in-use type, a
 * closed period or an existing mark is judged against the same state the write sees. The stored
 * row is then read back for both the audit record and the reply. Entering leave also reports how
 * many working days the range takes.
 */
#include "attendance/leave_api.h"

#include <algorithm>
#include <initializer_list>

#include "attendance/corrections_api.h"
#include "attendance/day_marks.h"
#include "store/app_database.h"

namespace zunta::app {
namespace {

// Longest leave type name textField accepts, on add and update alike.
constexpr std::size_t kMaxLeaveTypeName = 60;
// Caps both the span of one leave range and the date window of a list query; 366 lets a whole leap
// year through.
constexpr DayNumber kMaxLeaveDays = 366;

// True when the text has at least one character other than a space or a tab, so a name made only
// of blanks is refused.
bool visible(const std::string& text) { return text.find_first_not_of(" \t") != std::string::npos; }

// A member that must be one of the given parts; `fallback` when absent.
std::optional<DayPart> partMember(const nlohmann::json& body, const char* name, std::initializer_list<DayPart> allowed,
                                  FieldProblem& problem) {
  // An absent or null member is a whole day whatever allowed holds; a non-string or unknown name
  // leaves part empty, so it matches nothing and the loop falls through to the refusal.
  auto member = body.find(name);
  if (member == body.end() || member->is_null()) return DayPart::whole;
  auto part = member->is_string() ? dayPartNamed(member->get<std::string>()) : std::nullopt;
  std::string names;
  for (DayPart one : allowed) {
    if (part == one) return part;
    names += (names.empty() ? "" : " or ") + std::string(dayPartName(one));
  }
  // The message lists the allowed names, e.g. first_part with whole and afternoon gives
  // "first_part must be whole or afternoon".
  problem = {"invalid_field", name, std::string(name) + " must be " + names};
  return std::nullopt;
}

}  // namespace

// Returns nullopt for any path it does not own. For a path it owns, the method is checked before
// the administrator right, so a wrong method gets the method refusal even from a
// non-administrator, and GET lists need no administrator.
std::optional<HttpResponse> LeaveApi::handle(const HttpRequest& request, std::string_view path,
                                             const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  std::optional<std::int64_t> id;
  std::string_view what;
  if (path == "/api/leave-types") {
    if (get) return listTypes();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? addType(body, caller) : administratorOnly();
  }
  // pathUnder fills id and the action after it; only update and delete are served, and id is
  // dereferenced only once pathUnder has matched.
  if (pathUnder(path, "/api/leave-types", id, what) && (what == "update" || what == "delete")) {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return what == "update" ? updateType(*id, body, caller) : removeType(*id, caller);
  }
  if (path == "/api/leave") {
    if (get) return list(queryOf(request.target));
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? add(body, caller) : administratorOnly();
  }
  if (pathUnder(path, "/api/leave", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return remove(*id, body, caller);
  }
  return std::nullopt;
}

HttpResponse LeaveApi::listTypes() {
  nlohmann::json list = nlohmann::json::array();
  for (const LeaveType& type : types_.all()) list.push_back(leaveTypeJson(type));
  return jsonAnswer(200, {{"ok", true}, {"leave_types", list}});
}

HttpResponse LeaveApi::addType(const nlohmann::json& body, const Caller& caller) {
  LeaveType type;
  // kind defaults to leave when the body has no kind member.
  type.kind = "leave";
  FieldProblem problem;
  auto name = textField(body, "name", kMaxLeaveTypeName, true, problem);
  if (!name) return fieldRefusal(problem);
  if (!visible(*name)) return fieldRefusal({"invalid_field", "name", "name must say which leave it is"});
  type.name = *name;
  // colour is required on add: a missing or non-string member gives an empty optional, as does a
  // value leaveColour rejects.
  auto colour = body.value("colour", nlohmann::json()).is_string() ? leaveColour(body["colour"].get<std::string>()) : std::nullopt;
  if (!colour) return fieldRefusal({"invalid_field", "colour", "colour must be #rrggbb"});
  type.colour = *colour;
  if (body.contains("kind")) {
    // A non-string kind becomes empty so validLeaveKind refuses it with the same message.
    type.kind = body["kind"].is_string() ? body["kind"].get<std::string>() : "";
    if (!validLeaveKind(type.kind)) return fieldRefusal({"invalid_field", "kind", "kind must be leave, sick or other"});
  }
  // Only a JSON true hides the type; any other value, the string "true" included, leaves it shown.
  type.hidden = body.value("hidden", nlohmann::json(false)) == true;
  // Validation runs outside the lock; only the store write and its read-back are serialized with
  // other changes.
  std::lock_guard<std::mutex> changes(context_.changes);
  auto id = types_.add(type);
  // add gives no id when the name is taken, which becomes a 409.
  if (!id) return refusal(409, "exists", "There is already a leave type called " + type.name + ".");
  // The reply and the audit use the stored row, so they show what the store kept.
  nlohmann::json stored = leaveTypeJson(*types_.find(*id));
  context_.audit.record(caller, {"attendance:leave-type-add", nullptr, stored, "", std::nullopt, ""});
  return jsonAnswer(201, {{"ok", true}, {"leave_type", stored}});
}

HttpResponse LeaveApi::updateType(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  // The lock is taken before the lookup so the in-use count and the update see the same state.
  std::lock_guard<std::mutex> changes(context_.changes);
  auto before = types_.find(id);
  if (!before) return refusal(404, "not_found");
  // Edits a copy; members absent from the body keep their stored values, so a body with only
  // hidden changes only that.
  LeaveType type = *before;
  FieldProblem problem;
  if (body.contains("name")) {
    auto name = textField(body, "name", kMaxLeaveTypeName, true, problem);
    if (!name) return fieldRefusal(problem);
    if (!visible(*name)) return fieldRefusal({"invalid_field", "name", "name must say which leave it is"});
    type.name = *name;
  }
  if (body.contains("colour")) {
    auto colour = body["colour"].is_string() ? leaveColour(body["colour"].get<std::string>()) : std::nullopt;
    if (!colour) return fieldRefusal({"invalid_field", "colour", "colour must be #rrggbb"});
    type.colour = *colour;
  }
  if (body.contains("kind")) {
    std::string kind = body["kind"].is_string() ? body["kind"].get<std::string>() : "";
    if (!validLeaveKind(kind)) return fieldRefusal({"invalid_field", "kind", "kind must be leave, sick or other"});
    // Its days already entered keep the mark they were entered with; a new kind would split the type.
    if (kind != type.kind && before->daysInUse > 0)
      return refusal(409, "in_use", "Leave of this type is entered, so its kind stays " + type.kind +
                                        ". Add a new type for the other kind.");
    // Setting the same kind again passes even when days are in use.
    type.kind = kind;
  }
  if (body.contains("hidden")) {
    // Unlike addType, a non-boolean hidden is refused here rather than read as false.
    if (!body["hidden"].is_boolean()) return fieldRefusal({"invalid_field", "hidden", "hidden must be true or false"});
    type.hidden = body["hidden"].get<bool>();
  }
  // The store can still report the row gone or the new name held by another type, so both map to
  // refusals.
  switch (types_.update(type)) {
    case LeaveTypes::Change::notFound: return refusal(404, "not_found");
    case LeaveTypes::Change::duplicate:
      return refusal(409, "exists", "There is already a leave type called " + type.name + ".");
    default: break;
  }
  nlohmann::json after = leaveTypeJson(*types_.find(id));
  // The audit pairs the row as found before the edit with the row read back after it.
  context_.audit.record(caller, {"attendance:leave-type-update", leaveTypeJson(*before), after, "", std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}, {"leave_type", after}});
}

HttpResponse LeaveApi::removeType(std::int64_t id, const Caller& caller) {
  std::lock_guard<std::mutex> changes(context_.changes);
  // The row is read before removal so the refusal message and the audit record can name it.
  auto before = types_.find(id);
  if (!before) return refusal(404, "not_found");
  switch (types_.remove(id)) {
    case LeaveTypes::Change::notFound: return refusal(404, "not_found");
    case LeaveTypes::Change::inUse:
      return refusal(409, "in_use", "Leave of the type " + before->name +
                                        " is entered, so it cannot be deleted. Rename it or hide it instead.");
    default: break;
  }
  context_.audit.record(caller, {"attendance:leave-type-remove", leaveTypeJson(*before), nullptr, "", std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse LeaveApi::list(std::string_view query) {
  FieldProblem problem;
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> personId;
  // The date window is capped at kMaxLeaveDays; person_id is optional and narrows the list to one
  // person when present.
  if (!dateRange(query, kMaxLeaveDays, true, from, to, problem) || !optionalId(query, "person_id", personId, problem))
    return fieldRefusal(problem);
  nlohmann::json list = nlohmann::json::array();
  for (const LeaveRange& range : ranges_.between(from, to, personId)) list.push_back(leaveRangeJson(range));
  return jsonAnswer(200, {{"ok", true}, {"leave", list}});
}

// Rules and holidays are loaded once under the database mutex, and the day loop runs after it is
// released. A day counts only if it lies within the person's employment dates, is a working
// weekday in the schedule the rules give for that day, and is not a holiday covering the person.
// Example: Friday afternoon to the next Monday morning, weekends off and no holidays, counts 0.5 +
// 0 + 0 + 0.5 = 1.0.
double LeaveApi::daysCounted(const LeaveRange& range, const Person& person) {
  DatedRules rules;
  std::vector<Holiday> holidays;
  {
    std::lock_guard<std::mutex> lock(context_.database.mutex());
    rules.load(context_.database.handle());
    holidays = holidaysLocked(context_.database.handle(), range.firstDay, range.lastDay);
  }
  // An empty or unparsable employment date leaves that side unbounded.
  const auto employedFrom = parseDate(person.employedFrom), employedUntil = parseDate(person.employedUntil);
  double days = 0;
  for (DayNumber day = range.firstDay; day <= range.lastDay; ++day) {
    if ((employedFrom && day < *employedFrom) || (employedUntil && day > *employedUntil)) continue;
    // weekdayOf is 1-based, hence the -1 to index workingDays.
    if (!rules.scheduleOn(person.id, day).workingDays[static_cast<std::size_t>(weekdayOf(day) - 1)]) continue;
    bool holiday = false;
    // A holiday on the day counts only when holidayCovers says it applies to this person under the
    // loaded rules.
    for (const Holiday& h : holidays) holiday = holiday || (h.day == day && holidayCovers(h, person.id, rules));
    if (!holiday) days += range.partOn(day) == DayPart::whole ? 1.0 : 0.5;
  }
  return days;
}

HttpResponse LeaveApi::add(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  std::optional<Person> person;
  // person_id must be an integer; a missing, unknown or removed person gets the same refusal.
  if (auto member = body.find("person_id"); member != body.end() && member->is_number_integer())
    person = context_.people.find(member->get<std::int64_t>());
  if (!person || person->removed) return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});
  LeaveRange range;
  range.personId = person->id;
  auto first = dateMember(body, "from", std::nullopt, problem);
  if (!first) return fieldRefusal(problem);
  // to falls back to from, so a body with only from enters one day.
  auto last = dateMember(body, "to", first, problem);
  if (!last) return fieldRefusal(problem);
  if (*last < *first) return fieldRefusal({"invalid_field", "to", "to must not be before from"});
  // The span counts both ends: from day 10 to day 10 is 1 day, and 366 days is the most allowed.
  if (*last - *first + 1 > kMaxLeaveDays)
    return fieldRefusal({"invalid_field", "to", "leave may span at most " + std::to_string(kMaxLeaveDays) + " days"});
  range.firstDay = *first;
  range.lastDay = *last;
  // A single date may be whole, morning or afternoon. Across dates only the first day may start at
  // midday (afternoon) and only the last may end at midday (morning), so the range has no gap
  // inside it.
  if (*first == *last) {
    auto part = partMember(body, "part", {DayPart::whole, DayPart::morning, DayPart::afternoon}, problem);
    if (!part) return fieldRefusal(problem);
    range.firstPart = range.lastPart = *part;
  } else {
    // On a range, part may only be "whole"; any other value, null included, is refused and points
    // to first_part and last_part.
    if (body.contains("part") && body["part"] != "whole")
      return fieldRefusal({"invalid_field", "part", "a half day is one date; for a range use first_part and last_part"});
    auto firstPart = partMember(body, "first_part", {DayPart::whole, DayPart::afternoon}, problem);
    if (!firstPart) return fieldRefusal(problem);
    auto lastPart = partMember(body, "last_part", {DayPart::whole, DayPart::morning}, problem);
    if (!lastPart) return fieldRefusal(problem);
    range.firstPart = *firstPart;
    range.lastPart = *lastPart;
  }
  std::optional<LeaveType> type;
  if (auto member = body.find("leave_type_id"); member != body.end() && member->is_number_integer())
    type = types_.find(member->get<std::int64_t>());
  // A hidden type cannot take new leave.
  if (!type || type->hidden)
    return fieldRefusal({"invalid_field", "leave_type_id", "leave_type_id must be a leave type in the list"});
  range.leaveTypeId = type->id;
  auto reason = reasonMember(body, problem);
  if (!reason) return fieldRefusal(problem);
  range.reason = *reason;
  range.createdBy = caller.userName;
  // Only a JSON true lets existing marks be replaced.
  const bool replace = body.value("replace", nlohmann::json(false)) == true;

  // From here on the closed check, the mark scan and the write all run under context_.changes.
  std::lock_guard<std::mutex> changes(context_.changes);
  // When reachedFrom gives a period whose first day is on or before the range's last day, the
  // closed check is asked about the later of that first day and the range's first day.
  if (auto period = context_.periods.reachedFrom(range.firstDay)) {
    auto periodFirst = parseDate(period->firstDay);
    if (periodFirst && *periodFirst <= range.lastDay) {
      if (auto closed = context_.closedRefusal(std::max(*periodFirst, range.firstDay))) return *closed;
    }
  }
  std::vector<std::int64_t> replacing;
  nlohmann::json replaced = nlohmann::json::array(), taken = nlohmann::json::array();
  std::string named;
  // Only leave, holiday and sick corrections in the range count as marks; other kinds are not
  // collected.
  for (const Correction& existing : context_.workingTime.corrections(range.firstDay, range.lastDay, person->id)) {
    if (existing.kind != "leave" && existing.kind != "holiday" && existing.kind != "sick") continue;
    replacing.push_back(existing.id);
    replaced.push_back(correctionJson(existing));
    taken.push_back(existing.workDate);
    // At most ten days are named in the message, while taken keeps every date.
    if (taken.size() <= 10) named += (named.empty() ? "" : ", ") + existing.workDate + " (" + existing.kind + ": " + existing.reason + ")";
  }
  if (!replacing.empty() && !replace) {
    // E.g. 13 marks give ten named days and " and 3 more"; the reply's days list still holds all
    // 13.
    if (taken.size() > 10) named += " and " + std::to_string(taken.size() - 10) + " more";
    return jsonAnswer(409, {{"ok", false},
                            {"error", "mark_exists"},
                            {"message", "These days already have a mark: " + named + ". Replace them to change them."},
                            {"days", taken}});
  }
  // The store gets the mark kind for this type and the ids of the corrections to replace, empty
  // when there were none.
  range.id = ranges_.add(range, markKindOf(*type), replacing);
  LeaveRange stored = *ranges_.find(range.id);
  nlohmann::json after = leaveRangeJson(stored);
  // The audit's old value is the replaced corrections, or null when nothing was replaced.
  context_.audit.record(caller, {"attendance:leave-add", replacing.empty() ? nlohmann::json(nullptr) : replaced, after,
                                 range.reason, person->id, dateText(range.firstDay)});
  // days_counted is worked out from the stored range.
  return jsonAnswer(201, {{"ok", true}, {"leave", after}, {"days_counted", daysCounted(stored, *person)}});
}

HttpResponse LeaveApi::remove(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  std::string reason;
  // reason is optional on delete; when given and not null it must pass reasonMember.
  if (body.contains("reason") && !body["reason"].is_null()) {
    auto given = reasonMember(body, problem);
    if (!given) return fieldRefusal(problem);
    reason = *given;
  }
  std::lock_guard<std::mutex> changes(context_.changes);
  auto range = ranges_.find(id);
  if (!range) return refusal(404, "not_found");
  // Any one day of the range inside a closed period refuses the whole delete; a date that does not
  // parse is checked as day 0.
  for (const std::string& day : range->days) {
    if (auto closed = context_.closedRefusal(parseDate(day).value_or(0))) return *closed;
  }
  // A false from remove is reported as not found.
  if (!ranges_.remove(id)) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:leave-remove", leaveRangeJson(*range), nullptr, reason, range->personId,
                                 dateText(range->firstDay)});
  return jsonAnswer(200, {{"ok", true}});
}

}  // namespace zunta::app
