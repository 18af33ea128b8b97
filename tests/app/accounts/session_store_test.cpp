/*
 * Checks the session store and the sign-in throttle against a clock the test moves by hand, so
 * idle limits, absolute limits and waits are hit exactly rather than slept through. Sessions are
 * created for an account id, touched to prove they still live and to reset their idle time, and
 * ended one at a time or for a whole account. The throttle works in two steps around each password
 * check: enter() reports a wait and a refusal count first, finish() reports the outcome after, and
 * attempts between the two count as possible failures. countFailure() and waitOf() keep a shared
 * count for names that are no account.
 */
#include "accounts/session_store.h"
#include "accounts/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <set>

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function reads this clock through a pointer, so later changes to now are seen,
  // and the clock must outlive the store that uses it.
  SteadyClock function() {
    return [this] { return now; };
  }
};

TEST(SessionStore, EndsASessionAfterIdleTimeOrItsAbsoluteLimit) {
  ManualClock clock;
  // 30 minutes idle, 12 hours absolute.
  SessionStore sessions(SessionLimits{30min, 12h}, clock.function());
  std::string busy = sessions.create(7), idle = sessions.create(8);
  // Identifiers are 64 lower-case hex digits.
  EXPECT_EQ(busy.size(), 64u);
  EXPECT_EQ(busy.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Used every 20 minutes, the busy one outlives the idle one, until 12 hours after sign-in.
  for (int step = 1; step * 20min < 12h; ++step) {
    // Steps run from 1 to 35 (35 × 20 = 700 minutes, under 720); touching busy each time resets
    // its idle time.
    clock.now += 20min;
    ASSERT_EQ(sessions.touch(busy), std::optional<std::int64_t>(7)) << "after " << step * 20 << " minutes";
    // At step 2, idle has gone 40 minutes without a touch, past the 30-minute limit.
    if (step == 2) EXPECT_EQ(sessions.touch(idle), std::nullopt) << "40 minutes without a request";
  }
  // Now 720 minutes, exactly 12 hours, have passed since busy was created; it ends though it was
  // touched 20 minutes ago.
  clock.now += 20min;
  EXPECT_EQ(sessions.touch(busy), std::nullopt) << "past the absolute limit";
  // Both sessions have run out, so none counts as live.
  EXPECT_EQ(sessions.liveCount(), 0u);
}

TEST(SessionStore, IdleLimitIsExactAndSignOutsEndOnlyWhatTheyShould) {
  ManualClock clock;
  SessionStore sessions(SessionLimits{10s, 1h}, clock.function());
  std::string first = sessions.create(1), second = sessions.create(1), other = sessions.create(2);
  clock.now += 9s;
  EXPECT_TRUE(sessions.touch(first));
  // Ends every other session of account 1, keeping first.
  sessions.endAllOf(1, first);
  EXPECT_TRUE(sessions.touch(first)) << "the session that asked stays";
  EXPECT_FALSE(sessions.touch(second));
  EXPECT_TRUE(sessions.touch(other)) << "another account's session stays";
  sessions.end(first);
  EXPECT_FALSE(sessions.touch(first));
  // other was last touched at 9 s; at 19 s it has been idle exactly 10 s, which already ends it.
  clock.now += 10s;
  EXPECT_FALSE(sessions.touch(other)) << "ten seconds idle with a ten-second limit";
  EXPECT_FALSE(sessions.touch("")) << "an empty identifier is no session";
}

TEST(SessionStore, IdentifiersDoNotRepeat) {
  SessionStore sessions(SessionLimits{});
  std::set<std::string> seen;
  // Each identifier must be new to the set.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(sessions.create(1)).second);
}

TEST(SessionStore, TheRequestTokenMustBeTheSessionsOwn) {
  SessionStore sessions(SessionLimits{});
  std::string firstToken, secondToken;
  // create can also hand out the session's request token.
  std::string first = sessions.create(1, &firstToken), second = sessions.create(2, &secondToken);
  EXPECT_EQ(firstToken.size(), 64u);
  EXPECT_NE(firstToken, first) << "the token is no copy of the cookie";
  EXPECT_EQ(sessions.touch(first, firstToken), std::optional<std::int64_t>(1));
  EXPECT_EQ(sessions.touch(first, secondToken), std::nullopt) << "another session's token";
  EXPECT_EQ(sessions.touch(first, ""), std::nullopt);
  // One changed character is enough to refuse the token.
  EXPECT_EQ(sessions.touch(first, firstToken.substr(0, 63) + "x"), std::nullopt);
  EXPECT_EQ(sessions.touch(second, secondToken), std::optional<std::int64_t>(2));
}

using Outcome = SignInThrottle::Outcome;

// One attempt on `key` that enter() lets through, finished with `outcome`; its wait otherwise.
std::chrono::seconds tryOnce(SignInThrottle& throttle, const std::string& key, Outcome outcome,
                             const ThrottleRule& rule = ThrottleRule{}) {
  // Only an admitted attempt, one with a wait of 0, is finished, as a real sign-in checks the
  // password only then.
  SignInThrottle::Verdict verdict = throttle.enter(key, rule);
  if (verdict.wait.count() == 0) throttle.finish(key, rule, outcome);
  return verdict.wait;
}

TEST(SignInThrottle, DoublesTheWaitAfterFiveFailuresUpToTheCap) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  // Under the default rule five failures cost nothing.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tryOnce(throttle, "account:admin", Outcome::failed), 0s) << "failure " << i + 1 << " is free";
  // Each failure after the fifth doubles the wait: 1, 2, 4, ... seconds, never over 300.
  std::chrono::seconds expected = 1s;
  for (int failure = 6; failure < 20; ++failure) {
    // Before the clock moves, the next attempt is told the whole wait: 1, 2, 4 and so on to 256 s,
    // then 300 s for the rest of the loop.
    EXPECT_EQ(throttle.enter("account:admin", ThrottleRule{}).wait, expected) << "attempt " << failure << " comes too early";
    clock.now += expected;
    // After exactly that wait it is admitted, and its failure doubles the next wait.
    EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::failed), 0s) << "attempt " << failure << " after waiting";
    expected = std::min<std::chrono::seconds>(expected * 2, 300s);
  }
  clock.now += 300s;
  // A success clears the account's count.
  EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::succeeded), 0s);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::failed), 0s) << "a success starts the count again";
  EXPECT_EQ(tryOnce(throttle, "account:other", Outcome::failed), 0s) << "each name has its own count";
  clock.now += 1h;
  // Without the hour, this sixth failure in a row would have been told to wait.
  EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::failed), 0s) << "forgotten an hour after the last failure";
}

