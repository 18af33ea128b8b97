#include "devices/pull_scheduler.h"

#include <vector>

#include "devices/bridge_error_texts.h"
#include "store/app_database.h"
#include "store/sql_connection.h"

namespace zunta::app {

PullScheduler::PullScheduler(AppDatabase& database, std::function<PullStart(std::int64_t)> startPull)
    : database_(database), startPull_(std::move(startPull)) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement schedules(database_.handle(), "SELECT terminal_id FROM app_pull_schedules WHERE interval_minutes > 0");
  // After a start the first pull of each is due at once.
  while (schedules.step()) nextPull_[schedules.integer(0)] = WallTime::min();
}

PullScheduler::~PullScheduler() { stop(); }

void PullScheduler::setInterval(std::int64_t terminalId, int minutes, WallTime now) {
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement write(database_.handle(),
                    "INSERT INTO app_pull_schedules (terminal_id, interval_minutes) VALUES (?1, ?2)"
                    " ON CONFLICT (terminal_id) DO UPDATE SET interval_minutes = excluded.interval_minutes");
    write.bind(1, terminalId);
    write.bind(2, std::int64_t{minutes});
    write.step();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (minutes > 0) {
    nextPull_[terminalId] = now;
  } else {
    nextPull_.erase(terminalId);
  }
}

void PullScheduler::recordOutcome(std::int64_t terminalId, WallTime when, bool ok, std::int64_t newPunches,
                                  const std::string& error) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement write(database_.handle(),
                  "INSERT INTO app_pull_schedules (terminal_id, last_pull_at, last_new, last_error, failures_in_row)"
                  " SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM app_terminals WHERE id = ?1)"
                  " ON CONFLICT (terminal_id) DO UPDATE SET last_pull_at = excluded.last_pull_at,"
                  " last_new = excluded.last_new, last_error = excluded.last_error,"
                  " failures_in_row = CASE WHEN ?5 = 0 THEN 0 ELSE failures_in_row + 1 END");
  write.bind(1, terminalId);
  write.bind(2, utcStamp(when));
  if (ok) {
    write.bind(3, newPunches);
  } else {
    write.bindNull(3);
  }
  write.bind(4, ok ? std::string() : error);
  write.bind(5, std::int64_t{ok ? 0 : 1});
  write.step();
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
      Statement interval(database_.handle(), "SELECT interval_minutes FROM app_pull_schedules WHERE terminal_id = ?1");
      interval.bind(1, terminal);
      if (interval.step()) minutes = static_cast<int>(interval.integer(0));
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
    Statement row(database_.handle(),
                  "SELECT interval_minutes, last_pull_at, last_new, last_error, failures_in_row"
                  " FROM app_pull_schedules WHERE terminal_id = ?1");
    row.bind(1, terminalId);
    if (row.step()) {
      status["interval_minutes"] = row.integer(0);
      if (!row.isNull(1)) {
        std::string error = row.text(3);
        std::string explanation = bridgeErrorExplanation(error);
        status["last_pull"] = {
            {"at", row.text(1)},
            {"ok", error.empty()},
            {"new", row.isNull(2) ? nlohmann::json(nullptr) : nlohmann::json(row.integer(2))},
            {"error", error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error)},
            {"explanation", explanation.empty() ? nlohmann::json(nullptr) : nlohmann::json(explanation)}};
      }
      status["failures_in_row"] = row.integer(4);
      status["unreachable"] = row.integer(4) >= kUnreachableAfter;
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
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, clock = std::move(clock), period] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      try {
        tick(clock());
      } catch (const std::exception&) {
        // A database error now is tried again at the next tick.
      }
      lock.lock();
      wake_.wait_for(lock, period, [this] { return stopping_; });
    }
  });
}

void PullScheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zunta::app
