/*
 * Tests the read side of AppDatabase. reader() leases a ReadConnection apart from the writer
 * handle, which is guarded by mutex(). Reads go through those leases, so they answer while the
 * writer's lock is held and an uncommitted transaction is open, and they see only committed rows.
 * Leases are shared among more threads than connections, and a lease must come back without its
 * previous snapshot. Under steady reading the write-ahead log stays within kLogSizeLimit, its side
 * files follow the database file's rights, and after a hard stop only whole batches remain.
 */
#include "store/read_connections.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "store/account_store.h"
#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds count rows starting at index first, each one second apart, with i split into month, day,
// hour, minute and second; person ids cycle through 1 to 500. For i = 3661 that gives hour 1,
// minute 1, second 1, day 1 and month 1.
json punches(int count, int first = 0) {
  json rows = json::array();
  for (int i = first; i < first + count; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-%02d-%02d %02d:%02d:%02d", i / 2419200 % 12 + 1, i / 86400 % 28 + 1,
                  i / 3600 % 24, i / 60 % 60, i % 60);
    rows.push_back({{"device_user_id", std::to_string(i % 500 + 1)}, {"punch_time", time}, {"verify_mode", 1}, {"inout_mode", 0}});
  }
  return rows;
}

// Steps once and reads column 0, so sql must return at least one row.
std::int64_t countOn(SqlConnection* db, const char* sql) {
  Statement count(db, sql);
  count.step();
  return count.integer(0);
}

class ReadConnectionsTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  std::filesystem::path file_ = folder_.path() / "zunta.db";
  AppDatabase database_{file_};
  AccountStore accounts_{database_};
};

TEST_F(ReadConnectionsTest, ALookupAnswersWhileAWriteIsInProgressAndSeesCommittedRowsOnly) {
  std::int64_t admin = 0;
  ASSERT_EQ(accounts_.create("admin", "hash", Role::administrator, &admin), AccountChange::done);

  // What a pull batch does: the writer's lock held, a transaction open with rows in it.
  std::unique_lock<std::mutex> writing(database_.mutex());
  auto transaction = std::make_unique<Transaction>(database_.handle());
  executeSql(database_.handle(), "INSERT INTO app_accounts (user_name, password_hash, role) VALUES ('pending', 'h', 'operator')");

  // The lookups run on another thread because this one holds the writer lock; if they used the
  // writer handle they would block and the 5 s wait would run out.
  auto lookups = std::async(std::launch::async, [this, admin] {
    std::optional<Account> found = accounts_.find(admin);  // the session check's lookup
    return std::make_pair(found ? found->userName : std::string(), accounts_.all().size());
  });
  const bool answered = lookups.wait_for(5s) == std::future_status::ready;
  std::pair<std::string, std::size_t> seen;
  if (answered) seen = lookups.get();
  // Commits and unlocks before any assertion: if the lookup were stuck behind the writer lock, the
  // std::async future would wait for it when destroyed, so returning early with the lock still
  // held would hang.
  transaction->commit();
  transaction.reset();
  writing.unlock();
  ASSERT_TRUE(answered) << "the lookup waited for the writer";
  EXPECT_EQ(seen.first, "admin");
  // A count of 1 means only admin was seen, not the pending row.
  EXPECT_EQ(seen.second, 1u) << "a row not yet committed was seen";
  EXPECT_EQ(accounts_.all().size(), 2u) << "a committed row was not seen";
}

TEST_F(ReadConnectionsTest, AReaderCannotWriteAndASnapshotLeftOpenEndsWithItsLease) {
  {
    ReadConnection reader = database_.reader();
    EXPECT_THROW(executeSql(reader.handle(), "INSERT INTO app_settings (key, value) VALUES ('k', 'v')"), DatabaseError);
    // A caller's snapshot cut short by an error.
    executeSql(reader.handle(), "BEGIN");
    EXPECT_EQ(countOn(reader.handle(), "SELECT COUNT(*) FROM app_settings"), 0);
  }
  // Written through the writer after the abandoned snapshot, so an inherited snapshot would still
  // count 0.
  executeSql(database_.handle(), "INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
  ReadConnection again = database_.reader();
  EXPECT_FALSE(again.handle()->inTransaction());
  EXPECT_EQ(countOn(again.handle(), "SELECT COUNT(*) FROM app_settings"), 1) << "an old snapshot was handed on";
}

TEST_F(ReadConnectionsTest, ThreadsBeyondThePoolWaitForAConnectionAndAllGetOne) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  // Twelve threads × 50 leases = 600 answers. Each lease lasts one loop pass, so connections go
  // back for the waiting threads.
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        ReadConnection reader = database_.reader();
        // app_accounts is empty here, so every answer counts.
        if (countOn(reader.handle(), "SELECT COUNT(*) FROM app_accounts") == 0) ++answered;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 600);
}

