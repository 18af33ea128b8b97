// Timesheets, monthly summaries, CSV exports, and one person's day in detail (its punches,
// corrections and who changed it). Everyone signed in may read them.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class ReportsApi : public ApiModule {
 public:
  explicit ReportsApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse timesheet(std::string_view query);
  HttpResponse personDay(std::string_view query);
  HttpResponse summary(std::string_view query, bool csv);
  HttpResponse exportTimesheet(std::string_view query);
  HttpResponse exportPunches(std::string_view query);

  AttendanceContext& context_;
};

}  // namespace zunta::app
