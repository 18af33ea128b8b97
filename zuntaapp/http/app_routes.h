// What the local service answers: the system information, the page at the root address, and
// the checks every request passes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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

class AccountsApi;

// Opened once the work that follows the start of listening is done (the first-login account,
// sealing keys): the service answers "/api/system/info" at once, and holds the rest until then.
class ReadyGate {
 public:
  void open();
  // True when open, at once or within `limit`.
  bool waitOpen(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Every request first passes the Host check. "/api/system/info" and the sign-in page with its
// own files need nothing more. Every other page needs a session (without one, a page address
// leads to the sign-in page). Every other API path needs the same origin and a session, and its
// POST bodies must be JSON objects; sign-in needs the same origin and a JSON body. While an
// account must change its password, its session reaches only "/api/auth/*".
class ServiceRoutes {
 public:
  // `modules` are asked in order after `accounts`. Until `gate` opens, every request but the
  // system information and the sign-in page's files waits for it a moment, then answers 503
  // with Retry-After.
  ServiceRoutes(ServiceIdentity identity, AccountsApi& accounts, std::vector<ApiModule*> modules,
                std::shared_ptr<ReadyGate> gate = nullptr)
      : identity_(std::move(identity)), accounts_(accounts), modules_(std::move(modules)), gate_(std::move(gate)) {}

  HttpResponse handle(const HttpRequest& request) const;

 private:
  ServiceIdentity identity_;
  AccountsApi& accounts_;
  std::vector<ApiModule*> modules_;
  std::shared_ptr<ReadyGate> gate_;
};

// The page files served before sign-in: the sign-in page and what it loads.
bool publicPageFile(std::string_view path);

// The answer while the service listens before its routes are in place (its database is being
// brought up to date): the system information, so the setup and a second start see it running;
// everything else 503 with Retry-After.
HttpResponse startingAnswer(const ServiceIdentity& identity, const HttpRequest& request);

// Where the server finds its routes once they are in place.
class RoutesSlot {
 public:
  explicit RoutesSlot(ServiceIdentity identity) : identity_(std::move(identity)) {}
  void set(std::shared_ptr<const ServiceRoutes> routes);
  HttpResponse handle(const HttpRequest& request) const;

 private:
  ServiceIdentity identity_;
  mutable std::mutex mutex_;
  std::shared_ptr<const ServiceRoutes> routes_;
};

}  // namespace zunta::app
