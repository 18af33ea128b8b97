/*
 * Serves the terminal, punch, probe and job endpoints of the HTTP API and turns device requests
 * into jobs. handle checks the caller's rights first, then routes by path to methods that validate
 * fields, read or change terminals in the database, and answer with JSON. Every device request
 * goes through launch, which builds one or more BridgeRunner runs, takes the cross-application
 * pull lock for pulls, and hands a work closure to jobs_. That closure stores pulled punches,
 * updates the roster, records scheduler outcomes, clock readings and audit entries. The scheduler
 * in pulls_ starts automatic pulls through the same launch with no caller.
 */
#include "devices/device_console.h"

#include <charconv>

#include "http/api_answers.h"
#include "store/app_database.h"
#include "app_log.h"
#include "devices/device_request_fields.h"
#include "devices/terminal_clock.h"

namespace zunta::app {
namespace {

// Requests an operator may start: they read from the terminal and change nothing on it.
bool operatorMayStart(const std::string& kind) {
  // Used twice: operatorMay checks the raw "kind" of the body, and startRequest checks the
  // prepared request's kindName, so any name missing here leaves operators with administratorOnly.
  return kind == "device-test" || kind == "users-fast" || kind == "users-seeded" || kind == "logs" ||
         kind == "biometrics-batch" || kind == "biometric-stats";
}

// clockDriftSeconds serves only as a parser: the text counts as a date when it can be read with a
// midnight time appended; the fixed second time is just a reference, and the drift itself is
// thrown away.
bool isDate(const std::string& text) {
  return clockDriftSeconds(text + " 00:00:00", "2000-01-01 00:00:00").has_value();
}

// The address, port, machine number and key of a terminal as the page sends them. With
// `forUpdate`, absent fields stay absent.
struct TerminalFields {
  std::optional<std::string> name, ip;
  std::optional<int> port, machineNo, commKey;
  std::optional<std::optional<std::int64_t>> siteId;  // absent: unchanged; null: no site
};

// For an add, present is always true, so every field is read and handed to textField or
// integerField; for an update only members present and non-null are read. The first failure fills
// `problem` and gives nullopt. site_id is handled apart from present for both cases.
std::optional<TerminalFields> terminalFields(const nlohmann::json& body, bool forUpdate, FieldProblem& problem) {
  TerminalFields fields;
  // In an update a null counts as absent, so name, ip and the numbers cannot be cleared; only
  // site_id reads null as a value.
  auto present = [&](const char* name) { return !forUpdate || (body.contains(name) && !body[name].is_null()); };
  if (present("name")) {
    fields.name = textField(body, "name", 100, false, problem);
    if (!fields.name) return std::nullopt;
  }
  if (present("ip")) {
    fields.ip = textField(body, "ip", 253, true, problem);
    if (!fields.ip) return std::nullopt;
    // addressProblem is checked on the text as sent, before it is made canonical.
    if (std::string reason = addressProblem(*fields.ip); !reason.empty()) {
      problem = {"invalid_field", "ip", reason};
      return std::nullopt;
    }
    // The stored address is the canonical form, the same one deviceKey builds, so a terminal's row
    // and its busy key always agree.
    fields.ip = canonicalTerminalAddress(*fields.ip);
  }
  // One row per numeric field: its bounds and fallback go to integerField, and target points into
  // `fields`.
  struct Number {
    const char* name;
    long long low, high, fallback;
    std::optional<int>* target;
  };
  // Port 1 to 65535 with 4370 as the fallback, machine number 1 to 255 with 1, key 0 to 999999
  // with 0; every bound fits an int, so the cast below cannot overflow.
  for (const Number& number : {Number{"port", 1, 65535, 4370, &fields.port},
                               Number{"machine_no", 1, 255, 1, &fields.machineNo},
                               Number{"comm_key", 0, 999999, 0, &fields.commKey}}) {
    if (!present(number.name)) continue;
    auto value = integerField(body, number.name, number.low, number.high, number.fallback, problem);
    if (!value) return std::nullopt;
    *number.target = static_cast<int>(*value);
  }
  // Absent leaves siteId empty (unchanged); null sets an empty inner optional (no site); a
  // positive integer sets the id. Zero, negatives, floats and strings are refused. Whether the
  // site exists is checked later by unknownSite.
  if (auto site = body.find("site_id"); site != body.end()) {
    if (site->is_null()) {
      fields.siteId = std::optional<std::int64_t>();
    } else if (site->is_number_integer() && site->get<std::int64_t>() > 0) {
      fields.siteId = std::optional<std::int64_t>(site->get<std::int64_t>());
    } else {
      problem = {"invalid_field", "site_id", "site_id must be the id of a listed site, or null"};
      return std::nullopt;
    }
  }
  return fields;
}

// The progress text for a job a person started; automatic pulls get their own text in launch, and
// kinds not named here fall back to the general one.
const char* startMessage(DeviceRequestKind kind) {
  switch (kind) {
    case DeviceRequestKind::PullLogs: return "pulling attendance from the terminal";
    case DeviceRequestKind::ReadUsersFast:
    case DeviceRequestKind::ReadUsersSeeded: return "reading the terminal's users";
    case DeviceRequestKind::CaptureCard: return "waiting for a card at the terminal";
    case DeviceRequestKind::EnrollFinger: return "waiting for the finger at the terminal";
    case DeviceRequestKind::ClearLogs:
    case DeviceRequestKind::ClearAll: return "clearing the terminal";
    default: return "waiting for the terminal";
  }
}

// The four actions whose `ok` carries a verification: a false `ok` there comes with the
// terminal's answer and without an `error`, and is no connection failure.
JobOutcome outcomeOf(BridgeOutcome bridge, const std::string& action) {
  // The fourth member, `stored`, starts null and is filled later by the job work for pulls and
  // rosters.
  JobOutcome outcome{bridge.ok, bridge.error, std::move(bridge.answer), nullptr};
  const bool verifies = action == "upsert-users" || action == "delete-user" || action == "clear-card" ||
                        action == "clear-cards";
  // Example: upsert-users answering {"ok":false,"users":[...]} becomes error NOT_VERIFIED; the
  // upsert loop in launch goes on to the next batch after that error and stops after any other.
  if (verifies && !outcome.ok && outcome.result.is_object() && !outcome.result.contains("error"))
    outcome.error = "NOT_VERIFIED";
  // A missing "verified" counts as true, so the message appears only when the bridge says false
  // outright.
  if (action == "clear-all" && outcome.ok && outcome.result.is_object() && outcome.result.value("verified", true) == false)
    outcome.message = "Clearing was sent, but the terminal could not be read back to confirm it is empty";
  return outcome;
}

// What an operator may ask of a terminal: reading and pulling, nothing that changes it.
bool operatorMay(const HttpRequest& request, std::string_view path, const nlohmann::json& body) {
  // Paths of other modules are theirs to check.
  if (request.method != "POST" || (path != "/api/terminals" && path.substr(0, 15) != "/api/terminals/")) return true;
  // Among POSTs under the terminal paths only one ending in "/requests" may pass. Example: POST
  // /api/terminals ends in "terminals" and POST /api/terminals/3/update ends in "3/update"; both
  // are refused here.
  if (path.size() < 9 || path.substr(path.size() - 9) != "/requests") return false;
  auto kind = body.find("kind");
  // The kind must be a string naming a read-only request; a missing or non-string kind refuses.
  return kind != body.end() && kind->is_string() && operatorMayStart(kind->get<std::string>());
}

// Another application on the same database holds the terminal's pull lock.
HttpResponse pulledElsewhere(const std::string& computer) {
  // `computer` is the machine name taken from the lock holder in launch.
  return refusal(409, "pulled_elsewhere",
                 "The terminal is being pulled by ZUNTA on " + computer + "; try again when it has finished.");
}

}  // namespace

// The canonical address, ":" and the port. It keys jobs_, so two terminal rows with the same
// address and port count as one device and cannot run at once.
std::string deviceKey(const std::string& ip, int port) {
  return canonicalTerminalAddress(ip) + ":" + std::to_string(port);
}

// The pull lock holder's name joins the computer name, process id and start time, so each running
// copy of the application holds locks under its own name.
DeviceConsole::DeviceConsole(AppDatabase& database, BridgeRunner& runner, AppLog* log, std::function<WallTime()> clock,
                             const std::string& computerName)
    : runner_(runner),
      log_(log),
      clock_(std::move(clock)),
      terminals_(database),
      sites_(database),
      attendance_(database),
      pullLocks_(database, pullLockHolderName(computerName, currentProcessId(), std::chrono::system_clock::now()),
                 clock_),
      pulls_(database, [this](std::int64_t terminalId) {
        // The terminal may have been removed since it was scheduled; Gone tells the scheduler so.
        std::optional<Terminal> terminal = terminals_.find(terminalId);
        if (!terminal) return PullStart::Gone;
        // Only a kind is given; std::get takes the PreparedRequest alternative that
        // prepareDeviceRequest gives for it.
        auto prepared = prepareDeviceRequest({{"kind", "logs"}});
        // A null caller marks the job automatic: it is not audited and it carries the automatic
        // message.
        DeviceJobs::StartResult started = launch(*terminal, std::get<PreparedRequest>(std::move(prepared)), nullptr);
        // Every refusal (locked elsewhere, busy, too many) becomes Busy for the scheduler; only
        // the log tells them apart.
        if (started.refusal != DeviceJobs::Refusal::None) {
          if (log_)
            log_->info("automatic pull of terminal " + std::to_string(terminalId) + " waits for its next turn: " +
                       (started.refusal == DeviceJobs::Refusal::Locked ? "pulled by ZUNTA on " + started.lockHolder
                                                                        : std::string("busy")));
          return PullStart::Busy;
        }
        return PullStart::Started;
      }),
      audit_(database) {
  // Started in the body, after every member is built: the callback calls launch, which uses
  // audit_, and audit_ is initialized after pulls_.
  pulls_.start(clock_, std::chrono::seconds(1));
}

DeviceConsole::~DeviceConsole() {
  // No pull may start once the members it uses begin to go.
  pulls_.stop();
}

// Drift stays null when either time cannot be read, and then drifted is false. Drift past
// kClockDriftLimitSeconds in either direction counts as drifted. The reading replaces the
// terminal's previous one under clocksMutex_; terminalJson reads it and deleteTerminal erases it.
void DeviceConsole::noteClock(std::int64_t terminalId, const std::string& deviceTime, const std::string& computerTime) {
  std::optional<std::int64_t> drift = clockDriftSeconds(deviceTime, computerTime);
  nlohmann::json reading = {{"device_time", deviceTime},
                            {"computer_time", computerTime},
                            {"drift_seconds", drift ? nlohmann::json(*drift) : nlohmann::json(nullptr)},
                            {"drifted", drift && (*drift > kClockDriftLimitSeconds || *drift < -kClockDriftLimitSeconds)},
                            {"checked_at", utcStamp(clock_())}};
  std::lock_guard<std::mutex> lock(clocksMutex_);
  clocks_[terminalId] = std::move(reading);
}

// busy and running_job come from jobs_ through the same deviceKey that launch uses. Only whether a
// key is set goes out, never the key itself.
nlohmann::json DeviceConsole::terminalJson(const Terminal& terminal) {
  std::string running = jobs_.runningOn(deviceKey(terminal.ip, terminal.port));
  return {{"id", terminal.id},
          {"name", terminal.name},
          {"ip", terminal.ip},
          {"port", terminal.port},
          {"machine_no", terminal.machineNo},
          {"site_id", terminal.siteId ? nlohmann::json(*terminal.siteId) : nlohmann::json(nullptr)},
          {"comm_key_set", terminal.commKey > 0},
          {"busy", !running.empty()},
          {"running_job", running.empty() ? nlohmann::json(nullptr) : nlohmann::json(running)},
          {"attendance_count", attendance_.count(terminal.id)},
          {"pulls", pulls_.status(terminal.id)},
          {"clock", [&] {
             // The mutex is held only while the stored reading is copied out.
             std::lock_guard<std::mutex> lock(clocksMutex_);
             auto reading = clocks_.find(terminal.id);
             return reading == clocks_.end() ? nlohmann::json(nullptr) : reading->second;
           }()}};
}

// Rights are checked before routing, so a refused operator never reaches a handler. nullopt means
// the path belongs to another module.
std::optional<HttpResponse> DeviceConsole::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (!caller.administrator() && !operatorMay(request, path, body)) {
    // Only refused device requests are audited; other refused paths just get administratorOnly.
    // The kind is recorded when it is a string, else left empty.
    if (path.size() > 9 && path.substr(path.size() - 9) == "/requests")
      audit_.record({0, {}, caller.accountId, caller.userName,
                     "device:" + (body.value("kind", nlohmann::json()).is_string() ? body["kind"].get<std::string>() : ""),
                     std::nullopt, std::string(path), "refused: operator"});
    return administratorOnly();
  }
  const std::string_view query = queryOf(request.target);

