/*
 * Tests copyDatabase, which carries every app_ table from a source connection into a target. It
 * either copies into an empty database, keeping ids, or merges into another site's history,
 * counting rows both already hold once and pointing references at the target's rows. The result is
 * a CopyOutcome with per-table copied, already-there and cleared-reference counts and a checksum.
 * kNorthSite puts rows in every table, while kSouthSite overlaps it on a department, person,
 * terminal, punch, holiday, account and setting. FaultyConnection wraps a target to make inserts
 * fail or alter their text, and SiteMoveTest repeats the copy and the merge on each backend from
 * BothDatabasesTest.
 */
#include "store/database_copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

// Every table of the application holds rows, each reference naming a row of its own site.
const char* const kNorthSite[] = {
    "INSERT INTO app_sites (id, name, created_at) VALUES (1, 'North', '2026-01-01T00:00:00Z')",
    "INSERT INTO app_departments (id, name, removed_at) VALUES (1, 'Sales', NULL), (2, 'Stores', '2026-05-01')",
    "INSERT INTO app_leave_types (id, name, colour, kind, hidden) VALUES (4, 'Training', '#123456', 'other', 0)",
    "INSERT INTO app_accounts (id, user_name, password_hash, role, must_change_password, created_at, enabled)"
    " VALUES (1, 'admin', 'pbkdf2$a', 'admin', 0, '2026-01-01T00:00:00Z', 1),"
    " (2, 'clerk', 'pbkdf2$b', 'clerk', 1, '2026-01-02T00:00:00Z', 0)",
    "INSERT INTO app_settings (key, value) VALUES ('session_idle_minutes', '20'), ('z_last', 'ü ñ 東')",
    "INSERT INTO app_terminals (id, name, ip, port, machine_no, comm_key, created_at, removed_at, comm_key_sealed,"
    " site_id) VALUES (1, 'Door', '10.0.0.5', 4370, 1, 0, '2026-01-01T00:00:00Z', NULL, 'aes256gcm:00', 1),"
    " (2, 'Gate', '10.0.0.6', 4370, 2, 0, '2026-01-01T00:00:00Z', '2026-04-01T00:00:00Z', '', NULL)",
    "INSERT INTO app_people (id, person_key, device_user_id, name, employee_code, department_id, card_no,"
    " privilege, enabled, name_edited, updated_at, removed_at, employed_from, employed_until, home_site_id)"
    " VALUES (1, '7', '007', 'Ann', 'E7', 1, '', 0, 1, 0, '2026-01-01T00:00:00Z', NULL, '2025-01-01', '', 1),"
    " (2, '8', '8', 'Bob', 'E8', 2, '99', 0, 1, 1, '2026-01-01T00:00:00Z', NULL, '', '', NULL)",
    "INSERT INTO app_rotas (id, name, cycle, pattern, saved_at) VALUES (1, 'Early', 'week', '[1,1,1,1,1,0,0]',"
    " '2026-01-01T00:00:00Z')",
    "INSERT INTO app_attendance (id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code,"
    " source, pulled_at) VALUES"
    " (1, 1, '007', '2026-03-02T08:00:00', 1, 0, 0, 'pull', '2026-03-02T09:00:00Z'),"
    " (2, 1, '007', '2026-03-02T17:00:00', 1, 1, 0, 'pull', '2026-03-02T18:00:00Z'),"
    " (3, 2, '8', '2026-03-02T08:30:00', 15, 0, 0, 'pull', '2026-03-02T09:00:00Z'),"
    " (4, 2, '8', '2026-03-02T16:30:00', 15, 1, 3, 'file', '2026-03-02T18:00:00Z')",
    "INSERT INTO app_person_terminals (person_id, terminal_id, name_on_terminal, card_no, seen_at) VALUES"
    " (1, 1, 'ANN', '', '2026-01-01T00:00:00Z'), (2, 2, 'BOB', '99', '2026-01-01T00:00:00Z')",
    "INSERT INTO app_pull_schedules (terminal_id, interval_minutes, last_pull_at, last_new, last_error,"
    " failures_in_row) VALUES (1, 60, '2026-03-02T18:00:00Z', 2, '', 0)",
    "INSERT INTO app_leave_ranges (id, person_id, first_day, last_day, first_part, last_part, leave_type_id, reason,"
    " created_by, created_at) VALUES (1, 2, '2026-03-09', '2026-03-10', 'whole', 'morning', 4, 'course', 'admin',"
    " '2026-03-01T00:00:00Z')",
    "INSERT INTO app_corrections (id, person_id, kind, work_date, punch_time, reason, created_by, created_at, punch_id,"
    " part, leave_type_id, range_id) VALUES"
    " (1, 1, 'remove', '2026-03-02', '2026-03-02T17:00:00', 'double', 'admin', '2026-03-03T00:00:00Z', 2, 'whole',"
    " NULL, NULL),"
    " (2, 2, 'mark', '2026-03-09', '', 'course', 'admin', '2026-03-01T00:00:00Z', NULL, 'whole', 4, 1)",
    "INSERT INTO app_working_times (id, department_id, person_id, valid_from, working_days, start_time, end_time,"
    " saved_at, break_minutes) VALUES (1, 1, NULL, '', '12345', '08:00', '16:00', '2026-01-01T00:00:00Z', 30),"
    " (2, NULL, 2, '2026-02-01', '123', '09:00', '13:00', '2026-01-01T00:00:00Z', 0)",
    "INSERT INTO app_person_departments (id, person_id, valid_from, department_id) VALUES (1, 1, '', 1),"
    " (2, 2, '2026-02-01', 2)",
    "INSERT INTO app_periods (id, first_day, last_day, closed_at, closed_by) VALUES (1, '2026-03-01', '2026-03-31',"
    " '2026-04-02T00:00:00Z', 'admin')",
    "INSERT INTO app_closed_days (period_id, day, ordinal, person_id, person_key, device_user_id, name,"
    " employee_code, department_id, department, status, working_day, first_in, last_out, corrected_flags, punches,"
    " worked_minutes, missing_punch, late_minutes, early_leave_minutes, reason, overtime_minutes) VALUES"
    " (1, '2026-03-02', 0, 1, '7', '007', 'Ann', 'E7', 1, 'Sales', 'present', 1, 480, NULL, 2, 1, 0, 1, 0, 0, '', 0),"
    " (1, '2026-03-02', 1, 2, '8', '8', 'Bob', 'E8', 2, 'Stores', 'present', 1, 510, 990, 0, 2, 480, 0, 30, 0, '',"
    " 15)",
    "INSERT INTO app_rota_assignments (id, rota_id, department_id, person_id, valid_from, saved_at) VALUES"
    " (1, 1, NULL, 1, '2026-02-01', '2026-01-01T00:00:00Z')",
    "INSERT INTO app_holidays (id, day, name, department_id, created_by, created_at) VALUES"
    " (1, '2026-12-25', 'Christmas', NULL, 'admin', '2026-01-01T00:00:00Z'),"
    " (2, '2026-06-01', 'Stock day', 2, 'admin', '2026-01-01T00:00:00Z')",
    "INSERT INTO app_audit (id, at, account_id, user_name, action, terminal_id, detail, outcome, person_id, work_date)"
    " VALUES (1, '2026-03-03T00:00:00Z', 1, 'admin', 'correction-add', NULL, 'removed a double punch', 'ok', 1,"
    " '2026-03-02'), (2, '2026-03-04T00:00:00Z', 1, 'admin', 'device:pull', 1, '', 'ok', NULL, ''),"
    " (3, '2026-03-05T00:00:00Z', 7, 'gone', 'sign-in', NULL, '', 'ok', NULL, '')",
    "INSERT INTO app_pull_locks (terminal_id, holder, taken_at, expires_at) VALUES (1, 'north-pc',"
    " '2026-03-02T18:00:00Z', '2026-03-02T18:05:00Z')",
};

