// The front door through the service: sign-in, the forced password change, sessions, roles,
// the slow-down, the audit trail and recovery.
#include <gtest/gtest.h>

#include "accounts/recovery.h"
#include "console_fixture.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Drives the service over HTTP the way a browser would; the fixture's get and post act with its
// own administrator session, while the helpers below act with any session cookie given.
class FrontDoorTest : public ConsoleTest {
 protected:
  // Sends the cookie together with the service's own origin; Content-Type goes along only when a
  // body is sent, so GETs omit it.
  Headers as(const std::string& cookie, bool withBody = true) const {
    Headers headers = {{"Cookie", cookie}, {"Origin", own()}};
    if (withBody) headers.emplace_back("Content-Type", "application/json");
    return headers;
  }
  ApiAnswer postAs(const std::string& cookie, const std::string& path, const json& body) {
    return apiCall(port_, "POST", path, as(cookie), body.dump());
  }
  ApiAnswer getAs(const std::string& cookie, const std::string& path) { return apiCall(port_, "GET", path, as(cookie, false)); }

  // An account made by the administrator, its first password changed: its session cookie.
  std::string account(const std::string& name, const std::string& role) {
    // New accounts start with a password that must be changed; the helper changes it at once so
    // the returned session can reach the rest of the API.
    ApiAnswer made = post("/api/accounts", {{"user_name", name}, {"password", "first password 1"}, {"role", role}});
    EXPECT_EQ(made.status, 201) << made.rawBody;
    std::string cookie = signIn(port_, name, "first password 1");
    // The new password embeds the name's length, so the account deputy (6 characters) ends with
    // "password 2 of 6", the text later tests sign in with.
    EXPECT_EQ(postAs(cookie, "/api/auth/password", {{"current_password", "first password 1"}, {"new_password", "password 2 of " + std::to_string(name.size())}}).status, 200);
    return cookie;
  }

  json auditEntries() { return get("/api/audit?limit=200").body["entries"]; }
};

TEST_F(FrontDoorTest, FirstSignInWithTheInitialPasswordMustChooseANewOne) {
  // A fresh installation: only the build's first-login account, with the initial password.
  service_->stop();
  // With the service gone and its data root removed, the restart finds nothing but what a fresh
  // installation creates.
  service_.reset();
  std::filesystem::remove_all(options_.dataRoot);
  service_ = std::make_unique<AppService>(options_);
  port_ = service_->port();

  ApiAnswer signedIn;
  std::string cookie = signIn(port_, "admin", "Zunta@510", &signedIn);
  ASSERT_FALSE(cookie.empty()) << signedIn.rawBody;
  EXPECT_EQ(signedIn.body["user"]["must_change_password"], true);
  // The cookie is kept from scripts, sent for every path and only with same-site requests.
  EXPECT_NE(signedIn.head.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << signedIn.head;
  // The session identifier after the cookie's name is 64 characters long.
  EXPECT_EQ(cookie.size(), std::string("zunta_session=").size() + 64);

  // Until the password is changed, the session is refused everything else with 403.
  ApiAnswer before = getAs(cookie, "/api/terminals");
  EXPECT_EQ(before.status, 403);
  EXPECT_EQ(before.body["error"], "password_change_required");

  struct Case {
    std::string password;
    const char* rule;
  };
  // Each refused password names the rule it breaks; ADMIN and my Admin password show that the user
  // name is found without regard to case, even inside a longer password.
  const Case refused[] = {
      {"short pw", "too_short"},
      {"Zunta@510", "initial_password"},
      {"ADMIN", "user_name"},
      {"my Admin password", "user_name"},
      {std::string(257, 'x'), "too_long"},
  };
  for (const auto& c : refused) {
    ApiAnswer answer = postAs(cookie, "/api/auth/password", {{"current_password", "Zunta@510"}, {"new_password", c.password}});
    EXPECT_EQ(answer.status, 400) << c.password;
    EXPECT_EQ(answer.body["rule"], c.rule) << c.password;
    EXPECT_FALSE(answer.body.value("message", "").empty());
  }
  // A wrong current password is refused with 403, not with the 400 of a broken rule.
  EXPECT_EQ(postAs(cookie, "/api/auth/password", {{"current_password", "wrong one!!"}, {"new_password", "a good new password"}}).status, 403);
  EXPECT_EQ(postAs(cookie, "/api/auth/password", {{"current_password", "Zunta@510"}, {"new_password", "a good new password"}}).status, 200);
  EXPECT_EQ(getAs(cookie, "/api/terminals").status, 200) << "the session goes on with the new password";
  EXPECT_EQ(getAs(cookie, "/api/auth/me").body["user"]["must_change_password"], false);
  // The new password replaces the initial one for sign-in as well, not only for this session.
  EXPECT_TRUE(signIn(port_, "admin", "Zunta@510").empty()) << "the initial password is gone";
  EXPECT_FALSE(signIn(port_, "admin", "a good new password").empty());
}

TEST_F(FrontDoorTest, AWrongPasswordAndAnUnknownNameLookTheSameAndSlowDown) {
  ApiAnswer wrong, unknown;
  signIn(port_, "admin", "not the password", &wrong);
  signIn(port_, "nobody", "not the password", &unknown);
  EXPECT_EQ(wrong.status, 401);
  // Identical bodies keep a caller from telling an unknown name from a wrong password.
  EXPECT_EQ(wrong.rawBody, unknown.rawBody);
  // No cookie is set on a refused sign-in.
  EXPECT_EQ(wrong.head.find("Set-Cookie"), std::string::npos);
  // Together with the first wrong password these make five failures for admin; the failure for
  // nobody is counted apart from them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((signIn(port_, "admin", "guess " + std::to_string(i), &wrong), wrong.status), 401);
  // The fifth failure starts the waiting: even the right password must wait now.
  ApiAnswer slowed;
  EXPECT_TRUE(signIn(port_, "admin", kAdminPassword, &slowed).empty());
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.body["error"], "too_many_attempts");
  EXPECT_NE(slowed.head.find("Retry-After: 1"), std::string::npos) << slowed.head;
  // 1.1 s outlasts the 1 s wait announced in Retry-After.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(signIn(port_, "admin", kAdminPassword).empty());
  // Failures were audited without the passwords tried.
  std::string audit = get("/api/audit?limit=200").rawBody;
  EXPECT_NE(audit.find("\"nobody\""), std::string::npos);
  // The right password, tried while slowed down, is absent as well.
  for (const char* secret : {"not the password", "guess 0", kAdminPassword}) EXPECT_EQ(audit.find(secret), std::string::npos);
}