  if (path == "/api/terminals") {
    if (get) return listTerminals(query);
    // operatorMay already refuses this POST to operators; the check is repeated here at the
    // handler.
    if (post) return caller.administrator() ? addTerminal(body) : administratorOnly();
    return methodRefusal("GET, POST");
  }
  if (path == "/api/punches") return get ? punches(query) : methodRefusal("GET");
  // operatorMay restricts only POSTs under /api/terminals, so operators reach the probe too.
  if (path == "/api/discovery/probe") return post ? startProbe(body) : methodRefusal("POST");
  if (path == "/api/jobs") {
    if (!get) return methodRefusal("GET");
    std::optional<std::int64_t> terminal;
    // The filter is optional; when given, it must parse as an id or the answer is 400.
    if (auto value = queryValue(query, "terminal_id")) {
      terminal = idIn(*value);
      if (!terminal) return refusal(400, "invalid terminal_id");
    }
    return jsonAnswer(200, {{"ok", true}, {"jobs", jobs_.list(terminal)}});
  }
  constexpr std::string_view jobsPrefix = "/api/jobs/";
  if (path.substr(0, jobsPrefix.size()) == jobsPrefix) {
    if (!get) return methodRefusal("GET");
    // Everything after the prefix, slashes included, is taken as the job id.
    auto job = jobs_.find(std::string(path.substr(jobsPrefix.size())));
    if (!job) return refusal(404, "unknown_job");
    return jsonAnswer(200, {{"ok", true}, {"job", *job}});
  }
  constexpr std::string_view terminalsPrefix = "/api/terminals/";
  if (path.substr(0, terminalsPrefix.size()) != terminalsPrefix) return std::nullopt;
  std::string_view rest = path.substr(terminalsPrefix.size());
  std::size_t slash = rest.find('/');
  // The id is the segment before the first slash and `what` is the rest. Example:
  // "/api/terminals/7/clock" gives 7 and "clock"; "/api/terminals/7" gives an empty `what`, which
  // reaches the final nullopt.
  std::optional<std::int64_t> id = idIn(rest.substr(0, slash));
  std::string_view what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (!id) return std::nullopt;
  // POST is checked before the administrator, so a wrong method answers methodRefusal even to an
  // operator.
  if (what == "update" || what == "delete" || what == "clock" || what == "schedule") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    if (what == "update") return updateTerminal(*id, body);
    if (what == "delete") return deleteTerminal(*id, body);
    if (what == "clock") return setClock(*id, caller);
    return setSchedule(*id, body);
  }
  // Operators may reach this; startRequest checks the prepared kind once more.
  if (what == "requests") return post ? startRequest(*id, body, caller) : methodRefusal("POST");
  if (what == "attendance") return get ? attendance(*id, query) : methodRefusal("GET");
  return std::nullopt;
}

