// What the local service answers: the system information, the page at the root address, and
// the checks every request passes first.
#pragma once

#include <string>
#include <string_view>

#include "http_server.h"

namespace zunta::app {

struct ServiceIdentity {
  std::string dataRoot;  // UTF-8
  std::string dbPath;    // UTF-8
  std::string computer;  // the COMPUTERNAME environment variable
};

// A browser sends the Host it was pointed at. Only the service's own loopback names are
// accepted, so a page on another site cannot reach the service through DNS rebinding.
bool hostAllowed(std::string_view host, unsigned short port);

std::string systemInfoJson(const ServiceIdentity& identity);
std::string homePageHtml(const ServiceIdentity& identity);

HttpResponse handleServiceRequest(const ServiceIdentity& identity, const HttpRequest& request);

}  // namespace zunta::app
