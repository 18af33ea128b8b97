#include "store/app_database.h"

#include <chrono>

#include "store/database_backups.h"

#include "store/sqlite_connection.h"

namespace zunta::app {
namespace {

// Requests are served by a few threads; a lease is held for one lookup.
constexpr std::size_t kReaders = 4;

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
      // Terminals and punches (operations): a removed terminal stays as a row marked removed, so
      // the punches that reference it are kept and still name it (the punches' reference
      // deletes them with the terminal row, and rebuilding either table would put every punch
      // at risk); automatic pulls per terminal; punches browsed newest first over all
      // terminals or by person, each page served by an index in the order shown.
      "ALTER TABLE app_terminals ADD COLUMN removed_at TEXT;"
      "CREATE TABLE app_pull_schedules ("
      "  terminal_id INTEGER PRIMARY KEY REFERENCES app_terminals (id) ON DELETE CASCADE,"
      "  interval_minutes INTEGER NOT NULL DEFAULT 0,"
      "  last_pull_at TEXT,"
      "  last_new INTEGER,"
      "  last_error TEXT NOT NULL DEFAULT '',"
      "  failures_in_row INTEGER NOT NULL DEFAULT 0"
      ");"
      "CREATE INDEX app_attendance_by_punch_time ON app_attendance (punch_time);"
      "CREATE INDEX app_attendance_by_user ON app_attendance (device_user_id, punch_time);",
      // Attendance: people (filled from terminal rosters and by hand), departments, working-time
      // schedules and corrections. A person is known by `person_key`, the device user id with
      // leading zeros dropped from a numeric id, so "007" and "7" are one person. The index on
      // punch time serves timesheets and exports across all terminals and holds every column
      // they read, so they never visit the table itself.
      "CREATE TABLE app_departments ("
      "  id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL UNIQUE COLLATE NOCASE"
      ");"
      "CREATE TABLE app_people ("
      "  id INTEGER PRIMARY KEY,"
      "  person_key TEXT NOT NULL UNIQUE,"
      "  device_user_id TEXT NOT NULL,"
      "  name TEXT NOT NULL DEFAULT '',"
      "  employee_code TEXT NOT NULL DEFAULT '',"
      "  department_id INTEGER REFERENCES app_departments (id) ON DELETE SET NULL,"
      "  card_no TEXT NOT NULL DEFAULT '',"
      "  privilege INTEGER NOT NULL DEFAULT 0,"
      "  enabled INTEGER NOT NULL DEFAULT 1,"
      "  name_edited INTEGER NOT NULL DEFAULT 0,"
      "  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "CREATE TABLE app_person_terminals ("
      "  person_id INTEGER NOT NULL REFERENCES app_people (id) ON DELETE CASCADE,"
      "  terminal_id INTEGER NOT NULL REFERENCES app_terminals (id) ON DELETE CASCADE,"
      "  name_on_terminal TEXT NOT NULL DEFAULT '',"
      "  card_no TEXT NOT NULL DEFAULT '',"
      "  seen_at TEXT NOT NULL,"
      "  PRIMARY KEY (person_id, terminal_id)"
      ");"
      "CREATE TABLE app_schedules ("
      "  id INTEGER PRIMARY KEY,"
      "  department_id INTEGER UNIQUE REFERENCES app_departments (id) ON DELETE CASCADE,"
      "  working_days TEXT NOT NULL,"
      "  start_time TEXT NOT NULL,"
      "  end_time TEXT NOT NULL,"
      "  grace_late INTEGER NOT NULL,"
      "  grace_early INTEGER NOT NULL,"
      "  day_change_hour INTEGER NOT NULL"
      ");"
      "CREATE TABLE app_corrections ("
      "  id INTEGER PRIMARY KEY,"
      "  person_id INTEGER NOT NULL REFERENCES app_people (id) ON DELETE CASCADE,"
      "  kind TEXT NOT NULL,"
      "  work_date TEXT NOT NULL,"
      "  punch_time TEXT NOT NULL DEFAULT '',"
      "  reason TEXT NOT NULL,"
      "  created_by TEXT NOT NULL,"
      "  created_at TEXT NOT NULL"
      ");"
      "CREATE INDEX app_corrections_by_date ON app_corrections (work_date);"
      "CREATE INDEX app_attendance_for_timesheets ON app_attendance"
      "  (punch_time, device_user_id, terminal_id, verify_mode, inout_mode, work_code);",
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
      // Attendance history that never changes under the clerk. Working time and department
      // membership are dated rows that the rules read (the first row of a company, department
      // or membership applies from the beginning); existing schedules apply from the earliest
      // stored punch. People and departments are marked removed, never deleted, so their
      // corrections and marks stay. A closed period keeps the day lines it was closed with;
      // its reports read those and never recompute them. Audit entries can name the person and
      // work day they changed.
      "CREATE TABLE app_working_times ("
      "  id INTEGER PRIMARY KEY,"
      "  department_id INTEGER,"
      "  person_id INTEGER,"
      "  valid_from TEXT NOT NULL,"
      "  follows INTEGER NOT NULL DEFAULT 0,"
      "  working_days TEXT NOT NULL DEFAULT '',"
      "  start_time TEXT NOT NULL DEFAULT '09:00',"
      "  end_time TEXT NOT NULL DEFAULT '17:00',"
      "  grace_late INTEGER NOT NULL DEFAULT 0,"
      "  grace_early INTEGER NOT NULL DEFAULT 0,"
      "  day_change_hour INTEGER NOT NULL DEFAULT 0,"
      "  saved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "INSERT INTO app_working_times (department_id, valid_from, working_days, start_time, end_time, grace_late,"
      "  grace_early, day_change_hour)"
      "  SELECT department_id, COALESCE((SELECT substr(MIN(punch_time), 1, 10) FROM app_attendance), ''),"
      "  working_days, start_time, end_time, grace_late, grace_early, day_change_hour FROM app_schedules;"
      "DROP TABLE app_schedules;"
      "CREATE TABLE app_person_departments ("
      "  id INTEGER PRIMARY KEY,"
      "  person_id INTEGER NOT NULL,"
      "  valid_from TEXT NOT NULL,"
      "  department_id INTEGER"
      ");"
      "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
      "  SELECT id, '', department_id FROM app_people WHERE department_id IS NOT NULL;"
      "ALTER TABLE app_people ADD COLUMN removed_at TEXT;"
      "ALTER TABLE app_people ADD COLUMN employed_from TEXT NOT NULL DEFAULT '';"
      "ALTER TABLE app_people ADD COLUMN employed_until TEXT NOT NULL DEFAULT '';"
      "ALTER TABLE app_departments ADD COLUMN removed_at TEXT;"
      "ALTER TABLE app_corrections ADD COLUMN punch_id INTEGER;"
      "ALTER TABLE app_audit ADD COLUMN person_id INTEGER;"
      "ALTER TABLE app_audit ADD COLUMN work_date TEXT NOT NULL DEFAULT '';"
      "CREATE INDEX app_audit_by_person ON app_audit (person_id, work_date) WHERE person_id IS NOT NULL;"
      "CREATE TABLE app_periods ("
      "  id INTEGER PRIMARY KEY,"
      "  first_day TEXT NOT NULL,"
      "  last_day TEXT NOT NULL,"
      "  closed_at TEXT NOT NULL,"
      "  closed_by TEXT NOT NULL,"
      "  reopened_at TEXT,"
      "  reopened_by TEXT,"
      "  reopen_reason TEXT"
      ");"
      "CREATE TABLE app_closed_days ("
      "  period_id INTEGER NOT NULL REFERENCES app_periods (id) ON DELETE CASCADE,"
      "  day TEXT NOT NULL,"
      "  ordinal INTEGER NOT NULL,"
      "  person_id INTEGER,"
      "  person_key TEXT NOT NULL,"
      "  device_user_id TEXT NOT NULL,"
      "  name TEXT NOT NULL,"
      "  employee_code TEXT NOT NULL,"
      "  department_id INTEGER,"
      "  department TEXT NOT NULL,"
      "  status TEXT NOT NULL,"
      "  working_day INTEGER NOT NULL,"
      "  first_in INTEGER,"
      "  last_out INTEGER,"
      "  corrected_flags INTEGER NOT NULL,"
      "  punches INTEGER NOT NULL,"
      "  worked_minutes INTEGER NOT NULL,"
      "  missing_punch INTEGER NOT NULL,"
      "  late_minutes INTEGER NOT NULL,"
      "  early_leave_minutes INTEGER NOT NULL,"
      "  reason TEXT NOT NULL,"
      "  PRIMARY KEY (day, period_id, ordinal)"
      ") WITHOUT ROWID;",
      // Working-time rules: the planned break, an automatic unpaid break, rounding of the first in
      // and last out, and daily and weekly overtime (older rows keep today's numbers: no break,
      // no rounding, no threshold or limit). Rotas: a pattern of days or weeks assigned to a
      // person or a department from a date (a row without rota ends an assignment). Closed days
      // keep the expected time, overtime, balance, holiday work, break taken off and the mark's
      // part and type they were closed with.
      "ALTER TABLE app_working_times ADD COLUMN break_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_working_times ADD COLUMN auto_break_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_working_times ADD COLUMN auto_break_after INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_working_times ADD COLUMN rounding_step INTEGER NOT NULL DEFAULT 1;"
      "ALTER TABLE app_working_times ADD COLUMN rounding_favour TEXT NOT NULL DEFAULT 'employee';"
      "ALTER TABLE app_working_times ADD COLUMN overtime_threshold INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_working_times ADD COLUMN weekly_limit INTEGER NOT NULL DEFAULT 0;"
      "CREATE TABLE app_rotas ("
      "  id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  cycle TEXT NOT NULL,"
      "  pattern TEXT NOT NULL,"
      "  saved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "CREATE TABLE app_rota_assignments ("
      "  id INTEGER PRIMARY KEY,"
      "  rota_id INTEGER REFERENCES app_rotas (id),"
      "  department_id INTEGER,"
      "  person_id INTEGER,"
      "  valid_from TEXT NOT NULL,"
      "  saved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "ALTER TABLE app_closed_days ADD COLUMN expected_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN overtime_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN weekly_overtime_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN balance_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN holiday_work_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN break_deducted_minutes INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE app_closed_days ADD COLUMN mark_part TEXT NOT NULL DEFAULT 'whole';"
      "ALTER TABLE app_closed_days ADD COLUMN leave_type TEXT NOT NULL DEFAULT '';"
      "ALTER TABLE app_closed_days ADD COLUMN holiday_name TEXT NOT NULL DEFAULT '';",
      // Public holidays and leave. A holiday belongs to the company (no department) or to one
      // department. Leave types are the administrator's list; a leave range keeps its days as day
      // marks among the corrections (one mark a day, whoever entered it), each naming its range,
      // the part of the day and the leave type.
      "CREATE TABLE app_holidays ("
      "  id INTEGER PRIMARY KEY,"
      "  day TEXT NOT NULL,"
      "  name TEXT NOT NULL,"
      "  department_id INTEGER,"
      "  created_by TEXT NOT NULL,"
      "  created_at TEXT NOT NULL"
      ");"
      "CREATE UNIQUE INDEX app_holidays_once ON app_holidays (day, COALESCE(department_id, 0));"
      "CREATE TABLE app_leave_types ("
      "  id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  colour TEXT NOT NULL,"
      "  kind TEXT NOT NULL,"
      "  hidden INTEGER NOT NULL DEFAULT 0"
      ");"
      "INSERT INTO app_leave_types (name, colour, kind) VALUES ('Annual leave', '#2e7d32', 'leave'),"
      "  ('Sick', '#c62828', 'sick'), ('Unpaid', '#6d4c41', 'other');"
      "CREATE TABLE app_leave_ranges ("
      "  id INTEGER PRIMARY KEY,"
      "  person_id INTEGER NOT NULL,"
      "  first_day TEXT NOT NULL,"
      "  last_day TEXT NOT NULL,"
      "  first_part TEXT NOT NULL,"
      "  last_part TEXT NOT NULL,"
      "  leave_type_id INTEGER NOT NULL,"
      "  reason TEXT NOT NULL,"
      "  created_by TEXT NOT NULL,"
      "  created_at TEXT NOT NULL"
      ");"
      "CREATE INDEX app_leave_ranges_by_day ON app_leave_ranges (last_day, first_day);"
      "ALTER TABLE app_corrections ADD COLUMN part TEXT NOT NULL DEFAULT 'whole';"
      "ALTER TABLE app_corrections ADD COLUMN leave_type_id INTEGER;"
      "ALTER TABLE app_corrections ADD COLUMN range_id INTEGER;"
      "CREATE INDEX app_corrections_by_range ON app_corrections (range_id) WHERE range_id IS NOT NULL;",
      // Several sites on one database: terminals belong to a site and people have a home site
      // (none: the company's only site). A terminal is pulled by one application at a time: the
      // application holding its pull lock names itself and holds it until `expires_at`, so the
      // lock of an application that stopped without giving it back lapses.
      "CREATE TABLE app_sites ("
      "  id INTEGER PRIMARY KEY,"
      "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))"
      ");"
      "ALTER TABLE app_terminals ADD COLUMN site_id INTEGER REFERENCES app_sites (id);"
      "ALTER TABLE app_people ADD COLUMN home_site_id INTEGER REFERENCES app_sites (id);"
      "CREATE TABLE app_pull_locks ("
      "  terminal_id INTEGER PRIMARY KEY,"
      "  holder TEXT NOT NULL,"
      "  taken_at TEXT NOT NULL,"
      "  expires_at TEXT NOT NULL"
      ");",
  };
  return steps;
}

int currentSchemaVersion() { return static_cast<int>(schemaMigrations().size()); }

bool schemaUpdatePending(const std::filesystem::path& file) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(file, missing)) return false;
  sqlite3* db = nullptr;
  bool pending = false;
  if (sqlite3_open_v2(file.u8string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 200);
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
        sqlite3_step(version) == SQLITE_ROW) {
      const int stored = sqlite3_column_int(version, 0);
      pending = stored > 0 && stored < currentSchemaVersion();
    }
    sqlite3_finalize(version);
  }
  sqlite3_close(db);
  return pending;
}