// Absent (unchanged) and null (no site) pass; only an id missing from sites_ is refused. Callers
// do this before looking up the terminal.
std::optional<HttpResponse> DeviceConsole::unknownSite(const std::optional<std::optional<std::int64_t>>& siteId) {
  if (!siteId || !*siteId || sites_.find(**siteId)) return std::nullopt;
  return fieldRefusal({"invalid_field", "site_id", "site_id must be the id of a listed site, or null"});
}

HttpResponse DeviceConsole::listTerminals(std::string_view query) {
  std::optional<std::int64_t> site;
  // An empty site value lists every terminal, the same as no value.
  if (auto value = queryValue(query, "site"); value && !value->empty()) {
    site = idIn(*value);
    if (!site) return fieldRefusal({"invalid_field", "site", "site must be the id of a site"});
  }
  nlohmann::json list = nlohmann::json::array();
  for (const Terminal& terminal : terminals_.all(site)) list.push_back(terminalJson(terminal));
  return jsonAnswer(200, {{"ok", true}, {"terminals", list}});
}

// With forUpdate false every field was read, so each optional holds a value; an absent site_id
// ends as no site through value_or.
HttpResponse DeviceConsole::addTerminal(const nlohmann::json& body) {
  FieldProblem problem;
  std::optional<TerminalFields> fields = terminalFields(body, false, problem);
  if (!fields) return fieldRefusal(problem);
  if (auto refused = unknownSite(fields->siteId)) return *refused;
  Terminal terminal{0, *fields->name, *fields->ip, *fields->port, *fields->machineNo, *fields->commKey,
                    fields->siteId.value_or(std::nullopt)};
  // The id 0 is a placeholder; an empty result is answered as terminal_exists.
  std::optional<Terminal> added = terminals_.add(terminal);
  if (!added) return refusal(409, "terminal_exists");
  if (log_) log_->info("terminal " + std::to_string(added->id) + " added: " + added->ip + ":" + std::to_string(added->port));
  return jsonAnswer(201, {{"ok", true}, {"terminal", terminalJson(*added)}});
}