TEST(SignInThrottle, AttemptsInParallelCountOnlyOnceTheyFailButCannotSlipPastTheFreeFailures) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  const ThrottleRule rule;
  // Four right sign-ins at once: none is taken for a failure, none waits.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(throttle.enter("account:admin", rule).wait, 0s);
  for (int i = 0; i < 4; ++i) throttle.finish("account:admin", rule, Outcome::succeeded);
  EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::succeeded), 0s);

  // Guesses in parallel: only as many as failures are still free get checked at once.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tryOnce(throttle, "account:clerk", Outcome::failed), 0s);
  // Three failures plus two checks in flight make five possible failures, the free limit, so a
  // third check is told to wait 1 s and counted as a refusal.
  ASSERT_EQ(throttle.enter("account:clerk", rule).wait, 0s);
  ASSERT_EQ(throttle.enter("account:clerk", rule).wait, 0s);
  SignInThrottle::Verdict third = throttle.enter("account:clerk", rule);
  EXPECT_EQ(third.wait, 1s);
  EXPECT_EQ(third.refusals, 1);
  throttle.finish("account:clerk", rule, Outcome::failed);
  // One check failed, making four failures, and one ended undecided, which frees its place.
  throttle.finish("account:clerk", rule, Outcome::undecided);
  EXPECT_EQ(throttle.enter("account:clerk", rule).wait, 0s) << "an undecided check counts as nothing";
  throttle.finish("account:clerk", rule, Outcome::failed);
  // Now five failures are finished and the wait begins.
  EXPECT_EQ(throttle.enter("account:clerk", rule).wait, 1s) << "the fifth failure starts the wait";
}

TEST(SignInThrottle, RefusalsAreCountedForEachWait) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  for (int i = 0; i < 5; ++i) tryOnce(throttle, "account:admin", Outcome::failed);
  // Each enter during the wait is refused and counted: 1, 2, 3.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(throttle.enter("account:admin", ThrottleRule{}).refusals, i);
  clock.now += 1s;
  // After the 1 s wait the sixth attempt is admitted; its failure starts a new, longer wait.
  EXPECT_EQ(tryOnce(throttle, "account:admin", Outcome::failed), 0s);
  EXPECT_EQ(throttle.enter("account:admin", ThrottleRule{}).refusals, 1) << "a new wait counts anew";
}

TEST(SignInThrottle, ASharedCountWaitsPastItsLimitAndTellsTheFailuresDuringTheWait) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  // As the asserts show, this rule lets 99 failures through without a wait and starts a 1 s wait
  // at the hundredth.
  const ThrottleRule shared{100, 1s, 60s};
  for (int i = 0; i < 99; ++i) ASSERT_EQ(throttle.countFailure("no-account", shared), 0);
  EXPECT_EQ(throttle.waitOf("no-account", shared), 0s);
  EXPECT_EQ(throttle.countFailure("no-account", shared), 0) << "the hundredth starts the wait";
  EXPECT_EQ(throttle.waitOf("no-account", shared), 1s);
  // countFailure returns how many failures fell inside the current wait.
  EXPECT_EQ(throttle.countFailure("no-account", shared), 1);
  EXPECT_EQ(throttle.countFailure("no-account", shared), 2);
  // Two failures during the wait doubled it twice, from 1 s to 4 s.
  EXPECT_EQ(throttle.waitOf("no-account", shared), 4s) << "each failure doubles the wait";
  clock.now += 1h;
  // An hour after the last failure the shared count is dropped.
  EXPECT_EQ(throttle.waitOf("no-account", shared), 0s);
  EXPECT_EQ(throttle.countFailure("no-account", shared), 0) << "forgotten an hour after the last failure";
}

}  // namespace
}  // namespace zunta::app