AppDatabase::AppDatabase(const std::filesystem::path& file, const std::filesystem::path& backupFolder)
    : file_(file) {
  sqlite3* db = nullptr;
  int opened = sqlite3_open_v2(file.u8string().c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    throw DatabaseError("cannot open the database " + file.u8string() + ": " + message, problemOfCode(opened));
  }
  writer_ = std::make_unique<SqliteConnection>(db);
  sqlite_ = db;
  sqlite3_busy_timeout(db, kWriterWaitMs);
  execute("PRAGMA foreign_keys = ON");
  // SQLite falls back to reading only when the file cannot be written; a service that then
  // fails every change is worse than one that does not start.
  if (sqlite3_db_readonly(db, "main") == 1)
    throw DatabaseError("the database " + file.u8string() + " can only be read", DatabaseProblem::ReadOnly);
  migrate(backupFolder);
  // Another program holding the database locked would stall every change; found now, at
  // start, without changing anything.
  execute("BEGIN IMMEDIATE");
  execute("ROLLBACK");
  useWriteAheadLog();
  readers_ = std::make_unique<ReadConnections>([file] { return openReadConnection(file); }, kReaders);
}

AppDatabase::~AppDatabase() {
  readers_.reset();
  // The last SQLite connection to close copies the log into the file and removes it.
  writer_.reset();
}