TEST_F(FrontDoorTest, TheCookieAloneOpensNoApiNotEvenADownload) {
  // A program on another loopback port receives the cookie from the browser, never the token.
  ApiAnswer signedIn;
  // The session's request token comes only in the sign-in body, never in a header.
  std::string second = signIn(port_, "admin", kAdminPassword, &signedIn);
  const std::string token = signedIn.body.value("request_token", "");
  ASSERT_EQ(token.size(), 64u) << signedIn.rawBody;
  EXPECT_EQ(signedIn.head.find(token), std::string::npos) << "the token is in no header, the cookie's least";
  // A valid token, but one belonging to the fixture's session rather than to second.
  const std::string otherToken = RequestTokens::of(cookie_);
  struct Case {
    const char* what;
    std::string method, path, token;
    int status;
  };
  const Case cases[] = {
      {"the cookie alone", "GET", "/api/accounts", "", 401},
      {"a made-up token", "GET", "/api/accounts", std::string(64, '0'), 401},
      {"another session's token", "GET", "/api/accounts", otherToken, 401},
      {"a download with the cookie alone", "GET", "/api/backups/download?name=zunta-daily-2026-12-16.db", "", 401},
      {"an export with the cookie alone", "GET", "/api/exports/punches.csv", "", 401},
      {"a sign-out with the cookie alone", "POST", "/api/auth/logout", "", 401},
      {"the session's own token", "GET", "/api/accounts", token, 200},
  };
  for (const Case& c : cases) {
    // Every request uses second's cookie and differs only in the token header; POSTs carry an
    // empty JSON object.
    Headers headers = as(second, c.method == "POST");
    headers.emplace_back("X-Zunta-Token", c.token);
    ApiAnswer answer = apiCall(port_, c.method, c.path, headers, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.rawBody;
  }
  // A page address is a plain navigation, which cannot carry the token; it holds no data.
  EXPECT_EQ(apiCall(port_, "GET", "/accounts.html", {{"Cookie", second}, {"X-Zunta-Token", ""}}).status, 200);
}

TEST_F(FrontDoorTest, FailuresOverOtherNamesNeverDelayAnAccountsRightPassword) {
  const int auditBefore = get("/api/audit?limit=1").body["total"];
  // A thousand failures spread over two hundred names that are no account.
  int slowed = 0;
  for (int i = 0; i < 1000; ++i) {
    ApiAnswer answer;
    // i % 200 cycles over 200 names, five failures each, so no single name gets more than five
    // failures.
    signIn(port_, "guess" + std::to_string(i % 200), "wrong", &answer);
    ASSERT_TRUE(answer.status == 401 || answer.status == 429) << answer.rawBody;
    if (answer.status == 429) {
      ++slowed;
      ASSERT_NE(answer.head.find("Retry-After: "), std::string::npos) << answer.head;
    }
  }
  // More than 800 of 1000 refused shows one count shared by all unknown names rather than a count
  // per name.
  EXPECT_GT(slowed, 800) << "names that are no account are slowed down together";
  const int auditAfter = get("/api/audit?limit=1").body["total"];
  // Refusals while slowed are folded into summary entries, so 1000 attempts add fewer than 150
  // audit entries.
  EXPECT_LT(auditAfter - auditBefore, 150) << "refusals are counted, not written one by one";

  // Four right sign-ins at once go through, and a right one after them too.
  std::vector<std::thread> signIns;
  std::atomic<int> right{0};
  // Four threads sign in at the same time; the shared count of unknown names must not hold back a
  // real account.
  for (int i = 0; i < 4; ++i)
    signIns.emplace_back([&] { right += signIn(port_, "admin", kAdminPassword).empty() ? 0 : 1; });
  for (std::thread& t : signIns) t.join();
  EXPECT_EQ(right.load(), 4);
  // Guessing one name is still slowed, whatever the others do.
  ApiAnswer answer;
  // Five wrong passwords reach admin's own limit, so the right password next gets 429 and a 1 s
  // wait.
  for (int i = 0; i < 5; ++i) signIn(port_, "admin", "guess " + std::to_string(i), &answer);
  EXPECT_TRUE(signIn(port_, "admin", kAdminPassword, &answer).empty());
  EXPECT_EQ(answer.status, 429);
  EXPECT_NE(answer.head.find("Retry-After: 1"), std::string::npos) << answer.head;
}

TEST_F(FrontDoorTest, SignInsThatSucceedNeverSlowDownTheNextOne) {
  // A shared computer: people sign in one after another, every sign-in right.
  for (int i = 0; i < 15; ++i) {
    ApiAnswer signedIn;
    // Successes never count against the account, so the fifteenth sign-in is as free as the first.
    EXPECT_FALSE(signIn(port_, "admin", kAdminPassword, &signedIn).empty()) << "sign-in " << i + 1 << ": " << signedIn.rawBody;
  }
}

TEST_F(FrontDoorTest, SignOutAndPasswordChangesEndTheOtherSessions) {
  std::string second = signIn(port_, "admin", kAdminPassword), third = signIn(port_, "admin", kAdminPassword);
  // A password change ends every other session of the account, here the fixture's and third, but
  // keeps the one that changed it.
  ASSERT_EQ(postAs(second, "/api/auth/password", {{"current_password", kAdminPassword}, {"new_password", "the next password"}}).status, 200);
  EXPECT_EQ(getAs(second, "/api/auth/me").status, 200) << "the changing session stays";
  EXPECT_EQ(getAs(cookie_, "/api/auth/me").status, 401);
  EXPECT_EQ(getAs(third, "/api/auth/me").status, 401);

  std::string fourth = signIn(port_, "admin", "the next password");
  // Sign-out ends every session of the account, fourth included, and clears the cookie with
  // Max-Age=0.
  ApiAnswer out = postAs(second, "/api/auth/logout", json::object());
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(out.head.find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(getAs(second, "/api/auth/me").status, 401);
  EXPECT_EQ(getAs(fourth, "/api/auth/me").status, 401);
  // A page request with an ended session is redirected with 303 instead of served.
  ApiAnswer page = apiCall(port_, "GET", "/", {{"Cookie", second}});
  EXPECT_EQ(page.status, 303);
}

TEST_F(FrontDoorTest, AnOperatorReadsAndPullsButChangesNothing) {
  // The bridge script answers logs with an empty list and reports success for any other action.
  bridge(R"(case "$action" in
  logs) answer '{"ok":true,"rows":[],"count":0}';;
  *) answer '{"ok":true}';;
esac)");
  // A second script, under the admin bridge's file name, answers clear-all.
  bridge(R"(echo '{"ok":true,"action":"clear-all"}')", "zk_admin_bridge.ps1");
  // 4321 is the terminal's communication key, which the end of the test checks stays out of the
  // audit.
  std::int64_t terminal = addTerminal("10.0.0.5", 4321);
  std::string operatorCookie = account("clerk", "operator");

  EXPECT_EQ(getAs(operatorCookie, "/api/terminals").status, 200);
  // Reading logs is open to an operator and runs as a job, hence 202 and the wait for it to
  // finish.
  ApiAnswer pull = postAs(operatorCookie, "/api/terminals/" + std::to_string(terminal) + "/requests", {{"kind", "logs"}});
  EXPECT_EQ(pull.status, 202) << pull.rawBody;
  finished(pull.body["job"]);
  // Bridge runs counted from here must not change across the refused requests below.
  const int runsBefore = launcher_->runs;
  struct Refused {
    std::string method, path;
    json body;
  };
  const std::string base = "/api/terminals/" + std::to_string(terminal);
  // Device changes, terminal edits, account management and the audit are all refused to an
  // operator with 403.
  const Refused refused[] = {
      {"POST", base + "/requests", {{"kind", "clear-all"}}},
      {"POST", base + "/requests", {{"kind", "clear-logs"}}},
      {"POST", base + "/requests", {{"kind", "set-time"}}},
      {"POST", base + "/requests", {{"kind", "upsert-users"}, {"employees", json::array({{{"device_user_id", "1"}}})}}},
      {"POST", base + "/requests", {{"kind", "clear-card"}, {"device_user_id", "1"}}},
      {"POST", base + "/update", {{"name", "Renamed"}}},
      {"POST", base + "/delete", json::object()},
      {"POST", "/api/terminals", {{"ip", "10.0.0.9"}}},
      {"GET", "/api/accounts", nullptr},
      {"POST", "/api/accounts", {{"user_name", "x"}, {"password", "0123456789ab"}, {"role", "administrator"}}},
      {"POST", "/api/accounts/1/update", {{"enabled", false}}},
      {"GET", "/api/audit", nullptr},
  };
  for (const auto& c : refused) {
    ApiAnswer answer = c.method == "GET" ? getAs(operatorCookie, c.path) : postAs(operatorCookie, c.path, c.body);
    EXPECT_EQ(answer.status, 403) << c.method << " " << c.path << " " << c.body.dump();
  }
  EXPECT_EQ(launcher_->runs, runsBefore) << "no bridge ran for a refused request";
  // The refused rename left the terminal's name as it was.
  EXPECT_EQ(get("/api/terminals").body["terminals"][0]["name"], "Door");

  // The administrator's clear-all runs and is audited with account, terminal and outcome.
  EXPECT_EQ(run(terminal, {{"kind", "clear-all"}})["state"], "succeeded");
  json entries = auditEntries();
  // Returns the first matching entry in the audit's own order, or a null json when none matches.
  auto find = [&](const std::string& user, const std::string& action) {
    for (const auto& e : entries)
      if (e["user_name"] == user && e["action"] == action) return e;
    return json();
  };
  json cleared = find("admin", "device:clear-all");
  ASSERT_FALSE(cleared.is_null()) << entries.dump();
  EXPECT_EQ(cleared["terminal_id"], terminal);
  EXPECT_EQ(cleared["outcome"], "ok");
  // The operator's refused clear-all is still audited, with the refusal and the role that caused
  // it.
  EXPECT_EQ(find("clerk", "device:clear-all")["outcome"], "refused: operator");
  EXPECT_TRUE(find("clerk", "device:logs").is_null()) << "reading is not audited as a change";
  EXPECT_EQ(get("/api/audit?limit=200").rawBody.find("4321"), std::string::npos) << "no communication key";
}

