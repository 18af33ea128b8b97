/*
 * Checks DeviceJobs, which runs each job's work off the calling thread and does three things: it
 * allows one running job per device, caps how many jobs run at once, and keeps finished jobs and
 * their results within a count limit and a size budget. Each test starts jobs through start, then
 * reads their state through find, list and runningOn. Work that must stay running blocks on a Gate
 * until the test opens it. waitUntilEnded polls find until the job leaves "running", so the
 * assertions that follow see the final state.
 */
#include "devices/device_jobs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zunta::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Work that waits until the test lets it go on, so a job's running state can be looked at.
class Gate {
 public:
  // Notifies every waiter, since more than one job's work can block on the same gate.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers both an open that happened before the wait and spurious wakeups. The 20
    // s bound lets a broken test fail instead of hanging.
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Only the device and step count vary between tests. The step count shows up as the job's "steps",
// and the last field shows up as its first "message".
JobPlan planFor(const std::string& device, int steps = 1) {
  return {std::int64_t{1}, device, "logs", "logs", std::chrono::milliseconds(180000), steps, "starting"};
}

// Returns the last snapshot even if the deadline passes while the job is still running, so a stuck
// job shows up as a failed state assertion.
json waitUntilEnded(DeviceJobs& jobs, const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  json job;
  while (std::chrono::steady_clock::now() < deadline) {
    job = *jobs.find(id);
    if (job["state"] != "running") break;
    std::this_thread::sleep_for(5ms);
  }
  return job;
}

TEST(DeviceJobs, OneJobPerDeviceAndABoundOnAllOfThem) {
  Gate gate;
  // At most two jobs may run at once across all devices.
  DeviceJobs jobs(2);
  auto hold = [&](JobProgress&) {
    gate.pass();
    return JobOutcome{true, "", json{{"ok", true}}, nullptr};
  };
  auto first = jobs.start(planFor("10.0.0.5:4370"), hold);
  ASSERT_EQ(first.refusal, DeviceJobs::Refusal::None);
  // A second start on a busy device is refused with Busy and hands back the job already running
  // there, not a new one.
  auto again = jobs.start(planFor("10.0.0.5:4370"), hold);
  EXPECT_EQ(again.refusal, DeviceJobs::Refusal::Busy);
  EXPECT_EQ(again.job["id"], first.job["id"]);
  auto other = jobs.start(planFor("10.0.0.6:4370"), hold);
  EXPECT_EQ(other.refusal, DeviceJobs::Refusal::None);
  // Two jobs are held running by the closed gate, so a third device hits the bound of 2 and gets
  // TooMany.
  EXPECT_EQ(jobs.start(planFor("10.0.0.7:4370"), hold).refusal, DeviceJobs::Refusal::TooMany);
  EXPECT_EQ(jobs.runningOn("10.0.0.5:4370"), first.job["id"]);
  gate.open();
  EXPECT_EQ(waitUntilEnded(jobs, first.job["id"])["state"], "succeeded");
  EXPECT_EQ(waitUntilEnded(jobs, other.job["id"])["state"], "succeeded");
  // Ending a job clears the device's running entry, which lets the next start on it be accepted.
  EXPECT_EQ(jobs.runningOn("10.0.0.5:4370"), "");
  EXPECT_EQ(jobs.start(planFor("10.0.0.5:4370"), hold).refusal, DeviceJobs::Refusal::None);
}

TEST(DeviceJobs, ProgressAndOutcomeAreVisible) {
  Gate reported, finish;
  DeviceJobs jobs;
  auto started = jobs.start(planFor("d", 3), [&](JobProgress& progress) {
    progress.report(2, "sending batch 3 of 3");
    reported.open();
    finish.pass();
    return JobOutcome{false, "SDK_CONNECT_FAILED", json{{"ok", false}, {"error", "SDK_CONNECT_FAILED"}}, nullptr};
  });
  EXPECT_EQ(started.job["message"], "starting");
  EXPECT_EQ(started.job["steps"], 3);
  // Waiting here guarantees report has run before the snapshot, while finish keeps the job
  // running.
  reported.pass();
  json running = *jobs.find(started.job["id"]);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["step"], 2);
  EXPECT_EQ(running["message"], "sending batch 3 of 3");
  finish.open();
  json ended = waitUntilEnded(jobs, started.job["id"]);
  EXPECT_EQ(ended["state"], "failed");
  EXPECT_EQ(ended["step"], 2) << "a failed job shows how far it got";
  EXPECT_EQ(ended["error"], "SDK_CONNECT_FAILED");
  EXPECT_TRUE(ended["explanation"].is_string());
  // elapsed_ms is read twice, 30 ms apart, to show it is frozen at the moment the job ends.
  long long elapsed = ended["elapsed_ms"];
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ((*jobs.find(started.job["id"]))["elapsed_ms"], elapsed) << "the time stops with the job";
}

