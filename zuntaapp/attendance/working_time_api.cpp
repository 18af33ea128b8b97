/*
 * HTTP handlers for working time, rotas and the attendance settings. `handle` matches the path and
 * method. Reads are open to every caller, and each write needs an administrator. A write first
 * checks the JSON body, then takes `context_.changes`, reads the current row so it can report a
 * `before` value, checks the date with `closedRefusal`, saves through `context_.workingTime` and
 * records the before and after JSON in the audit log. Doing the reads and the save under one lock
 * means that two writes for the same owner cannot both decide from the same earlier state.
 */
#include "attendance/working_time_api.h"

namespace zunta::app {
namespace {

// Company rows match when both ids are empty, so for the company owner this asks whether any
// company row was ever saved.
bool ownerHasRows(const std::vector<ScheduleRecord>& rows, const ScheduleRecord& record) {
  for (const ScheduleRecord& row : rows) {
    if (row.departmentId == record.departmentId && row.personId == record.personId) return true;
  }
  return false;
}

// The break, rounding and overtime settings; absent ones keep their defaults (no break, no
// rounding, no threshold or limit).
std::optional<HttpResponse> readRuleFields(const nlohmann::json& body, Schedule& s) {
  FieldProblem problem;
  // Each field is read only when the one before it was accepted, so `problem` holds the first
  // failure and the chain stops there. The break must be shorter than the shift, so `s` needs its
  // start and end set before this is called.
  auto breakLength = integerField(body, "break_minutes", 0, s.shiftMinutes() - 1, 0, problem);
  auto autoBreak = breakLength ? integerField(body, "auto_break_minutes", 0, 240, 0, problem) : std::nullopt;
  auto autoAfter = autoBreak ? integerField(body, "auto_break_after_minutes", 0, 1440, 0, problem) : std::nullopt;
  auto step = autoAfter ? integerField(body, "rounding_step", 1, 15, 1, problem) : std::nullopt;
  auto threshold = step ? integerField(body, "overtime_threshold_minutes", 0, 600, 0, problem) : std::nullopt;
  auto weekly = threshold ? integerField(body, "weekly_limit_minutes", 0, 7 * 1440, 0, problem) : std::nullopt;
  if (!weekly) return fieldRefusal(problem);
  // The range check allowed any step from 1 to 15. Only these five step sizes are kept.
  if (*step != 1 && *step != 5 && *step != 6 && *step != 10 && *step != 15)
    return fieldRefusal({"invalid_field", "rounding_step", "rounding_step must be 1, 5, 6, 10 or 15 minutes"});
  const auto favour = body.find("rounding_favour");
  const bool favourGiven = favour != body.end() && !favour->is_null();
  if (favourGiven && (!favour->is_string() || (*favour != "employee" && *favour != "company")))
    return fieldRefusal({"invalid_field", "rounding_favour", "rounding_favour must be \"employee\" or \"company\""});
  s.breakMinutes = static_cast<int>(*breakLength);
  s.autoBreakMinutes = static_cast<int>(*autoBreak);
  s.autoBreakAfterMinutes = static_cast<int>(*autoAfter);
  s.roundingStep = static_cast<int>(*step);
  s.roundingForEmployee = !favourGiven || *favour == "employee";
  s.overtimeThresholdMinutes = static_cast<int>(*threshold);
  s.weeklyLimitMinutes = static_cast<int>(*weekly);
  return std::nullopt;
}

// As the database compares rota names (ASCII letters without case).
std::string caseFolded(std::string text) {
  // Only A to Z are lowered, so two names that differ only in the case of non-ASCII letters still
  // count as different.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Turns an empty optional into JSON null, so clients see company and "no rota" owners as null
// rather than as a missing member.
nlohmann::json idOrNull(const std::optional<std::int64_t>& id) { return id ? nlohmann::json(*id) : nlohmann::json(nullptr); }

}  // namespace

// Working days are sent as weekday numbers. Index 0 of `workingDays` is Monday (1), so a
// Monday-to-Friday week gives [1,2,3,4,5]. `expected_minutes` is derived and cannot be sent back;
// `follows` appears only on rows where it is true.
nlohmann::json scheduleJson(const ScheduleRecord& record) {
  const Schedule& s = record.schedule;
  nlohmann::json days = nlohmann::json::array();
  for (int day = 1; day <= 7; ++day) {
    if (s.workingDays[static_cast<std::size_t>(day - 1)]) days.push_back(day);
  }
  nlohmann::json json = {{"department_id", idOrNull(record.departmentId)},
                         {"person_id", idOrNull(record.personId)},
                         {"valid_from", record.validFrom},
                         {"working_days", days},
                         {"start", clockText(s.startMinute)},
                         {"end", clockText(s.endMinute)},
                         {"grace_late", s.graceLateMinutes},
                         {"grace_early", s.graceEarlyMinutes},
                         {"day_change_hour", s.dayChangeHour},
                         {"break_minutes", s.breakMinutes},
                         {"expected_minutes", s.expectedDayMinutes()},
                         {"auto_break_minutes", s.autoBreakMinutes},
                         {"auto_break_after_minutes", s.autoBreakAfterMinutes},
                         {"rounding_step", s.roundingStep},
                         {"rounding_favour", s.roundingForEmployee ? "employee" : "company"},
                         {"overtime_threshold_minutes", s.overtimeThresholdMinutes},
                         {"weekly_limit_minutes", s.weeklyLimitMinutes}};
  if (record.follows) json["follows"] = true;
  return json;
}

// Unknown paths give no response, so the request falls through to whatever handles other paths. A
// known path with the wrong method gets `methodRefusal` listing the methods it allows.
std::optional<HttpResponse> WorkingTimeApi::handle(const HttpRequest& request, std::string_view path,
                                                   const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  std::optional<std::int64_t> id;
  std::string_view what;
  if (path == "/api/schedules") {
    if (get) return schedules();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? save(body, caller) : administratorOnly();
  }
  // The company default has no level above it to follow, so it can only be replaced by a new dated
  // schedule.
  if (path == "/api/schedules/remove") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    ScheduleRecord owner;
    if (auto refused = ownerOf(body, owner)) return *refused;
    if (!owner.departmentId && !owner.personId)
      return fieldRefusal({"invalid_field", "department_id", "the company default cannot be removed, only replaced"});
    return stopOwn(owner.departmentId, owner.personId, body, caller);
  }
  // The id in the path is taken as a department id, so this route stops a department's own
  // schedule, never a person's.
  if (pathUnder(path, "/api/schedules", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return stopOwn(id, std::nullopt, body, caller);
  }
  if (path == "/api/rotas") {
    if (get) return rotas();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? saveRota(body, caller) : administratorOnly();
  }
  if (path == "/api/rotas/assign") {
    if (!post) return methodRefusal("POST");
    return caller.administrator() ? assignRota(body, caller) : administratorOnly();
  }
  if (path == "/api/settings/attendance") {
    if (get) return settings();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? saveSettings(body, caller) : administratorOnly();
  }
  return std::nullopt;
}

HttpResponse WorkingTimeApi::schedules() {
  nlohmann::json current = nlohmann::json::array(), history = nlohmann::json::array();
  // "schedules" holds the rows in force today, and "history" holds every dated row.
  for (const ScheduleRecord& record : context_.workingTime.schedules(context_.today())) current.push_back(scheduleJson(record));
  for (const ScheduleRecord& record : context_.workingTime.history()) history.push_back(scheduleJson(record));
  return jsonAnswer(200, {{"ok", true}, {"schedules", current}, {"history", history}});
}

// Fills only the owner ids of `record`. A missing or null member leaves that owner empty, and
// neither set means the company.
std::optional<HttpResponse> WorkingTimeApi::ownerOf(const nlohmann::json& body, ScheduleRecord& record) {
  auto idMember = [&](const char* name, std::optional<std::int64_t>& target) -> std::optional<HttpResponse> {
    auto member = body.find(name);
    if (member == body.end() || member->is_null()) return std::nullopt;
    // Zero, negatives, floats and strings are all refused, so a stored owner id is always a
    // positive integer.
    if (!member->is_number_integer() || member->get<std::int64_t>() <= 0)
      return fieldRefusal({"invalid_field", name, std::string(name) + " must be an id or null"});
    target = member->get<std::int64_t>();
    return std::nullopt;
  };
  if (auto refused = idMember("department_id", record.departmentId)) return refused;
  if (auto refused = idMember("person_id", record.personId)) return refused;
  if (record.departmentId && record.personId)
    return fieldRefusal({"invalid_field", "person_id", "a schedule belongs to a department or to a person, not both"});
  if (record.departmentId) {
    bool known = false;
    for (const Department& d : context_.people.departments()) known = known || d.id == *record.departmentId;
    if (!known) return refusal(400, "unknown_department");
  }
  if (record.personId) {
    auto person = context_.people.find(*record.personId);
    // Removed people may not be given a new schedule, even though their earlier rows stay.
    if (!person || person->removed) return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});
  }
  return std::nullopt;
}

