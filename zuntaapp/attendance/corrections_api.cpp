/*
 * Serves the corrections endpoints. Any caller may list a date range; only administrators may add
 * or delete. Adding checks the person, kind and reason and finds the work day the correction
 * counts for. It then refuses a closed period, deals with an existing day mark and audits the
 * change. add and remove hold the context's changes lock from the closed-period check to the
 * write, so a period close cannot come in between.
 */
#include "attendance/corrections_api.h"

#include "store/app_database.h"
#include "store/attendance_store.h"

namespace zunta::app {

nlohmann::json correctionJson(const Correction& c) {
  return {{"id", c.id},
          {"person_id", c.personId},
          {"kind", c.kind},
          {"date", c.workDate},
          {"punch_time", c.punchTime},
          {"punch_id", c.punchId ? nlohmann::json(*c.punchId) : nlohmann::json(nullptr)},
          {"reason", c.reason},
          {"created_by", c.createdBy},
          {"created_at", c.createdAt}};
}

DayNumber workDayOfPunch(AppDatabase& database, std::int64_t personId, std::int64_t punchMinute) {
  DatedRules rules;
  {
    std::lock_guard<std::mutex> lock(database.mutex());
    // Every dated rule is loaded under the database lock and then used without it.
    rules.load(database.handle());
  }
  PersonRules personRules;
  // The lambda holds rules by reference and is only good during the workDayOf call below.
  personRules.scheduleOn = [&](DayNumber day) -> const Schedule& { return rules.scheduleOn(personId, day); };
  return workDayOf(punchMinute, personRules);
}

std::optional<HttpResponse> CorrectionsApi::handle(const HttpRequest& request, std::string_view path,
                                                   const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  std::optional<std::int64_t> id;
  std::string_view what;
  if (path == "/api/corrections") {
    if (get) return list(queryOf(request.target));
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? add(body, caller) : administratorOnly();
  }
  if (pathUnder(path, "/api/corrections", id, what) && what == "delete") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return remove(*id, caller);
  }
  // Any other path is left to other modules.
  return std::nullopt;
}

HttpResponse CorrectionsApi::list(std::string_view query) {
  FieldProblem problem;
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> personId;
  // A month, or a from/to range of at most 366 days, optionally for one person.
  if (!dateRange(query, 366, true, from, to, problem) || !optionalId(query, "person_id", personId, problem))
    return fieldRefusal(problem);
  nlohmann::json list = nlohmann::json::array();
  for (const Correction& c : context_.workingTime.corrections(from, to, personId)) list.push_back(correctionJson(c));
  return jsonAnswer(200, {{"ok", true}, {"corrections", list}});
}

