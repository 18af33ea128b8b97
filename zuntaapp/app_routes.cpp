/*
 * Answers the service's two fixed pages, a system-info JSON and a small HTML home page, both built
 * from the ServiceIdentity. handleServiceRequest first checks the Host header, then strips the
 * query and picks the page by path. Only then does it check the method, and it adds no-store and
 * nosniff headers to each successful answer.
 */
#include "app_routes.h"

#include <nlohmann/json.hpp>

#include "product.h"

namespace zunta::app {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, so locale settings cannot change the result.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Both quote kinds are escaped as well, so the text also fits inside attribute values.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

HttpResponse jsonError(int status, const char* error) {
  return {status, kJson, nlohmann::json{{"ok", false}, {"error", error}}.dump(), {}};
}

}  // namespace

bool hostAllowed(std::string_view host, unsigned short port) {
  std::string suffix = ":" + std::to_string(port);
  // The host must end in ":" and the listening port, with a name before it. On port 8080,
  // "localhost:8080" passes, while "localhost" alone and "localhost:80" fail.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  // Only these two literal names pass; any other name, including other addresses of this machine,
  // is refused with 403.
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

std::string homePageHtml(const ServiceIdentity& identity) {
  // Product constants and identity texts are all escaped before they enter the markup.
  std::string product = htmlEscaped(product::kServiceProduct);
  std::string version = htmlEscaped(product::kVersion);
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + product + " " + version + "</title>\n"
         "<style>body{font-family:system-ui,Segoe UI,sans-serif;margin:2rem;color:#1d2733}"
         "dt{font-weight:600;margin-top:.6rem}dd{margin:0;font-family:Consolas,monospace}</style>\n"
         "</head>\n<body>\n"
         "<h1>" + product + "</h1>\n"
         "<dl>\n"
         "<dt>Version</dt><dd id=\"version\">" + version + "</dd>\n"
         "<dt>Data folder</dt><dd id=\"data-root\">" + htmlEscaped(identity.dataRoot) + "</dd>\n"
         "<dt>Database</dt><dd id=\"db-path\">" + htmlEscaped(identity.dbPath) + "</dd>\n"
         "</dl>\n"
         "</body>\n</html>\n";
}

HttpResponse handleServiceRequest(const ServiceIdentity& identity, const HttpRequest& request) {
  if (!hostAllowed(request.host, request.localPort)) return jsonError(403, "host not allowed");

  std::string_view path = request.target;
  // The query is ignored, so "/api/system/info?x=1" reaches the same page.
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);

  HttpResponse response;
  if (path == "/api/system/info") {
    response = {200, kJson, systemInfoJson(identity), {}};
  } else if (path == "/" || path == "/index.html") {
    // The policy allows the page's own inline style block and nothing from other origins. Framing
    // is forbidden in both the newer and the older header.
    response = {200, "text/html; charset=utf-8", homePageHtml(identity),
                {{"Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
                 {"X-Frame-Options", "DENY"}}};
  } else {
    return jsonError(404, "not found");
  }
  // The method is checked after the path. An unknown path therefore answers 404 for every method,
  // and a known one answers 405 for anything but GET, with Allow naming GET.
  if (request.method != "GET") {
    HttpResponse refused = jsonError(405, "method not allowed");
    refused.headers.emplace_back("Allow", "GET");
    return refused;
  }
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace zunta::app
