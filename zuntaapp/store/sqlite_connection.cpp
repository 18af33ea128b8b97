/*
 * Carries the SQLite side of the connection interface. prepare hands out SqliteCursor objects;
 * each wraps one sqlite3_stmt and finalises it when destroyed. execute runs parameterless text
 * through executeSql. Every failure becomes a DatabaseError whose DatabaseProblem comes from
 * problemOfCode, applied to the handle's extended error code.
 */
#include "store/sqlite_connection.h"

namespace zunta::app {
namespace {

class SqliteCursor : public SqlCursor {
 public:
  SqliteCursor(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
      throw DatabaseError(std::string("database statement failed: ") + sqlite3_errmsg(db),
                          problemOfCode(sqlite3_extended_errcode(db)));
  }
  ~SqliteCursor() override { sqlite3_finalize(statement_); }

  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may be gone before step
  // runs.
  void bind(int index, const std::string& text) override {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, std::int64_t number) override { sqlite3_bind_int64(statement_, index, number); }
  void bindNull(int index) override { sqlite3_bind_null(statement_, index); }
  bool step() override {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw DatabaseError(std::string("database step failed: ") + sqlite3_errmsg(db_),
                        problemOfCode(sqlite3_extended_errcode(db_)));
  }
  // Clearing the bindings as well as resetting means a parameter that is not bound again reads as
  // NULL, instead of keeping the previous value.
  void reset() override {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t integer(int column) override { return sqlite3_column_int64(statement_, column); }
  // A NULL column gives an empty view. The length comes from sqlite3_column_bytes after the text
  // call, so the view covers the full value, embedded NUL bytes included.
  std::string_view textView(int column) override {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    if (!value) return {};
    return {reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
  }
  bool isNull(int column) override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

// Unique and primary-key violations are recognised by their full extended code before the switch.
// Every other code is reduced to the primary code in its low byte, so any BUSY or LOCKED variant
// becomes Locked, while other constraint failures such as NOT NULL end as Other.
DatabaseProblem problemOfCode(int code) {
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) return DatabaseProblem::Duplicate;
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return DatabaseProblem::Corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DatabaseProblem::Locked;
    case SQLITE_READONLY: return DatabaseProblem::ReadOnly;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return DatabaseProblem::CannotOpen;
    default: return DatabaseProblem::Other;
  }
}

std::unique_ptr<SqlCursor> SqliteConnection::prepare(const char* sql) { return std::make_unique<SqliteCursor>(db_, sql); }

void executeSql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  // The message from sqlite3_exec is preferred over the handle's. It is freed before the throw, so
  // the exception holds the only copy.
  if (int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message); code != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw DatabaseError("database error: " + text, problemOfCode(sqlite3_extended_errcode(db)));
  }
}

void SqliteConnection::execute(const std::string& sql) { executeSql(db_, sql); }

}  // namespace zunta::app
