// A prepared SQLite statement that is always finalised, and a transaction that rolls back
// unless committed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace zunta::app {

// What went wrong, as far as a user can act on it.
enum class DatabaseProblem { Other, Corrupt, Locked, ReadOnly, CannotOpen, NewerSchema };

// Maps only the primary code in the low byte. This enum has no Duplicate, so a unique-key
// violation reads as Other here.
inline DatabaseProblem problemOfCode(int code) {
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

class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& what, DatabaseProblem problem = DatabaseProblem::Other)
      : std::runtime_error(what), problem_(problem) {}
  DatabaseProblem problem() const { return problem_; }

 private:
  DatabaseProblem problem_;
};

// Owns one sqlite3_stmt prepared on the caller's handle. Copying is forbidden, so exactly one
// destructor finalises it.
class Statement {
 public:
  // The text is read up to its terminating NUL. On failure the constructor throws, so no object
  // exists and no finalise runs.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
      throw DatabaseError(std::string("database statement failed: ") + sqlite3_errmsg(db),
                          problemOfCode(sqlite3_extended_errcode(db)));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT has SQLite copy the text, so the argument may be destroyed before step.
  void bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, std::int64_t number) { sqlite3_bind_int64(statement_, index, number); }
  void bindNull(int index) { sqlite3_bind_null(statement_, index); }

  // True while a row is available; false when done. Throws on errors.
  bool step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // Here the problem is derived from the step's own result code, not from the handle's extended
    // code.
    throw DatabaseError(std::string("database step failed: ") + sqlite3_errmsg(db_), problemOfCode(result));
  }
  // Ready for the next set of bindings.
  void reset() {
    // Bindings are cleared too, so any parameter not bound again before the next step is NULL.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
  // A NULL column yields an empty string, exactly as an empty text does, so the two cannot be told
  // apart through this method.
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  // The raw statement is for SQLite calls this class does not wrap. It stays owned and finalised
  // by the Statement.
  sqlite3_stmt* get() { return statement_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

inline void executeSql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message); code != SQLITE_OK) {
    // The message sqlite3_exec reports wins over the handle's. It must be released with
    // sqlite3_free before the throw.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw DatabaseError("database error: " + text, problemOfCode(code));
  }
}

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
 public:
  // IMMEDIATE takes the write lock when the transaction begins, so a busy database fails here
  // rather than halfway through the writes.
  explicit Transaction(sqlite3* db) : db_(db) { executeSql(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The ROLLBACK result is ignored because a destructor must not throw.
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // committed_ is set only after COMMIT succeeded. If COMMIT throws, the destructor still issues
  // ROLLBACK.
  void commit() {
    executeSql(db_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

}  // namespace zunta::app