HttpResponse WorkingTimeApi::save(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  ScheduleRecord record;
  if (auto refused = ownerOf(body, record)) return *refused;
  Schedule& s = record.schedule;
  auto days = body.find("working_days");
  // More than seven entries is refused at once. Repeats within seven are accepted: [1,1] simply
  // marks Monday.
  if (days == body.end() || !days->is_array() || days->size() > 7)
    return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
  s.workingDays.fill(false);
  for (const auto& day : *days) {
    if (!day.is_number_integer() || day.get<int>() < 1 || day.get<int>() > 7)
      return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
    s.workingDays[static_cast<std::size_t>(day.get<int>() - 1)] = true;
  }
  // Checked after the loop so that a bad entry is reported before an empty list.
  if (days->empty())
    return fieldRefusal({"invalid_field", "working_days", "choose at least one working day"});
  for (const char* name : {"start", "end"}) {
    // A missing or non-string value is passed to `parseClock` as an empty string.
    auto clock = parseClock(body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "");
    if (!clock) return fieldRefusal({"invalid_field", name, std::string(name) + " must be a time HH:mm"});
    (std::string(name) == "start" ? s.startMinute : s.endMinute) = *clock;
  }
  // Equal times would make a zero-length shift. An end before the start is accepted and treated as
  // overnight.
  if (s.startMinute == s.endMinute)
    return fieldRefusal({"invalid_field", "end", "the shift must end at another time than it starts"});
  auto late = integerField(body, "grace_late", 0, 240, 0, problem);
  auto early = late ? integerField(body, "grace_early", 0, 240, 0, problem) : std::nullopt;
  auto dayChange = early ? integerField(body, "day_change_hour", 0, 23, 0, problem) : std::nullopt;
  if (!dayChange) return fieldRefusal(problem);
  s.graceLateMinutes = static_cast<int>(*late);
  s.graceEarlyMinutes = static_cast<int>(*early);
  s.dayChangeHour = static_cast<int>(*dayChange);
  if (auto refused = readRuleFields(body, s)) return *refused;
  // A shift past midnight whose end is at or after the day change puts its out punch on the
  // next work day: both days would break. Said once, saved when confirmed.
  const bool overnight = s.endMinute < s.startMinute;
  // Example: a 22:00–06:00 shift with day change hour 4 has end minute 360, which is at least 240,
  // so the 409 warning is sent. With hour 7, 360 is below 420 and the save goes ahead. Sending
  // `confirmed: true` skips the warning.
  if (overnight && s.endMinute >= s.dayChangeHour * 60 && !body.value("confirmed", false)) {
    return jsonAnswer(409, {{"ok", false},
                            {"error", "day_change_warning"},
                            {"message", "This shift ends at " + clockText(s.endMinute) + " on the next day, at or after the day change at " +
                                            clockText(s.dayChangeHour * 60) + ", so its out punch would count for the next day. "
                                            "Set the day change hour after the shift's end, or save again to keep it."}});
  }
  // Today is passed as the fallback date when `valid_from` is not given.
  auto from = dateMember(body, "valid_from", context_.today(), problem);
  if (!from) return fieldRefusal(problem);
  // The lock is taken only after all field checks, so a refused body never holds it.
  std::lock_guard<std::mutex> changes(context_.changes);
  std::vector<ScheduleRecord> rows = context_.workingTime.history();
  // The first schedule of the company or a department covers every day before it too; a
  // person's own schedule starts on its date.
  record.validFrom = !record.personId && !ownerHasRows(rows, record) ? std::string() : dateText(*from);
  if (!record.validFrom.empty()) {
    if (auto closed = context_.closedRefusal(*from, true)) return *closed;
  }
  nlohmann::json before = nullptr;
  // `before` is the owner's row in force on the new date, or null when the owner has none. It
  // feeds only the audit entry.
  for (const ScheduleRecord& row : context_.workingTime.schedules(*from)) {
    if (row.departmentId == record.departmentId && row.personId == record.personId) before = scheduleJson(row);
  }
  context_.workingTime.saveSchedule(record);
  context_.audit.record(caller, {"attendance:schedule-save", before, scheduleJson(record), "", record.personId, ""});
  return jsonAnswer(200, {{"ok", true}, {"schedule", scheduleJson(record)}});
}