// The order is fields, site, terminal, busy, then the change; nothing is written when any step
// refuses.
HttpResponse DeviceConsole::updateTerminal(std::int64_t id, const nlohmann::json& body) {
  FieldProblem problem;
  std::optional<TerminalFields> fields = terminalFields(body, true, problem);
  if (!fields) return fieldRefusal(problem);
  if (auto refused = unknownSite(fields->siteId)) return *refused;
  std::optional<Terminal> current = terminals_.find(id);
  if (!current) return refusal(404, "unknown_terminal");
  // A request on its way still uses the old values; changing them under it would mislead.
  if (!jobs_.runningOn(deviceKey(current->ip, current->port)).empty()) return refusal(409, "busy");
  // conflict is checked before the empty result, because a clash with another terminal also leaves
  // `updated` empty.
  bool conflict = false;
  std::optional<Terminal> updated =
      terminals_.update(id, {fields->name, fields->ip, fields->port, fields->machineNo, fields->commKey, fields->siteId},
                        &conflict);
  if (conflict) return refusal(409, "terminal_exists");
  if (!updated) return refusal(404, "unknown_terminal");
  if (log_) log_->info("terminal " + std::to_string(id) + " changed: " + updated->ip + ":" + std::to_string(updated->port));
  return jsonAnswer(200, {{"ok", true}, {"terminal", terminalJson(*updated)}});
}

// delete_punches may be absent or null (both false) or a boolean; anything else is refused.
HttpResponse DeviceConsole::deleteTerminal(std::int64_t id, const nlohmann::json& body) {
  bool deletePunches = false;
  if (auto flag = body.find("delete_punches"); flag != body.end() && !flag->is_null()) {
    if (!flag->is_boolean())
      return fieldRefusal({"invalid_field", "delete_punches", "delete_punches must be true or false"});
    deletePunches = flag->get<bool>();
  }
  std::optional<Terminal> current = terminals_.find(id);
  if (!current) return refusal(404, "unknown_terminal");
  if (!jobs_.runningOn(deviceKey(current->ip, current->port)).empty()) return refusal(409, "busy");
  // Counted before removal, so the log and the answer report how many there were. Example: 120
  // punches without delete_punches gives punches_kept 120 and punches_deleted 0.
  std::int64_t punches = attendance_.count(id);
  if (!terminals_.remove(id, deletePunches)) return refusal(404, "unknown_terminal");
  {
    // The clock reading would otherwise outlive the terminal and still be kept under its id.
    std::lock_guard<std::mutex> lock(clocksMutex_);
    clocks_.erase(id);
  }
  if (log_) {
    log_->info("terminal " + std::to_string(id) + " removed; its " + std::to_string(punches) + " punches " +
               (deletePunches ? "deleted" : "kept"));
  }
  return jsonAnswer(200, {{"ok", true}, {"punches_kept", deletePunches ? 0 : punches},
                      {"punches_deleted", deletePunches ? punches : 0}});
}