// Another site's history with what the two share under other ids: the department "SALES",
// person "7" (device id "7" there), the terminal 10.0.0.5:4370, Ann's morning punch, the company's
// Christmas, the account "ADMIN" and a setting.
const char* const kSouthSite[] = {
    "INSERT INTO app_sites (id, name) VALUES (1, 'South')",
    "INSERT INTO app_departments (id, name) VALUES (1, 'Office'), (2, 'SALES')",
    "INSERT INTO app_accounts (id, user_name, password_hash) VALUES (1, 'ADMIN', 'pbkdf2$s')",
    "INSERT INTO app_settings (key, value) VALUES ('session_idle_minutes', '45')",
    "INSERT INTO app_terminals (id, name, ip, port, machine_no, site_id) VALUES (1, 'South door', '10.1.0.5', 4370, 1,"
    " 1), (2, 'Shared', '10.0.0.5', 4370, 1, 1)",
    "INSERT INTO app_people (id, person_key, device_user_id, name, department_id, home_site_id) VALUES"
    " (1, '12', '12', 'Cy', 1, 1), (2, '7', '7', 'Ann S.', 2, 1)",
    "INSERT INTO app_attendance (id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code,"
    " source, pulled_at) VALUES (1, 1, '12', '2026-03-02T07:00:00', 1, 0, 0, 'pull', '2026-03-02T09:00:00Z'),"
    " (2, 2, '007', '2026-03-02T08:00:00', 1, 0, 0, 'pull', '2026-03-02T08:10:00Z')",
    "INSERT INTO app_holidays (id, day, name, department_id, created_by, created_at) VALUES"
    " (1, '2026-12-25', 'Christmas Day', NULL, 'admin', '2026-01-01T00:00:00Z')",
    "INSERT INTO app_periods (id, first_day, last_day, closed_at, closed_by) VALUES (1, '2026-02-01', '2026-02-28',"
    " '2026-03-02T00:00:00Z', 'admin')",
    "INSERT INTO app_audit (id, user_name, action, detail, outcome) VALUES (1, 'ADMIN', 'sign-in', '', 'ok')",
};

