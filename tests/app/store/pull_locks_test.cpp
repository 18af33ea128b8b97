/*
 * Tests PullLocks, a lease per terminal kept in the shared database so that only one application
 * pulls a terminal at a time. Two AppDatabase connections to one file stand for two applications.
 * They share a clock that reads now_, which the tests move by hand to pass lease expiry without
 * waiting. take reports whether a new lock was made, whether the caller already held it and who
 * holds it. renew and release act only for the current holder. HeldPullLock keeps a lock alive on
 * a real clock for its scope and gives it back at the end.
 */
#include "store/pull_locks.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/app_database.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Two applications on one database: two connections to one file, each with its own clock.
class PullLocksTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  AppDatabase first_{folder_.path() / "zunta.db"};
  AppDatabase second_{folder_.path() / "zunta.db"};
  TimePoint now_ = std::chrono::system_clock::from_time_t(1797000000);
  // Reads now_ on every call, so moving now_ moves both locks' time; members initialize in
  // declaration order, so this must stay after now_ and before siteOne_ and siteTwo_, which are
  // built from it.
  PullLocks::Clock clock_ = [this] { return now_; };
  // The two holder names differ by computer and process id but share one start time.
  PullLocks siteOne_{first_, pullLockHolderName("SITE-PC-1", 100, now_), clock_};
  PullLocks siteTwo_{second_, pullLockHolderName("SITE-PC-2", 200, now_), clock_};
};

TEST_F(PullLocksTest, OneApplicationAtATimeHoldsATerminal) {
  ASSERT_TRUE(siteOne_.take(1).taken);
  PullLocks::Attempt refused = siteTwo_.take(1);
  EXPECT_FALSE(refused.taken);
  EXPECT_FALSE(refused.ours);
  EXPECT_EQ(pullLockHolderComputer(refused.holder), "SITE-PC-1");
  // Taking a lock the caller already holds reports ours without taken, so a caller can tell a
  // fresh lock from one it already had.
  PullLocks::Attempt again = siteOne_.take(1);
  EXPECT_FALSE(again.taken) << "a second pull of the holder is no new lock";
  EXPECT_TRUE(again.ours);
  EXPECT_TRUE(siteTwo_.take(2).taken) << "other terminals stay free";

  siteTwo_.release(1);  // not its lock: nothing changes
  EXPECT_FALSE(siteTwo_.take(1).taken);
  siteOne_.release(1);
  EXPECT_TRUE(siteTwo_.take(1).taken);
}

TEST_F(PullLocksTest, ALapsedLockIsTakenOverAndItsOldHolderLosesIt) {
  ASSERT_TRUE(siteOne_.take(1).taken);
  // One second short of kLease after the take, the lease is still live: the second site is refused
  // and the holder can still renew.
  now_ += PullLocks::kLease - 1s;
  EXPECT_FALSE(siteTwo_.take(1).taken);
  EXPECT_TRUE(siteOne_.renew(1));
  // Without the renewal this would be 2 × kLease − 2s after the take, long expired; with it one
  // second of lease is left.
  now_ += PullLocks::kLease - 1s;
  EXPECT_FALSE(siteTwo_.take(1).taken) << "the renewal moved the expiry on";
  // Reaching exactly kLease since the renewal is enough for a takeover.
  now_ += 1s;
  ASSERT_TRUE(siteTwo_.take(1).taken) << "an application that stopped without giving it back";
  // The old holder learns of its loss through renew returning false, and its later release does
  // not free the new holder's lock.
  EXPECT_FALSE(siteOne_.renew(1));
  siteOne_.release(1);
  EXPECT_EQ(pullLockHolderComputer(siteOne_.take(1).holder), "SITE-PC-2");
}

TEST_F(PullLocksTest, AHeldLockIsRenewedWhileThePullRunsAndGivenBackAfter) {
  // Real time, a short lease: renewed every second.
  PullLocks::Clock realClock = [] { return std::chrono::system_clock::now(); };
  // Both are given the fixture's now_ only as the start time in the holder name; the locks
  // themselves read realClock.
  PullLocks shortOne(first_, pullLockHolderName("SITE-PC-1", 100, now_), realClock, 3s);
  PullLocks shortTwo(second_, pullLockHolderName("SITE-PC-2", 200, now_), realClock, 3s);
  ASSERT_TRUE(shortOne.take(7).taken);
  {
    HeldPullLock held(shortOne, 7);
    // Sleeping 4.5 s outlives the 3 s lease, so the lock can still hold only if it was renewed in
    // the meantime.
    std::this_thread::sleep_for(4500ms);
    EXPECT_FALSE(shortTwo.take(7).taken) << "past the first lease the lock still holds";
  }
  // Destroying held at the end of the scope releases lock 7 at once, without waiting for the lease
  // to run out.
  EXPECT_TRUE(shortTwo.take(7).taken) << "given back at the end";
}

TEST(PullLockHolderName, NamesComputerProcessAndStart) {
  const auto started = std::chrono::system_clock::from_time_t(1797000000);
  // The name joins the computer, the process id and the start time in UTC, separated by slashes.
  EXPECT_EQ(pullLockHolderName("SITE-PC-2", 4242, started), "SITE-PC-2/4242/2026-12-11T14:40:00Z");
  // An empty computer name reads back as placeholder text rather than an empty string.
  EXPECT_EQ(pullLockHolderComputer(pullLockHolderName("", 1, started)), "this computer");
}

}  // namespace
}  // namespace zunta::app
