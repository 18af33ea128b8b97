/*
 * Drives PullScheduler on a clock the test supplies. Each tick(now) may call the start callback
 * for a due terminal, and the callback either notes the id as started or answers Busy. setInterval
 * turns a terminal's schedule on or off from a given time, recordOutcome feeds back each pull's
 * result, and status reports interval, next pull, last pull and failures as JSON. The state lives
 * in the database, so a second scheduler on the same database reads it back, and removing the
 * terminal ends its schedule. Each TEST_P runs once per database backend; a plain test also checks
 * clock drift parsing.
 */
#include "devices/pull_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/terminal_clock.h"
#include "store/app_database.h"
#include "store/terminal_store.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono;

// The schedule on a clock of the test's own: pulls "start" by being noted, and the test decides
// whether the terminal is busy.
class PullSchedulerTest : public BothDatabasesTest {
 protected:
  // Each test starts with one terminal added, and its id is what the start callback receives.
  void SetUp() override { terminal_ = terminals_.add({0, "Door", "10.0.0.5", 4370, 1, 0})->id; }

  // Ticks once per step from `from` to `to`, both ends included, and returns the times at which
  // the callback noted a start. For example, with a 30-minute interval set at t0 and one-minute
  // steps over 95 minutes, the result is t0, +30, +60 and +90.
  std::vector<WallTime> pullsBetween(WallTime from, WallTime to, minutes step) {
    std::vector<WallTime> started;
    for (WallTime t = from; t <= to; t += step) {
      std::size_t before = started_.size();
      scheduler_.tick(t);
      if (started_.size() > before) started.push_back(t);
    }
    return started;
  }

  TerminalStore terminals_{database_};
  std::int64_t terminal_ = 0;
  bool busy_ = false;
  std::vector<std::int64_t> started_;
  // The start callback refuses with Busy while busy_ is set; otherwise it records the id and
  // reports Started.
  PullScheduler scheduler_{database_, [this](std::int64_t id) {
                             if (busy_) return PullStart::Busy;
                             started_.push_back(id);
                             return PullStart::Started;
                           }};
  // A fixed instant that does not depend on the real clock, so every expected time is exact.
  WallTime t0_ = WallTime(hours(24 * 20000));
};

// Instantiates each TEST_P of this fixture once for each database backend.
ZUNTA_ON_BOTH_DATABASES(PullSchedulerTest);

TEST_P(PullSchedulerTest, OffByDefaultThenFirstPullAtOnceAndOneEveryInterval) {
  EXPECT_TRUE(pullsBetween(t0_, t0_ + hours(3), minutes(1)).empty());
  EXPECT_EQ(scheduler_.status(terminal_)["interval_minutes"], 0);
  EXPECT_TRUE(scheduler_.status(terminal_)["next_pull_at"].is_null());

  scheduler_.setInterval(terminal_, 30, t0_);
  std::vector<WallTime> pulls = pullsBetween(t0_, t0_ + minutes(95), minutes(1));
  EXPECT_EQ(pulls, (std::vector<WallTime>{t0_, t0_ + minutes(30), t0_ + minutes(60), t0_ + minutes(90)}));
  // After the pull at +90, the next one falls one interval later, at +120.
  EXPECT_EQ(scheduler_.status(terminal_)["next_pull_at"], utcStamp(t0_ + minutes(120)));

  scheduler_.setInterval(terminal_, 0, t0_ + minutes(96));
  // An interval of zero turns the schedule off: no pull starts over the following hours.
  EXPECT_TRUE(pullsBetween(t0_ + minutes(96), t0_ + hours(5), minutes(1)).empty()) << "turned off";
}

TEST_P(PullSchedulerTest, APullDueWhileTheTerminalIsBusyWaitsForItsNextTurn) {
  scheduler_.setInterval(terminal_, 10, t0_);
  busy_ = true;
  // Every turn that falls due while the terminal is busy is skipped.
  EXPECT_TRUE(pullsBetween(t0_, t0_ + minutes(9), minutes(1)).empty());
  busy_ = false;
  // Not retried at once when the terminal is free again: the next turn is ten minutes on.
  EXPECT_EQ(pullsBetween(t0_ + minutes(1), t0_ + minutes(10), minutes(1)), (std::vector<WallTime>{t0_ + minutes(10)}));
}

