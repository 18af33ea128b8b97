/*
 * Runs device requests on detached threads and keeps every job in one State shared under a single
 * mutex. start() registers the job and marks its device key busy; the thread runs the work, then
 * records the outcome, frees the key and trims old jobs. A finished result is stored once as
 * compact JSON text and counted against a byte budget, and the oldest results are released past
 * it. Readers copy a JobView under the lock and build the JSON answer after releasing it. Each
 * thread holds its own shared_ptr to State, and the destructor waits until the running count
 * reaches zero.
 */
#include "devices/device_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "devices/bridge_error_texts.h"
#include "accounts/secure_random.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

using Clock = std::chrono::steady_clock;

// Turns 8 random bytes into 16 lowercase hex characters, high nibble first: byte 167 gives "a7",
// since 167 >> 4 is 10 and 167 & 15 is 7.
std::string newJobId() {
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : secureRandomBytes(8)) {
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 15]);
  }
  return id;
}

// Written by the runner thread and by ProgressOf, and read by viewOf, always while holding
// State::mutex.
struct Job {
  std::string id;
  JobPlan plan;
  std::string createdAt;
  Clock::time_point started;
  std::optional<Clock::time_point> finished;
  int stepsDone = 0;
  std::string message;
  std::optional<JobOutcome> outcome;  // its `result` moves to `resultText` when the job ends
  // A finished job's result as compact JSON text: a tenth of the memory of the parsed tree,
  // and shared with the readers so that no answer is built under the lock.
  std::shared_ptr<const std::string> resultText;
  // Lets a reader tell a result dropped for the budget from a job that never had one, since both
  // have no resultText.
  bool resultReleased = false;
};

// What an answer needs of a job, copied under the lock; the answer is built after it.
struct JobView {
  std::string id;
  std::optional<std::int64_t> terminalId;
  std::string kind, action, createdAt, message;
  bool automatic = false;
  long long elapsedMs = 0, limitMs = 0;
  int step = 0, steps = 0;
  std::optional<bool> ok;  // set once finished
  std::string error;
  nlohmann::json stored;
  std::shared_ptr<const std::string> resultText;
  bool resultReleased = false;
};

// Must be called under the lock. A running job's elapsed time runs to now and a finished one's to
// its finish time; `ok` stays empty until the outcome is set at the end.
JobView viewOf(const Job& job) {
  auto end = job.finished.value_or(Clock::now());
  JobView view;
  view.id = job.id;
  view.terminalId = job.plan.terminalId;
  view.kind = job.plan.kind;
  view.automatic = job.plan.automatic;
  view.action = job.plan.action;
  view.createdAt = job.createdAt;
  view.message = job.message;
  view.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - job.started).count();
  view.limitMs = job.plan.limit.count();
  view.step = job.stepsDone;
  view.steps = job.plan.steps;
  if (job.outcome) {
    view.ok = job.outcome->ok;
    view.error = job.outcome->error;
    view.stored = job.outcome->stored;
  }
  view.resultText = job.resultText;
  view.resultReleased = job.resultReleased;
  return view;
}

// `withResult`: the job's result too (one job); a list leaves results out.
nlohmann::json snapshot(const JobView& job, bool withResult) {
  // No `ok` means running; otherwise "succeeded" or "failed", and only a failure carries the error
  // and, when bridgeErrorExplanation gives text, an explanation.
  nlohmann::json error = nullptr, explanation = nullptr;
  std::string state = "running";
  if (job.ok) {
    state = *job.ok ? "succeeded" : "failed";
    if (!*job.ok) {
      error = job.error;
      std::string text = bridgeErrorExplanation(job.error);
      if (!text.empty()) explanation = text;
    }
  }
  nlohmann::json answer = {
      {"id", job.id},
      {"terminal_id", job.terminalId ? nlohmann::json(*job.terminalId) : nlohmann::json(nullptr)},
      {"kind", job.kind},
      {"automatic", job.automatic},
      {"action", job.action},
      {"state", state},
      {"created_at", job.createdAt},
      {"elapsed_ms", job.elapsedMs},
      {"limit_ms", job.limitMs},
      {"step", job.step},
      {"steps", job.steps},
      {"message", job.message},
      {"error", error},
      {"explanation", explanation},
      {"stored", job.stored},
  };
  if (withResult) {
    // Parsing with exceptions off yields a discarded value on bad text, which the next line turns
    // into null.
    answer["result"] = job.resultText ? nlohmann::json::parse(*job.resultText, nullptr, false) : nlohmann::json(nullptr);
    if (answer["result"].is_discarded()) answer["result"] = nullptr;
    answer["result_released"] = job.resultReleased;
  }
  return answer;
}

}  // namespace

// Every field is guarded by `mutex`. `busy` has at most one entry per device key, and `running`
// counts threads that have not yet finished their bookkeeping.
struct DeviceJobs::State {
  std::size_t maxRunning, keepFinished, resultBudget;
  // Raised when a finished job stores its text and lowered only in releaseResult.
  std::size_t resultBytes = 0;  // the text of every kept result
  mutable std::mutex mutex;
  std::condition_variable allEnded;
  std::map<std::string, std::shared_ptr<Job>> jobs;
  std::deque<std::string> order;             // oldest first
  std::map<std::string, std::string> busy;   // device key -> running job id
  std::size_t running = 0;

  void releaseResult(Job& job) {
    if (!job.resultText) return;
    resultBytes -= job.resultText->size();
    job.resultText.reset();
    job.resultReleased = true;
  }

