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
  SteadyClock function() {
    return [this] { return now; };
  }
};

TEST(SessionStore, EndsASessionAfterIdleTimeOrItsAbsoluteLimit) {
  ManualClock clock;
  SessionStore sessions(SessionLimits{30min, 12h}, clock.function());
  std::string busy = sessions.create(7), idle = sessions.create(8);
  EXPECT_EQ(busy.size(), 64u);
  EXPECT_EQ(busy.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Used every 20 minutes, the busy one outlives the idle one, until 12 hours after sign-in.
  for (int step = 1; step * 20min < 12h; ++step) {
    clock.now += 20min;
    ASSERT_EQ(sessions.touch(busy), std::optional<std::int64_t>(7)) << "after " << step * 20 << " minutes";
    if (step == 2) EXPECT_EQ(sessions.touch(idle), std::nullopt) << "40 minutes without a request";
  }
  clock.now += 20min;
  EXPECT_EQ(sessions.touch(busy), std::nullopt) << "past the absolute limit";
  EXPECT_EQ(sessions.liveCount(), 0u);
}

TEST(SessionStore, IdleLimitIsExactAndSignOutsEndOnlyWhatTheyShould) {
  ManualClock clock;
  SessionStore sessions(SessionLimits{10s, 1h}, clock.function());
  std::string first = sessions.create(1), second = sessions.create(1), other = sessions.create(2);
  clock.now += 9s;
  EXPECT_TRUE(sessions.touch(first));
  sessions.endAllOf(1, first);
  EXPECT_TRUE(sessions.touch(first)) << "the session that asked stays";
  EXPECT_FALSE(sessions.touch(second));
  EXPECT_TRUE(sessions.touch(other)) << "another account's session stays";
  sessions.end(first);
  EXPECT_FALSE(sessions.touch(first));
  clock.now += 10s;
  EXPECT_FALSE(sessions.touch(other)) << "ten seconds idle with a ten-second limit";
  EXPECT_FALSE(sessions.touch("")) << "an empty identifier is no session";
}

TEST(SessionStore, IdentifiersDoNotRepeat) {
  SessionStore sessions(SessionLimits{});
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(sessions.create(1)).second);
}

TEST(SignInThrottle, DoublesTheWaitAfterFiveFailuresUpToTheCap) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  const std::vector<SignInThrottle::Key> keys = {{"account:admin", ThrottleRule{}}};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.attempt(keys), 0s) << "failure " << i + 1 << " is free";
  // Each failure after the fifth doubles the wait: 1, 2, 4, ... seconds, never over 300.
  std::chrono::seconds expected = 1s;
  for (int failure = 6; failure < 20; ++failure) {
    EXPECT_EQ(throttle.attempt(keys), expected) << "attempt " << failure << " comes too early";
    clock.now += expected;
    EXPECT_EQ(throttle.attempt(keys), 0s) << "attempt " << failure << " after waiting";
    expected = std::min<std::chrono::seconds>(expected * 2, 300s);
  }
  throttle.succeeded("account:admin");
  EXPECT_EQ(throttle.attempt(keys), 0s);
}

TEST(SignInThrottle, CountsEveryKeyAndForgetsAfterAnHour) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  const ThrottleRule source{10};
  // Guessing at many names still meets the count of the source.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(throttle.attempt({{"account:user" + std::to_string(i), ThrottleRule{}}, {"source", source}}), 0s);
  EXPECT_EQ(throttle.attempt({{"account:fresh", ThrottleRule{}}, {"source", source}}), 1s);
  EXPECT_EQ(throttle.attempt({{"account:another", ThrottleRule{}}}), 0s) << "another key alone is free";
  clock.now += 1h;
  EXPECT_EQ(throttle.attempt({{"account:fresh", ThrottleRule{}}, {"source", source}}), 0s);
}

TEST(SignInThrottle, OnlyFailuresCountForTheSource) {
  ManualClock clock;
  SignInThrottle throttle(clock.function());
  const ThrottleRule source{10};
  auto keysOf = [&](const std::string& user) {
    return std::vector<SignInThrottle::Key>{{"account:" + user, ThrottleRule{}}, {"source", source}};
  };
  for (int i = 0; i < 30; ++i) {
    auto keys = keysOf("user" + std::to_string(i % 3));
    ASSERT_EQ(throttle.attempt(keys), 0s) << "sign-in " << i + 1 << " was right, as were all before it";
    throttle.succeeded(keys[0].name, {keys[1]});
  }
  for (int i = 0; i < 10; ++i) ASSERT_EQ(throttle.attempt(keysOf("guess" + std::to_string(i))), 0s);
  EXPECT_EQ(throttle.attempt(keysOf("user0")), 1s) << "ten failures still slow everyone down";
}

}  // namespace
}  // namespace zunta::app
