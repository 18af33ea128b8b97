// Automatic attendance pulls: each terminal can be pulled every N minutes (off by default).
// A pull due while another request holds the terminal waits for its next turn; every pull,
// automatic or asked for, leaves its outcome here, and three failures in a row mark the terminal
// unreachable while the pulls go on. Time comes from outside (tick(now)), so the schedule is
// tested without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "utc_stamp.h"

namespace zunta::app {

class AppDatabase;

using WallTime = std::chrono::system_clock::time_point;

enum class PullStart { Started, Busy, Gone };

class PullScheduler {
 public:
  static constexpr int kMinimumMinutes = 5, kMaximumMinutes = 1440, kUnreachableAfter = 3;

  // `startPull` starts the pull of one terminal as a job and tells whether it could.
  PullScheduler(AppDatabase& database, std::function<PullStart(std::int64_t terminalId)> startPull);
  ~PullScheduler();  // stops the thread
  PullScheduler(const PullScheduler&) = delete;
  PullScheduler& operator=(const PullScheduler&) = delete;

  // 0 turns automatic pulls off; otherwise kMinimumMinutes..kMaximumMinutes (the caller checks).
  // The first pull is due at once, so the administrator sees at once that it works.
  void setInterval(std::int64_t terminalId, int minutes, WallTime now);
  // The end of a pull of that terminal, automatic or not.
  void recordOutcome(std::int64_t terminalId, WallTime when, bool ok, std::int64_t newPunches, const std::string& error);
  // Starts the pulls that are due at `now`.
  void tick(WallTime now);
  // {"interval_minutes","last_pull":{at,ok,new,error,explanation}|null,"next_pull_at"|null,
  //  "failures_in_row","unreachable"}
  nlohmann::json status(std::int64_t terminalId);

  // Calls tick(clock()) every `period` on a thread of its own until stop() or destruction.
  void start(std::function<WallTime()> clock, std::chrono::milliseconds period);
  void stop();

 private:
  AppDatabase& database_;
  std::function<PullStart(std::int64_t)> startPull_;
  std::mutex mutex_;
  std::map<std::int64_t, WallTime> nextPull_;  // terminals with automatic pulls on
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zunta::app
