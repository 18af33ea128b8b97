// Payroll periods: an administrator closes a range of past days (for instance a month), after
// which no request changes them; reopening takes a reason. Both are audited.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class PeriodsApi : public ApiModule {
 public:
  explicit PeriodsApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse list();
  HttpResponse close(const nlohmann::json& body, const Caller& caller);
  HttpResponse reopen(std::int64_t id, const nlohmann::json& body, const Caller& caller);

  AttendanceContext& context_;
};

}  // namespace zunta::app
