// Leave: the administrator's leave types, and leave entered as a range of days (or a half
// day) for one person. A range reaching into a closed period is refused whole; days that
// already carry a mark are named and kept unless the request replaces them; every change is
// audited.
#pragma once

#include "attendance/attendance_context.h"
#include "store/leave_ranges.h"
#include "store/leave_types.h"
#include "http/api_module.h"

namespace zunta::app {

class LeaveApi : public ApiModule {
 public:
  explicit LeaveApi(AttendanceContext& context) : context_(context), types_(context.database), ranges_(context.database) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse listTypes();
  HttpResponse addType(const nlohmann::json& body, const Caller& caller);
  HttpResponse updateType(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse removeType(std::int64_t id, const Caller& caller);
  HttpResponse list(std::string_view query);
  HttpResponse add(const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  // The working days the range takes from the person: not days off, not holidays, half days 0.5.
  double daysCounted(const LeaveRange& range, const Person& person);

  AttendanceContext& context_;
  LeaveTypes types_;
  LeaveRanges ranges_;
};

}  // namespace zunta::app
