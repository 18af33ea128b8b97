#include "devices/device_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "devices/bridge_error_texts.h"
#include "accounts/secure_random.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

using Clock = std::chrono::steady_clock;

std::string newJobId() {
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : secureRandomBytes(8)) {
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 15]);
  }
  return id;
}

struct Job {
  std::string id;
  JobPlan plan;
  std::string createdAt;
  Clock::time_point started;
  std::optional<Clock::time_point> finished;
  int stepsDone = 0;
  std::string message;
  std::optional<JobOutcome> outcome;
};

nlohmann::json snapshot(const Job& job) {
  auto end = job.finished.value_or(Clock::now());
  nlohmann::json error = nullptr, explanation = nullptr, result = nullptr, stored = nullptr;
  std::string state = "running";
  if (job.outcome) {
    state = job.outcome->ok ? "succeeded" : "failed";
    if (!job.outcome->ok) {
      error = job.outcome->error;
      std::string text = bridgeErrorExplanation(job.outcome->error);
      if (!text.empty()) explanation = text;
    }
    result = job.outcome->result;
    stored = job.outcome->stored;
  }
  return {
      {"id", job.id},
      {"terminal_id", job.plan.terminalId ? nlohmann::json(*job.plan.terminalId) : nlohmann::json(nullptr)},
      {"kind", job.plan.kind},
      {"automatic", job.plan.automatic},
      {"action", job.plan.action},
      {"state", state},
      {"created_at", job.createdAt},
      {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(end - job.started).count()},
      {"limit_ms", job.plan.limit.count()},
      {"step", job.stepsDone},
      {"steps", job.plan.steps},
      {"message", job.message},
      {"error", error},
      {"explanation", explanation},
      {"result", result},
      {"stored", stored},
  };
}

}  // namespace

struct DeviceJobs::State {
  std::size_t maxRunning, keepFinished;
  mutable std::mutex mutex;
  std::condition_variable allEnded;
  std::map<std::string, std::shared_ptr<Job>> jobs;
  std::deque<std::string> order;             // oldest first
  std::map<std::string, std::string> busy;   // device key -> running job id
  std::size_t running = 0;

  void forgetOldFinished() {
    std::size_t finished = 0;
    for (const auto& [id, job] : jobs) finished += job->outcome ? 1 : 0;
    for (auto it = order.begin(); finished > keepFinished && it != order.end();) {
      auto job = jobs.find(*it);
      if (job != jobs.end() && job->second->outcome) {
        jobs.erase(job);
        it = order.erase(it);
        --finished;
      } else {
        ++it;
      }
    }
  }
};

namespace {

class ProgressOf : public JobProgress {
 public:
  ProgressOf(std::shared_ptr<DeviceJobs::State> state, std::shared_ptr<Job> job)
      : state_(std::move(state)), job_(std::move(job)) {}
  void report(int stepsDone, const std::string& message) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    job_->stepsDone = stepsDone;
    job_->message = message;
  }

 private:
  std::shared_ptr<DeviceJobs::State> state_;
  std::shared_ptr<Job> job_;
};

}  // namespace

DeviceJobs::DeviceJobs(std::size_t maxRunning, std::size_t keepFinished) : state_(std::make_shared<State>()) {
  state_->maxRunning = maxRunning;
  state_->keepFinished = keepFinished;
}

DeviceJobs::~DeviceJobs() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->allEnded.wait(lock, [this] { return state_->running == 0; });
}

DeviceJobs::StartResult DeviceJobs::start(const JobPlan& plan, JobWork work) {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto holder = state_->busy.find(plan.deviceKey); holder != state_->busy.end()) {
      return {Refusal::Busy, snapshot(*state_->jobs.at(holder->second))};
    }
    if (state_->running >= state_->maxRunning) return {Refusal::TooMany, nullptr};
    job->id = newJobId();
    job->plan = plan;
    job->createdAt = utcStampNow();
    job->started = Clock::now();
    job->message = plan.message;
    state_->jobs[job->id] = job;
    state_->order.push_back(job->id);
    state_->busy[plan.deviceKey] = job->id;
    ++state_->running;
  }
  nlohmann::json accepted;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    accepted = snapshot(*job);
  }
  std::thread runner;
  try {
    runner = std::thread([state = state_, job, work = std::move(work)]() mutable {
    ProgressOf progress(state, job);
    JobOutcome outcome;
    try {
      outcome = work(progress);
    } catch (const std::exception& error) {
      outcome = {false, error.what(), nullptr, nullptr};
    }
    // What the work holds goes before the job counts as ended, since the owner of the things
    // it refers to may go as soon as no job runs.
    work = nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    job->finished = Clock::now();
    job->outcome = std::move(outcome);
    if (job->outcome->ok) job->stepsDone = job->plan.steps;
    job->message = job->outcome->ok ? "done" : "failed";
    state->busy.erase(job->plan.deviceKey);
    state->forgetOldFinished();
    --state->running;
    state->allEnded.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread for it (the system is out of resources): the job never ran.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->busy.erase(plan.deviceKey);
    state_->jobs.erase(job->id);
    state_->order.erase(std::find(state_->order.begin(), state_->order.end(), job->id));
    --state_->running;
    state_->allEnded.notify_all();
    return {Refusal::TooMany, nullptr};
  }
  runner.detach();
  return {Refusal::None, accepted};
}

std::optional<nlohmann::json> DeviceJobs::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto job = state_->jobs.find(id);
  if (job == state_->jobs.end()) return std::nullopt;
  return snapshot(*job->second);
}

nlohmann::json DeviceJobs::list(std::optional<std::int64_t> terminalId) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  nlohmann::json jobs = nlohmann::json::array();
  for (auto id = state_->order.rbegin(); id != state_->order.rend(); ++id) {
    const Job& job = *state_->jobs.at(*id);
    if (terminalId && job.plan.terminalId != terminalId) continue;
    jobs.push_back(snapshot(job));
  }
  return jobs;
}

std::string DeviceJobs::runningOn(const std::string& deviceKey) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto holder = state_->busy.find(deviceKey);
  return holder == state_->busy.end() ? std::string() : holder->second;
}

}  // namespace zunta::app