// The value is read without a fallback. 0 turns pulls off; values from 1 up to kMinimumMinutes are
// refused. Example: 3 is refused, 0 switches off, 15 pulls every 15 minutes.
HttpResponse DeviceConsole::setSchedule(std::int64_t id, const nlohmann::json& body) {
  FieldProblem problem;
  auto minutes = integerField(body, "interval_minutes", 0, PullScheduler::kMaximumMinutes, std::nullopt, problem);
  if (!minutes) return fieldRefusal(problem);
  if (*minutes != 0 && *minutes < PullScheduler::kMinimumMinutes) {
    return fieldRefusal({"invalid_field", "interval_minutes",
                         "interval_minutes is 0 (off) or from 5 to 1440 minutes"});
  }
  std::optional<Terminal> terminal = terminals_.find(id);
  if (!terminal) return refusal(404, "unknown_terminal");
  // The current time goes with the interval so the scheduler can time the next pull from it.
  pulls_.setInterval(id, static_cast<int>(*minutes), clock_());
  if (log_) {
    log_->info("terminal " + std::to_string(id) + ": automatic pulls " +
               (*minutes ? "every " + std::to_string(*minutes) + " minutes" : std::string("off")));
  }
  return jsonAnswer(200, {{"ok", true}, {"terminal", terminalJson(*terminal)}});
}

// The target is the computer's local time at this moment. Only a pull takes the cross-application
// lock, so Locked is not expected here.
HttpResponse DeviceConsole::setClock(std::int64_t id, const Caller& caller) {
  std::optional<Terminal> terminal = terminals_.find(id);
  if (!terminal) return refusal(404, "unknown_terminal");
  auto prepared = prepareDeviceRequest({{"kind", "set-time"}, {"target_time", localDeviceTimeText(clock_())}});
  if (auto* problem = std::get_if<FieldProblem>(&prepared)) return fieldRefusal(*problem);
  DeviceJobs::StartResult started = launch(*terminal, std::get<PreparedRequest>(std::move(prepared)), &caller);
  // A busy refusal carries the job already running on the terminal, so the page can follow it.
  if (started.refusal == DeviceJobs::Refusal::Busy) return jsonAnswer(409, {{"ok", false}, {"error", "busy"}, {"job", started.job}});
  if (started.refusal == DeviceJobs::Refusal::TooMany) return refusal(503, "too_many_requests");
  return jsonAnswer(202, {{"ok", true}, {"job", started.job}});
}

HttpResponse DeviceConsole::startRequest(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  std::optional<Terminal> terminal = terminals_.find(id);
  if (!terminal) return refusal(404, "unknown_terminal");
  // The kind is checked again after preparation because operatorMay only saw the raw body.
  auto prepared = prepareDeviceRequest(body);
  if (auto* problem = std::get_if<FieldProblem>(&prepared)) return fieldRefusal(*problem);
  PreparedRequest request = std::get<PreparedRequest>(std::move(prepared));
  if (!caller.administrator() && !operatorMayStart(request.kindName)) return administratorOnly();
  DeviceJobs::StartResult started = launch(*terminal, std::move(request), &caller);
  // Locked answers 409 pulled_elsewhere, Busy 409 with the running job, TooMany 503; a started job
  // answers 202, and its result is read later through /api/jobs.
  if (started.refusal == DeviceJobs::Refusal::Locked) return pulledElsewhere(started.lockHolder);
  if (started.refusal == DeviceJobs::Refusal::Busy) return jsonAnswer(409, {{"ok", false}, {"error", "busy"}, {"job", started.job}});
  if (started.refusal == DeviceJobs::Refusal::TooMany) return refusal(503, "too_many_requests");
  return jsonAnswer(202, {{"ok", true}, {"job", started.job}});
}