// Runs the statements in array order, so rows are inserted before the rows that name them. N comes
// from the array's type, so the arrays need no end marker.
template <std::size_t N>
void fill(SqlConnection* db, const char* const (&statements)[N]) {
  for (const char* sql : statements) db->execute(sql);
}

// Counts rows of each table whose name starts with "app", listed from sqlite_master. That makes it
// usable only on SQLite connections; rowsOf serves both backends.
std::map<std::string, std::int64_t> rowCounts(SqlConnection* db) {
  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> tables;
  {
    // The block closes the listing statement before any count statement is prepared.
    Statement names(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'app%'");
    while (names.step()) tables.push_back(names.text(0));
  }
  for (const std::string& table : tables) {
    Statement count(db, ("SELECT COUNT(*) FROM " + table).c_str());
    count.step();
    counts[table] = count.integer(0);
  }
  return counts;
}

// Gives the first column of each row followed by a newline; a query that returns no rows gives "".
std::string dump(SqlConnection* db, const std::string& query) {
  Statement rows(db, query.c_str());
  std::string text;
  while (rows.step()) text += rows.text(0) + "\n";
  return text;
}

// Throws when the table is missing, so an absent entry fails the test with the table's name
// instead of reading nothing.
const TableCopy& tableOf(const CopyOutcome& outcome, const std::string& table) {
  for (const TableCopy& copy : outcome.tables)
    if (copy.table == table) return copy;
  throw std::runtime_error("no " + table + " in the outcome");
}

class DatabaseCopyTest : public ::testing::Test {
 protected:
  // Only the source is filled; the target is a freshly opened database with no site rows.
  DatabaseCopyTest() : source_(folder_.path() / "north.db"), target_(folder_.path() / "target.db") {
    fill(source_.handle(), kNorthSite);
  }
  TestFolder folder_;
  AppDatabase source_;
  AppDatabase target_;
};

TEST_F(DatabaseCopyTest, CopiesEveryTableWithItsIdsAndChecksItRowForRow) {
  const auto before = rowCounts(source_.handle());
  // Every table must hold rows in the source, or its copy would prove nothing.
  for (const auto& [table, rows] : before) EXPECT_GT(rows, 0) << table << ": the fixture misses a table";

  // false asks for a plain copy into an empty target, not a merge.
  const CopyOutcome outcome = copyDatabase(*source_.handle(), *target_.handle(), false);
  EXPECT_FALSE(outcome.merged);
  EXPECT_EQ(outcome.tables.size(), before.size()) << "every table of the application is copied";
  auto expected = before;
  expected["app_settings"] += 1;  // the mark of the history brought in
  EXPECT_EQ(rowCounts(target_.handle()), expected);
  EXPECT_EQ(rowCounts(source_.handle()), before) << "the source is only read";
  for (const TableCopy& table : outcome.tables) {
    // Each table reports as many copied rows as the source held, and a non-zero checksum.
    EXPECT_EQ(table.copied, before.at(table.table)) << table.table;
    EXPECT_NE(table.checksum, 0u) << table.table;
  }
  // Ids and references kept exactly, text included.
  for (const char* query : {"SELECT id || ' ' || person_key || ' ' || department_id FROM app_people ORDER BY id",
                            "SELECT id || ' ' || punch_id FROM app_corrections WHERE punch_id IS NOT NULL",
                            "SELECT key || '=' || value FROM app_settings WHERE key NOT LIKE 'copied_history:%' ORDER BY key",
                            "SELECT id || ' ' || name FROM app_leave_types ORDER BY id"}) {
    // The same query on both sides must give the same text, so ids, references and non-ASCII
    // settings survive unchanged.
    EXPECT_EQ(dump(target_.handle(), query), dump(source_.handle(), query)) << query;
  }
  const std::vector<std::string> lines = describeCopy(outcome);
  // describeCopy writes one line per table, in the form "app_attendance: 4 punches copied,
  // checked".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "app_attendance: 4 punches copied, checked"), lines.end());

  // A new row in the target continues after the copied ids.
  target_.handle()->execute("INSERT INTO app_departments (name) VALUES ('New')");
  // The copied departments have ids 1 and 2, so the next generated id being 3 shows the target's
  // id counter moved past them.
  EXPECT_EQ(target_.handle()->lastInsertId(), 3);
}

TEST_F(DatabaseCopyTest, MergesAnotherSitesHistoryCountingWhatBothHeldOnce) {
  fill(target_.handle(), kSouthSite);
  const auto southBefore = rowCounts(target_.handle());
  EXPECT_THROW(copyDatabase(*source_.handle(), *target_.handle(), false), TargetNotEmpty);
  // TargetNotEmpty is thrown before anything is written: every row count equals South's.
  EXPECT_EQ(rowCounts(target_.handle()), southBefore) << "refused without writing";

  const CopyOutcome outcome = copyDatabase(*source_.handle(), *target_.handle(), true);
  EXPECT_TRUE(outcome.merged);
  struct Expected {
    const char* table;
    std::int64_t copied, alreadyThere;
  };
  const Expected expected[] = {
      {"app_sites", 1, 0},           {"app_departments", 1, 1},   {"app_leave_types", 1, 3},
      {"app_accounts", 1, 1},        {"app_settings", 1, 1},      {"app_terminals", 1, 1},
      {"app_people", 1, 1},          {"app_attendance", 3, 1},    {"app_person_terminals", 2, 0},
      {"app_pull_schedules", 1, 0},  {"app_corrections", 2, 0},   {"app_closed_days", 2, 0},
      {"app_holidays", 1, 1},        {"app_audit", 3, 0},         {"app_periods", 1, 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    const TableCopy& table = tableOf(outcome, e.table);
    EXPECT_EQ(table.copied, e.copied);
    EXPECT_EQ(table.alreadyThere, e.alreadyThere);
    // The merge's own audit entry and the mark of the history brought in.
    const std::string name = e.table;
    // The target count is South's own plus the copied rows. Audit gains one more for the merge's
    // own entry, and settings gain one for the mark of the history brought in.
    EXPECT_EQ(rowCounts(target_.handle()).at(e.table),
              southBefore.at(e.table) + e.copied + (name == "app_audit" || name == "app_settings" ? 1 : 0));
  }
  // app_pull_locks is left out of the expected table list: North's lock is not carried into the
  // target.
  EXPECT_EQ(rowCounts(target_.handle()).at("app_pull_locks"), 0) << "a lock stays with the application that took it";
  const std::vector<std::string> lines = describeCopy(outcome);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "app_attendance: 3 punches copied, 1 already there"), lines.end());

  // References point at the target's rows: Ann is South's person 2 in "SALES" (South's id 2), her
  // punches are on the shared terminal (South's id 2), the double-punch correction names the
  // punch that was new, and the audit entry of an account that was gone names none.
  SqlConnection* db = target_.handle();
  // Ann's two punches now name terminal 2, South's id for the shared terminal, not North's id 1.
  EXPECT_EQ(dump(db, "SELECT terminal_id || ' ' || punch_time FROM app_attendance WHERE device_user_id = '007'"
                     " ORDER BY punch_time"),
            "2 2026-03-02T08:00:00\n2 2026-03-02T17:00:00\n");
  // The correction names the punch that was new, 17:00, which got a new id in the target, under
  // South's person 2.
  EXPECT_EQ(dump(db, "SELECT c.person_id || ' ' || a.punch_time FROM app_corrections c JOIN app_attendance a"
                     " ON a.id = c.punch_id"),
            "2 2026-03-02T17:00:00\n");
  // Ann's department membership points at South's "SALES" row, id 2, not at North's department id
  // 1.
  EXPECT_EQ(dump(db, "SELECT d.name FROM app_person_departments m JOIN app_departments d ON d.id = m.department_id"
                     " WHERE m.person_id = 2"),
            "SALES\n");
  // The correction's leave type reference was moved to the target's row for "Training".
  EXPECT_EQ(dump(db, "SELECT l.name FROM app_corrections c JOIN app_leave_types l ON l.id = c.leave_type_id"),
            "Training\n");
  // Both closed days follow their period into the target, joined by the period's new id.
  EXPECT_EQ(dump(db, "SELECT COUNT(*) FROM app_closed_days c JOIN app_periods p ON p.id = c.period_id"
                     " WHERE p.first_day = '2026-03-01'"),
            "2\n");
  // North's audit entry names account 7, which North does not hold, so account_id becomes NULL.
  EXPECT_EQ(dump(db, "SELECT COALESCE(account_id, 'none') FROM app_audit WHERE user_name = 'gone'"), "none\n");
  // That cleared reference is counted on the audit table.
  EXPECT_EQ(tableOf(outcome, "app_audit").referencesCleared, 1);
  // Where both held a setting, the target's value 45 is kept over North's 20.
  EXPECT_EQ(dump(db, "SELECT value FROM app_settings WHERE key = 'session_idle_minutes'"), "45\n")
      << "the target's own setting stays";
  // The merge writes an audit entry whose detail repeats the punch line of describeCopy.
  EXPECT_NE(dump(db, "SELECT detail FROM app_audit WHERE action = 'database-merge'").find("3 punches copied, 1 already there"),
            std::string::npos)
      << "the merge itself is on the audit trail";
}

