/*
 * Decides what the local service answers and the checks each request passes first. The server
 * calls RoutesSlot, which answers through startingAnswer until ServiceRoutes are set and hands
 * each request to them afterwards. ServiceRoutes checks the Host, waits on the shared ReadyGate
 * for all but the system information and sign-in files, and serves console assets behind a cookie
 * session. API paths pass the origin, body and session checks, then go to the accounts API and
 * each module in turn.
 */
#include "http/app_routes.h"

#include <nlohmann/json.hpp>

#include "accounts/accounts_api.h"
#include "http/api_answers.h"
#include "http/json_limits.h"
#include "web/console_assets.h"
#include "product.h"
#include "http/request_guard.h"

namespace zunta::app {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

// Folds only ASCII A to Z, which is all the media types and host names compared here need; other
// bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Example: "Application/JSON ; charset=utf-8" is cut at the semicolon to "Application/JSON ",
// trimmed of blanks and tabs, then matches; "application/json-patch" does not.
bool isJsonContentType(std::string_view type) {
  // The media type is case-insensitive and may carry parameters ("; charset=utf-8").
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return equalsIgnoringCase(type, "application/json");
}

bool hostAllowed(std::string_view host, unsigned short port) {
  std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equalsIgnoringCase(name, "localhost");
}

std::string systemInfoJson(const ServiceIdentity& identity) {
  nlohmann::ordered_json info = {
      {"ok", true},
      {"version", product::kVersion},
      {"product", product::kServiceProduct},
      {"data_root", identity.dataRoot},
      {"db_path", identity.dbPath},
      {"computer", identity.computer},
      {"db_engine", "sqlite"},
      {"backend", "zunta-native"},
      {"mobile_ready", true},
  };
  // Paths and names from the system may hold bytes that are not UTF-8; never fail on them.
  return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// open_ changes under the lock, so a waiter cannot test the flag between the change and the notify
// and then sleep through it.
void ReadyGate::open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool ReadyGate::waitOpen(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested first and after every wake, so an open gate returns at once; false
  // means the limit ran out while the gate was still closed.
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

bool publicPageFile(std::string_view path) {
  return path == "/login.html" || path == "/login.js" || path == "/console.css";
}

namespace {

std::string_view pathOf(const HttpRequest& request) {
  std::string_view path = request.target;
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  return path;
}

HttpResponse stillStarting() {
  HttpResponse starting = refusal(503, "starting", "ZUNTA is still starting. Try again in a moment.");
  starting.headers.emplace_back("Retry-After", "1");
  return starting;
}

}  // namespace

HttpResponse startingAnswer(const ServiceIdentity& identity, const HttpRequest& request) {
  if (!hostAllowed(request.host, request.localPort)) return refusal(403, "host not allowed");
  if (pathOf(request) != "/api/system/info") return stillStarting();
  if (request.method != "GET") return methodRefusal("GET");
  return {200, kJson, systemInfoJson(identity), {}};
}

void RoutesSlot::set(std::shared_ptr<const ServiceRoutes> routes) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_ = std::move(routes);
}

// The pointer is copied under the lock and used after it is released, so the routes stay alive for
// this request even if set() replaces them, and a slow request never holds up set().
HttpResponse RoutesSlot::handle(const HttpRequest& request) const {
  std::shared_ptr<const ServiceRoutes> routes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    routes = routes_;
  }
  return routes ? routes->handle(request) : startingAnswer(identity_, request);
}

HttpResponse ServiceRoutes::handle(const HttpRequest& request) const {
  if (!hostAllowed(request.host, request.localPort)) return refusal(403, "host not allowed");

  const std::string_view path = pathOf(request);

  // Such a request may hold its service thread up to ten seconds; the system information and
  // sign-in files are exempt so the sign-in page loads while setup finishes.
  if (gate_ && path != "/api/system/info" && !publicPageFile(path) && !gate_->waitOpen(std::chrono::seconds(10)))
    return stillStarting();

  HttpResponse response;
  if (path == "/api/system/info") {
    if (request.method != "GET") return methodRefusal("GET");
    response = {200, kJson, systemInfoJson(identity_), {}};
  } else if (const ConsoleAsset* asset = consoleAsset(path)) {
    if (request.method != "GET") return methodRefusal("GET");
    if (!publicPageFile(path) && !accounts_.signedIn(request, AccountsApi::Proof::cookieOnly)) {
      // A page address such as "/" or "/x.html" leads to the sign-in page, while any other asset,
      // such as a script, gets a plain 401.
      const bool page = path == "/" || (path.size() > 5 && path.substr(path.size() - 5) == ".html");
      if (!page) return refusal(401, "not_signed_in");
      response = {303, "text/plain; charset=utf-8", "sign in first", {{"Location", "/login.html"}}};
    } else {
      response = {200, asset->contentType, std::string(asset->content),
                  {{"Content-Security-Policy",
                    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self';"
                    " base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
                   {"X-Frame-Options", "DENY"},
                   {"Referrer-Policy", "same-origin"}}};
    }
  } else if (path.substr(0, 5) == "/api/") {
    if (!sameOrigin(request)) return refusal(403, "cross-origin request refused");
    nlohmann::json body;
    if (request.method == "POST") {
      if (!isJsonContentType(request.header("Content-Type")))
        return refusal(415, "content type must be application/json");
      // maxBytes is the body's own size, so only syntax and nesting depth can make the value
      // discarded here; a discarded value is not an object and is refused below.
      body = parseJsonWithin(request.body, request.body.size());
      if (!body.is_object()) return refusal(400, "body is not a JSON object");
    }
    if (path == "/api/auth/login") {
      if (request.method != "POST") return methodRefusal("POST");
      response = accounts_.signIn(body);
    } else {
      std::optional<AccountsApi::SignedIn> signedIn = accounts_.signedIn(request);
      if (!signedIn) return refusal(401, "not_signed_in");
      // "/api/auth/" is ten characters, so every path under it stays reachable for changing the
      // password.
      if (signedIn->mustChangePassword && path.substr(0, 10) != "/api/auth/")
        return refusal(403, "password_change_required");
      std::optional<HttpResponse> handled = accounts_.handle(request, path, body, signedIn->caller);
      // The accounts API is asked first, then each module in order; the first answer given wins
      // and the rest are not asked.
      for (auto module = modules_.begin(); !handled && module != modules_.end(); ++module)
        handled = (*module)->handle(request, path, body, signedIn->caller);
      if (!handled) return refusal(404, "not found");
      response = std::move(*handled);
    }
  } else {
    return refusal(404, "not found");
  }
  // Only answers that reach this point get these headers; the refusals returned early above go out
  // without them.
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace zunta::app