TEST_F(FrontDoorTest, TheLastEnabledAdministratorStaysAndDisabledAccountsLoseTheirSessions) {
  std::int64_t adminId = get("/api/auth/me").body["user"]["id"];
  const std::string self = "/api/accounts/" + std::to_string(adminId);
  // The only enabled administrator can be neither disabled, demoted nor deleted.
  EXPECT_EQ(post(self + "/update", {{"enabled", false}}).body["error"], "last_administrator");
  EXPECT_EQ(post(self + "/update", {{"role", "operator"}}).body["error"], "last_administrator");
  EXPECT_EQ(post(self + "/delete", json::object()).body["error"], "last_administrator");

  std::string deputy = account("deputy", "administrator");
  std::int64_t deputyId = getAs(deputy, "/api/auth/me").body["user"]["id"];
  // Names are unique without regard to case, so DEPUTY clashes with deputy (409).
  EXPECT_EQ(post("/api/accounts", {{"user_name", "DEPUTY"}, {"password", "0123456789ab"}, {"role", "operator"}}).status, 409);
  ASSERT_EQ(post("/api/accounts/" + std::to_string(deputyId) + "/update", {{"enabled", false}}).status, 200);
  EXPECT_EQ(getAs(deputy, "/api/terminals").status, 401) << "a disabled account's session ends";
  ApiAnswer disabled;
  // A disabled account is refused exactly like a wrong password, with the same error.
  signIn(port_, "deputy", "password 2 of 6", &disabled);
  EXPECT_EQ(disabled.status, 401);
  EXPECT_EQ(disabled.body["error"], "wrong_credentials");

  // With the deputy enabled again, the first administrator may go.
  ASSERT_EQ(post("/api/accounts/" + std::to_string(deputyId) + "/update", {{"enabled", true}}).status, 200);
  std::string again = signIn(port_, "deputy", "password 2 of 6");
  // The deputy deletes the first administrator, whose session the fixture's get uses.
  ASSERT_EQ(postAs(again, self + "/delete", json::object()).status, 200);
  EXPECT_EQ(get("/api/auth/me").status, 401) << "a deleted account's session ends";
  // Now the deputy is the last enabled administrator and cannot delete itself.
  EXPECT_EQ(postAs(again, "/api/accounts/" + std::to_string(deputyId) + "/delete", json::object()).body["error"],
            "last_administrator");
}