void AppDatabase::useWriteAheadLog() {
  {
    // A file system without shared memory for the log keeps the rollback journal.
    Statement mode(handle(), "PRAGMA journal_mode = WAL");
    writeAheadLog_ = mode.step() && mode.text(0) == "wal";
  }
  if (!writeAheadLog_) return;
  // Commits stay durable when the power fails (the log is synced at each commit). A log that
  // has been copied into the file starts again from its beginning and is cut back to this size.
  execute("PRAGMA synchronous = FULL");
  execute("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit));
  // In place of SQLite's own copying, which never waits for readers: with requests reading all
  // the time some reader always holds an older state, the copy never completes, the log never
  // starts again and grows by every batch of a long pull.
  sqlite3_wal_hook(sqlite_, &AppDatabase::afterCommit, this);
}

int AppDatabase::afterCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto& database = *static_cast<AppDatabase*>(self);
  if (frames < database.nextCheckpoint_) return SQLITE_OK;
  // Readers hold a state for a lookup's milliseconds; a backup holds one much longer, and a
  // batch must not wait for it: then the copy goes as far as it can and is tried again after
  // the next kCheckpointPages pages.
  sqlite3_busy_timeout(db, 250);
  const int copied = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(db, kWriterWaitMs);
  database.nextCheckpoint_ = copied == SQLITE_OK ? kCheckpointPages : frames + kCheckpointPages;
  return SQLITE_OK;
}