  // Called under the lock by a job that just finished. Running jobs have no resultText, so the
  // first pass skips them.
  void forgetOldFinished(const Job& newest) {
    std::size_t finished = 0;
    for (const auto& [id, job] : jobs) finished += job->outcome ? 1 : 0;
    // Oldest results first, the newest one always kept: its page is about to ask for it.
    for (auto it = order.begin(); resultBytes > resultBudget && it != order.end(); ++it) {
      auto job = jobs.find(*it);
      if (job != jobs.end() && job->second.get() != &newest) releaseResult(*job->second);
    }
    // Erases finished jobs oldest first until at most keepFinished remain; with keepFinished 200
    // and 201 finished, only the oldest finished job goes. Erasing from `jobs` and `order`
    // together keeps both in step.
    for (auto it = order.begin(); finished > keepFinished && it != order.end();) {
      auto job = jobs.find(*it);
      if (job != jobs.end() && job->second->outcome) {
        releaseResult(*job->second);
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

// Holds shared_ptrs to the state and the job, so report() stays valid on the job's thread whatever
// happens to DeviceJobs.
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

DeviceJobs::DeviceJobs(std::size_t maxRunning, std::size_t keepFinished, std::size_t resultBudgetBytes)
    : state_(std::make_shared<State>()) {
  state_->maxRunning = maxRunning;
  state_->keepFinished = keepFinished;
  state_->resultBudget = resultBudgetBytes;
}

// Threads keep their own copy of the State pointer, but waiting here keeps the work from outliving
// the objects it refers to.
DeviceJobs::~DeviceJobs() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->allEnded.wait(lock, [this] { return state_->running == 0; });
}

// The busy check comes before the capacity check, so a busy terminal is reported with its holder's
// snapshot even when the limit is reached. The holder is always in `jobs` because a key leaves
// `busy` before its job can be forgotten.
DeviceJobs::StartResult DeviceJobs::start(const JobPlan& plan, JobWork work) {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto holder = state_->busy.find(plan.deviceKey); holder != state_->busy.end()) {
      return {Refusal::Busy, snapshot(viewOf(*state_->jobs.at(holder->second)), false)};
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
  JobView acceptedView;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    acceptedView = viewOf(*job);
  }
  // Built outside the lock; no result exists yet, so "result" is null.
  nlohmann::json accepted = snapshot(acceptedView, true);
  std::thread runner;
  try {
    // Captures its own State pointer, the job and the moved work, so nothing refers back to this
    // DeviceJobs.
    runner = std::thread([state = state_, job, work = std::move(work)]() mutable {
    ProgressOf progress(state, job);
    JobOutcome outcome;
    try {
      outcome = work(progress);
    } catch (const std::exception& error) {
      // A thrown exception becomes a failure with its text as the error and an empty message.
      outcome = {false, error.what(), nullptr, nullptr};
    }
    // What the work holds goes before the job counts as ended, since the owner of the things
    // it refers to may go as soon as no job runs.
    work = nullptr;
    std::shared_ptr<const std::string> resultText;
    // Dumped before taking the lock; the replace handler keeps invalid UTF-8 from throwing here.
    if (!outcome.result.is_null()) {
      resultText = std::make_shared<const std::string>(
          outcome.result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      outcome.result = nullptr;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    job->finished = Clock::now();
    std::string message = outcome.message;
    job->outcome = std::move(outcome);
    job->resultText = std::move(resultText);
    if (job->resultText) state->resultBytes += job->resultText->size();
    // On success the step count jumps to the full count; a failure keeps the last reported step.
    if (job->outcome->ok) job->stepsDone = job->plan.steps;
    job->message = !message.empty() ? message : job->outcome->ok ? "done" : "failed";
    // The key is freed and the count lowered in the same locked section, so a new request for this
    // terminal is accepted from now on.
    state->busy.erase(job->plan.deviceKey);
    state->forgetOldFinished(*job);
    --state->running;
    // Wakes the destructor, which rechecks whether any job still runs.
    state->allEnded.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread for it (the system is out of resources): the job never ran.
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Undoes every registration start() made, so the key and the running count are as they were
    // before.
    state_->busy.erase(plan.deviceKey);
    state_->jobs.erase(job->id);
    state_->order.erase(std::find(state_->order.begin(), state_->order.end(), job->id));
    --state_->running;
    state_->allEnded.notify_all();
    return {Refusal::TooMany, nullptr};
  }
  // The thread owns all it uses and ends on its own; the destructor tracks it through `running`,
  // not through a join.
  runner.detach();
  return {Refusal::None, accepted};
}

std::optional<nlohmann::json> DeviceJobs::find(const std::string& id) const {
  JobView view;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto job = state_->jobs.find(id);
    if (job == state_->jobs.end()) return std::nullopt;
    view = viewOf(*job->second);
  }
  // The stored result text is parsed outside the lock.
  return snapshot(view, true);
}

nlohmann::json DeviceJobs::list(std::optional<std::int64_t> terminalId) const {
  std::vector<JobView> views;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    views.reserve(state_->order.size());
    // Walking `order` backwards gives newest first; at() always finds the id because both
    // containers are erased together.
    for (auto id = state_->order.rbegin(); id != state_->order.rend(); ++id) {
      const Job& job = *state_->jobs.at(*id);
      if (terminalId && job.plan.terminalId != terminalId) continue;
      views.push_back(viewOf(job));
      // Dropping the pointer copy here means the list never parses stored results.
      views.back().resultText.reset();  // never needed for a list
    }
  }
  nlohmann::json jobs = nlohmann::json::array();
  for (const JobView& view : views) jobs.push_back(snapshot(view, false));
  return jobs;
}

std::string DeviceJobs::runningOn(const std::string& deviceKey) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto holder = state_->busy.find(deviceKey);
  return holder == state_->busy.end() ? std::string() : holder->second;
}

}  // namespace zunta::app
