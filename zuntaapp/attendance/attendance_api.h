// The attendance part of the API: people and departments, working-time schedules,
// corrections, timesheets, monthly summaries and CSV exports. Operators view and export; only
// administrators change people, departments, schedules and corrections.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "attendance/people_store.h"
#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"
#include "http/api_module.h"

namespace zunta::app {

class AppDatabase;

// The computer's local date, the one the terminals' clocks are set to.
DayNumber localToday();

class AttendanceApi : public ApiModule {
 public:
  explicit AttendanceApi(AppDatabase& database, std::function<DayNumber()> today = localToday);

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

  // For the device console: a finished users read of a terminal. Gives what the merge did.
  nlohmann::json rosterRead(std::int64_t terminalId, const nlohmann::json& result);

 private:
  HttpResponse people();
  HttpResponse addPerson(const nlohmann::json& body);
  HttpResponse updatePerson(std::int64_t id, const nlohmann::json& body);
  HttpResponse departments();
  HttpResponse schedules();
  HttpResponse saveSchedule(const nlohmann::json& body);
  HttpResponse timesheet(std::string_view query);
  HttpResponse summary(std::string_view query, bool csv);
  HttpResponse corrections(std::string_view query);
  HttpResponse addCorrection(const nlohmann::json& body, const Caller& caller);
  HttpResponse exportTimesheet(std::string_view query);
  HttpResponse exportPunches(std::string_view query);

  AppDatabase& database_;
  std::function<DayNumber()> today_;
  PeopleStore people_;
  WorkingTimeStore workingTime_;
};

}  // namespace zunta::app
