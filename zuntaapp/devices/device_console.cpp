#include "devices/device_console.h"

#include <charconv>
#include <set>

#include "store/app_database.h"
#include "app_log.h"
#include "devices/device_request_fields.h"

namespace zunta::app {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

HttpResponse answer(int status, const nlohmann::json& body) {
  return {status, kJson, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

HttpResponse refusal(int status, const std::string& error) { return answer(status, {{"ok", false}, {"error", error}}); }

HttpResponse fieldRefusal(const FieldProblem& problem) {
  return answer(400, {{"ok", false}, {"error", problem.error}, {"field", problem.field}, {"message", problem.message}});
}

HttpResponse methodRefusal(const char* allowed) {
  HttpResponse refused = refusal(405, "method not allowed");
  refused.headers.emplace_back("Allow", allowed);
  return refused;
}

std::optional<std::int64_t> idIn(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The address, port, machine number and key of a terminal as the page sends them. With
// `forUpdate`, absent fields stay absent.
struct TerminalFields {
  std::optional<std::string> name, ip;
  std::optional<int> port, machineNo, commKey;
};

std::optional<TerminalFields> terminalFields(const nlohmann::json& body, bool forUpdate, FieldProblem& problem) {
  TerminalFields fields;
  auto present = [&](const char* name) { return !forUpdate || (body.contains(name) && !body[name].is_null()); };
  if (present("name")) {
    fields.name = textField(body, "name", 100, false, problem);
    if (!fields.name) return std::nullopt;
  }
  if (present("ip")) {
    fields.ip = textField(body, "ip", 253, true, problem);
    if (!fields.ip) return std::nullopt;
    if (std::string reason = addressProblem(*fields.ip); !reason.empty()) {
      problem = {"invalid_field", "ip", reason};
      return std::nullopt;
    }
  }
  struct Number {
    const char* name;
    long long low, high, fallback;
    std::optional<int>* target;
  };
  for (const Number& number : {Number{"port", 1, 65535, 4370, &fields.port},
                               Number{"machine_no", 1, 255, 1, &fields.machineNo},
                               Number{"comm_key", 0, 999999, 0, &fields.commKey}}) {
    if (!present(number.name)) continue;
    auto value = integerField(body, number.name, number.low, number.high, number.fallback, problem);
    if (!value) return std::nullopt;
    *number.target = static_cast<int>(*value);
  }
  return fields;
}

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
  JobOutcome outcome{bridge.ok, bridge.error, std::move(bridge.answer), nullptr};
  const bool verifies = action == "upsert-users" || action == "delete-user" || action == "clear-card" ||
                        action == "clear-cards";
  if (verifies && !outcome.ok && outcome.result.is_object() && !outcome.result.contains("error"))
    outcome.error = "NOT_VERIFIED";
  return outcome;
}

// What an operator may ask of a terminal: reading and pulling, nothing that changes it.
bool operatorMay(const HttpRequest& request, std::string_view path, const nlohmann::json& body) {
  // Paths of other modules are theirs to check.
  if (request.method != "POST" || (path != "/api/terminals" && path.substr(0, 15) != "/api/terminals/")) return true;
  if (path.size() < 9 || path.substr(path.size() - 9) != "/requests") return false;
  static const std::set<std::string, std::less<>> reading = {"device-test", "users-fast", "users-seeded", "logs",
                                                             "user-biometrics", "biometric-stats", "biometrics-batch"};
  auto kind = body.find("kind");
  return kind != body.end() && kind->is_string() && reading.count(kind->get<std::string>()) > 0;
}

}  // namespace

std::string deviceKey(const std::string& ip, int port) {
  std::string key = ip;
  for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key + ":" + std::to_string(port);
}

DeviceConsole::DeviceConsole(AppDatabase& database, BridgeRunner& runner, AppLog* log)
    : runner_(runner), log_(log), terminals_(database), attendance_(database), audit_(database) {}

nlohmann::json DeviceConsole::terminalJson(const Terminal& terminal) {
  std::string running = jobs_.runningOn(deviceKey(terminal.ip, terminal.port));
  return {{"id", terminal.id},
          {"name", terminal.name},
          {"ip", terminal.ip},
          {"port", terminal.port},
          {"machine_no", terminal.machineNo},
          {"comm_key_set", terminal.commKey > 0},
          {"busy", !running.empty()},
          {"running_job", running.empty() ? nlohmann::json(nullptr) : nlohmann::json(running)},
          {"attendance_count", attendance_.count(terminal.id)}};
}

std::optional<HttpResponse> DeviceConsole::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (!caller.administrator() && !operatorMay(request, path, body)) {
    if (path.size() > 9 && path.substr(path.size() - 9) == "/requests")
      audit_.record({0, {}, caller.accountId, caller.userName,
                     "device:" + (body.value("kind", nlohmann::json()).is_string() ? body["kind"].get<std::string>() : ""),
                     std::nullopt, std::string(path), "refused: operator"});
    return answer(403, {{"ok", false}, {"error", "administrator_only"}, {"message", "Only an administrator may do this."}});
  }
  std::string_view query;
  if (auto mark = request.target.find('?'); mark != std::string::npos) query = std::string_view(request.target).substr(mark + 1);

  if (path == "/api/terminals") {
    if (get) return listTerminals();
    if (post) return addTerminal(body);
    return methodRefusal("GET, POST");
  }
  if (path == "/api/discovery/probe") return post ? startProbe(body) : methodRefusal("POST");
  if (path == "/api/jobs") {
    if (!get) return methodRefusal("GET");
    std::optional<std::int64_t> terminal;
    if (auto value = queryValue(query, "terminal_id")) {
      terminal = idIn(*value);
      if (!terminal) return refusal(400, "invalid terminal_id");
    }
    return answer(200, {{"ok", true}, {"jobs", jobs_.list(terminal)}});
  }
  constexpr std::string_view jobsPrefix = "/api/jobs/";
  if (path.substr(0, jobsPrefix.size()) == jobsPrefix) {
    if (!get) return methodRefusal("GET");
    auto job = jobs_.find(std::string(path.substr(jobsPrefix.size())));
    if (!job) return refusal(404, "unknown_job");
    return answer(200, {{"ok", true}, {"job", *job}});
  }
  constexpr std::string_view terminalsPrefix = "/api/terminals/";
  if (path.substr(0, terminalsPrefix.size()) != terminalsPrefix) return std::nullopt;
  std::string_view rest = path.substr(terminalsPrefix.size());
  std::size_t slash = rest.find('/');
  std::optional<std::int64_t> id = idIn(rest.substr(0, slash));
  std::string_view what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (!id) return std::nullopt;
  if (what == "update") return post ? updateTerminal(*id, body) : methodRefusal("POST");
  if (what == "delete") return post ? deleteTerminal(*id) : methodRefusal("POST");
  if (what == "requests") return post ? startRequest(*id, body, caller) : methodRefusal("POST");
  if (what == "attendance") return get ? attendance(*id, query) : methodRefusal("GET");
  return std::nullopt;
}

HttpResponse DeviceConsole::listTerminals() {
  nlohmann::json list = nlohmann::json::array();
  for (const Terminal& terminal : terminals_.all()) list.push_back(terminalJson(terminal));
  return answer(200, {{"ok", true}, {"terminals", list}});
}

HttpResponse DeviceConsole::addTerminal(const nlohmann::json& body) {
  FieldProblem problem;
  std::optional<TerminalFields> fields = terminalFields(body, false, problem);
  if (!fields) return fieldRefusal(problem);
  Terminal terminal{0, *fields->name, *fields->ip, *fields->port, *fields->machineNo, *fields->commKey};
  std::optional<Terminal> added = terminals_.add(terminal);
  if (!added) return refusal(409, "terminal_exists");
  if (log_) log_->info("terminal " + std::to_string(added->id) + " added: " + added->ip + ":" + std::to_string(added->port));
  return answer(201, {{"ok", true}, {"terminal", terminalJson(*added)}});
}

HttpResponse DeviceConsole::updateTerminal(std::int64_t id, const nlohmann::json& body) {
  FieldProblem problem;
  std::optional<TerminalFields> fields = terminalFields(body, true, problem);
  if (!fields) return fieldRefusal(problem);
  std::optional<Terminal> current = terminals_.find(id);
  if (!current) return refusal(404, "unknown_terminal");
  // A request on its way still uses the old values; changing them under it would mislead.
  if (!jobs_.runningOn(deviceKey(current->ip, current->port)).empty()) return refusal(409, "busy");
  bool conflict = false;
  std::optional<Terminal> updated =
      terminals_.update(id, {fields->name, fields->ip, fields->port, fields->machineNo, fields->commKey}, &conflict);
  if (conflict) return refusal(409, "terminal_exists");
  if (!updated) return refusal(404, "unknown_terminal");
  if (log_) log_->info("terminal " + std::to_string(id) + " changed: " + updated->ip + ":" + std::to_string(updated->port));
  return answer(200, {{"ok", true}, {"terminal", terminalJson(*updated)}});
}

HttpResponse DeviceConsole::deleteTerminal(std::int64_t id) {
  std::optional<Terminal> current = terminals_.find(id);
  if (!current) return refusal(404, "unknown_terminal");
  if (!jobs_.runningOn(deviceKey(current->ip, current->port)).empty()) return refusal(409, "busy");
  if (!terminals_.remove(id)) return refusal(404, "unknown_terminal");
  if (log_) log_->info("terminal " + std::to_string(id) + " removed");
  return answer(200, {{"ok", true}});
}

HttpResponse DeviceConsole::startRequest(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  std::optional<Terminal> terminal = terminals_.find(id);
  if (!terminal) return refusal(404, "unknown_terminal");
  auto prepared = prepareDeviceRequest(body);
  if (auto* problem = std::get_if<FieldProblem>(&prepared)) return fieldRefusal(*problem);
  PreparedRequest request = std::get<PreparedRequest>(std::move(prepared));

  // One bridge run per batch of an upsert, one for everything else.
  std::vector<BridgeRequest> runs;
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
  plan.action = runs.front().action;
  for (const auto& run : runs) plan.limit += run.timeLimit;
  plan.steps = static_cast<int>(runs.size());
  plan.message = startMessage(request.kind);

  const std::int64_t terminalId = terminal->id;
  const bool pull = request.kind == DeviceRequestKind::PullLogs;
  const bool upsert = request.kind == DeviceRequestKind::PushEmployees;
  std::string label = "device request " + request.kindName + " on terminal " + std::to_string(terminalId);
  // Requests that change a terminal go into the audit trail with their outcome.
  std::optional<AuditEntry> audited;
  if (request.kind == DeviceRequestKind::SetClock || request.kind == DeviceRequestKind::PushEmployees ||
      request.kind == DeviceRequestKind::CaptureCard || request.kind == DeviceRequestKind::ClearCard ||
      request.kind == DeviceRequestKind::ClearCards || request.kind == DeviceRequestKind::EnrollFinger ||
      request.kind == DeviceRequestKind::ClearLogs || request.kind == DeviceRequestKind::ClearAll)
    audited = AuditEntry{0, {}, caller.accountId, caller.userName, "device:" + request.kindName, terminalId, terminal->ip, ""};
  JobWork work = [this, runs = std::move(runs), terminalId, pull, upsert, label, audited](JobProgress& progress) {
    if (log_) log_->info(label + " started");
    JobOutcome outcome;
    if (upsert) {
      nlohmann::json batches = nlohmann::json::array();
      std::size_t sent = 0, total = 0;
      for (const auto& run : runs) total += run.payload ? run.payload->size() : 0;
      outcome.ok = true;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        progress.report(static_cast<int>(i), "sending batch " + std::to_string(i + 1) + " of " + std::to_string(runs.size()));
        JobOutcome batch = outcomeOf(runner_.run(runs[i]), runs[i].action);
        batches.push_back(batch.result);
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
      if (pull && outcome.ok) {
        nlohmann::json rows = outcome.result.is_object() && outcome.result.contains("rows") ? std::move(outcome.result["rows"])
                                                                                             : nlohmann::json::array();
        outcome.result.erase("rows");
        progress.report(0, "storing " + std::to_string(rows.is_array() ? rows.size() : 0) + " records");
        try {
          StoreCounts counts = attendance_.storePull(terminalId, rows);
          outcome.stored = {{"received", counts.received}, {"new", counts.added}, {"skipped", counts.skipped},
                            {"total", counts.total}};
        } catch (const std::exception& error) {
          outcome.ok = false;
          outcome.error = error.what();
        }
      }
    }
    if (log_) log_->info(label + (outcome.ok ? " succeeded" : " failed: " + outcome.error));
    if (audited) {
      AuditEntry entry = *audited;
      entry.outcome = outcome.ok ? "ok" : "failed: " + outcome.error.substr(0, 200);
      audit_.record(entry);
    }
    return outcome;
  };

  DeviceJobs::StartResult started = jobs_.start(plan, std::move(work));
  if (started.refusal != DeviceJobs::Refusal::None && audited) {
    audited->outcome = started.refusal == DeviceJobs::Refusal::Busy ? "refused: busy" : "refused: too many requests";
    audit_.record(*audited);
  }
  if (started.refusal == DeviceJobs::Refusal::Busy) return answer(409, {{"ok", false}, {"error", "busy"}, {"job", started.job}});
  if (started.refusal == DeviceJobs::Refusal::TooMany) return refusal(503, "too_many_requests");
  return answer(202, {{"ok", true}, {"job", started.job}});
}

HttpResponse DeviceConsole::startProbe(const nlohmann::json& body) {
  FieldProblem problem;
  nlohmann::json fields = {{"ip", body.value("ip", nlohmann::json())}, {"port", body.value("port", nlohmann::json())}};
  std::optional<TerminalFields> address = terminalFields(fields, false, problem);
  if (!address) return fieldRefusal(problem);
  DeviceRequestRule rule = deviceRequestRule(DeviceRequestKind::DiscoveryProbe);
  BridgeRequest run;
  run.action = rule.action;
  run.ip = *address->ip;
  run.port = *address->port;
  run.machineNo = 1;
  run.commKey = 0;
  run.timeLimit = rule.timeLimit;
  JobPlan plan{std::nullopt, deviceKey(run.ip, run.port), "probe", rule.action, rule.timeLimit, 1, "asking the address"};
  DeviceJobs::StartResult started =
      jobs_.start(plan, [this, run](JobProgress&) { return outcomeOf(runner_.run(run), run.action); });
  if (started.refusal == DeviceJobs::Refusal::Busy) return answer(409, {{"ok", false}, {"error", "busy"}, {"job", started.job}});
  if (started.refusal == DeviceJobs::Refusal::TooMany) return refusal(503, "too_many_requests");
  return answer(202, {{"ok", true}, {"job", started.job}});
}

HttpResponse DeviceConsole::attendance(std::int64_t id, std::string_view query) {
  if (!terminals_.find(id)) return refusal(404, "unknown_terminal");
  FieldProblem problem;
  nlohmann::json numbers = nlohmann::json::object();
  if (auto limit = queryValue(query, "limit")) numbers["limit"] = *limit;
  if (auto offset = queryValue(query, "offset")) numbers["offset"] = *offset;
  auto limit = integerField(numbers, "limit", 1, 1000, 100, problem);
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
  return answer(200, {{"ok", true}, {"total", attendance_.count(id)}, {"records", records}});
}

}  // namespace zunta::app