TEST_P(PullSchedulerTest, ThreeFailuresInARowMarkTheTerminalUnreachableAndPullsGoOn) {
  scheduler_.setInterval(terminal_, 5, t0_);
  struct Step {
    bool ok;
    std::int64_t added;
    const char* error;
    int failuresInRow;
    bool unreachable;
  };
  // failuresInRow counts consecutive failures and returns to zero on a success. unreachable
  // becomes true at the third failure in a row and clears on the next success. Any error code
  // counts as a failure.
  const Step steps[] = {
      {true, 12, "", 0, false},
      {false, 0, "SDK_CONNECT_FAILED", 1, false},
      {false, 0, "SDK_CONNECT_FAILED", 2, false},
      {false, 0, "ZK_SDK_TIMEOUT", 3, true},
      {false, 0, "SDK_CONNECT_FAILED", 4, true},
      {true, 0, "", 0, false},
  };
  WallTime now = t0_;
  for (const Step& step : steps) {
    std::size_t before = started_.size();
    scheduler_.tick(now);
    // A pull starts on every five-minute turn, whether the terminal is marked unreachable or not.
    EXPECT_EQ(started_.size(), before + 1) << "pulls go on at " << utcStamp(now);
    scheduler_.recordOutcome(terminal_, now, step.ok, step.added, step.error);
    nlohmann::json status = scheduler_.status(terminal_);
    EXPECT_EQ(status["failures_in_row"], step.failuresInRow) << status.dump();
    EXPECT_EQ(status["unreachable"], step.unreachable) << status.dump();
    EXPECT_EQ(status["last_pull"]["at"], utcStamp(now));
    EXPECT_EQ(status["last_pull"]["ok"], step.ok);
    if (step.ok) {
      EXPECT_EQ(status["last_pull"]["new"], step.added);
      EXPECT_TRUE(status["last_pull"]["error"].is_null());
    } else {
      EXPECT_EQ(status["last_pull"]["error"], step.error);
      EXPECT_TRUE(status["last_pull"]["explanation"].is_string()) << "a known error is explained: " << status.dump();
    }
    now += minutes(5);
  }
}

TEST_P(PullSchedulerTest, TheScheduleOutlivesARestartAndEndsWithTheTerminal) {
  scheduler_.setInterval(terminal_, 60, t0_);
  // One failure is stored first, so the restarted scheduler can be checked for reading the failure
  // count back.
  scheduler_.recordOutcome(terminal_, t0_, false, 0, "SDK_CONNECT_FAILED");
  {
    std::vector<std::int64_t> started;
    PullScheduler restarted(database_, [&](std::int64_t id) {
      started.push_back(id);
      return PullStart::Started;
    });
    EXPECT_EQ(restarted.status(terminal_)["interval_minutes"], 60);
    EXPECT_EQ(restarted.status(terminal_)["failures_in_row"], 1);
    // A freshly built scheduler treats the terminal as due at its first tick instead of waiting
    // out the interval.
    restarted.tick(t0_ + minutes(1));
    EXPECT_EQ(started, std::vector<std::int64_t>{terminal_}) << "due at once after a start";
  }
  // Once the terminal is removed, the original scheduler reports interval zero and starts no pull
  // for it.
  ASSERT_TRUE(terminals_.remove(terminal_, false));
  EXPECT_TRUE(pullsBetween(t0_ + minutes(60), t0_ + hours(3), minutes(5)).empty());
  EXPECT_EQ(scheduler_.status(terminal_)["interval_minutes"], 0);
}

TEST_P(PullSchedulerTest, ItsThreadTicksOnTheGivenClock) {
  std::atomic<int> pulls{0};
  PullScheduler threaded(database_, [&](std::int64_t) {
    ++pulls;
    return PullStart::Started;
  });
  threaded.setInterval(terminal_, 5, t0_);
  // The thread's clock always returns t0, so after the first pull nothing falls due again; 5 ms is
  // the tick period.
  threaded.start([&] { return t0_; }, milliseconds(5));
  auto deadline = steady_clock::now() + seconds(10);
  while (pulls == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  // This extra wait leaves time for any second, unexpected pull to happen before stop.
  std::this_thread::sleep_for(milliseconds(50));
  threaded.stop();
  EXPECT_EQ(pulls, 1) << "once, since the clock stands still";
}

TEST(TerminalClock, DriftIsTheTerminalsLeadOverThisComputer) {
  struct Case {
    const char* device;
    const char* computer;
    std::optional<std::int64_t> drift;
  };
  // Drift is terminal time minus computer time, in seconds. A minute and a second ahead gives 61,
  // a minute behind gives -60, and a year end or a leap day is counted through the full calendar.
  // Empty text, an hour without two digits, month 13 and hour 24 all give no value.
  const Case cases[] = {
      {"2026-12-16 09:00:00", "2026-12-16 09:00:00", 0},
      {"2026-12-16 09:01:01", "2026-12-16 09:00:00", 61},
      {"2026-12-16 08:59:00", "2026-12-16 09:00:00", -60},
      {"2027-01-01 00:00:05", "2026-12-31 23:59:55", 10},
      {"2028-03-01 00:00:00", "2028-02-28 00:00:00", 2 * 86400},
      {"", "2026-12-16 09:00:00", std::nullopt},
      {"2026-12-16 9:00:00", "2026-12-16 09:00:00", std::nullopt},
      {"2026-13-16 09:00:00", "2026-12-16 09:00:00", std::nullopt},
      {"2026-12-16 24:00:00", "2026-12-16 09:00:00", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clockDriftSeconds(c.device, c.computer), c.drift) << c.device;
  // The local terminal time text always has 19 characters: year-month-day hour:minute:second.
  EXPECT_EQ(localDeviceTimeText(system_clock::now()).size(), 19u);
}

}  // namespace
}  // namespace zunta::app
