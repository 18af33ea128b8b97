/*
 * Makes and manages SQLite copies of the application database in one folder; for a PostgreSQL
 * database it only records when the server last answered. backupDatabase copies through SQLite's
 * online backup API into a ".partial" file that is renamed on success. dailyIfDue decides by file
 * name whether the day's copy exists, makes it if not, and prunes older daily copies. list and
 * find read the folder and recognise backups only by their name pattern. startDaily runs
 * dailyIfDue or checkServer once a minute on its own thread until stopDaily, which the destructor
 * also calls.
 */
#include "store/database_backups.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "store/app_database.h"
#include "store/sql_connection.h"
#include "store/sqlite_connection.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

constexpr const char* kDailyPrefix = "zunta-daily-";
constexpr const char* kBeforePrefix = "zunta-before-schema-";
constexpr const char* kSuffix = ".db";

// rfind starting at position 0 can only match at the very start of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text must be longer than the suffix, so a name that is only ".db" does not count.
bool endsWith(const std::string& text, const char* suffix) {
  std::string tail(suffix);
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives an empty kind for any file that is not a backup, and list skips those files.
std::string kindOf(const std::string& name) {
  if (!endsWith(name, kSuffix)) return {};
  if (startsWith(name, kDailyPrefix)) return "daily";
  if (startsWith(name, kBeforePrefix)) return "before-update";
  return {};
}

}  // namespace

