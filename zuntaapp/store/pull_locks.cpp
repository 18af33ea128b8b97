/*
 * Lets several applications on one database agree on which of them pulls a terminal, through one
 * app_pull_locks row per terminal naming the holder and the end of its lease. take claims a free
 * or lapsed row in one upsert and otherwise reports who holds it; renew and release touch the row
 * only while it names this application. HeldPullLock's thread renews the lease while a pull runs,
 * and its destructor stops that thread before giving the lock back.
 */
#include "store/pull_locks.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {

// An empty computer name becomes "this computer", so process 4242 gives "this computer/4242/"
// followed by the start stamp.
std::string pullLockHolderName(const std::string& computerName, long processId,
                               std::chrono::system_clock::time_point started) {
  // A computer name holds no '/', so the first one ends it.
  return (computerName.empty() ? std::string("this computer") : computerName) + "/" + std::to_string(processId) +
         "/" + utcStamp(started);
}

long currentProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

std::string pullLockHolderComputer(const std::string& holder) { return holder.substr(0, holder.find('/')); }

PullLocks::PullLocks(AppDatabase& database, std::string holder, Clock clock, std::chrono::seconds lease)
    : database_(database), holder_(std::move(holder)), clock_(std::move(clock)), lease_(lease) {}

PullLocks::Attempt PullLocks::take(std::int64_t terminalId) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Statement claim(db,
                  "INSERT INTO app_pull_locks (terminal_id, holder, taken_at, expires_at) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT (terminal_id) DO UPDATE SET holder = excluded.holder, taken_at = excluded.taken_at,"
                  " expires_at = excluded.expires_at WHERE app_pull_locks.expires_at <= ?3");
  claim.bind(1, terminalId);
  claim.bind(2, holder_);
  claim.bind(3, utcStamp(now));
  claim.bind(4, utcStamp(now + lease_));
  claim.step();
  // The update's WHERE lets an existing row change only when its lease ended at or before now; a
  // running lock leaves no row changed, so exactly one change means the lock is now ours.
  if (db->changes() == 1) return {true, false, holder_};
  Statement current(db, "SELECT holder FROM app_pull_locks WHERE terminal_id = ?1");
  current.bind(1, terminalId);
  Attempt attempt;
  // Given back between the two statements: free now, the caller may simply ask again.
  if (current.step()) attempt.holder = current.text(0);
  attempt.ours = attempt.holder == holder_;
  return attempt;
}

bool PullLocks::renew(std::int64_t terminalId) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Statement renew(db, "UPDATE app_pull_locks SET expires_at = ?3 WHERE terminal_id = ?1 AND holder = ?2");
  renew.bind(1, terminalId);
  renew.bind(2, holder_);
  renew.bind(3, utcStamp(now + lease_));
  renew.step();
  return db->changes() == 1;
}

void PullLocks::release(std::int64_t terminalId) noexcept {
  try {
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement release(database_.handle(), "DELETE FROM app_pull_locks WHERE terminal_id = ?1 AND holder = ?2");
    release.bind(1, terminalId);
    release.bind(2, holder_);
    release.step();
  } catch (const std::exception&) {
    // The lock lapses by itself.
  }
}

HeldPullLock::HeldPullLock(PullLocks& locks, std::int64_t terminalId) : locks_(locks), terminalId_(terminalId) {
  // With the five-minute default the renewer wakes every 100 seconds, so one failed renewal still
  // leaves another try before the lease ends.
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(locks_.lease()) / 3;
  renewer_ = std::thread([this, period] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return done_; })) {
      // The mutex is let go for the server round trip so the destructor can set done_ without
      // waiting on it; the predicate sees done_ as soon as the loop waits again.
      lock.unlock();
      try {
        locks_.renew(terminalId_);
      } catch (const std::exception&) {
        // The server did not answer: tried again at the next turn, before the lease ends.
      }
      lock.lock();
    }
  });
}

HeldPullLock::~HeldPullLock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // Joining first means no renewal runs alongside or after the DELETE.
  renewer_.join();
  locks_.release(terminalId_);
}

}  // namespace zunta::app
