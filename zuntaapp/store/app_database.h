// The application's database: the embedded SQLite file (Data/zunta.db) or a company's
// PostgreSQL server; opening it and bringing its schema up to date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/postgres_server.h"
#include "store/read_connections.h"
#include "store/sql_connection.h"

struct sqlite3;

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
  // A PostgreSQL database shared by several applications. The first application of a newer
  // version to start brings the schema up to date under a lock in the database; one of an older
  // version refuses to start (DatabaseProblem::NewerSchema). Throws DatabaseError
  // (DatabaseProblem::Unreachable and others) with the server's reason in words.
  explicit AppDatabase(const PostgresServer& server);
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
  SqlConnection* handle() { return writer_.get(); }
  std::mutex& mutex() { return mutex_; }
  SqlDialect dialect() const { return writer_->dialect(); }
  // The SQLite file's own handle; null on PostgreSQL. Only the SQLite-only parts (backups,
  // start checks of the file) use it.
  sqlite3* sqliteHandle() const { return sqlite_; }

  // A pooled read connection for lookups that write nothing: it needs no lock of the writer
  // and sees only committed rows. Keep the lease short; a long read (a backup) opens its own.
  ReadConnection reader() { return readers_->lease(); }
  // A SQLite read connection of the caller's own (a backup), closed with the pointer.
  // Throws DatabaseError on PostgreSQL, which has no file of its own.
  std::unique_ptr<SqlConnection> openReader() {
    if (!sqlite_) throw DatabaseError("the database server has no file to read", DatabaseProblem::Other);
    return openReadConnection(file_);
  }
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

  void migratePostgres();
  int postgresSchemaVersion();

  std::filesystem::path file_;
  std::unique_ptr<SqlConnection> writer_;
  sqlite3* sqlite_ = nullptr;
  std::mutex mutex_;
  bool writeAheadLog_ = false;
  int nextCheckpoint_ = kCheckpointPages;
  std::unique_ptr<ReadConnections> readers_;
  KeyProtection* keyProtection_ = nullptr;
};

}  // namespace zunta::app