TEST_F(FrontDoorTest, AResetPasswordMustBeChangedAtTheNextSignIn) {
  std::string clerk = account("clerk", "operator");
  std::int64_t clerkId = getAs(clerk, "/api/auth/me").body["user"]["id"];
  // The administrator sets a temporary password for the clerk.
  ApiAnswer reset = post("/api/accounts/" + std::to_string(clerkId) + "/password", {{"password", "temporary pass"}});
  ASSERT_EQ(reset.status, 200) << reset.rawBody;
  EXPECT_EQ(getAs(clerk, "/api/auth/me").status, 401) << "the reset ends the account's sessions";
  std::string next = signIn(port_, "clerk", "temporary pass");
  EXPECT_EQ(getAs(next, "/api/auth/me").body["user"]["must_change_password"], true);
  EXPECT_EQ(getAs(next, "/api/terminals").body["error"], "password_change_required");
  // The administrator who set it must not keep knowing it.
  ApiAnswer kept = postAs(next, "/api/auth/password", {{"current_password", "temporary pass"}, {"new_password", "temporary pass"}});
  EXPECT_EQ(kept.status, 400);
  // Keeping the password the administrator set breaks a rule of its own.
  EXPECT_EQ(kept.body["rule"], "same_as_set");
  EXPECT_EQ(postAs(next, "/api/auth/password", {{"current_password", "temporary pass"}, {"new_password", "my own pass 9"}}).status, 200);
}