// A target connection that fails, or alters what it is given, after some rows.
class FaultyCursor : public SqlCursor {
 public:
  // Wraps a real cursor. beforeStep runs before every step and may throw, and with alter set,
  // every bound text gains a trailing "~".
  FaultyCursor(std::unique_ptr<SqlCursor> inner, std::function<void(SqlCursor&)> beforeStep, bool alter)
      : inner_(std::move(inner)), beforeStep_(std::move(beforeStep)), alter_(alter) {}
  // Only text values are altered; numbers and NULLs pass through unchanged.
  void bind(int index, const std::string& text) override { inner_->bind(index, alter_ ? text + "~" : text); }
  void bind(int index, std::int64_t number) override { inner_->bind(index, number); }
  void bindNull(int index) override { inner_->bindNull(index); }
  bool step() override {
    beforeStep_(*inner_);
    return inner_->step();
  }
  void reset() override { inner_->reset(); }
  std::int64_t integer(int column) override { return inner_->integer(column); }
  std::string_view textView(int column) override { return inner_->textView(column); }
  bool isNull(int column) override { return inner_->isNull(column); }

 private:
  std::unique_ptr<SqlCursor> inner_;
  std::function<void(SqlCursor&)> beforeStep_;
  bool alter_;
};

// Wraps a real target connection and passes every call through, except that cursors from prepare
// come back as FaultyCursor.
class FaultyConnection : public SqlConnection {
 public:
  FaultyConnection(SqlConnection& inner, int failAtInsert, const char* alterTable)
      : inner_(inner), failAtInsert_(failAtInsert), alterTable_(alterTable) {}
  SqlDialect dialect() const override { return inner_.dialect(); }
  std::unique_ptr<SqlCursor> prepare(const char* sql) override {
    const std::string text = sql;
    // A statement counts as an insert only if its text starts with "INSERT" exactly, in capitals
    // and at position 0.
    const bool insert = text.rfind("INSERT", 0) == 0;
    // Alteration applies to inserts whose text contains alterTable_ anywhere; a null alterTable_
    // alters nothing.
    const bool alter = alterTable_ && insert && text.find(alterTable_) != std::string::npos;
    return std::make_unique<FaultyCursor>(
        inner_.prepare(sql),
        [this, insert](SqlCursor&) {
          // Counts steps of insert cursors on this connection, not statements, and throws on the
          // failAtInsert_-th. The count starts at 1, so failAtInsert_ 0 never throws.
          if (insert && ++inserts_ == failAtInsert_) throw DatabaseError("the server went away", DatabaseProblem::Unreachable);
        },
        alter);
  }
  // Statements sent through execute bypass the count and the alteration.
  void execute(const std::string& sql) override { inner_.execute(sql); }
  std::int64_t changes() override { return inner_.changes(); }
  std::int64_t lastInsertId() override { return inner_.lastInsertId(); }
  void begin() override { inner_.begin(); }
  void beginRead() override { inner_.beginRead(); }
  void commit() override { inner_.commit(); }
  void rollback() noexcept override { inner_.rollback(); }
  bool inTransaction() override { return inner_.inTransaction(); }

