// Public holidays: listed by year, entered one at a time, copied from one year to the next,
// imported from a CSV or iCalendar file, removed. A change on a day of a closed period is
// refused; every change is audited.
#pragma once

#include "attendance/attendance_context.h"
#include "store/holiday_calendar.h"
#include "http/api_module.h"

namespace zunta::app {

class HolidaysApi : public ApiModule {
 public:
  explicit HolidaysApi(AttendanceContext& context) : context_(context), calendar_(context.database) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse list(std::string_view query);
  HttpResponse add(const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse copyYear(const nlohmann::json& body, const Caller& caller);
  HttpResponse import(const nlohmann::json& body, const Caller& caller);
  // Stores the new holidays (leaving out those already there) unless a day is closed.
  HttpResponse store(std::vector<Holiday> holidays, const char* action, const std::string& reason,
                     nlohmann::json skipped, const Caller& caller);

  AttendanceContext& context_;
  HolidayCalendar calendar_;
};

}  // namespace zunta::app