DeviceJobs::StartResult DeviceConsole::launch(const Terminal& terminalValue, PreparedRequest request,
                                              const Caller* caller) {
  const bool automatic = caller == nullptr;
  const Terminal* terminal = &terminalValue;

  // One bridge run per batch of an upsert, one for everything else.
  std::vector<BridgeRequest> runs;
  // Each run takes its script, action and time limit from the rule for the kind, capture seconds
  // and batch size; the payload is attached only when the rule sends one.
  auto runFor = [&](std::optional<nlohmann::json> payload, std::size_t batchSize) {
    DeviceRequestRule rule = deviceRequestRule(request.kind, request.captureSeconds, batchSize);
    BridgeRequest run;
    run.script = rule.script;
    run.action = rule.action;
    run.ip = terminal->ip;
    run.port = terminal->port;
    run.machineNo = terminal->machineNo;
    run.commKey = terminal->commKey;
    if (rule.sendsPayload) run.payload = std::move(payload);
    run.timeLimit = rule.timeLimit;
    return run;
  };
  // Each batch is moved into its own run, with its size passed to the rule; every other kind gets
  // one run with a copy of the request's payload.
  if (request.kind == DeviceRequestKind::PushEmployees) {
    for (auto& batch : request.batches) {
      std::size_t size = batch.size();
      runs.push_back(runFor(std::move(batch), size));
    }
  } else {
    runs.push_back(runFor(request.payload, 0));
  }

  JobPlan plan;
  plan.terminalId = terminal->id;
  plan.deviceKey = deviceKey(terminal->ip, terminal->port);
  plan.kind = request.kindName;
  // A plan has one action; for batches it is the first run's. The plan's limit is the sum of the
  // runs' limits: three runs of 60 seconds give 180.
  plan.action = runs.front().action;
  for (const auto& run : runs) plan.limit += run.timeLimit;
  plan.steps = static_cast<int>(runs.size());
  plan.message = automatic ? "automatic pull of the terminal's attendance" : startMessage(request.kind);
  plan.automatic = automatic;

  const std::int64_t terminalId = terminal->id;
  const bool pull = request.kind == DeviceRequestKind::PullLogs;
  const bool upsert = request.kind == DeviceRequestKind::PushEmployees;
  const bool test = request.kind == DeviceRequestKind::DeviceTest;
  const bool setTime = request.kind == DeviceRequestKind::SetClock;
  const bool roster = request.kind == DeviceRequestKind::ReadUsersFast || request.kind == DeviceRequestKind::ReadUsersSeeded;
  std::string label = std::string(automatic ? "automatic " : "") + "device request " + request.kindName +
                      " on terminal " + std::to_string(terminalId);
  // Requests that change a terminal go into the audit trail with their outcome.
  std::optional<AuditEntry> audited;
  // Only caller-started kinds that change the terminal are audited; the outcome is filled in when
  // the job ends or is refused.
  if (caller && (request.kind == DeviceRequestKind::SetClock || request.kind == DeviceRequestKind::PushEmployees ||
                 request.kind == DeviceRequestKind::CaptureCard || request.kind == DeviceRequestKind::ClearCard ||
                 request.kind == DeviceRequestKind::ClearCards || request.kind == DeviceRequestKind::EnrollFinger ||
                 request.kind == DeviceRequestKind::ClearLogs || request.kind == DeviceRequestKind::ClearAll))
    audited = AuditEntry{0, {}, caller->accountId, caller->userName, "device:" + request.kindName, terminalId, terminal->ip, ""};
  // Another application on the same database may be pulling this terminal. The lock goes with
  // the job's work, so it is given back whenever the work ends, and also when it never starts.
  std::shared_ptr<HeldPullLock> pullLock;
  if (pull) {
    PullLocks::Attempt attempt = pullLocks_.take(terminalId);
    // Given back between our two looks: one more try finds it free.
    if (!attempt.taken && attempt.holder.empty()) attempt = pullLocks_.take(terminalId);
    // Held by another copy of the application: the holder's computer name goes into the refusal.
    if (!attempt.taken && !attempt.ours) {
      DeviceJobs::StartResult locked;
      locked.refusal = DeviceJobs::Refusal::Locked;
      locked.lockHolder = pullLockHolderComputer(attempt.holder);
      return locked;
    }
    // Ours already: a pull of this application runs, and the jobs answer busy.
    if (attempt.taken) pullLock = std::make_shared<HeldPullLock>(pullLocks_, terminalId);
  }
  // Everything the work needs is captured by value, runs moved in, so the closure does not depend
  // on this call's locals; pullLock stays held as long as the closure lives.
  JobWork work = [this, runs = std::move(runs), terminalId, pull, upsert, test, setTime, roster, label, audited,
                  pullLock](JobProgress& progress) {
    if (log_) log_->info(label + " started");
    JobOutcome outcome;
    if (upsert) {
      nlohmann::json batches = nlohmann::json::array();
      std::size_t sent = 0, total = 0;
      // total counts the elements of every batch's payload, including batches that are never sent.
      for (const auto& run : runs) total += run.payload ? run.payload->size() : 0;
      // ok starts true and only the first failing batch's error is kept.
      outcome.ok = true;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        progress.report(static_cast<int>(i), "sending batch " + std::to_string(i + 1) + " of " + std::to_string(runs.size()));
        JobOutcome batch = outcomeOf(runner_.run(runs[i]), runs[i].action);
        batches.push_back(batch.result);
        // sent counts every batch attempted, failed ones included. Example: three batches of 100
        // where the second fails to connect gives sent 200, total 300; had it been NOT_VERIFIED,
        // the loop would go on and give sent 300.
        sent += runs[i].payload->size();
        if (!batch.ok && outcome.ok) {
          outcome.ok = false;
          outcome.error = batch.error;
        }
        // A batch the terminal answered goes on to the next; a run that failed outright would
        // fail the same way for every further batch.
        if (!batch.ok && batch.error != "NOT_VERIFIED") break;
      }
      outcome.result = {{"batches", batches}, {"sent", sent}, {"total", total}};
    } else {
      outcome = outcomeOf(runner_.run(runs.front()), runs.front().action);
      // The roster is stored only after a successful read and when a hook is set; a throwing hook
      // is logged and the job still succeeds.
      if (roster && outcome.ok && rosterHook_) {
        try {
          outcome.stored = rosterHook_(terminalId, outcome.result);
        } catch (const std::exception& error) {
          if (log_) log_->error("the people list was not updated from terminal " + std::to_string(terminalId) + ": " + error.what());
        }
      }
      // Rows leave the job's result and only their counts stay in `stored`.
      if (pull && outcome.ok) {
        nlohmann::json rows = outcome.result.is_object() && outcome.result.contains("rows") ? std::move(outcome.result["rows"])
                                                                                             : nlohmann::json::array();
        outcome.result.erase("rows");
        progress.report(0, "storing " + std::to_string(rows.is_array() ? rows.size() : 0) + " records");
        try {
          // A storing failure turns the whole job into a failure with the exception's text.
          StoreCounts counts = attendance_.storePull(terminalId, rows);
          outcome.stored = {{"received", counts.received}, {"new", counts.added}, {"skipped", counts.skipped},
                            {"total", counts.total}};
          if (counts.skipped > 0)
            outcome.message = std::to_string(counts.skipped) + " of the terminal's records were no valid punches and "
                              "were not stored";
        } catch (const std::exception& error) {
          outcome.ok = false;
          outcome.error = error.what();
        }
      }
      // Every pull, ok or not, is reported to the scheduler with the count of new punches, which
      // is 0 when nothing was stored; a failure to record is only logged.
      if (pull) {
        try {
          pulls_.recordOutcome(terminalId, clock_(), outcome.ok,
                               outcome.stored.is_object() ? outcome.stored.value("new", std::int64_t{0}) : 0, outcome.error);
        } catch (const std::exception& error) {
          if (log_) log_->error(label + ": its outcome could not be recorded: " + error.what());
        }
      }
      // The comparison is made when the answer arrives: the clock was read moments before.
      if ((test || setTime) && outcome.ok && outcome.result.is_object()) {
        std::string deviceTime = outcome.result.value("device_time", std::string());
        // After set-time the device's own time is passed as both times, so the stored drift is
        // zero.
        if (!deviceTime.empty()) noteClock(terminalId, deviceTime, setTime ? deviceTime : localDeviceTimeText(clock_()));
      }
    }
    if (log_) log_->info(label + (outcome.ok ? " succeeded" : " failed: " + outcome.error));
    if (audited) {
      AuditEntry entry = *audited;
      // The error is cut to 200 characters for the audit entry.
      entry.outcome = outcome.ok ? "ok" : "failed: " + outcome.error.substr(0, 200);
      audit_.record(entry);
    }
    return outcome;
  };

  // When the start is refused the closure is dropped unrun, which gives back a pull lock it held.
  DeviceJobs::StartResult started = jobs_.start(plan, std::move(work));
  if (started.refusal != DeviceJobs::Refusal::None && audited) {
    // Locked never reaches here since it returned earlier, so any refusal other than Busy is
    // recorded as too many requests.
    audited->outcome = started.refusal == DeviceJobs::Refusal::Busy ? "refused: busy" : "refused: too many requests";
    audit_.record(*audited);
  }
  return started;
}