 private:
  SqlConnection& inner_;
  int failAtInsert_;
  const char* alterTable_;
  int inserts_ = 0;
};

TEST_F(DatabaseCopyTest, AFailureOnTheWayLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    bool southFirst;  // merge into another site's history, or copy into a new database
    int failAtInsert;
    const char* alterTable;
    const char* words;
  };
  // The first case fails on the 12th insert step, and the third on the 9th step of a merge. The
  // second makes every app_people text come back with "~", which the read-back check reports.
  const Case cases[] = {
      {"copy: the server goes away half way", false, 12, nullptr, "the server went away"},
      {"copy: text comes back other than it was written", false, 0, "app_people", "app_people does not read back"},
      {"merge: the server goes away half way", true, 9, nullptr, "the server went away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    AppDatabase target(folder.path() / "target.db");
    if (c.southFirst) fill(target.handle(), kSouthSite);
    const auto before = rowCounts(target.handle());
    const std::string contentBefore = dump(target.handle(), "SELECT name FROM app_people ORDER BY id");
    // The faulty wrapper shares the target's own connection, so target.handle() shows afterwards
    // exactly what the failed copy left.
    FaultyConnection faulty(*target.handle(), c.failAtInsert, c.alterTable);
    try {
      copyDatabase(*source_.handle(), faulty, c.southFirst);
      ADD_FAILURE() << "the copy succeeded";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
    // After the failure, no transaction is left open, and both row counts and people names match
    // the state before.
    EXPECT_FALSE(target.handle()->inTransaction());
    EXPECT_EQ(rowCounts(target.handle()), before);
    EXPECT_EQ(dump(target.handle(), "SELECT name FROM app_people ORDER BY id"), contentBefore);
  }
}

TEST_F(DatabaseCopyTest, RefusesASourceWithATableItDoesNotKnow) {
  // The table starts with "app_" but is not one copyDatabase knows.
  source_.handle()->execute("CREATE TABLE app_future (id INTEGER PRIMARY KEY)");
  try {
    copyDatabase(*source_.handle(), *target_.handle(), false);
    ADD_FAILURE() << "copied";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("app_future"), std::string::npos) << error.what();
  }
  // The refusal comes before any row is written.
  EXPECT_EQ(rowCounts(target_.handle()).at("app_people"), 0);
}

