// Timecards of one person, of a department or of everyone for a period of at most 62 days:
// what the timecard page shows and prints. Everyone signed in may read them.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class TimecardApi : public ApiModule {
 public:
  explicit TimecardApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse timecards(std::string_view query);

  AttendanceContext& context_;
};

}  // namespace zunta::app