HttpResponse DeviceConsole::startProbe(const nlohmann::json& body) {
  FieldProblem problem;
  // Only ip and port are taken from the body and checked with the same rules as a terminal's.
  nlohmann::json fields = {{"ip", body.value("ip", nlohmann::json())}, {"port", body.value("port", nlohmann::json())}};
  std::optional<TerminalFields> address = terminalFields(fields, false, problem);
  if (!address) return fieldRefusal(problem);
  DeviceRequestRule rule = deviceRequestRule(DeviceRequestKind::DiscoveryProbe);
  BridgeRequest run;
  run.action = rule.action;
  run.ip = *address->ip;
  run.port = *address->port;
  // A probe always asks with machine number 1 and no key.
  run.machineNo = 1;
  run.commKey = 0;
  run.timeLimit = rule.timeLimit;
  // No terminal id, but the device key still keeps the probe from running at once with a job on a
  // terminal at the same address and port.
  JobPlan plan{std::nullopt, deviceKey(run.ip, run.port), "probe", rule.action, rule.timeLimit, 1, "asking the address"};
  DeviceJobs::StartResult started =
      jobs_.start(plan, [this, run](JobProgress&) { return outcomeOf(runner_.run(run), run.action); });
  if (started.refusal == DeviceJobs::Refusal::Busy) return jsonAnswer(409, {{"ok", false}, {"error", "busy"}, {"job", started.job}});
  if (started.refusal == DeviceJobs::Refusal::TooMany) return refusal(503, "too_many_requests");
  return jsonAnswer(202, {{"ok", true}, {"job", started.job}});
}

