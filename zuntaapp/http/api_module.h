// One part of the service's API (devices, accounts, people, ...): it answers the paths it owns
// and nothing else. The Host, origin, sign-in and body checks have passed before it is asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_server.h"

namespace zunta::app {

enum class Role { operator_, administrator };

// Who sent a request: the signed-in account. Operators read and pull; administrators also
// change terminals, people and accounts.
struct Caller {
  std::int64_t accountId = 0;
  std::string userName;
  Role role = Role::operator_;

  bool administrator() const { return role == Role::administrator; }
};

class ApiModule {
 public:
  virtual ~ApiModule() = default;
  // Nothing when `path` is not one of the module's. `body` is the parsed body of a POST (an
  // object), null otherwise; the method is checked by the module.
  virtual std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path,
                                             const nlohmann::json& body, const Caller& caller) = 0;
};

}  // namespace zunta::app
