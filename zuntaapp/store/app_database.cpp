#include "store/app_database.h"

#include "accounts/password_hash.h"
#include "accounts/secure_random.h"
#include "store/sqlite_statement.h"

namespace zunta::app {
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
      // 1 -> 2: terminals and the attendance pulled from them. A punch is the same punch when
      // terminal, user id, time and both modes agree, whichever reader delivered it.
      "CREATE TABLE app_terminals ("
      "  id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL DEFAULT '',"
      "  ip TEXT NOT NULL COLLATE NOCASE,"
      "  port INTEGER NOT NULL,"
      "  machine_no INTEGER NOT NULL,"
      "  comm_key INTEGER NOT NULL DEFAULT 0,"
      "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),"
      "  UNIQUE (ip, port)"
      ");"
      "CREATE TABLE app_attendance ("
      "  id INTEGER PRIMARY KEY,"
      "  terminal_id INTEGER NOT NULL REFERENCES app_terminals (id) ON DELETE CASCADE,"
      "  device_user_id TEXT NOT NULL,"
      "  punch_time TEXT NOT NULL,"
      "  verify_mode INTEGER NOT NULL,"
      "  inout_mode INTEGER NOT NULL,"
      "  work_code INTEGER NOT NULL DEFAULT 0,"
      "  source TEXT NOT NULL,"
      "  pulled_at TEXT NOT NULL,"
      "  UNIQUE (terminal_id, device_user_id, punch_time, verify_mode, inout_mode)"
      ");"
      "CREATE INDEX app_attendance_by_time ON app_attendance (terminal_id, punch_time);",
      // 2 -> 3, accounts: accounts can be disabled; the audit trail; terminal keys sealed at
      // rest (comm_key keeps 0 once a key is sealed into comm_key_sealed).
      "ALTER TABLE app_accounts ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;"
      "CREATE TABLE app_audit ("
      "  id INTEGER PRIMARY KEY,"
      "  at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),"
      "  account_id INTEGER,"
      "  user_name TEXT NOT NULL,"
      "  action TEXT NOT NULL,"
      "  terminal_id INTEGER,"
      "  detail TEXT NOT NULL DEFAULT '',"
      "  outcome TEXT NOT NULL"
      ");"
      "ALTER TABLE app_terminals ADD COLUMN comm_key_sealed TEXT NOT NULL DEFAULT '';",
  };
  return steps;
}

int currentSchemaVersion() { return static_cast<int>(schemaMigrations().size()); }

AppDatabase::AppDatabase(const std::filesystem::path& file) {
  int opened = sqlite3_open_v2(file.u8string().c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open the database " + file.u8string() + ": " + message);
  }
  try {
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

void AppDatabase::execute(const std::string& sql) { executeSql(db_, sql); }

int AppDatabase::schemaVersion() {
  Statement version(db_, "PRAGMA user_version");
  version.step();
  return sqlite3_column_int(version.get(), 0);
}

void AppDatabase::migrate() {
  const auto& steps = schemaMigrations();
  int version = schemaVersion();
  if (version > currentSchemaVersion()) {
    throw DatabaseError("the database has schema version " + std::to_string(version) +
                        ", newer than this version of the application knows (" +
                        std::to_string(currentSchemaVersion()) + "); it was left unchanged");
  }
  for (; version < currentSchemaVersion(); ++version) {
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
  return sqlite3_changes(db_) == 1;
}

std::string AppDatabase::passwordHashOf(const std::string& userName) {
  Statement select(db_, "SELECT password_hash FROM app_accounts WHERE user_name = ?1");
  select.bind(1, userName);
  if (!select.step()) return {};
  return select.text(0);
}

}  // namespace zunta::app
