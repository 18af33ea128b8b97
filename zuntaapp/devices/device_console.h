// The device console's API: terminals, device requests run as jobs through the bridges, and
// the attendance pulled from terminals. The origin and token checks happen before this.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "store/audit_trail.h"
#include "store/attendance_store.h"
#include "devices/bridge_runner.h"
#include "devices/device_jobs.h"
#include "devices/device_request_fields.h"
#include "devices/pull_scheduler.h"
#include "http/api_module.h"
#include "http/http_server.h"
#include "store/terminal_store.h"

namespace zunta::app {

class AppDatabase;
class AppLog;

class DeviceConsole : public ApiModule {
 public:
  // `clock` gives this computer's time: the pull schedule and the clock comparison use it.
  DeviceConsole(AppDatabase& database, BridgeRunner& runner, AppLog* log,
                std::function<WallTime()> clock = [] { return std::chrono::system_clock::now(); });
  ~DeviceConsole();

  // Nothing when `path` is not one of the console's. `body` is the parsed body of a POST (an
  // object), null for a GET; the method is checked here.
  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

  DeviceJobs& jobs() { return jobs_; }
  PullScheduler& pulls() { return pulls_; }

  // Told of every users read that succeeded, with the terminal and the read's result; what it
  // gives becomes the job's `stored`. Set before the service starts.
  using RosterHook = std::function<nlohmann::json(std::int64_t terminalId, const nlohmann::json& result)>;
  void setRosterHook(RosterHook hook) { rosterHook_ = std::move(hook); }

 private:
  HttpResponse listTerminals();
  HttpResponse addTerminal(const nlohmann::json& body);
  HttpResponse updateTerminal(std::int64_t id, const nlohmann::json& body);
  HttpResponse deleteTerminal(std::int64_t id, const nlohmann::json& body);
  HttpResponse startRequest(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse setClock(std::int64_t id, const Caller& caller);
  HttpResponse setSchedule(std::int64_t id, const nlohmann::json& body);
  HttpResponse startProbe(const nlohmann::json& body);
  HttpResponse attendance(std::int64_t id, std::string_view query);
  HttpResponse punches(std::string_view query);
  // `caller` none: an automatic pull.
  DeviceJobs::StartResult launch(const Terminal& terminal, PreparedRequest request, const Caller* caller);
  nlohmann::json terminalJson(const Terminal& terminal);
  void noteClock(std::int64_t terminalId, const std::string& deviceTime, const std::string& computerTime);

  BridgeRunner& runner_;
  AppLog* log_;
  std::function<WallTime()> clock_;
  TerminalStore terminals_;
  AttendanceStore attendance_;
  // The last clock comparison of each terminal (after a test or a clock setting).
  std::mutex clocksMutex_;
  std::map<std::int64_t, nlohmann::json> clocks_;
  // Before the jobs: pulls that end record their outcome here while the jobs wind down.
  PullScheduler pulls_;
  RosterHook rosterHook_;
  AuditTrail audit_;
  // Last, so it is destroyed first: its destructor waits for jobs that use the members above.
  DeviceJobs jobs_;
};

// What "one request at a time" is counted over: the terminal's address and port.
std::string deviceKey(const std::string& ip, int port);

}  // namespace zunta::app