HttpResponse CorrectionsApi::add(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  Correction correction;
  auto personMember = body.find("person_id");
  std::optional<Person> person;
  if (personMember != body.end() && personMember->is_number_integer()) person = context_.people.find(personMember->get<std::int64_t>());
  if (!person) return fieldRefusal({"invalid_field", "person_id", "person_id must be a listed person"});
  correction.personId = person->id;
  // A kind that is not a string becomes empty and is refused below.
  correction.kind = body.value("kind", nlohmann::json("")).is_string() ? body.value("kind", std::string()) : "";
  auto reason = reasonMember(body, problem);
  if (!reason) return fieldRefusal(problem);
  correction.reason = *reason;
  std::lock_guard<std::mutex> changes(context_.changes);
  DayNumber workDay = 0;
  bool replace = false;
  if (correction.kind == "punch") {
    std::string time = body.contains("punch_time") && body["punch_time"].is_string() ? body["punch_time"].get<std::string>() : "";
    auto minute = parsePunchMinute(time);
    if (!minute) return fieldRefusal({"invalid_field", "punch_time", "punch_time must be yyyy-MM-dd HH:mm"});
    // A 16-character "yyyy-MM-dd HH:mm" gets ":00", so stored punch times always carry seconds.
    correction.punchTime = time.size() == 16 ? time + ":00" : time;
    workDay = workDayOfPunch(context_.database, person->id, *minute);
  } else if (correction.kind == "ignore") {
    auto punchMember = body.find("punch_id");
    if (punchMember == body.end() || !punchMember->is_number_integer())
      return fieldRefusal({"invalid_field", "punch_id", "punch_id must be a stored punch"});
    std::string user, time;
    {
      std::lock_guard<std::mutex> lock(context_.database.mutex());
      // An unknown punch id leaves time empty, which is refused below like a punch of someone
      // else.
      if (auto owner = storedPunchOwner(context_.database.handle(), punchMember->get<std::int64_t>())) {
        user = std::move(owner->deviceUserId);
        time = std::move(owner->punchTime);
      }
    }
    // Punches are tied to people through personKey of the device user id.
    if (time.empty() || personKey(user) != person->key)
      return fieldRefusal({"invalid_field", "punch_id", "punch_id must be a stored punch of this person"});
    auto minute = parsePunchMinute(time);
    if (!minute) return fieldRefusal({"invalid_field", "punch_id", "that punch has no valid time"});
    correction.punchId = punchMember->get<std::int64_t>();
    correction.punchTime = time;
    workDay = workDayOfPunch(context_.database, person->id, *minute);
  } else if (correction.kind == "leave" || correction.kind == "holiday" || correction.kind == "sick") {
    auto day = dateMember(body, "date", std::nullopt, problem);
    if (!day) return fieldRefusal(problem);
    workDay = *day;
    // With replace, an existing day mark is swapped for this one instead of refused.
    replace = body.value("replace", false);
  } else {
    return fieldRefusal({"invalid_field", "kind", "kind must be punch, ignore, leave, holiday or sick"});
  }
  correction.workDate = dateText(workDay);
  // The work day, not the calendar day of the punch time, decides whether a closed period is hit.
  if (auto closed = context_.closedRefusal(workDay)) return *closed;

  std::optional<Correction> replaced;
  for (const Correction& existing : context_.workingTime.corrections(workDay, workDay, person->id)) {
    if (correction.kind == "ignore" && existing.kind == "ignore" && existing.punchId == correction.punchId)
      return refusal(409, "exists", "that punch is already set aside");
    // Only day marks conflict: a new punch or ignore, or an existing punch or ignore, never
    // blocks.
    if (correction.punchId || correction.kind == "punch" || existing.kind == "punch" || existing.kind == "ignore") continue;
    if (!replace)
      return refusal(409, "mark_exists", "The day already has a " + existing.kind + " mark (" + existing.reason +
                                             "). Replace it to change it.");
    // If the day holds several marks, the last one listed is the one replaced.
    replaced = existing;
  }
  if (replaced) {
    context_.workingTime.removeCorrection(replaced->id);
    // The removal is audited with the new correction's reason, since that correction causes it.
    context_.audit.record(caller, {"attendance:correction-remove", correctionJson(*replaced), nullptr, correction.reason,
                                   person->id, replaced->workDate});
  }
  correction.createdBy = caller.userName;
  correction.id = context_.workingTime.addCorrection(correction);
  // Read back so the audit shows the row as stored; the built correction stands in if the read
  // finds nothing.
  auto stored = context_.workingTime.correction(correction.id);
  context_.audit.record(caller, {"attendance:correction-add", replaced ? correctionJson(*replaced) : nlohmann::json(nullptr),
                                 correctionJson(stored ? *stored : correction), correction.reason, person->id,
                                 correction.workDate});
  return jsonAnswer(201, {{"ok", true}, {"id", correction.id}, {"date", correction.workDate}});
}

HttpResponse CorrectionsApi::remove(std::int64_t id, const Caller& caller) {
  std::lock_guard<std::mutex> changes(context_.changes);
  auto correction = context_.workingTime.correction(id);
  if (!correction) return refusal(404, "not_found");
  // A stored date that does not parse skips the closed-period check.
  if (auto day = parseDate(correction->workDate)) {
    if (auto closed = context_.closedRefusal(*day)) return *closed;
  }
  // Reaching 404 here means the removal found nothing to remove after the lookup above.
  if (!context_.workingTime.removeCorrection(id)) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:correction-remove", correctionJson(*correction), nullptr, "",
                                 correction->personId, correction->workDate});
  return jsonAnswer(200, {{"ok", true}});
}

}  // namespace zunta::app
