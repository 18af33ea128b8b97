// One connection to the application's database, whichever server keeps it (the embedded SQLite
// file or a PostgreSQL server), a prepared statement that is always finalised, and a transaction
// that rolls back unless committed. Query text is written once for both: `?1`, `?2` ... name
// parameters (a number may appear more than once), and only syntax both servers accept is used.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zunta::app {

// What went wrong, as far as a user can act on it.
enum class DatabaseProblem {
  Other,
  Corrupt,
  Locked,
  ReadOnly,
  CannotOpen,
  NewerSchema,
  Duplicate,    // a row with the same unique key exists
  Unreachable,  // the database server did not answer or refused the connection
};

class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& what, DatabaseProblem problem = DatabaseProblem::Other)
      : std::runtime_error(what), problem_(problem) {}
  DatabaseProblem problem() const { return problem_; }

 private:
  DatabaseProblem problem_;
};

enum class SqlDialect { sqlite, postgresql };

// A prepared statement of one connection, used by one thread at a time.
class SqlCursor {
 public:
  virtual ~SqlCursor() = default;
  virtual void bind(int index, const std::string& text) = 0;
  virtual void bind(int index, std::int64_t number) = 0;
  virtual void bindNull(int index) = 0;
  // True while a row is available; false when done. Throws DatabaseError.
  virtual bool step() = 0;
  // Ready for the next set of bindings.
  virtual void reset() = 0;
  virtual std::int64_t integer(int column) = 0;
  // Valid until the next step or reset.
  virtual std::string_view textView(int column) = 0;
  virtual bool isNull(int column) = 0;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual SqlDialect dialect() const = 0;
  // Throws DatabaseError when the text does not prepare.
  virtual std::unique_ptr<SqlCursor> prepare(const char* sql) = 0;
  // One or more statements without parameters or results.
  virtual void execute(const std::string& sql) = 0;
  // Rows inserted, changed or removed by the last statement that finished on this connection.
  virtual std::int64_t changes() = 0;
  // The key given to the row inserted last on this connection (its `id` column).
  virtual std::int64_t lastInsertId() = 0;
  // A write transaction: SQLite takes its write lock at once, so a later write never fails
  // half way for want of it.
  virtual void begin() = 0;
  // Several reads that see one committed state.
  virtual void beginRead() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  virtual bool inTransaction() = 0;
};

class Statement {
 public:
  Statement(SqlConnection* db, const char* sql) : db_(db), cursor_(db->prepare(sql)) {}
  Statement(SqlConnection& db, const char* sql) : Statement(&db, sql) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const std::string& text) { cursor_->bind(index, text); }
  void bind(int index, const char* text) { cursor_->bind(index, std::string(text)); }
  void bind(int index, std::int64_t number) { cursor_->bind(index, number); }
  void bind(int index, int number) { cursor_->bind(index, static_cast<std::int64_t>(number)); }
  void bindNull(int index) { cursor_->bindNull(index); }
  bool step() { return cursor_->step(); }
  void reset() { cursor_->reset(); }
  std::int64_t integer(int column) { return cursor_->integer(column); }
  std::string text(int column) { return std::string(cursor_->textView(column)); }
  std::string_view textView(int column) { return cursor_->textView(column); }
  bool isNull(int column) { return cursor_->isNull(column); }
  SqlConnection* connection() const { return db_; }

 private:
  SqlConnection* db_;
  std::unique_ptr<SqlCursor> cursor_;
};

inline void executeSql(SqlConnection* db, const std::string& sql) { db->execute(sql); }

// A write transaction; rolled back on destruction unless commit() ran.
class Transaction {
 public:
  explicit Transaction(SqlConnection* db) : db_(db) { db_->begin(); }
  ~Transaction() {
    if (!committed_) db_->rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_->commit();
    committed_ = true;
  }

 private:
  SqlConnection* db_;
  bool committed_ = false;
};

}  // namespace zunta::app
