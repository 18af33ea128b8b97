// The application's SQLite database (Data/zunta.db): opening and schema migrations.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/sqlite_statement.h"

namespace zunta::app {

class KeyProtection;

// The schema, one step per version. Step i takes a database at version i to version i + 1;
// each runs in its own transaction together with the new version number, so a failed step
// leaves the database as it was. Later versions only append steps.
const std::vector<std::string>& schemaMigrations();
int currentSchemaVersion();

class AppDatabase {
 public:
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

  sqlite3* handle() { return db_; }
  // One connection serves every thread; whoever uses handle() holds this for the whole unit of
  // work, so one thread's transaction never takes in another thread's statements.
  std::mutex& mutex() { return mutex_; }

 private:
  void execute(const std::string& sql);
  void migrate(const std::filesystem::path& backupFolder);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  KeyProtection* keyProtection_ = nullptr;
};

}  // namespace zunta::app