// Stopping does not delete rows. It saves a `follows` row from the given date, so earlier days
// keep the schedule they had.
HttpResponse WorkingTimeApi::stopOwn(std::optional<std::int64_t> departmentId, std::optional<std::int64_t> personId,
                                     const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  // A non-object body, such as null or no body, is read as an empty object, so `valid_from` falls
  // back to today.
  auto from = dateMember(body.is_object() ? body : nlohmann::json::object(), "valid_from", context_.today(), problem);
  if (!from) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  ScheduleRecord record;
  record.departmentId = departmentId;
  record.personId = personId;
  nlohmann::json before = nullptr;
  for (const ScheduleRecord& row : context_.workingTime.schedules(*from)) {
    if (row.departmentId == departmentId && row.personId == personId) before = scheduleJson(row);
  }
  // Refused when the owner has no row in force on that date, so there is nothing to stop.
  if (before.is_null()) return refusal(404, "not_found");
  if (auto closed = context_.closedRefusal(*from, true)) return *closed;
  record.validFrom = dateText(*from);
  record.follows = true;
  context_.workingTime.saveSchedule(record);
  context_.audit.record(caller, {"attendance:schedule-remove", before, scheduleJson(record), "", personId, ""});
  return jsonAnswer(200, {{"ok", true}});
}