void AppDatabase::execute(const std::string& sql) { writer_->execute(sql); }

int AppDatabase::schemaVersion() {
  if (!sqlite_) return postgresSchemaVersion();
  Statement version(handle(), "PRAGMA user_version");
  version.step();
  return static_cast<int>(version.integer(0));
}

void AppDatabase::migrate(const std::filesystem::path& backupFolder) {
  const auto& steps = schemaMigrations();
  int version = schemaVersion();
  if (version > currentSchemaVersion()) {
    throw DatabaseError("the database has schema version " + std::to_string(version) +
                        ", newer than this version of the application knows (" +
                        std::to_string(currentSchemaVersion()) + "); it was left unchanged",
                        DatabaseProblem::NewerSchema);
  }
  if (version < currentSchemaVersion() && !backupFolder.empty()) {
    // A new, empty file has nothing to keep.
    Statement objects(handle(), "SELECT COUNT(*) FROM sqlite_master");
    objects.step();
    if (objects.integer(0) > 0) {
      std::filesystem::create_directories(backupFolder);
      backupDatabase(sqlite_, backupFolder / beforeMigrationBackupName(currentSchemaVersion(),
                                                                   std::chrono::system_clock::now()));
    }
  }
  for (; version < currentSchemaVersion(); ++version) {
    execute("BEGIN IMMEDIATE");
    try {
      execute(steps[static_cast<std::size_t>(version)]);
      execute("PRAGMA user_version = " + std::to_string(version + 1));
      execute("COMMIT");
    } catch (...) {
      writer_->rollback();
      throw;
    }
  }
}

std::string AppDatabase::passwordHashOf(const std::string& userName) {
  Statement select(handle(), "SELECT password_hash FROM app_accounts WHERE user_name = ?1");
  select.bind(1, userName);
  if (!select.step()) return {};
  return select.text(0);
}

}  // namespace zunta::app
