// The application's front door and its accounts API: sign-in and sign-out, the session cookie,
// password changes, the accounts an administrator manages, and the audit trail's page.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "store/account_store.h"
#include "accounts/password_hash.h"
#include "store/audit_trail.h"
#include "accounts/session_store.h"
#include "accounts/sign_in_throttle.h"
#include "http/api_module.h"

namespace zunta::app {

class AppDatabase;
class AppLog;

inline constexpr const char* kSessionCookie = "zunta_session";
// Carries the session's request token, which the sign-in answer gives to the page. Browsers
// send the cookie to every port of the host; this header only a page of this origin can send.
inline constexpr const char* kRequestTokenHeader = "X-Zunta-Token";

// The settings "session_idle_minutes" and "session_absolute_hours" of app_settings where they
// hold a positive whole number, `fallback` for the rest.
SessionLimits sessionLimitsFrom(AppDatabase& database, SessionLimits fallback);

// The session identifier in the request's Cookie header; empty when there is none.
std::string sessionCookieOf(const HttpRequest& request);

class AccountsApi : public ApiModule {
 public:
  // `passwordIterations`: for new hashes; tests lower it to keep sign-ins quick.
  AccountsApi(AppDatabase& database, std::string initialPassword, SessionLimits limits, AppLog* log,
              std::uint32_t passwordIterations = kPasswordIterations, SteadyClock clock = &std::chrono::steady_clock::now);

  struct SignedIn {
    Caller caller;
    bool mustChangePassword = false;
  };
  // What a request must show: the API needs the cookie and the request token; a page address
  // (a plain browser navigation, which cannot add a header) needs the cookie alone.
  enum class Proof { cookieAndToken, cookieOnly };
  // The account behind the request's session, as stored now (a disabled or deleted account has
  // no session any more); nothing without a live session.
  std::optional<SignedIn> signedIn(const HttpRequest& request, Proof proof = Proof::cookieAndToken);

  // POST /api/auth/login; `body` is the parsed JSON object.
  HttpResponse signIn(const nlohmann::json& body);

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  HttpResponse signOut(const HttpRequest& request, const Caller& caller);
  HttpResponse changeOwnPassword(const HttpRequest& request, const nlohmann::json& body, const Caller& caller);
  HttpResponse listAccounts();
  HttpResponse createAccount(const nlohmann::json& body, const Caller& caller);
  HttpResponse resetPassword(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse updateAccount(std::int64_t id, const nlohmann::json& body, const Caller& caller);
  HttpResponse deleteAccount(std::int64_t id, const Caller& caller);
  HttpResponse auditPage(std::string_view query);
  void audit(const Caller& caller, const std::string& action, const std::string& detail, const std::string& outcome);
  void auditRefusals(const std::string& userName, const std::string& action, int refusals);

  AccountStore accounts_;
  AuditTrail audit_;
  std::string initialPassword_;
  AppLog* log_;
  std::uint32_t iterations_;
  SessionStore sessions_;
  SignInThrottle throttle_;
  // Verified for unknown names, so they take as long as known ones; made on a thread of its own
  // so that it does not delay the service's first answer.
  std::shared_future<std::string> dummyHash_;
};

}  // namespace zunta::app