TEST_F(ReadConnectionsTest, ALongPullKeepsTheLogBoundedWhileReadersComeAndGo) {
  // The rest of the test only means something when reads run beside writes.
  ASSERT_TRUE(database_.readsBesideWrites());
  std::int64_t terminal = TerminalStore(database_).add({0, "Door", "10.0.0.5", 4370, 1, 0})->id;
  std::int64_t admin = 0;
  accounts_.create("admin", "hash", Role::administrator, &admin);
  // Requests read all the time: some reader nearly always holds a state older than the last batch.
  std::atomic<bool> done{false};
  // Keeps reading the whole time, so some reader nearly always holds an older state while the log
  // is being checkpointed.
  std::thread reading([&] {
    while (!done) {
      accounts_.find(admin);
      TerminalStore(database_).find(terminal);
    }
  });
  std::filesystem::path log = file_;
  log += "-wal";
  std::uintmax_t largest = 0;
  // Four pulls of 20000 punches, 80000 in all, with the -wal file's size sampled after each.
  for (int part = 0; part < 4; ++part) {
    AttendanceStore(database_).storePull(terminal, punches(20000, part * 20000));
    largest = std::max(largest, std::filesystem::file_size(log));
  }
  done = true;
  reading.join();
  EXPECT_EQ(AttendanceStore(database_).count(terminal), 80000);
  // The file holds several times what the log may.
  EXPECT_GT(std::filesystem::file_size(file_), 2u * AppDatabase::kLogSizeLimit);
  EXPECT_LE(largest, static_cast<std::uintmax_t>(AppDatabase::kLogSizeLimit));
}

TEST(WriteAheadLog, ItsFilesHaveTheDatabaseFilesRightsAndGoWithTheLastConnection) {
  TestFolder folder;
  const auto file = folder.path() / "zunta.db";
  // Umask 022 would let new files be read by group and others; the main file is then set to 0600,
  // and the log and shared-memory files must take 0600 from it rather than follow the umask.
  const mode_t previous = ::umask(022);
  { AppDatabase created(file); }
  ::chmod(file.c_str(), 0600);
  {
    AppDatabase database(file);
    executeSql(database.handle(), "INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    for (const char* suffix : {"-wal", "-shm"}) {
      struct stat status {};
      ASSERT_EQ(::stat((file.string() + suffix).c_str(), &status), 0) << suffix;
      EXPECT_EQ(status.st_mode & 0777, 0600u) << suffix;
    }
  }
  ::umask(previous);
  // Once the last connection has closed, neither side file is left.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
}

TEST(WriteAheadLog, AKillDuringAPullLosesNoCommittedBatchAndDamagesNothing) {
  TestFolder folder;
  const auto file = folder.path() / "zunta.db";
  {
    AppDatabase created(file);
    TerminalStore(created).add({0, "Door", "10.0.0.5", 4370, 1, 0});
  }
  // The child pulls 400000 punches and leaves through _exit, so none of the parent's test code
  // runs in it; the parent stops it partway.
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      AppDatabase database(file);
      AttendanceStore(database).storePull(1, punches(400000));
    } catch (...) {
    }
    ::_exit(0);
  }
  // Killed once a few batches are in, with more on their way.
  std::unique_ptr<SqlConnection> watcher = openReadConnection(file);
  std::int64_t seen = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; seen < 6000 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
    try {
      seen = countOn(watcher.get(), "SELECT COUNT(*) FROM app_attendance");
    } catch (const DatabaseError&) {
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Closed before the reopen, so the reopened database is the only connection.
  watcher.reset();
  ASSERT_GE(seen, 6000) << "the pull did not get going";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the pull ended before the kill";

  AppDatabase reopened(file);
  ReadConnection reader = reopened.reader();
  Statement check(reader.handle(), "PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.text(0), "ok");
  const std::int64_t kept = countOn(reader.handle(), "SELECT COUNT(*) FROM app_attendance");
  // Every row the watcher saw was committed, so all of them must survive.
  EXPECT_GE(kept, seen) << "committed punches were lost";
  // A count that is not a multiple of 2000 would mean part of a batch was kept.
  EXPECT_EQ(kept % 2000, 0) << "part of a batch was kept";
}

}  // namespace
}  // namespace zunta::app
