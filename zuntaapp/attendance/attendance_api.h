// The attendance part of the API, one module per concern: people and departments, working
// time, corrections, reports and exports, and payroll periods. Operators view and export; only
// administrators change anything, and every change is audited.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class AppDatabase;

// The computer's local date, the one the terminals' clocks are set to.
DayNumber localToday();

class AttendanceApi : public ApiModule {
 public:
  explicit AttendanceApi(AppDatabase& database, std::function<DayNumber()> today = localToday);
  ~AttendanceApi() override;

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

  // For the device console: a finished users read of a terminal. Gives what the merge did.
  nlohmann::json rosterRead(std::int64_t terminalId, const nlohmann::json& result);

 private:
  AttendanceContext context_;
  std::vector<std::unique_ptr<ApiModule>> modules_;
};

}  // namespace zunta::app