TEST(DeviceJobs, WorkThatThrowsFailsItsJobAndFreesTheDevice) {
  DeviceJobs jobs;
  // A throwing work function turns into a failed job, with the exception's message as its error.
  auto started = jobs.start(planFor("d"), [](JobProgress&) -> JobOutcome { throw std::runtime_error("database error: disk full"); });
  json ended = waitUntilEnded(jobs, started.job["id"]);
  EXPECT_EQ(ended["state"], "failed");
  EXPECT_EQ(ended["error"], "database error: disk full");
  EXPECT_EQ(jobs.runningOn("d"), "");
}

TEST(DeviceJobs, OnlyTheNewestFinishedJobsAreKept) {
  // Keeps at most 3 finished jobs, so after five runs the two oldest are gone.
  DeviceJobs jobs(16, 3);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto started = jobs.start(planFor("d"), [](JobProgress&) { return JobOutcome{true, "", nullptr, nullptr}; });
    ids.push_back(started.job["id"]);
    waitUntilEnded(jobs, ids.back());
  }
  EXPECT_FALSE(jobs.find(ids[0]));
  EXPECT_FALSE(jobs.find(ids[1]));
  EXPECT_TRUE(jobs.find(ids[4]));
  EXPECT_EQ(jobs.list(std::nullopt).size(), 3u);
  // list puts the newest job first.
  EXPECT_EQ(jobs.list(std::nullopt)[0]["id"], ids[4]);
}

TEST(DeviceJobs, FinishedResultsStayWithinTheirBudgetOldestReleasedFirst) {
  // Each result holds a 600-character string. Three of them (1800 characters) exceed the 1500
  // budget, so only the two newest results stay and the older ones are marked released with a null
  // result.
  DeviceJobs jobs(16, 200, 1500);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    auto started = jobs.start(planFor("d"), [i](JobProgress&) {
      return JobOutcome{true, "", json{{"users", std::string(600, static_cast<char>('a' + i))}}, nullptr};
    });
    ids.push_back(started.job["id"]);
    waitUntilEnded(jobs, ids.back());
  }
  for (int i = 0; i < 4; ++i) {
    json job = *jobs.find(ids[i]);
    EXPECT_EQ(job["state"], "succeeded") << i;
    const bool kept = i >= 2;
    EXPECT_EQ(job["result_released"], !kept) << i;
    if (kept) EXPECT_EQ(job["result"]["users"], std::string(600, static_cast<char>('a' + i))) << i;
    else EXPECT_TRUE(job["result"].is_null()) << i;
  }
  // A result larger than the whole budget is still there for the page that waits for it.
  auto large = jobs.start(planFor("d"), [](JobProgress&) {
    return JobOutcome{true, "", json{{"users", std::string(5000, 'z')}}, nullptr};
  });
  json ended = waitUntilEnded(jobs, large.job["id"]);
  EXPECT_EQ(ended["result"]["users"].get<std::string>().size(), 5000u);
  // list never carries results, only find does.
  for (const auto& listed : jobs.list(std::nullopt)) EXPECT_FALSE(listed.contains("result"));
}

}  // namespace
}  // namespace zunta::app