// Counts one named table through the handle, so it works on SQLite and PostgreSQL alike.
std::int64_t rowsOf(AppDatabase& database, const std::string& table) {
  Statement count(database.handle(), ("SELECT COUNT(*) FROM " + table).c_str());
  count.step();
  return count.integer(0);
}

// On each server the application can use: the first site is copied into a new database and
// checked, ids continue after it, and a second site is merged in.
class SiteMoveTest : public BothDatabasesTest {};

TEST_P(SiteMoveTest, TheFirstSiteIsCopiedAndTheSecondMergedIn) {
  TestFolder folder;
  AppDatabase north(folder.path() / "north.db");
  fill(north.handle(), kNorthSite);
  AppDatabase south(folder.path() / "south.db");
  fill(south.handle(), kSouthSite);

  // database_ is the test's fresh database on the backend under test, so this is the plain copy.
  const CopyOutcome copied = copyDatabase(*north.handle(), *database_.handle(), false);
  ASSERT_FALSE(copied.merged);
  for (const TableCopy& table : copied.tables) {
    // Every table matches North, plus one settings row for the mark of the history brought in.
    EXPECT_EQ(rowsOf(database_, table.table), rowsOf(north, table.table) + (table.table == "app_settings" ? 1 : 0))
        << table.table;
    EXPECT_GT(table.copied, 0) << table.table << ": the fixture misses a table";
  }
  // The non-ASCII setting must read back byte for byte on either server.
  EXPECT_EQ(dump(database_.handle(), "SELECT value FROM app_settings WHERE key = 'z_last'"), "ü ñ 東\n");
  database_.handle()->execute("INSERT INTO app_departments (name) VALUES ('New')");
  // The departments copied with ids 1 and 2 must move the counter on PostgreSQL as well. The row
  // is deleted again so it does not change the merge counts below.
  EXPECT_EQ(database_.handle()->lastInsertId(), 3) << "new ids continue after the copied ones";
  database_.handle()->execute("DELETE FROM app_departments WHERE name = 'New'");

  EXPECT_THROW(copyDatabase(*south.handle(), *database_.handle(), false), TargetNotEmpty);
  const CopyOutcome merged = copyDatabase(*south.handle(), *database_.handle(), true);
  ASSERT_TRUE(merged.merged);
  struct Expected {
    const char* table;
    std::int64_t copied, alreadyThere;
  };
  // The target already holds North here. Leave types, accounts, settings and holidays are all
  // matched, so nothing is copied for them, and South's "007" punch on the shared terminal is
  // already there as North's first punch.
  const Expected expected[] = {
      {"app_sites", 1, 0},     {"app_departments", 1, 1}, {"app_leave_types", 0, 3}, {"app_accounts", 0, 1},
      {"app_settings", 0, 1},  {"app_terminals", 1, 1},   {"app_people", 1, 1},      {"app_attendance", 1, 1},
      {"app_holidays", 0, 1},  {"app_periods", 1, 0},     {"app_audit", 1, 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    const TableCopy& table = tableOf(merged, e.table);
    EXPECT_EQ(table.copied, e.copied);
    EXPECT_EQ(table.alreadyThere, e.alreadyThere);
    const std::string name = e.table;
    // Settings gain 2, one mark for North's copy and one for South's merge. Audit gains 1 for the
    // merge's own entry.
    EXPECT_EQ(rowsOf(database_, e.table), rowsOf(north, e.table) + e.copied +
                                              (name == "app_audit" ? 1 : name == "app_settings" ? 2 : 0));
  }
  // Either history brought in a second time would put its corrections and closed periods in
  // twice: refused, nothing written.
  const std::int64_t periods = rowsOf(database_, "app_periods");
  // Bringing either history in again is refused with "already brought into that database",
  // whichever way it first arrived.
  for (AppDatabase* again : {&north, &south}) {
    try {
      copyDatabase(*again->handle(), *database_.handle(), true);
      ADD_FAILURE() << "brought in twice";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("already brought into that database"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(rowsOf(database_, "app_periods"), periods);
  // South's shared-terminal punch by "007" was North's first punch; Cy's punch is on South's door.
  EXPECT_EQ(dump(database_.handle(), "SELECT t.ip FROM app_attendance a JOIN app_terminals t ON t.id = a.terminal_id"
                                     " WHERE a.device_user_id = '12'"),
            "10.1.0.5\n");
  // Cy keeps South's "Office" department, which North never had.
  EXPECT_EQ(dump(database_.handle(), "SELECT d.name FROM app_people p JOIN app_departments d ON d.id = p.department_id"
                                     " WHERE p.person_key = '12'"),
            "Office\n");
}

// Instantiates SiteMoveTest once with sqlite and once with postgresql.
ZUNTA_ON_BOTH_DATABASES(SiteMoveTest);

// Digits are grouped in threes from the right with commas; numbers below 1000 have none.
TEST(GroupedNumber, SeparatesThousands) {
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(12345), "12,345");
  EXPECT_EQ(groupedNumber(1234567), "1,234,567");
}

}  // namespace
}  // namespace zunta::app
