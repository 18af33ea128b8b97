#include "attendance/working_time_api.h"

namespace zunta::app {
namespace {

bool ownerHasRows(const std::vector<ScheduleRecord>& rows, const ScheduleRecord& record) {
  for (const ScheduleRecord& row : rows) {
    if (row.departmentId == record.departmentId && row.personId == record.personId) return true;
  }
  return false;
}

nlohmann::json idOrNull(const std::optional<std::int64_t>& id) { return id ? nlohmann::json(*id) : nlohmann::json(nullptr); }

}  // namespace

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
                         {"day_change_hour", s.dayChangeHour}};
  if (record.follows) json["follows"] = true;
  return json;
}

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
  if (path == "/api/schedules/remove") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    ScheduleRecord owner;
    if (auto refused = ownerOf(body, owner)) return *refused;
    if (!owner.departmentId && !owner.personId)
      return fieldRefusal({"invalid_field", "department_id", "the company default cannot be removed, only replaced"});
    return stopOwn(owner.departmentId, owner.personId, body, caller);
  }
  if (pathUnder(path, "/api/schedules", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return stopOwn(id, std::nullopt, body, caller);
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
  for (const ScheduleRecord& record : context_.workingTime.schedules(context_.today())) current.push_back(scheduleJson(record));
  for (const ScheduleRecord& record : context_.workingTime.history()) history.push_back(scheduleJson(record));
  return jsonAnswer(200, {{"ok", true}, {"schedules", current}, {"history", history}});
}

std::optional<HttpResponse> WorkingTimeApi::ownerOf(const nlohmann::json& body, ScheduleRecord& record) {
  auto idMember = [&](const char* name, std::optional<std::int64_t>& target) -> std::optional<HttpResponse> {
    auto member = body.find(name);
    if (member == body.end() || member->is_null()) return std::nullopt;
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
  if (days == body.end() || !days->is_array() || days->size() > 7)
    return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
  s.workingDays.fill(false);
  for (const auto& day : *days) {
    if (!day.is_number_integer() || day.get<int>() < 1 || day.get<int>() > 7)
      return fieldRefusal({"invalid_field", "working_days", "working_days must be a list of weekdays 1 (Monday) to 7"});
    s.workingDays[static_cast<std::size_t>(day.get<int>() - 1)] = true;
  }
  if (days->empty())
    return fieldRefusal({"invalid_field", "working_days", "choose at least one working day"});
  for (const char* name : {"start", "end"}) {
    auto clock = parseClock(body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "");
    if (!clock) return fieldRefusal({"invalid_field", name, std::string(name) + " must be a time HH:mm"});
    (std::string(name) == "start" ? s.startMinute : s.endMinute) = *clock;
  }
  if (s.startMinute == s.endMinute)
    return fieldRefusal({"invalid_field", "end", "the shift must end at another time than it starts"});
  auto late = integerField(body, "grace_late", 0, 240, 0, problem);
  auto early = late ? integerField(body, "grace_early", 0, 240, 0, problem) : std::nullopt;
  auto dayChange = early ? integerField(body, "day_change_hour", 0, 23, 0, problem) : std::nullopt;
  if (!dayChange) return fieldRefusal(problem);
  s.graceLateMinutes = static_cast<int>(*late);
  s.graceEarlyMinutes = static_cast<int>(*early);
  s.dayChangeHour = static_cast<int>(*dayChange);
  // A shift past midnight whose end is at or after the day change puts its out punch on the
  // next work day: both days would break. Said once, saved when confirmed.
  const bool overnight = s.endMinute < s.startMinute;
  if (overnight && s.endMinute >= s.dayChangeHour * 60 && !body.value("confirmed", false)) {
    return jsonAnswer(409, {{"ok", false},
                            {"error", "day_change_warning"},
                            {"message", "This shift ends at " + clockText(s.endMinute) + " on the next day, at or after the day change at " +
                                            clockText(s.dayChangeHour * 60) + ", so its out punch would count for the next day. "
                                            "Set the day change hour after the shift's end, or save again to keep it."}});
  }
  auto from = dateMember(body, "valid_from", context_.today(), problem);
  if (!from) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  std::vector<ScheduleRecord> rows = context_.workingTime.history();
  // The first schedule of the company or a department covers every day before it too; a
  // person's own schedule starts on its date.
  record.validFrom = !record.personId && !ownerHasRows(rows, record) ? std::string() : dateText(*from);
  if (!record.validFrom.empty()) {
    if (auto closed = context_.closedRefusal(*from, true)) return *closed;
  }
  nlohmann::json before = nullptr;
  for (const ScheduleRecord& row : context_.workingTime.schedules(*from)) {
    if (row.departmentId == record.departmentId && row.personId == record.personId) before = scheduleJson(row);
  }
  context_.workingTime.saveSchedule(record);
  context_.audit.record(caller, {"attendance:schedule-save", before, scheduleJson(record), "", record.personId, ""});
  return jsonAnswer(200, {{"ok", true}, {"schedule", scheduleJson(record)}});
}

HttpResponse WorkingTimeApi::stopOwn(std::optional<std::int64_t> departmentId, std::optional<std::int64_t> personId,
                                     const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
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
  if (before.is_null()) return refusal(404, "not_found");
  if (auto closed = context_.closedRefusal(*from, true)) return *closed;
  record.validFrom = dateText(*from);
  record.follows = true;
  context_.workingTime.saveSchedule(record);
  context_.audit.record(caller, {"attendance:schedule-remove", before, scheduleJson(record), "", personId, ""});
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse WorkingTimeApi::settings() {
  return jsonAnswer(200, {{"ok", true}, {"repeat_window_minutes", context_.workingTime.repeatWindow()}});
}

HttpResponse WorkingTimeApi::saveSettings(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto window = integerField(body, "repeat_window_minutes", 0, 60, std::nullopt, problem);
  if (!window) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  const int before = context_.workingTime.repeatWindow();
  context_.workingTime.setRepeatWindow(static_cast<int>(*window));
  context_.audit.record(caller, {"attendance:repeat-window", {{"repeat_window_minutes", before}},
                                 {{"repeat_window_minutes", *window}}, "", std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}, {"repeat_window_minutes", *window}});
}

}  // namespace zunta::app
