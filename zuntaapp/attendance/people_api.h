// People and departments: listed by everyone signed in, changed by administrators. A change of
// department, employment dates or removal never rewrites a past day; each is audited.
#pragma once

#include "attendance/attendance_context.h"
#include "http/api_module.h"

namespace zunta::app {

class PeopleApi : public ApiModule {
 public:
  explicit PeopleApi(AttendanceContext& context) : context_(context) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse list(std::string_view query);
  HttpResponse add(const nlohmann::json& body, const Caller& caller);
  HttpResponse update(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(std::int64_t id, const Caller& caller);
  HttpResponse departments();
  HttpResponse addDepartment(const nlohmann::json& body, const Caller& caller);
  HttpResponse renameDepartment(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse removeDepartment(std::int64_t id, const Caller& caller);

  AttendanceContext& context_;
};

nlohmann::json personJson(const Person& person);

}  // namespace zunta::app