void backupDatabase(sqlite3* source, const std::filesystem::path& target, std::mutex* sourceLock) {
  std::filesystem::path partial = target;
  partial += ".partial";
  std::error_code ignored;
  // Removes a partial copy that an earlier failed run left under the same name, so the open below
  // starts from an empty file.
  std::filesystem::remove(partial, ignored);
  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(partial.u8string().c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even when it fails, so the handle is closed either
    // way; a null handle means SQLite could not allocate one.
    std::string message = copy ? sqlite3_errmsg(copy) : "out of memory";
    sqlite3_close(copy);
    throw DatabaseError("cannot create the backup " + partial.u8string() + ": " + message);
  }
  // The copy needs no journal of its own: a failed copy is removed whole.
  sqlite3_exec(copy, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
  std::unique_lock<std::mutex> lock;
  // The source lock is taken only from here on, once the target file is ready.
  if (sourceLock) lock = std::unique_lock<std::mutex>(*sourceLock);
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
  // 16 MiB of 4 KiB pages at a time while others wait for the database; all at once otherwise.
  const int pagesPerStep = sourceLock ? 4096 : -1;
  // If backup_init failed there is no backup object, and the error code is read from the target
  // connection.
  int result = backup ? sqlite3_backup_step(backup, pagesPerStep) : sqlite3_errcode(copy);
  // A step that copied its batch but not yet the last page returns OK, and a busy or locked source
  // is retried. The loop lets go of the lock between batches and ends on DONE or any other error.
  // Without a lock, the single step with -1 has already copied everything.
  while (sourceLock && (result == SQLITE_OK || result == SQLITE_BUSY || result == SQLITE_LOCKED)) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // waiting requests get their turn
    lock.lock();
    result = sqlite3_backup_step(backup, pagesPerStep);
  }
  // The message is taken before finish, because finish releases the backup object.
  std::string message = sqlite3_errmsg(copy);
  if (backup) sqlite3_backup_finish(backup);
  if (lock.owns_lock()) lock.unlock();
  // The copy takes the source's write-ahead-log mark; as one self-contained file it restores
  // by a plain copy, with no log that could be missing beside it.
  if (result == SQLITE_DONE && sqlite3_exec(copy, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    message = sqlite3_errmsg(copy);
    result = sqlite3_errcode(copy);
    // Clearing backup makes the error text below come from this message rather than from the
    // result code.
    backup = nullptr;
  }
  sqlite3_close(copy);
  // A failed copy never reaches the target name: the partial file is removed, and the error names
  // the target.
  if (result != SQLITE_DONE) {
    std::filesystem::remove(partial, ignored);
    throw DatabaseError("the backup " + target.u8string() + " failed: " + (backup ? sqlite3_errstr(result) : message));
  }
  // Only a complete copy is renamed, so the target name never holds half a backup.
  std::filesystem::rename(partial, target);
}

std::string beforeMigrationBackupName(int version, std::chrono::system_clock::time_point now) {
  return kBeforePrefix + std::to_string(version) + "-" + utcText(now, "%Y%m%d-%H%M%S") + kSuffix;
}

// One name per UTC day. Whether that file exists is what dailyIfDue takes as the day's copy being
// done, and the year-month-day order makes the names sort by date.
std::string dailyBackupName(std::chrono::system_clock::time_point now) {
  return kDailyPrefix + utcText(now, "%Y-%m-%d") + kSuffix;
}

DatabaseBackups::DatabaseBackups(AppDatabase& database, std::filesystem::path folder)
    : database_(database), folder_(std::move(folder)) {}

DatabaseBackups::~DatabaseBackups() { stopDaily(); }

// Iteration stops at the first directory error; a file that cannot be removed is simply not
// counted.
int DatabaseBackups::removeLeftoverPartials() {
  int removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    std::error_code gone;
    if (endsWith(name, ".partial") && it->is_regular_file(gone) && std::filesystem::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

bool DatabaseBackups::serverKeepsBackups() const { return database_.dialect() == SqlDialect::postgresql; }

// Only a DatabaseError counts as no answer. The stamp moves only after the query returned a row,
// and it is set under contactMutex_ because the daily thread and callers of serverLastReachedAt
// share it.
bool DatabaseBackups::checkServer(std::chrono::system_clock::time_point now) {
  try {
    ReadConnection reader = database_.reader();
    Statement ask(reader.handle(), "SELECT 1");
    if (!ask.step()) return false;
  } catch (const DatabaseError&) {
    return false;
  }
  std::lock_guard<std::mutex> lock(contactMutex_);
  lastReachedAt_ = utcStamp(now);
  return true;
}

std::optional<std::string> DatabaseBackups::serverLastReachedAt() const {
  std::lock_guard<std::mutex> lock(contactMutex_);
  return lastReachedAt_;
}

// Nothing is copied when the data lives on a server.
std::optional<std::string> DatabaseBackups::dailyIfDue(std::chrono::system_clock::time_point now) {
  if (serverKeepsBackups()) return std::nullopt;
  const std::string name = dailyBackupName(now);
  std::optional<std::string> made;
  if (!std::filesystem::exists(folder_ / name)) {
    std::filesystem::create_directories(folder_);
    if (database_.readsBesideWrites()) {
      // One step on a connection of its own: a consistent copy of what was committed when it
      // began, while writers go on beside it and readers are not held up.
      std::unique_ptr<SqlConnection> reader = database_.openReader();
      backupDatabase(static_cast<SqliteConnection&>(*reader).raw(), folder_ / name);
    } else {
      // Every user of this handle holds the database mutex, so the copy takes it only one batch at
      // a time.
      backupDatabase(database_.sqliteHandle(), folder_ / name, &database_.mutex());
    }
    made = name;
  }
  // Daily names sort by date; the oldest beyond the kept number go.
  std::vector<BackupFile> daily;
  for (BackupFile& file : list())
    if (file.kind == "daily") daily.push_back(std::move(file));
  // Sorts the daily copies newest first by name; entries from index kDailyKept on are the oldest
  // and are removed, with failures ignored. With 16 daily copies, the two oldest go. Pruning also
  // runs when no copy was made.
  std::sort(daily.begin(), daily.end(), [](const BackupFile& a, const BackupFile& b) { return a.name > b.name; });
  for (std::size_t i = kDailyKept; i < daily.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(daily[i].path, ignored);
  }
  return made;
}

// Files sort by modification time, newest first, and by name descending when the times are equal.
// Unrecognised names and anything that is not a regular file are left out, and a directory error
// ends the listing early.
std::vector<BackupFile> DatabaseBackups::list() const {
  std::vector<std::pair<std::filesystem::file_time_type, BackupFile>> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code status;
    if (!entry->is_regular_file(status)) continue;
    std::string name = entry->path().filename().u8string();
    std::string kind = kindOf(name);
    if (kind.empty()) continue;
    BackupFile file{name, kind, entry->file_size(status), {}, entry->path()};
    found.emplace_back(entry->last_write_time(status), std::move(file));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.name > b.second.name;
  });
  std::vector<BackupFile> files;
  for (auto& [time, file] : found) files.push_back(std::move(file));
  return files;
}

// Scans a fresh listing, so only a file that is present and recognised right now can be found.
std::optional<BackupFile> DatabaseBackups::find(const std::string& name) const {
  for (BackupFile& file : list())
    if (file.name == name) return std::move(file);
  return std::nullopt;
}

// A second call while the thread runs does nothing. stopping_ is reset here so the thread can be
// started again after stopDaily.
void DatabaseBackups::startDaily(std::function<std::chrono::system_clock::time_point()> clock,
                                 std::function<void(const std::string&)> onError) {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, clock = std::move(clock), onError = std::move(onError)] {
    // The thread holds threadMutex_ only to read stopping_ and to wait. It lets go while working,
    // so a slow copy never blocks stopDaily from setting the flag.
    std::unique_lock<std::mutex> lock(threadMutex_);
    while (!stopping_) {
      lock.unlock();
      try {
        if (!serverKeepsBackups()) {
          dailyIfDue(clock());
        } else if (!checkServer(clock()) && onError) {
          onError("the database server did not answer");
        }
      } catch (const std::exception& error) {
        if (onError) onError(error.what());
      }
      lock.lock();
      // Waits up to one minute and wakes early when stopDaily sets stopping_; the first check runs
      // as soon as the thread starts.
      wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; });
    }
  });
}

// stopping_ is set under the mutex before the notify, so the thread cannot miss it between its
// check and its wait. When no thread is running, the join is skipped.
void DatabaseBackups::stopDaily() {
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zunta::app
