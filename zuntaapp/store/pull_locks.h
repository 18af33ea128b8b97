// Which application pulls a terminal. Several applications may work on one database; the one
// that takes a terminal's pull lock pulls it, the others leave it alone until the lock is given
// back or lapses. A lock lapses `lease` after it was taken or last renewed, so the lock of an
// application that stopped without giving it back frees the terminal after a few minutes.
// Lock times are the applications' own clocks; the lease is long enough for clocks that a
// company keeps in step within a minute.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zunta::app {

class AppDatabase;

// "SITE-PC-2/4242/2026-12-17T06:00:00Z": this application among all those on the database.
std::string pullLockHolderName(const std::string& computerName, long processId,
                               std::chrono::system_clock::time_point started);
long currentProcessId();
// The computer part of a holder's name, as a person reads it.
std::string pullLockHolderComputer(const std::string& holder);

class PullLocks {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds kLease{std::chrono::minutes(5)};

  PullLocks(AppDatabase& database, std::string holder, Clock clock, std::chrono::seconds lease = kLease);

  struct Attempt {
    bool taken = false;       // this application holds the lock now (it did not before)
    bool ours = false;        // this application held it already (a pull of its own runs)
    std::string holder;       // who holds it when not taken
  };
  // In one statement: a free terminal, or one whose lock lapsed, becomes ours.
  Attempt take(std::int64_t terminalId);
  // Moves the expiry on; false when the lock is no longer ours (it lapsed and another took it).
  bool renew(std::int64_t terminalId);
  // Gives the lock back if it is ours; never throws (it lapses anyway).
  void release(std::int64_t terminalId) noexcept;

  const std::string& holder() const { return holder_; }
  std::chrono::seconds lease() const { return lease_; }

 private:
  AppDatabase& database_;
  std::string holder_;
  Clock clock_;
  std::chrono::seconds lease_;
};

// A lock held for one pull: renewed every third of the lease while the pull runs, given back
// when this goes (at the end of the pull, on failure or when the job throws).
class HeldPullLock {
 public:
  HeldPullLock(PullLocks& locks, std::int64_t terminalId);
  ~HeldPullLock();
  HeldPullLock(const HeldPullLock&) = delete;
  HeldPullLock& operator=(const HeldPullLock&) = delete;

 private:
  PullLocks& locks_;
  std::int64_t terminalId_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread renewer_;
};

}  // namespace zunta::app
