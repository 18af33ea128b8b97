// The device console's API: terminals, device requests run as jobs through the bridges, and
// the attendance pulled from terminals. The origin and token checks happen before this.
#pragma once

#include <memory>
#include <string_view>

#include "accounts/audit_trail.h"
#include "store/attendance_store.h"
#include "devices/bridge_runner.h"
#include "devices/device_jobs.h"
#include "http/api_module.h"
#include "http/http_server.h"
#include "store/terminal_store.h"

namespace zunta::app {

class AppDatabase;
class AppLog;

class DeviceConsole : public ApiModule {
 public:
  DeviceConsole(AppDatabase& database, BridgeRunner& runner, AppLog* log);

  // Nothing when `path` is not one of the console's. `body` is the parsed body of a POST (an
  // object), null for a GET; the method is checked here.
  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

  DeviceJobs& jobs() { return jobs_; }

 private:
  HttpResponse listTerminals();
  HttpResponse addTerminal(const nlohmann::json& body);
  HttpResponse updateTerminal(std::int64_t id, const nlohmann::json& body);
  HttpResponse deleteTerminal(std::int64_t id);
  HttpResponse startRequest(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse startProbe(const nlohmann::json& body);
  HttpResponse attendance(std::int64_t id, std::string_view query);
  nlohmann::json terminalJson(const Terminal& terminal);

  BridgeRunner& runner_;
  AppLog* log_;
  TerminalStore terminals_;
  AttendanceStore attendance_;
  AuditTrail audit_;
  // Last, so it is destroyed first: its destructor waits for jobs that use the members above.
  DeviceJobs jobs_;
};

// What "one request at a time" is counted over: the terminal's address and port.
std::string deviceKey(const std::string& ip, int port);

}  // namespace zunta::app
