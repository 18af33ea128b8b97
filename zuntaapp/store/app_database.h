// The application's SQLite database (Data/zunta.db): opening and schema migrations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/read_connections.h"
#include "store/sqlite_statement.h"

namespace zunta::app {

class KeyProtection;

// The schema, one step per version. Step i takes a database at version i to version i + 1;
// each runs in its own transaction together with the new version number, so a failed step
// leaves the database as it was. Later versions only append steps.
const std::vector<std::string>& schemaMigrations();
int currentSchemaVersion();
// True when the file holds a database of an older schema, whose update (with the copy made
// before it) may take a while. Found without changing anything; any doubt answers false, and
// opening the database then says what is wrong.
bool schemaUpdatePending(const std::filesystem::path& file);

class AppDatabase {
 public:
  // The write-ahead log is cut back to this size whenever it starts again from its beginning.
  static constexpr std::int64_t kLogSizeLimit = 8 << 20;

  // Opens or creates the file and brings its schema up to date. Throws DatabaseError when the
  // file cannot be opened, a step fails, or the database comes from a newer version of the
  // application (its schema is left untouched then).
  // With a `backupFolder`, an existing database is copied there before its schema changes
  // (a failed copy leaves it unchanged and throws).
  explicit AppDatabase(const std::filesystem::path& file, const std::filesystem::path& backupFolder = {});
  ~AppDatabase();
  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  int schemaVersion();

  // The stored password hash of an account; empty when there is no such account.
  std::string passwordHashOf(const std::string& userName);

  // What seals the terminals' communication keys; none: they are stored in the clear.
  void setKeyProtection(KeyProtection* protection) { keyProtection_ = protection; }
  KeyProtection* keyProtection() const { return keyProtection_; }

  // The one writer. Whoever uses handle() holds mutex() for the whole unit of work, so one
  // thread's transaction never takes in another thread's statements.
  sqlite3* handle() { return db_; }
  std::mutex& mutex() { return mutex_; }

  // A pooled read connection for lookups that write nothing: it needs no lock of the writer
  // and sees only committed rows. Keep the lease short; a long read (a backup) opens its own.
  ReadConnection reader() { return readers_->lease(); }
  // A read connection of the caller's own, closed by the caller.
  sqlite3* openReader() { return openReadConnection(file_); }
  // True when readers run beside the writer (the write-ahead log); false on a file system
  // without it, where a reader waits for each commit and a long read holds writers up.
  bool readsBesideWrites() const { return writeAheadLog_; }

 private:
  void execute(const std::string& sql);
  void migrate(const std::filesystem::path& backupFolder);
  void useWriteAheadLog();
  static int afterCommit(void* self, sqlite3* db, const char* name, int frames);

  static constexpr int kWriterWaitMs = 5000;
  // The log is copied into the file once it holds this many pages (4 MiB of 4 KiB pages).
  static constexpr int kCheckpointPages = 1000;

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  bool writeAheadLog_ = false;
  int nextCheckpoint_ = kCheckpointPages;
  std::unique_ptr<ReadConnections> readers_;
  KeyProtection* keyProtection_ = nullptr;
};

}  // namespace zunta::app