TEST_F(FrontDoorTest, APasswordChangeIsSlowedDownWithRetryAfterAndItsRefusalsAudited) {
  // Seven failures: the wait has doubled to 4 s, ample for the refusals below on a busy machine.
  for (int i = 0; i < 7; ++i) {
    // Before the sixth and seventh tries it waits the current delay plus 100 ms: 1000 << 0 = 1 s
    // after the fifth failure, 1000 << 1 = 2 s after the sixth.
    if (i >= 5) std::this_thread::sleep_for(std::chrono::milliseconds(1000 << (i - 5)) + std::chrono::milliseconds(100));
    ASSERT_EQ(post("/api/auth/password", {{"current_password", "guess " + std::to_string(i)}, {"new_password", "a new password 1"}}).status, 403);
  }
  for (int i = 0; i < 12; ++i) {
    // Even the right current password is refused while the wait lasts.
    ApiAnswer refused = post("/api/auth/password", {{"current_password", kAdminPassword}, {"new_password", "a new password 1"}});
    ASSERT_EQ(refused.status, 429) << refused.rawBody;
    ASSERT_NE(refused.head.find("Retry-After: "), std::string::npos) << refused.head;
  }
  std::vector<std::string> refusals;
  // Refusals during a wait are written as summaries with a count, not one by one; the audit lists
  // newest first, so the entry with 10 is the later one.
  for (const json& entry : auditEntries())
    if (entry["action"] == "password-change" && entry["outcome"] == "refused: too many failures") refusals.push_back(entry["detail"]);
  EXPECT_EQ(refusals, (std::vector<std::string>{"10 attempts refused while slowed down", "1 attempt refused while slowed down"}));
}