nlohmann::json rotaJson(const Rota& rota) {
  nlohmann::json slots = nlohmann::json::array();
  for (const auto& slot : rota.slots) {
    // A null slot stands for a day off. Position i in "days" is day i+1 of the cycle.
    if (!slot) slots.push_back(nullptr);
    else slots.push_back({{"start", clockText(slot->startMinute)}, {"end", clockText(slot->endMinute)},
                          {"break_minutes", slot->breakMinutes}});
  }
  return {{"id", rota.id}, {"name", rota.name}, {"cycle", rota.weeks ? "weeks" : "days"}, {"days", slots}};
}

nlohmann::json rotaAssignmentJson(const RotaAssignment& a) {
  return {{"rota_id", idOrNull(a.rotaId)}, {"department_id", idOrNull(a.departmentId)},
          {"person_id", idOrNull(a.personId)}, {"valid_from", a.validFrom}};
}

HttpResponse WorkingTimeApi::rotas() {
  nlohmann::json list = nlohmann::json::array(), assignments = nlohmann::json::array();
  for (const Rota& rota : context_.workingTime.rotas()) list.push_back(rotaJson(rota));
  for (const RotaAssignment& a : context_.workingTime.rotaAssignments()) assignments.push_back(rotaAssignmentJson(a));
  return jsonAnswer(200, {{"ok", true}, {"rotas", list}, {"assignments", assignments}});
}

