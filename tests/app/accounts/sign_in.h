// Signing in as a test client: the session cookie the service sets, and an administrator
// account prepared in a database before the service starts (hashed cheaply, no forced change).
#pragma once

#include <string>

#include "store/account_store.h"
#include "accounts/password_hash.h"
#include "api_client.h"
#include "data_root.h"
#include "store/app_database.h"

namespace zunta::app {

inline constexpr std::uint32_t kTestIterations = 1000;

// The "name=value" of the Set-Cookie header in `head`; empty when there is none.
inline std::string sessionCookieIn(const std::string& head) {
  std::size_t at = head.find("Set-Cookie: ");
  if (at == std::string::npos) return {};
  at += 12;
  return head.substr(at, head.find(';', at) - at);
}

// "zunta_session=<id>" after a successful sign-in, its request token remembered for apiCall();
// empty otherwise.
inline std::string signIn(unsigned short port, const std::string& userName, const std::string& password,
                          ApiAnswer* answer = nullptr) {
  std::string own = "http://127.0.0.1:" + std::to_string(port);
  ApiAnswer signedIn = apiCall(port, "POST", "/api/auth/login", {{"Origin", own}, {"Content-Type", "application/json"}},
                               nlohmann::json{{"user_name", userName}, {"password", password}}.dump());
  if (answer) *answer = signedIn;
  if (signedIn.status != 200) return {};
  std::string cookie = sessionCookieIn(signedIn.head);
  if (signedIn.body.is_object() && signedIn.body.value("request_token", nlohmann::json()).is_string())
    RequestTokens::remember(cookie, signedIn.body["request_token"].get<std::string>());
  return cookie;
}

// An account in the data root's database before the service runs.
inline void prepareAccount(const std::string& dataRoot, const std::string& userName, const std::string& password,
                           Role role, bool mustChange = false) {
  DataRootLayout layout(dataRoot);
  createDataRootLayout(layout);
  AppDatabase database(layout.database);
  AccountStore accounts(database);
  std::int64_t id = 0;
  std::string hash = hashPassword(password, "test salt 16 byt", kTestIterations);
  accounts.create(userName, hash, role, &id);
  accounts.setPassword(id, hash, mustChange);
}

}  // namespace zunta::app
