// Corrections beside the stored punches: an added punch, a punch set aside ("ignore"), and day
// marks (leave, holiday, sick). Each counts for the work day it belongs to, is refused in a
// closed period, and is audited with the person, the day and the reason.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class CorrectionsApi : public ApiModule {
 public:
  explicit CorrectionsApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse list(std::string_view query);
  HttpResponse add(const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(std::int64_t id, const Caller& caller);

  AttendanceContext& context_;
};

nlohmann::json correctionJson(const Correction& correction);
// The work day a punch time counts for under the person's working time on those days.
DayNumber workDayOfPunch(AppDatabase& database, std::int64_t personId, std::int64_t punchMinute);

}  // namespace zunta::app