HttpResponse WorkingTimeApi::saveRota(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  Rota rota;
  // The name is required and limited to 80 characters.
  auto name = textField(body, "name", 80, true, problem);
  if (!name) return fieldRefusal(problem);
  rota.name = *name;
  const std::string cycle = body.contains("cycle") && body["cycle"].is_string() ? body["cycle"].get<std::string>() : "";
  if (cycle != "days" && cycle != "weeks")
    return fieldRefusal({"invalid_field", "cycle", "cycle must be \"days\" or \"weeks\""});
  rota.weeks = cycle == "weeks";
  auto days = body.find("days");
  // Both kinds of cycle are capped at 56 slots. A weekly cycle must also be a whole number of
  // weeks: 7, 14 and so on up to 8 weeks.
  const std::size_t most = rota.weeks ? 8 * 7 : 56;
  if (days == body.end() || !days->is_array() || days->empty() || days->size() > most ||
      (rota.weeks && days->size() % 7 != 0))
    return fieldRefusal({"invalid_field", "days",
                         rota.weeks ? "days must list seven days (Monday first) for each of 1 to 8 weeks"
                                    : "days must list 1 to 56 days of the cycle"});
  bool anyShift = false;
  for (std::size_t i = 0; i < days->size(); ++i) {
    const nlohmann::json& slot = (*days)[i];
    const std::string at = "day " + std::to_string(i + 1) + " of the cycle";
    if (slot.is_null()) {
      rota.slots.emplace_back(std::nullopt);
      continue;
    }
    if (!slot.is_object()) return fieldRefusal({"invalid_field", "days", at + " must be a shift or null (a day off)"});
    auto start = parseClock(slot.value("start", nlohmann::json("")).is_string() ? slot.value("start", "") : "");
    auto end = parseClock(slot.value("end", nlohmann::json("")).is_string() ? slot.value("end", "") : "");
    if (!start || !end || *start == *end)
      return fieldRefusal({"invalid_field", "days", at + " needs a start and an end HH:mm, not the same"});
    RotaShift shift{*start, *end, 0};
    // This `Schedule` is built only to reuse `shiftMinutes()` for the break's upper limit, so rota
    // breaks follow the same rule as schedule breaks.
    Schedule length;
    length.startMinute = *start;
    length.endMinute = *end;
    auto breakLength = integerField(slot, "break_minutes", 0, length.shiftMinutes() - 1, 0, problem);
    // The position text is added in front of the field message, so the client can tell which slot
    // failed.
    if (!breakLength) return fieldRefusal({"invalid_field", "days", at + ": " + problem.message});
    shift.breakMinutes = static_cast<int>(*breakLength);
    rota.slots.emplace_back(shift);
    anyShift = true;
  }
  if (!anyShift) return fieldRefusal({"invalid_field", "days", "a rota needs at least one working day"});
  std::lock_guard<std::mutex> changes(context_.changes);
  nlohmann::json before = nullptr;
  const std::vector<Rota> existing = context_.workingTime.rotas();
  // A rota whose id matches is taken over, and its own name is not checked, so a rota can keep its
  // name. Any other rota with the same folded name refuses the save.
  for (const Rota& other : existing) {
    if (body.contains("id") && body["id"].is_number_integer() && other.id == body["id"].get<std::int64_t>()) {
      rota.id = other.id;
      before = rotaJson(other);
    } else if (caseFolded(other.name) == caseFolded(rota.name)) {
      return refusal(409, "name_taken", "Another rota is called " + other.name + ".");
    }
  }
  // Any id that is not null, and matched no rota, is refused. Only a missing or null id creates a
  // new rota.
  if (body.contains("id") && !body["id"].is_null() && rota.id == 0) return refusal(404, "not_found");
  // A rota's days of the past are in its pattern: once assigned, a change would rewrite them.
  if (rota.id > 0 && context_.workingTime.rotaAssigned(rota.id))
    return refusal(409, "rota_in_use", "This rota is assigned, so its days of the past follow it. Save the new pattern "
                                       "as a new rota and assign it from the date it starts.");
  // The store returns the id, which for a new rota is the freshly stored one. A new rota answers
  // 201 and a replaced one 200.
  rota.id = context_.workingTime.saveRota(rota);
  context_.audit.record(caller, {"attendance:rota-save", before, rotaJson(rota), "", std::nullopt, ""});
  return jsonAnswer(before.is_null() ? 201 : 200, {{"ok", true}, {"rota", rotaJson(rota)}});
}

