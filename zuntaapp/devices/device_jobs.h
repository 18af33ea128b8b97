// Device requests run as jobs on threads of their own, so the service's request threads stay
// free. At most one job runs per terminal (address and port): a second request for a busy
// terminal is refused, not queued, so a user never waits on a request they cannot see.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zunta::app {

struct JobPlan {
  std::optional<std::int64_t> terminalId;  // none for a discovery probe
  std::string deviceKey;                   // what "one at a time" is counted over
  std::string kind, action;
  std::chrono::milliseconds limit{0};      // the sum of the limits of its bridge runs
  int steps = 1;
  std::string message;                     // shown until the work reports progress
  bool automatic = false;                  // started by the pull schedule, not by a person
};

struct JobOutcome {
  bool ok = false;
  std::string error;             // empty when ok
  nlohmann::json result;         // null when there is none
  nlohmann::json stored;         // logs only; null otherwise
  std::string message;           // the finished job's message; empty: "done" or "failed"
};

// Handed to the work so it can report how far it got.
class JobProgress {
 public:
  virtual ~JobProgress() = default;
  virtual void report(int stepsDone, const std::string& message) = 0;
};

using JobWork = std::function<JobOutcome(JobProgress&)>;

class DeviceJobs {
 public:
  // Finished jobs keep their results as JSON text within `resultBudgetBytes` together; past
  // it the oldest results are released (the job stays, with "result_released": true).
  explicit DeviceJobs(std::size_t maxRunning = 16, std::size_t keepFinished = 200,
                      std::size_t resultBudgetBytes = 64u * 1024 * 1024);
  // Waits until every running job has ended.
  ~DeviceJobs();
  DeviceJobs(const DeviceJobs&) = delete;
  DeviceJobs& operator=(const DeviceJobs&) = delete;

  // Locked: another application on the same database pulls the terminal (never given by
  // start(); the console checks the pull lock before it).
  enum class Refusal { None, Busy, TooMany, Locked };
  struct StartResult {
    Refusal refusal = Refusal::None;
    nlohmann::json job;  // the new job, or the one that keeps the terminal busy
    std::string lockHolder;  // Locked: the computer of the application that pulls it
  };
  StartResult start(const JobPlan& plan, JobWork work);

  std::optional<nlohmann::json> find(const std::string& id) const;
  // Newest first, without their results; only those of one terminal when given.
  nlohmann::json list(std::optional<std::int64_t> terminalId) const;
  // The id of the job running on that device, empty when none.
  std::string runningOn(const std::string& deviceKey) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zunta::app
