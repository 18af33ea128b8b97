/*
 * Serves sign-in, sign-out, the caller's own password change, the administrator's account
 * management and the audit page as JSON answers, on top of the account store, audit trail, session
 * store and failure throttle that one AccountsApi owns. Requests reach signIn directly, or reach
 * handle after signedIn has turned the session cookie (and, for API calls, the request token
 * header) into a Caller. handle routes by path and method, and checks the administrator role
 * before any /api/accounts or /api/audit work. Sign-in and the current-password check count
 * failures under the same per-name throttle key, and each change that takes away access ends the
 * affected sessions only after the store accepted it.
 */
#include "accounts/accounts_api.h"

#include <charconv>

#include "http/api_answers.h"
#include "accounts/password_hash.h"
#include "app_log.h"
#include "store/app_database.h"
#include "store/app_settings.h"

namespace zunta::app {
namespace {

// The slow-down's figures (README tells them). Each user name: five failures within an hour are
// free, then each attempt waits 1 s, doubling with each further failure up to 5 minutes. Names
// that are no enabled account share one count with a far higher limit; while it makes them wait,
// every failed sign-in answers 429, whatever the name, so the answer never tells whether a name
// exists, and an enabled account's right password still signs in.
const ThrottleRule kPerNameRule{5, std::chrono::seconds(1), std::chrono::seconds(300), std::chrono::hours(1)};
const ThrottleRule kNoAccountRule{100, std::chrono::seconds(1), std::chrono::seconds(60), std::chrono::hours(1)};
// The one throttle key for every name that is not an enabled account; it cannot meet a per-name
// key, because those always begin with "account:".
constexpr const char* kNoAccountKey = "no-account";

// Refusals while a wait lasts are audited as the 1st, 10th, 100th...: counted, never a flood.
bool auditWorthy(int refusals) {
  while (refusals >= 10 && refusals % 10 == 0) refusals /= 10;
  // Strips trailing factors of ten, so only a power of ten reaches 1: 100 becomes 10 then 1 and is
  // audited, while 20 becomes 2 and 11 stays 11, so neither is; zero stays below 1 and is never
  // audited.
  return refusals == 1;
}

// The wait goes out twice, in the JSON body and as a Retry-After header; `what` is the plural noun
// of the message, e.g. 300 s with "sign-ins" reads "Too many failed sign-ins. Try again in 300
// seconds."
HttpResponse slowedDown(std::chrono::seconds wait, const std::string& what) {
  HttpResponse slowed = jsonAnswer(429, {{"ok", false},
                                         {"error", "too_many_attempts"},
                                         {"retry_after", wait.count()},
                                         {"message", "Too many failed " + what + ". Try again in " +
                                                         std::to_string(wait.count()) + " seconds."}});
  slowed.headers.emplace_back("Retry-After", std::to_string(wait.count()));
  return slowed;
}

// Path=/ sends the cookie with every page and API call, HttpOnly keeps it from page scripts, and
// SameSite=Strict keeps other sites' requests from carrying it; `clear` adds Max-Age=0 so the
// browser drops it at once.
std::string cookie(const std::string& value, bool clear) {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" + (clear ? "; Max-Age=0" : "");
}

// Only these six fields leave the server, with the role sent by its name; no password hash is part
// of it.
nlohmann::json accountJson(const Account& account) {
  return {{"id", account.id},
          {"user_name", account.userName},
          {"role", roleName(account.role)},
          {"must_change_password", account.mustChangePassword},
          {"enabled", account.enabled},
          {"created_at", account.createdAt}};
}

// A missing key and a value of any other JSON type, a number included, both give nothing, so
// callers answer both with the same 400.
std::optional<std::string> textIn(const nlohmann::json& body, const char* name) {
  auto value = body.find(name);
  if (value == body.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An absent parameter gives `fallback`; a present one that is empty, not a decimal number, has
// trailing characters or lies outside [low, high] gives nothing, e.g. "limit=50x" or "limit=0"
// with low 1 fail, while no limit at all gives the fallback.
std::optional<std::int64_t> numberIn(std::string_view query, std::string_view name, std::int64_t fallback,
                                     std::int64_t low, std::int64_t high) {
  std::optional<std::string> text = queryValue(query, name);
  if (!text) return fallback;
  std::int64_t value = 0;
  auto [last, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || error != std::errc() || last != text->data() + text->size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// Passes on passwordProblem's rule name and message, so the answer says which requirement the
// password missed.
HttpResponse passwordRefusal(const PasswordProblem& problem) {
  return jsonAnswer(400, {{"ok", false}, {"error", "weak_password"}, {"rule", problem.rule}, {"message", problem.message}});
}

// Unknown accounts give 404 and conflicts 409; `done` is no refusal, so it falls through to the
// 500, as would any value outside the enum.
HttpResponse changeRefusal(AccountChange change) {
  switch (change) {
    case AccountChange::unknown: return refusal(404, "unknown_account");
    case AccountChange::exists: return refusal(409, "account_exists", "An account with this user name exists already.");
    case AccountChange::lastAdministrator:
      return refusal(409, "last_administrator", "The last enabled administrator cannot be disabled or deleted.");
    case AccountChange::done: break;
  }
  return refusal(500, "internal");
}

// Lower-cases ASCII A to Z only, independent of locale, so "Admin" and "ADMIN" share one throttle
// key; every other byte, UTF-8 included, is kept as it is.
std::string lowered(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

SessionLimits sessionLimitsFrom(AppDatabase& database, SessionLimits fallback) {
  // The database mutex is held across both setting reads.
  std::lock_guard<std::mutex> lock(database.mutex());
  for (const std::string key : {"session_idle_minutes", "session_absolute_hours"}) {
    auto stored = settingValue(database.handle(), key);
    if (!stored) continue;
    const std::string& text = *stored;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A setting counts only as a whole decimal number from 1 to 100000 with nothing after it: "30"
    // for idle gives 30 minutes, while "30m", "0" or "-5" leave the fallback's value, as does a
    // missing setting.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0 || value > 100000) continue;
    if (key == "session_idle_minutes") fallback.idle = std::chrono::minutes(value);
    else fallback.absolute = std::chrono::hours(value);
  }
  return fallback;
}

// Splits the Cookie header at each ';', drops leading spaces of each pair and returns the value of
// the first pair named exactly like the session cookie, trailing spaces removed: "a=1;
// zunta_session=ab " gives "ab".
std::string sessionCookieOf(const HttpRequest& request) {
  std::string_view header;
  // `header` views this local copy, which lives until the function returns.
  std::string all = request.header("Cookie");
  header = all;
  const std::string_view name = kSessionCookie;
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The character right after the name must be '=', so a cookie such as "zunta_session2=x" does
    // not match; "zunta_session=" matches with an empty value.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      std::string_view value = pair.substr(name.size() + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

AccountsApi::AccountsApi(AppDatabase& database, std::string initialPassword, SessionLimits limits, AppLog* log,
                         std::uint32_t passwordIterations, SteadyClock clock)
    : accounts_(database),
      audit_(database),
      initialPassword_(std::move(initialPassword)),
      log_(log),
      iterations_(passwordIterations),
      sessions_(limits, clock),
      throttle_(clock),
      dummyHash_(std::async(std::launch::async, [passwordIterations] {
                   return hashNewPassword("no account has this password", passwordIterations);
                 }).share()) {}

std::optional<AccountsApi::SignedIn> AccountsApi::signedIn(const HttpRequest& request, Proof proof) {
  std::string id = sessionCookieOf(request);
  // Identifiers and tokens of any length other than 64 are refused before the session store is
  // asked.
  if (id.size() != 64) return std::nullopt;
  std::optional<std::string_view> shown;
  std::string token;
  // With cookieOnly no token is read, and touch gets nothing for it.
  if (proof == Proof::cookieAndToken) {
    token = request.header(kRequestTokenHeader);
    if (token.size() != 64) return std::nullopt;
    shown = token;
  }
  std::optional<std::int64_t> accountId = sessions_.touch(id, shown);
  if (!accountId) return std::nullopt;
  std::optional<Account> account = accounts_.find(*accountId);
  // A session whose account was disabled or deleted is ended here, so it is not used again.
  if (!account || !account->enabled) {
    sessions_.end(id);
    return std::nullopt;
  }
  return SignedIn{Caller{account->id, account->userName, account->role}, account->mustChangePassword};
}

void AccountsApi::audit(const Caller& caller, const std::string& action, const std::string& detail,
                        const std::string& outcome) {
  AuditEntry entry;
  // Callers without a positive id get no account id in the entry, only their name.
  if (caller.accountId > 0) entry.accountId = caller.accountId;
  entry.userName = caller.userName;
  entry.action = action;
  entry.detail = detail;
  entry.outcome = outcome;
  audit_.record(entry);
}

HttpResponse AccountsApi::signIn(const nlohmann::json& body) {
  std::optional<std::string> userName = textIn(body, "user_name"), password = textIn(body, "password");
  // Names must be 1 to 64 characters and passwords at most 1024; an empty password passes this
  // check and can only fail verification.
  if (!userName || !password || userName->empty() || userName->size() > 64 || password->size() > 1024)
    return refusal(400, "invalid_request", "User name and password are needed.");

  ThrottledAttempt attempt(throttle_, "account:" + lowered(*userName), kPerNameRule);
  // A per-name wait refuses the attempt before any lookup or password check, so during it even the
  // right password gets 429.
  if (auto verdict = attempt.verdict(); verdict.wait.count() > 0) {
    if (auditWorthy(verdict.refusals)) auditRefusals(userName->substr(0, 64), "sign-in", verdict.refusals);
    return slowedDown(verdict.wait, "sign-ins");
  }

  std::optional<AccountStore::Credentials> found = accounts_.credentials(*userName);
  // The same work and the same answer whether the name is unknown, disabled or the password wrong.
  bool right = verifyPassword(*password, found ? found->passwordHash : dummyHash_.get());
  const bool enabledAccount = found && found->account.enabled;
  if (!enabledAccount || !right) {
    attempt.finish(SignInThrottle::Outcome::failed);
    // Only names without an enabled account add to the shared count. A non-zero result is taken as
    // the count of failures during its wait and audited at 1, 10, 100...; zero, which every
    // enabled account gets, records one ordinary failure entry.
    const int duringWait = enabledAccount ? 0 : throttle_.countFailure(kNoAccountKey, kNoAccountRule);
    if (duringWait == 0) {
      AuditEntry failure;
      if (found) failure.accountId = found->account.id;
      failure.userName = userName->substr(0, 64);
      failure.action = "sign-in";
      failure.outcome = "failed";
      audit_.record(failure);
    } else if (auditWorthy(duringWait)) {
      auditRefusals(userName->substr(0, 64), "sign-in", duringWait);
    }
    // Asked after every failure, enabled accounts included, so while the shared count is waiting a
    // wrong password for a real account gets the same 429 as an unknown name.
    if (auto wait = throttle_.waitOf(kNoAccountKey, kNoAccountRule); wait.count() > 0)
      return slowedDown(wait, "sign-ins");
    return refusal(401, "wrong_credentials", "The user name or the password is wrong.");
  }
  attempt.finish(SignInThrottle::Outcome::succeeded);
  const Account& account = found->account;
  // Rehashes with the current iteration count while the plain password is at hand; upgradeHash
  // receives the old hash as well.
  if (hashNeedsUpgrade(found->passwordHash, iterations_)) accounts_.upgradeHash(account.id, found->passwordHash, hashNewPassword(*password, iterations_));
  std::string requestToken;
  // create fills requestToken, which goes out only in the JSON body, while the session identifier
  // goes out only in the cookie.
  std::string session = sessions_.create(account.id, &requestToken);
  audit(Caller{account.id, account.userName, account.role}, "sign-in", "", "ok");
  if (log_) log_->info("\"" + account.userName + "\" signed in");
  HttpResponse signedIn =
      jsonAnswer(200, {{"ok", true}, {"user", accountJson(account)}, {"request_token", requestToken}});
  signedIn.headers.emplace_back("Set-Cookie", cookie(session, false));
  return signedIn;
}

std::optional<HttpResponse> AccountsApi::handle(const HttpRequest& request, std::string_view path,
                                                const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (path == "/api/auth/me") {
    if (!get) return methodRefusal("GET");
    std::optional<Account> account = accounts_.find(caller.accountId);
    if (!account) return refusal(401, "not_signed_in");
    return jsonAnswer(200, {{"ok", true}, {"user", accountJson(*account)}});
  }
  // Sign-out and the own password change are open to any signed-in caller; everything below needs
  // an administrator.
  if (path == "/api/auth/logout") return post ? signOut(request, caller) : methodRefusal("POST");
  if (path == "/api/auth/password") return post ? changeOwnPassword(request, body, caller) : methodRefusal("POST");

  // "/api/accounts/" is 14 characters, so substr(0, 14) tests the prefix and substr(14) below
  // takes what follows it.
  const bool accountsPath = path == "/api/accounts" || path.substr(0, 14) == "/api/accounts/";
  // Nothing means the path belongs to another module.
  if (!accountsPath && path != "/api/audit") return std::nullopt;
  if (!caller.administrator()) return administratorOnly();
  if (path == "/api/audit") return get ? auditPage(queryOf(request.target)) : methodRefusal("GET");
  if (path == "/api/accounts") {
    if (get) return listAccounts();
    if (post) return createAccount(body, caller);
    return methodRefusal("GET, POST");
  }
  std::string_view rest = path.substr(14);
  std::size_t slash = rest.find('/');
  std::optional<std::int64_t> id = idIn(rest.substr(0, slash));
  // "/api/accounts/7/update" gives id 7 and action "update"; "/api/accounts/7" without a further
  // part is 404.
  if (!id || slash == std::string_view::npos) return refusal(404, "not found");
  std::string_view what = rest.substr(slash + 1);
  // The method is checked after the id, so a bad id gives 404 even for a GET.
  if (!post) return methodRefusal("POST");
  if (what == "password") return resetPassword(*id, body, caller);
  if (what == "update") return updateAccount(*id, body, caller);
  if (what == "delete") return deleteAccount(*id, caller);
  return refusal(404, "not found");
}

void AccountsApi::auditRefusals(const std::string& userName, const std::string& action, int refusals) {
  AuditEntry entry;
  entry.userName = userName;
  entry.action = action;
  entry.detail = std::to_string(refusals) + (refusals == 1 ? " attempt" : " attempts") + " refused while slowed down";
  entry.outcome = "refused: too many failures";
  audit_.record(entry);
}

HttpResponse AccountsApi::signOut(const HttpRequest& request, const Caller& caller) {
  // Ends the request's own session, then asks the store to end all of the account's sessions, and
  // the cleared cookie removes it from the browser.
  sessions_.end(sessionCookieOf(request));
  sessions_.endAllOf(caller.accountId);
  audit(caller, "sign-out", "", "ok");
  HttpResponse out = jsonAnswer(200, {{"ok", true}});
  out.headers.emplace_back("Set-Cookie", cookie("", true));
  return out;
}

HttpResponse AccountsApi::changeOwnPassword(const HttpRequest& request, const nlohmann::json& body,
                                            const Caller& caller) {
  std::optional<std::string> current = textIn(body, "current_password"), next = textIn(body, "new_password");
  if (!current || !next) return refusal(400, "invalid_request", "The current and the new password are needed.");
  std::optional<AccountStore::Credentials> found = accounts_.credentials(caller.userName);
  // Looks the account up by the caller's name and compares ids, so a name that now belongs to
  // another account is refused.
  if (!found || found->account.id != caller.accountId) return refusal(401, "not_signed_in");
  // A session left open must not become a way to guess the password: the same slow-down.
  ThrottledAttempt attempt(throttle_, "account:" + lowered(caller.userName), kPerNameRule);
  if (auto verdict = attempt.verdict(); verdict.wait.count() > 0) {
    if (auditWorthy(verdict.refusals)) auditRefusals(caller.userName, "password-change", verdict.refusals);
    return slowedDown(verdict.wait, "attempts");
  }
  if (!verifyPassword(*current, found->passwordHash)) {
    attempt.finish(SignInThrottle::Outcome::failed);
    audit(caller, "password-change", "", "wrong current password");
    return refusal(403, "wrong_password", "The current password is wrong.");
  }
  // Counted as a success as soon as the current password is right, even if the new one is then
  // refused.
  attempt.finish(SignInThrottle::Outcome::succeeded);
  if (auto problem = passwordProblem(*next, caller.userName, initialPassword_)) return passwordRefusal(*problem);
  // A password someone else set (an administrator, or the installation) must not stay: whoever
  // set it would keep knowing it.
  if (found->account.mustChangePassword && *next == *current)
    return passwordRefusal({"same_as_set", "Choose a new password: the one that was set for this account cannot be kept."});
  // The third argument is false here and true in resetPassword, where an administrator chose the
  // password.
  accounts_.setPassword(caller.accountId, hashNewPassword(*next, iterations_), false);
  // Unlike resetPassword, passes the request's own cookie to endAllOf along with the account.
  sessions_.endAllOf(caller.accountId, sessionCookieOf(request));
  audit(caller, "password-change", "", "ok");
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse AccountsApi::listAccounts() {
  nlohmann::json list = nlohmann::json::array();
  for (const Account& account : accounts_.all()) list.push_back(accountJson(account));
  return jsonAnswer(200, {{"ok", true}, {"accounts", list}});
}

HttpResponse AccountsApi::createAccount(const nlohmann::json& body, const Caller& caller) {
  std::optional<std::string> userName = textIn(body, "user_name"), password = textIn(body, "password"),
                             role = textIn(body, "role");
  if (!userName || !password || !role) return refusal(400, "invalid_request", "User name, password and role are needed.");
  if (std::string problem = userNameProblem(*userName); !problem.empty()) return refusal(400, "invalid_user_name", problem);
  std::optional<Role> parsedRole = roleFromName(*role);
  if (!parsedRole) return refusal(400, "invalid_role", "The role must be administrator or operator.");
  if (auto problem = passwordProblem(*password, *userName, initialPassword_)) return passwordRefusal(*problem);
  std::int64_t id = 0;
  AccountChange change = accounts_.create(*userName, hashNewPassword(*password, iterations_), *parsedRole, &id);
  // Audited before the result is checked; every result other than done is recorded as "exists".
  audit(caller, "account-create", *userName + " as " + *role, change == AccountChange::done ? "ok" : "exists");
  if (change != AccountChange::done) return changeRefusal(change);
  return jsonAnswer(201, {{"ok", true}, {"account", accountJson(*accounts_.find(id))}});
}

HttpResponse AccountsApi::resetPassword(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  std::optional<std::string> password = textIn(body, "password");
  if (!password) return refusal(400, "invalid_request", "The new password is needed.");
  std::optional<Account> account = accounts_.find(id);
  if (!account) return refusal(404, "unknown_account");
  // The new password is judged against the target account's name, not the administrator's.
  if (auto problem = passwordProblem(*password, account->userName, initialPassword_)) return passwordRefusal(*problem);
  accounts_.setPassword(id, hashNewPassword(*password, iterations_), true);
  sessions_.endAllOf(id);
  audit(caller, "account-password-reset", account->userName, "ok");
  return jsonAnswer(200, {{"ok", true}, {"account", accountJson(*accounts_.find(id))}});
}

HttpResponse AccountsApi::updateAccount(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  std::optional<bool> enabled;
  std::optional<Role> role;
  // Both fields are optional; a body with neither still goes through update and the audit.
  if (auto value = body.find("enabled"); value != body.end()) {
    if (!value->is_boolean()) return refusal(400, "invalid_request", "enabled must be true or false.");
    enabled = value->get<bool>();
  }
  if (auto value = body.find("role"); value != body.end()) {
    // A role that is not a string, or an unknown role name, ends as nothing and gives
    // invalid_role.
    role = value->is_string() ? roleFromName(value->get<std::string>()) : std::nullopt;
    if (!role) return refusal(400, "invalid_role", "The role must be administrator or operator.");
  }
  std::optional<Account> account = accounts_.find(id);
  if (!account) return refusal(404, "unknown_account");
  AccountChange change = accounts_.update(id, enabled, role);
  std::string detail = account->userName;
  if (enabled) detail += *enabled ? " enabled" : " disabled";
  if (role) detail += std::string(" role ") + roleName(*role);
  audit(caller, "account-update", detail, change == AccountChange::done ? "ok" : "refused: last administrator");
  if (change != AccountChange::done) return changeRefusal(change);
  // Sessions end only after the store accepted the disable; enabling or a role change keeps them.
  if (enabled && !*enabled) sessions_.endAllOf(id);
  return jsonAnswer(200, {{"ok", true}, {"account", accountJson(*accounts_.find(id))}});
}

HttpResponse AccountsApi::deleteAccount(std::int64_t id, const Caller& caller) {
  std::optional<Account> account = accounts_.find(id);
  if (!account) return refusal(404, "unknown_account");
  AccountChange change = accounts_.remove(id);
  audit(caller, "account-delete", account->userName, change == AccountChange::done ? "ok" : "refused: last administrator");
  if (change != AccountChange::done) return changeRefusal(change);
  // Sessions end only after the removal succeeded, so a refused last administrator keeps signing
  // in.
  sessions_.endAllOf(id);
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse AccountsApi::auditPage(std::string_view query) {
  // Defaults are 50 entries from offset 0; limit is at most 200, so the cast to int below cannot
  // overflow.
  std::optional<std::int64_t> limit = numberIn(query, "limit", 50, 1, 200);
  std::optional<std::int64_t> offset = numberIn(query, "offset", 0, 0, 1000000000);
  if (!limit || !offset) return refusal(400, "invalid_paging", "limit must be 1 to 200 and offset 0 or more.");
  AuditTrail::Page page = audit_.page(static_cast<int>(*limit), *offset);
  nlohmann::json entries = nlohmann::json::array();
  for (const AuditEntry& entry : page.entries) {
    // Entries without an account or terminal show null for that id rather than leaving the key
    // out.
    entries.push_back({{"id", entry.id},
                       {"at", entry.at},
                       {"account_id", entry.accountId ? nlohmann::json(*entry.accountId) : nlohmann::json(nullptr)},
                       {"user_name", entry.userName},
                       {"action", entry.action},
                       {"terminal_id", entry.terminalId ? nlohmann::json(*entry.terminalId) : nlohmann::json(nullptr)},
                       {"detail", entry.detail},
                       {"outcome", entry.outcome}});
  }
  return jsonAnswer(200, {{"ok", true}, {"total", page.total}, {"entries", entries}});
}

}  // namespace zunta::app
