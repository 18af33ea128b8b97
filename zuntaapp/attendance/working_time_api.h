// Working time: the company default, departments' and people's own schedules, each from the
// first day it applies to; rotas assigned from a date; and the repeat window for double presses. Read by everyone signed
// in, changed by administrators, audited.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class WorkingTimeApi : public ApiModule {
 public:
  explicit WorkingTimeApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse schedules();
  HttpResponse save(const nlohmann::json& body, const Caller& caller);
  HttpResponse stopOwn(std::optional<std::int64_t> departmentId, std::optional<std::int64_t> personId,
                       const nlohmann::json& body, const Caller& caller);
  HttpResponse settings();
  HttpResponse saveSettings(const nlohmann::json& body, const Caller& caller);
  HttpResponse rotas();
  HttpResponse saveRota(const nlohmann::json& body, const Caller& caller);
  HttpResponse assignRota(const nlohmann::json& body, const Caller& caller);
  // The owner named in the body (department_id or person_id, or neither for the company).
  std::optional<HttpResponse> ownerOf(const nlohmann::json& body, ScheduleRecord& record);

  AttendanceContext& context_;
};

nlohmann::json scheduleJson(const ScheduleRecord& record);
nlohmann::json rotaJson(const Rota& rota);
nlohmann::json rotaAssignmentJson(const RotaAssignment& assignment);

}  // namespace zunta::app
