// Payroll exports and their saved layouts. Everyone signed in exports and sees the layouts;
// only administrators save or remove one, and both are in the audit trail.
#pragma once

#include "attendance/attendance_context.h"
#include "attendance/payroll_layouts.h"
#include "http/api_module.h"

namespace zunta::app {

class PayrollApi : public ApiModule {
 public:
  explicit PayrollApi(AttendanceContext& context) : context_(context), layouts_(context.database) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse list();
  HttpResponse save(const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(const nlohmann::json& body, const Caller& caller);
  HttpResponse exportPayroll(std::string_view query);

  AttendanceContext& context_;
  PayrollLayoutStore layouts_;
};

}  // namespace zunta::app
