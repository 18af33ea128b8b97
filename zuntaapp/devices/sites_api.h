// The sites' API: every signed-in user reads the list; administrators add, rename and remove
// sites, each change in the audit trail.
#pragma once

#include "store/audit_trail.h"
#include "http/api_module.h"
#include "store/site_store.h"

namespace zunta::app {

class AppDatabase;

class SitesApi : public ApiModule {
 public:
  explicit SitesApi(AppDatabase& database) : sites_(database), audit_(database) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse add(const nlohmann::json& body, const Caller& caller);
  HttpResponse rename(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse remove(std::int64_t id, const Caller& caller);
  void record(const Caller& caller, const std::string& action, const std::string& detail, const std::string& outcome);

  SiteStore sites_;
  AuditTrail audit_;
};

}  // namespace zunta::app
