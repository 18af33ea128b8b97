// The embedded database: a SQLite file behind the connection interface.
#pragma once

#include <filesystem>

#include <sqlite3.h>

#include "store/sql_connection.h"

namespace zunta::app {

DatabaseProblem problemOfCode(int code);

// Statements without results on a SQLite handle of the caller's own (a file being prepared
// before the application opens it). Throws DatabaseError.
void executeSql(sqlite3* db, const std::string& sql);

class SqliteConnection : public SqlConnection {
 public:
  // Takes the handle over; it is closed with the connection.
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  SqlDialect dialect() const override { return SqlDialect::sqlite; }
  std::unique_ptr<SqlCursor> prepare(const char* sql) override;
  void execute(const std::string& sql) override;
  std::int64_t changes() override { return sqlite3_changes(db_); }
  std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  void begin() override { execute("BEGIN IMMEDIATE"); }
  void beginRead() override { execute("BEGIN"); }
  void commit() override { execute("COMMIT"); }
  void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  bool inTransaction() override { return !sqlite3_get_autocommit(db_); }

  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_;
};

}  // namespace zunta::app
