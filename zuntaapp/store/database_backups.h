// Copies of the database in the data root's Backups folder, made with SQLite's online backup
// so the service keeps running meanwhile: one a day while the application runs (the last 14
// kept) and one before every schema migration (kept until an administrator removes it).
// Restoring is a step done with the application stopped (README). A PostgreSQL database is the
// server's to back up: then none of this copies anything, and the application only notes when
// it last reached the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

namespace zunta::app {

class AppDatabase;

// Copies the open database `source` into `target` page by page. The copy is written under a
// temporary name and renamed when complete, so a listed backup is never half written. Throws
// DatabaseError. With `sourceLock` (the lock every user of `source` holds), the copy holds it
// only for a batch of pages at a time, so a large copy never stops the service; changes made
// between batches reach the copy too. Without it, the copy is made in one step: `source` is a
// reader of the write-ahead log of its own (the copy is then what was committed when it began)
// or the caller keeps the other users out. The copy is one self-contained file.
void backupDatabase(sqlite3* source, const std::filesystem::path& target, std::mutex* sourceLock = nullptr);

// "zunta-before-schema-3-20261216-101500.db": the copy made before a migration to `version`.
std::string beforeMigrationBackupName(int version, std::chrono::system_clock::time_point now);
// "zunta-daily-2026-12-16.db" (the UTC date).
std::string dailyBackupName(std::chrono::system_clock::time_point now);

struct BackupFile {
  std::string name;
  std::string kind;  // "daily" or "before-update"
  std::uintmax_t size = 0;
  std::string modifiedAt;  // UTC stamp
  std::filesystem::path path;
};

class DatabaseBackups {
 public:
  static constexpr std::size_t kDailyKept = 14;

  DatabaseBackups(AppDatabase& database, std::filesystem::path folder);
  ~DatabaseBackups();  // stops the daily thread
  DatabaseBackups(const DatabaseBackups&) = delete;
  DatabaseBackups& operator=(const DatabaseBackups&) = delete;

  // True when the database server keeps the data (PostgreSQL): its own backups apply.
  bool serverKeepsBackups() const;
  // Asks the server a trivial question; true when it answered. An answer moves the time of the
  // last contact on.
  bool checkServer(std::chrono::system_clock::time_point now);
  // When the application last reached the server (UTC stamp); nothing before the first answer.
  std::optional<std::string> serverLastReachedAt() const;

  // Makes the day's copy unless it exists, then keeps the newest kDailyKept daily copies.
  // The name of the copy made, nothing when the day had one. Throws on failure.
  std::optional<std::string> dailyIfDue(std::chrono::system_clock::time_point now);

  // Removes the copies a killed run left half written (".partial"); how many went. Only the
  // one running copy of the service may call it.
  int removeLeftoverPartials();

  // Every backup in the folder, newest first.
  std::vector<BackupFile> list() const;
  // The listed backup of that name; a name is only ever compared with the listing, never used
  // as a path.
  std::optional<BackupFile> find(const std::string& name) const;

  // Checks once a minute on a thread of its own whether the day's copy is due; `onError` hears
  // of failures (a full disk), which are retried at the next check. With the data on a server,
  // the server is asked once a minute instead, and `onError` hears when it does not answer.
  void startDaily(std::function<std::chrono::system_clock::time_point()> clock,
                  std::function<void(const std::string&)> onError);
  void stopDaily();

 private:
  AppDatabase& database_;
  std::filesystem::path folder_;
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  mutable std::mutex contactMutex_;
  std::optional<std::string> lastReachedAt_;
};

}  // namespace zunta::app
