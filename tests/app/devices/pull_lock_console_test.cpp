// Two applications on one database pulling the same terminal: the service under test and a
// second application made of its own connection to the same file.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/pull_locks.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Adds a second application on the service's own database file: an AppDatabase connection of its
// own, plus a PullLocks holder named for another computer with the real system clock.
class PullLockConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    other_ = std::make_unique<AppDatabase>(DataRootLayout(options_.dataRoot).database);
    otherSite_ = std::make_unique<PullLocks>(*other_,
                                             pullLockHolderName("SITE-PC-2", 4242, std::chrono::system_clock::now()),
                                             [] { return std::chrono::system_clock::now(); });
  }
  // Counts lock rows through the other connection. Zero means no application holds a lock on any
  // terminal.
  std::int64_t lockRows() {
    Statement count(other_->handle(), "SELECT COUNT(*) FROM app_pull_locks");
    count.step();
    return count.integer(0);
  }

  std::unique_ptr<AppDatabase> other_;
  std::unique_ptr<PullLocks> otherSite_;
};

TEST_F(PullLockConsoleTest, ATerminalPulledByAnotherApplicationIsRefusedWithItsName) {
  // The bridge would answer with one punch, but the terminal must never be asked while the other
  // application holds its lock.
  bridge(R"(answer '{"ok":true,"count":1,"rows":[{"device_user_id":"7","punch_time":"2026-12-16 08:00:00","verify_mode":1,"inout_mode":0}]}')");
  std::int64_t id = addTerminal();
  // The other application takes the lock first, so the service's pull request has to be refused.
  ASSERT_TRUE(otherSite_->take(id).taken);

  ApiAnswer refused = post("/api/terminals/" + std::to_string(id) + "/requests", {{"kind", "logs"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "pulled_elsewhere");
  EXPECT_EQ(refused.body["message"],
            "The terminal is being pulled by ZUNTA on SITE-PC-2; try again when it has finished.");
  EXPECT_EQ(launcher_->runs, 0) << "the terminal was not asked";
  // Only pulls take the lock: a test of the terminal goes ahead.
  EXPECT_EQ(run(id, {{"kind", "device-test"}})["state"], "succeeded");

  // The other application stored what it pulled; the same punches pulled here are not doubled.
  AttendanceStore otherStore(*other_);
  // The other application stores the same punch itself (one added). The service's later pull
  // therefore finds it already present: new 0, total 1.
  EXPECT_EQ(otherStore.storePull(id, json::array({{{"device_user_id", "7"}, {"punch_time", "2026-12-16 08:00:00"},
                                                   {"verify_mode", 1}, {"inout_mode", 0}}})).added, 1);
  // Releasing the lock lets the service's own pull go ahead.
  otherSite_->release(id);
  json pulled = run(id, {{"kind", "logs"}});
  ASSERT_EQ(pulled["state"], "succeeded") << pulled.dump();
  EXPECT_EQ(pulled["stored"]["new"], 0);
  EXPECT_EQ(pulled["stored"]["total"], 1);
  EXPECT_EQ(lockRows(), 0) << "given back at the end of the pull";
}

TEST_F(PullLockConsoleTest, TheLockIsHeldDuringThePullAndGivenBackWhenItFails) {
  // The bridge waits a second and then fails. That keeps the pull running long enough for the
  // other application to try the lock while it is held.
  bridge(R"(sleep 1; echo 'no terminal at that address' >&2; exit 3)");
  std::int64_t id = addTerminal();
  json job = startRequest(id, {{"kind", "logs"}});
  // Tried while the job runs: the lock is refused, and the holder text names the service's
  // computer.
  PullLocks::Attempt during = otherSite_->take(id);
  EXPECT_FALSE(during.taken);
  EXPECT_EQ(pullLockHolderComputer(during.holder), "FRONT-DESK");
  EXPECT_EQ(finished(job)["state"], "failed");
  EXPECT_EQ(lockRows(), 0);
  // The failed pull has given the lock back, so the other application can now take it.
  EXPECT_TRUE(otherSite_->take(id).taken);
}

TEST_F(PullLockConsoleTest, TheScheduleSkipsATerminalAnotherApplicationPulls) {
  bridge(R"(answer '{"ok":true,"count":0,"rows":[]}')");
  std::int64_t id = addTerminal();
  // The lock is held elsewhere before the schedule is turned on, so the first pull that falls due
  // finds it taken.
  ASSERT_TRUE(otherSite_->take(id).taken);
  ASSERT_EQ(post("/api/terminals/" + std::to_string(id) + "/schedule", {{"interval_minutes", 5}}).status, 200);
  // The schedule looks every second; the first pull is due at once.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(launcher_->runs, 0);
  EXPECT_TRUE(get("/api/jobs").body["jobs"].empty());
  json pulls = get("/api/terminals").body["terminals"][0]["pulls"];
  EXPECT_TRUE(pulls["last_pull"].is_null()) << pulls.dump();
  // A skipped turn moves the next pull one whole five-minute interval on, past four minutes from
  // now, instead of retrying it at the next look.
  EXPECT_GT(pulls["next_pull_at"].get<std::string>(), utcStamp(std::chrono::system_clock::now() + 4min))
      << "its next turn is one interval on";
}

}  // namespace
}  // namespace zunta::app
