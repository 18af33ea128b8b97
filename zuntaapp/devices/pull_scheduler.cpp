/*
 * Runs periodic log pulls per terminal. nextPull_ holds the next due time of each terminal that
 * has an interval, while intervals and outcomes live in the database. A thread launched by start
 * calls tick every period; tick collects the due terminals, rereads each interval and calls
 * startPull_, then moves the turn one interval on or drops the terminal. setInterval,
 * recordOutcome and status serve callers on other threads. mutex_ guards nextPull_ and the stop
 * flag, the database mutex guards the handle, and no method here holds both at once.
 */
#include "devices/pull_scheduler.h"

#include <vector>

#include "devices/bridge_error_texts.h"
#include "store/app_database.h"
#include "store/pull_schedules.h"

namespace zunta::app {

PullScheduler::PullScheduler(AppDatabase& database, std::function<PullStart(std::int64_t)> startPull)
    : database_(database), startPull_(std::move(startPull)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // After a start the first pull of each is due at once.
  for (std::int64_t terminal : terminalsWithPullInterval(database_.handle())) nextPull_[terminal] = WallTime::min();
}

PullScheduler::~PullScheduler() { stop(); }

void PullScheduler::setInterval(std::int64_t terminalId, int minutes, WallTime now) {
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    storePullInterval(database_.handle(), terminalId, minutes);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A positive interval makes the terminal due now, so the new setting is pulled at the next tick;
  // 0 or less takes it off the schedule.
  if (minutes > 0) {
    nextPull_[terminalId] = now;
  } else {
    nextPull_.erase(terminalId);
  }
}

void PullScheduler::recordOutcome(std::int64_t terminalId, WallTime when, bool ok, std::int64_t newPunches,
                                  const std::string& error) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  storePullOutcome(database_.handle(), terminalId, utcStamp(when), ok, newPunches, error);
}

void PullScheduler::tick(WallTime now) {
  std::vector<std::int64_t> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [terminal, next] : nextPull_)
      if (next <= now) due.push_back(terminal);
  }
  for (std::int64_t terminal : due) {
    int minutes = 0;
    {
      std::lock_guard<std::mutex> lock(database_.mutex());
      // The interval is read again here, so a change since the due list was taken counts. A
      // missing row or 0 leaves minutes at 0, which drops the terminal without calling startPull_.
      if (auto stored = pullInterval(database_.handle(), terminal)) minutes = static_cast<int>(*stored);
    }
    // Started or not (busy with a request someone asked for), the next turn is one interval on.
    PullStart started = minutes > 0 ? startPull_(terminal) : PullStart::Gone;
    std::lock_guard<std::mutex> lock(mutex_);
    if (started == PullStart::Gone) {
      nextPull_.erase(terminal);
    } else if (auto entry = nextPull_.find(terminal); entry != nextPull_.end() && entry->second <= now) {
      entry->second = now + std::chrono::minutes(minutes);
    }
  }
}

nlohmann::json PullScheduler::status(std::int64_t terminalId) {
  nlohmann::json status = {{"interval_minutes", 0}, {"last_pull", nullptr}, {"next_pull_at", nullptr},
                           {"failures_in_row", 0}, {"unreachable", false}};
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    if (auto row = pullSchedule(database_.handle(), terminalId)) {
      status["interval_minutes"] = row->intervalMinutes;
      if (row->lastPullAt) {
        const std::string& error = row->lastError;
        std::string explanation = bridgeErrorExplanation(error);
        // ok is taken from an empty lastError rather than stored on its own.
        status["last_pull"] = {
            {"at", *row->lastPullAt},
            {"ok", error.empty()},
            {"new", row->lastNew ? nlohmann::json(*row->lastNew) : nlohmann::json(nullptr)},
            {"error", error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error)},
            {"explanation", explanation.empty() ? nlohmann::json(nullptr) : nlohmann::json(explanation)}};
      }
      status["failures_in_row"] = row->failuresInRow;
      status["unreachable"] = row->failuresInRow >= kUnreachableAfter;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto next = nextPull_.find(terminalId); next != nextPull_.end()) {
    // Due at once after a start: shown as "now" rather than as a time long past.
    status["next_pull_at"] = next->second == WallTime::min() ? std::string("now") : utcStamp(next->second);
  }
  return status;
}

void PullScheduler::start(std::function<WallTime()> clock, std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call while the thread runs does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, clock = std::move(clock), period] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // mutex_ is released around tick so setInterval and status are not blocked while a pull
      // starts.
      lock.unlock();
      try {
        tick(clock());
      } catch (const std::exception&) {
        // A database error now is tried again at the next tick.
      }
      lock.lock();
      // Sleeps for one period unless stop sets stopping_ first; the predicate also catches a stop
      // that came while tick ran.
      wake_.wait_for(lock, period, [this] { return stopping_; });
    }
  });
}

void PullScheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so the waiting thread cannot check the flag, miss the notify and then sleep
    // a full period.
    stopping_ = true;
  }
  wake_.notify_all();
  // The join is skipped when stop runs on the scheduler thread itself, where std::thread::join
  // would throw.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zunta::app
