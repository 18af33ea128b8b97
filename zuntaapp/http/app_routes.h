// What the local service answers: the system information, the page at the root address, and
// the checks every request passes first.
#pragma once

#include <string>
#include <utility>
#include <string_view>

#include <vector>

#include "http/api_module.h"
#include "http/http_server.h"

namespace zunta::app {

struct ServiceIdentity {
  std::string dataRoot;  // UTF-8
  std::string dbPath;    // UTF-8
  std::string computer;  // the COMPUTERNAME environment variable
};

// A browser sends the Host it was pointed at. Only the service's own loopback names are
// accepted, so a page on another site cannot reach the service through DNS rebinding.
bool hostAllowed(std::string_view host, unsigned short port);

// "application/json" in any letter case, with or without parameters.
bool isJsonContentType(std::string_view type);

std::string systemInfoJson(const ServiceIdentity& identity);

// Every request first passes the Host check. "/api/system/info" and the page's files need
// nothing more; "/api/session" hands the token to a same-origin page; every other API path
// needs the same origin and the token, and its POST bodies must be JSON objects.
class ServiceRoutes {
 public:
  // `modules` are asked in order; none: only the system information and the page.
  ServiceRoutes(ServiceIdentity identity, std::string token, std::vector<ApiModule*> modules)
      : identity_(std::move(identity)), token_(std::move(token)), modules_(std::move(modules)) {}

  HttpResponse handle(const HttpRequest& request) const;

 private:
  ServiceIdentity identity_;
  std::string token_;
  std::vector<ApiModule*> modules_;
};

}  // namespace zunta::app