HttpResponse WorkingTimeApi::assignRota(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  ScheduleRecord owner;
  // Same owner rules as schedules, except that the company cannot hold a rota.
  if (auto refused = ownerOf(body, owner)) return *refused;
  if (!owner.departmentId && !owner.personId)
    return fieldRefusal({"invalid_field", "person_id", "a rota is assigned to a department or to a person"});
  RotaAssignment assignment;
  assignment.departmentId = owner.departmentId;
  assignment.personId = owner.personId;
  auto rotaId = body.find("rota_id");
  // `rota_id` must be present. An explicit null ends the owner's rota from the date given.
  if (rotaId == body.end() || !(rotaId->is_null() || rotaId->is_number_integer()))
    return fieldRefusal({"invalid_field", "rota_id", "rota_id must be a rota's id, or null to end the rota"});
  std::lock_guard<std::mutex> changes(context_.changes);
  // The rota is looked up under the lock, so the check and the save see the same list of rotas.
  if (!rotaId->is_null()) {
    bool known = false;
    for (const Rota& rota : context_.workingTime.rotas()) known = known || rota.id == rotaId->get<std::int64_t>();
    if (!known) return fieldRefusal({"invalid_field", "rota_id", "rota_id must be a saved rota"});
    assignment.rotaId = rotaId->get<std::int64_t>();
  }
  auto from = dateMember(body, "valid_from", context_.today(), problem);
  if (!from) return fieldRefusal(problem);
  if (auto closed = context_.closedRefusal(*from, true)) return *closed;
  assignment.validFrom = dateText(*from);
  nlohmann::json before = nullptr;
  // `yyyy-MM-dd` text sorts like the date. Because the list comes by owner and then date, the last
  // match is the owner's latest assignment on or before the new date.
  for (const RotaAssignment& a : context_.workingTime.rotaAssignments()) {
    if (a.departmentId == assignment.departmentId && a.personId == assignment.personId && a.validFrom <= assignment.validFrom)
      before = rotaAssignmentJson(a);
  }
  // Ending a rota is refused when the owner has no assignment by that date, or when the latest one
  // had already ended.
  if (!assignment.rotaId && (before.is_null() || before["rota_id"].is_null())) return refusal(404, "not_found");
  context_.workingTime.assignRota(assignment);
  context_.audit.record(caller, {"attendance:rota-assign", before, rotaAssignmentJson(assignment), "", assignment.personId, ""});
  return jsonAnswer(200, {{"ok", true}, {"assignment", rotaAssignmentJson(assignment)}});
}

HttpResponse WorkingTimeApi::settings() {
  return jsonAnswer(200, {{"ok", true}, {"repeat_window_minutes", context_.workingTime.repeatWindow()}});
}

HttpResponse WorkingTimeApi::saveSettings(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  // Accepted values run from 0 to 60 minutes. Unlike the schedule fields, no default value is
  // passed here.
  auto window = integerField(body, "repeat_window_minutes", 0, 60, std::nullopt, problem);
  if (!window) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  // The old value is read under the lock, so the audit entry pairs it with the value that actually
  // replaced it.
  const int before = context_.workingTime.repeatWindow();
  context_.workingTime.setRepeatWindow(static_cast<int>(*window));
  context_.audit.record(caller, {"attendance:repeat-window", {{"repeat_window_minutes", before}},
                                 {{"repeat_window_minutes", *window}}, "", std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}, {"repeat_window_minutes", *window}});
}

}  // namespace zunta::app