HttpResponse DeviceConsole::punches(std::string_view query) {
  PunchQuery wanted;
  FieldProblem problem;
  nlohmann::json numbers = nlohmann::json::object();
  // Query values are percent-decoded and put into an object so integerField applies the same
  // parsing and range rules as to a JSON body.
  for (const char* name : {"limit", "after", "terminal_id"})
    if (auto value = queryValue(query, name)) numbers[name] = percentDecoded(*value);
  // No site (or an empty one, the page's "All sites") is every site.
  if (auto value = queryValue(query, "site"); value && !value->empty()) numbers["site"] = percentDecoded(*value);
  // Limit 1 to 500 with 100 when absent; an empty site was left out above, so it filters nothing.
  auto limit = integerField(numbers, "limit", 1, 500, 100, problem);
  if (!limit) return fieldRefusal(problem);
  wanted.limit = *limit;
  for (auto [name, target] : {std::pair{"after", &wanted.afterId}, std::pair{"terminal_id", &wanted.terminalId},
                              std::pair{"site", &wanted.siteId}}) {
    if (!numbers.contains(name)) continue;
    // after, terminal_id and site take 1 to 999999999999999 and stay unset when absent.
    auto value = integerField(numbers, name, 1, 999999999999999LL, std::nullopt, problem);
    if (!value) return fieldRefusal(problem);
    *target = *value;
  }
  if (auto user = queryValue(query, "user_id")) {
    wanted.deviceUserId = percentDecoded(*user);
    if (wanted.deviceUserId.size() > kMaxIdField)
      return fieldRefusal({"invalid_field", "user_id", "user_id has at most 40 characters"});
  }
  // from and to are optional and may be empty; when given, each must pass isDate.
  for (auto [name, target] : {std::pair{"from", &wanted.fromDate}, std::pair{"to", &wanted.toDate}}) {
    auto value = queryValue(query, name);
    if (!value || value->empty()) continue;
    *target = percentDecoded(*value);
    if (!isDate(*target)) return fieldRefusal({"invalid_field", name, std::string(name) + " is a date yyyy-MM-dd"});
  }
  PunchPage page = attendance_.browse(wanted);
  nlohmann::json records = nlohmann::json::array();
  for (const BrowsedPunch& punch : page.punches) {
    records.push_back({{"id", punch.id},
                       {"terminal_id", punch.terminalId},
                       {"terminal_name", punch.terminalName},
                       {"terminal_removed", punch.terminalRemoved},
                       {"device_user_id", punch.record.deviceUserId},
                       {"punch_time", punch.record.punchTime},
                       {"verify_mode", punch.record.verifyMode},
                       {"inout_mode", punch.record.inoutMode},
                       {"work_code", punch.record.workCode},
                       {"source", punch.record.source}});
  }
  // total may be null; next_after, when not null, is passed back as `after` to read the next page.
  return jsonAnswer(200, {{"ok", true},
                      {"total", page.total ? nlohmann::json(*page.total) : nlohmann::json(nullptr)},
                      {"records", records},
                      {"next_after", page.nextAfter ? nlohmann::json(*page.nextAfter) : nlohmann::json(nullptr)}});
}

// The terminal must exist even when it has no punches. Unlike punches, the values are handed to
// integerField without percent-decoding.
HttpResponse DeviceConsole::attendance(std::int64_t id, std::string_view query) {
  if (!terminals_.find(id)) return refusal(404, "unknown_terminal");
  FieldProblem problem;
  nlohmann::json numbers = nlohmann::json::object();
  if (auto limit = queryValue(query, "limit")) numbers["limit"] = *limit;
  if (auto offset = queryValue(query, "offset")) numbers["offset"] = *offset;
  auto limit = integerField(numbers, "limit", 1, 1000, 100, problem);
  // offset is read only when limit passed, so `problem` names the first bad field. Limit 1 to 1000
  // with 100 as the fallback, offset 0 to 1000000000 with 0.
  auto offset = limit ? integerField(numbers, "offset", 0, 1000000000, 0, problem) : std::nullopt;
  if (!offset) return fieldRefusal(problem);
  nlohmann::json records = nlohmann::json::array();
  for (const auto& record : attendance_.page(id, *limit, *offset)) {
    records.push_back({{"device_user_id", record.deviceUserId},
                       {"punch_time", record.punchTime},
                       {"verify_mode", record.verifyMode},
                       {"inout_mode", record.inoutMode},
                       {"work_code", record.workCode},
                       {"source", record.source},
                       {"pulled_at", record.pulledAt}});
  }
  // total is the terminal's full count, not the page's size.
  return jsonAnswer(200, {{"ok", true}, {"total", attendance_.count(id)}, {"records", records}});
}

}  // namespace zunta::app