TEST_F(FrontDoorTest, RecoveryGivesTheInitialPasswordBackToBeChangedAgain) {
  std::int64_t adminId = get("/api/auth/me").body["user"]["id"];
  std::string deputy = account("deputy", "administrator");
  ASSERT_EQ(postAs(deputy, "/api/accounts/" + std::to_string(adminId) + "/update", {{"enabled", false}}).status, 200);
  service_->stop();
  service_.reset();

  // Run with the service stopped, directly on the database file: gives admin the initial password
  // back.
  resetAdministratorPassword(DataRootLayout(options_.dataRoot).database, "admin", options_.initialAdminPassword);
  service_ = std::make_unique<AppService>(options_);
  port_ = service_->port();
  // The old password is gone, and the admin the deputy disabled can sign in again, so recovery
  // enables the account too.
  EXPECT_TRUE(signIn(port_, "admin", kAdminPassword).empty());
  std::string recovered = signIn(port_, "admin", "Zunta@510");
  ASSERT_FALSE(recovered.empty());
  EXPECT_EQ(getAs(recovered, "/api/auth/me").body["user"]["must_change_password"], true);
  EXPECT_EQ(getAs(recovered, "/api/auth/me").body["user"]["role"], "administrator");
  EXPECT_FALSE(signIn(port_, "deputy", "password 2 of 6").empty()) << "other accounts are untouched";
}

TEST_F(FrontDoorTest, HashesOfTheEarlierFormAreUpgradedAtTheNextSignIn) {
  service_->stop();
  service_.reset();
  // A hash with 310 iterations is written straight into the database while the service is stopped.
  const std::string earlier = hashPassword("an older password", "0123456789abcdef", 310);
  {
    // Scoped so this handle is closed before the restarted service opens the same file.
    AppDatabase database(DataRootLayout(options_.dataRoot).database);
    Statement write(database.handle(), "UPDATE app_accounts SET password_hash = ?1 WHERE user_name = 'admin'");
    write.bind(1, earlier);
    write.step();
  }
  service_ = std::make_unique<AppService>(options_);
  port_ = service_->port();
  // The sign-in is checked against the older hash and then rewrites it in the current form.
  ASSERT_FALSE(signIn(port_, "admin", "an older password").empty());
  AppDatabase database(DataRootLayout(options_.dataRoot).database);
  std::string stored = database.passwordHashOf("admin");
  EXPECT_NE(stored, earlier);
  // The rewritten hash carries the iteration count the test build uses.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$" + std::to_string(kTestIterations) + "$", 0), 0u) << stored;
  EXPECT_TRUE(verifyPassword("an older password", stored));
}

TEST_F(FrontDoorTest, TheAuditTrailPagesNewestFirst) {
  for (int i = 0; i < 5; ++i) signIn(port_, "admin", kAdminPassword);
  ApiAnswer first = get("/api/audit?limit=2");
  ASSERT_EQ(first.status, 200);
  std::int64_t total = first.body["total"];
  EXPECT_GE(total, 6);
  ASSERT_EQ(first.body["entries"].size(), 2u);
  // Newest first: ids fall down the page.
  EXPECT_GT(first.body["entries"][0]["id"], first.body["entries"][1]["id"]);
  // An offset of total minus one leaves exactly one entry.
  ApiAnswer last = get("/api/audit?limit=2&offset=" + std::to_string(total - 1));
  ASSERT_EQ(last.body["entries"].size(), 1u);
  // limit must be a number from 1 to 200, and the offset may not be negative.
  for (const char* bad : {"limit=0", "limit=201", "offset=-1", "limit=x"}) EXPECT_EQ(get(std::string("/api/audit?") + bad).status, 400) << bad;
}

}  // namespace
}  // namespace zunta::app
