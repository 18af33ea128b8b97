#include "app_database.h"

#include <sqlite3.h>

#include "password_hash.h"
#include "secure_random.h"

namespace zunta::app {
namespace {

// A prepared statement that is always finalised.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
      throw DatabaseError(std::string("database statement failed: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the argument may go away before step().
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  bool step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // Any result other than a row or done throws, for example busy after the timeout.
    throw DatabaseError(std::string("database step failed: ") + sqlite3_errmsg(db_));
  }
  sqlite3_stmt* get() { return statement_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

const std::vector<std::string>& schemaMigrations() {
  // Names are kept apart from any tables an older installation may have left in the file.
  static const std::vector<std::string> steps = {
      // 0 -> 1: accounts and settings.
      "CREATE TABLE IF NOT EXISTS app_accounts ("
      "  id INTEGER PRIMARY KEY,"
      "  user_name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  password_hash TEXT NOT NULL,"
      "  role TEXT NOT NULL DEFAULT 'admin',"
      "  must_change_password INTEGER NOT NULL DEFAULT 1,"
      "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "CREATE TABLE IF NOT EXISTS app_settings ("
      "  key TEXT PRIMARY KEY,"
      "  value TEXT NOT NULL"
      ");",
  };
  return steps;
}

int currentSchemaVersion() { return static_cast<int>(schemaMigrations().size()); }

AppDatabase::AppDatabase(const std::filesystem::path& file) {
  int opened = sqlite3_open_v2(file.u8string().c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    // sqlite3_open_v2 may leave a handle even on failure; it carries the detailed message and
    // still needs closing.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open the database " + file.u8string() + ": " + message);
  }
  try {
    // A statement waits up to five seconds for a lock held by another connection before it fails
    // with busy.
    sqlite3_busy_timeout(db_, 5000);
    execute("PRAGMA foreign_keys = ON");
    migrate();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

AppDatabase::~AppDatabase() { sqlite3_close(db_); }

void AppDatabase::execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DatabaseError("database error: " + text);
  }
}

int AppDatabase::schemaVersion() {
  Statement version(db_, "PRAGMA user_version");
  version.step();
  return sqlite3_column_int(version.get(), 0);
}

void AppDatabase::migrate() {
  const auto& steps = schemaMigrations();
  int version = schemaVersion();
  // A file from a newer application is refused before any write, not migrated downward.
  if (version > currentSchemaVersion()) {
    throw DatabaseError("the database has schema version " + std::to_string(version) +
                        ", newer than this version of the application knows (" +
                        std::to_string(currentSchemaVersion()) + "); it was left unchanged");
  }
  for (; version < currentSchemaVersion(); ++version) {
    // BEGIN IMMEDIATE takes the write lock at once. Each step and its version number then commit
    // or roll back together, so a failure leaves the file at the previous version.
    execute("BEGIN IMMEDIATE");
    try {
      execute(steps[static_cast<std::size_t>(version)]);
      execute("PRAGMA user_version = " + std::to_string(version + 1));
      execute("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

bool AppDatabase::ensureFirstLoginAccount(const std::string& userName, const std::string& initialPassword) {
  {
    Statement any(db_, "SELECT EXISTS (SELECT 1 FROM app_accounts)");
    any.step();
    // Any row at all means the installation already has an account, whatever its name.
    if (sqlite3_column_int(any.get(), 0) != 0) return false;
  }
  // Hashing is slow on purpose, so it runs only when an account is really missing; the insert
  // checks again in case another process created one meanwhile.
  std::string hash = hashPassword(initialPassword, secureRandomBytes(16));
  Statement insert(db_,
                   "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password)"
                   " SELECT ?1, ?2, 'admin', 1 WHERE NOT EXISTS (SELECT 1 FROM app_accounts)");
  insert.bind(1, userName);
  insert.bind(2, hash);
  insert.step();
  // The count of changed rows is 0 when the guarded insert found an account already present.
  return sqlite3_changes(db_) == 1;
}

std::string AppDatabase::passwordHashOf(const std::string& userName) {
  Statement select(db_, "SELECT password_hash FROM app_accounts WHERE user_name = ?1");
  select.bind(1, userName);
  // An unknown name yields an empty text, which verifyPassword refuses. Names match regardless of
  // case through the column's NOCASE collation.
  if (!select.step()) return {};
  const unsigned char* text = sqlite3_column_text(select.get(), 0);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace zunta::app
