/*
 * Checks that AppDatabase on PostgreSQL matches a fresh SQLite file. Both catalogues are read and
 * reduced to comparable shapes: Column lists per table, multisets of unique-key column lists, and
 * the seeded leave types. The remaining tests cover behaviour on the PostgreSQL side: keys that
 * ignore case, byte-order text, a single migration when several applications start at once,
 * refusal of a newer schema, rollback of a failed migration, read-only snapshot readers, and
 * reconnection after the server ends every session. Each test runs in a scratch database built in
 * SetUp.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scratch_postgres.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

// One column reduced to the three properties compared across dialects. The == operator lets
// EXPECT_EQ compare whole vectors, and the << operator prints a mismatch readably.
struct Column {
  std::string name;
  bool notNull;
  bool hasDefault;
  bool operator==(const Column& other) const {
    return name == other.name && notNull == other.notNull && hasDefault == other.hasDefault;
  }
};

std::ostream& operator<<(std::ostream& out, const Column& column) {
  return out << column.name << (column.notNull ? " NOT NULL" : "") << (column.hasDefault ? " DEFAULT" : "");
}

using Tables = std::map<std::string, std::vector<Column>>;

// A table's own key is left out of the comparison of NOT NULL and defaults: SQLite's rowid key
// is neither, PostgreSQL's identity is both.
Tables sqliteTables(AppDatabase& database) {
  Tables tables;
  // In LIKE, _ matches any one character, so this keeps tables whose names start with "app"
  // followed by at least one character.
  Statement names(database.handle(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'app_%'");
  while (names.step()) {
    const std::string table = names.text(0);
    Statement columns(database.handle(), ("SELECT name, \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info('" +
                                          table + "') ORDER BY cid")
                                             .c_str());
    while (columns.step()) {
      const bool ownKey = columns.text(0) == "id" && columns.integer(3) == 1;
      tables[table].push_back({columns.text(0), !ownKey && columns.integer(1) != 0 && columns.integer(3) == 0,
                               !ownKey && columns.integer(2) != 0});
    }
  }
  return tables;
}

// Column 4 marks an identity column, the table's own key. Column 5 counts the primary-key
// constraints the column belongs to, so any nonzero count drops NOT NULL to match the SQLite side.
Tables postgresTables(AppDatabase& database) {
  Tables tables;
  Statement columns(database.handle(),
                    "SELECT c.table_name, c.column_name, c.is_nullable = 'NO', c.column_default IS NOT NULL,"
                    " c.is_identity = 'YES', (SELECT COUNT(*) FROM information_schema.key_column_usage k"
                    "   JOIN information_schema.table_constraints t ON t.constraint_name = k.constraint_name"
                    "   AND t.table_schema = k.table_schema"
                    "   WHERE t.constraint_type = 'PRIMARY KEY' AND k.table_schema = c.table_schema"
                    "   AND k.table_name = c.table_name AND k.column_name = c.column_name)"
                    " FROM information_schema.columns c"
                    " WHERE c.table_schema = current_schema() AND c.table_name LIKE 'app%'"
                    "   AND c.table_name <> 'app_schema_version'"
                    " ORDER BY c.table_name, c.ordinal_position");
  while (columns.step()) {
    const bool ownKey = columns.integer(4) != 0;
    const bool primaryKey = columns.integer(5) != 0;
    tables[columns.text(0)].push_back(
        {columns.text(1), !ownKey && !primaryKey && columns.integer(2) != 0, !ownKey && columns.integer(3) != 0});
  }
  return tables;
}

using UniqueKeys = std::map<std::string, std::multiset<std::string>>;

// Each table's unique keys as their column lists; an expression is "<expr>".
std::string keyPart(std::string part) { return part.find('(') == std::string::npos ? part : "<expr>"; }

UniqueKeys sqliteUniqueKeys(AppDatabase& database) {
  UniqueKeys keys;
  Statement indexes(database.handle(),
                    "SELECT m.name, il.name FROM sqlite_master m, pragma_index_list(m.name) il"
                    " WHERE m.type = 'table' AND m.name LIKE 'app_%' AND il.\"unique\" = 1");
  while (indexes.step()) {
    Statement columns(database.handle(),
                      ("SELECT COALESCE(name, '(') FROM pragma_index_info('" + indexes.text(1) + "') ORDER BY seqno").c_str());
    std::string key;
    while (columns.step()) key += (key.empty() ? "" : ",") + keyPart(columns.text(0));
    // A multiset keeps two unique keys over the same columns as two entries.
    keys[indexes.text(0)].insert(key);
  }
  // A rowid key is no index of its own.
  Statement rowidKeys(database.handle(),
                      "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) c"
                      " WHERE m.type = 'table' AND m.name LIKE 'app_%' AND c.pk = 1 AND c.type = 'INTEGER'"
                      " AND (SELECT COUNT(*) FROM pragma_table_info(m.name) WHERE pk > 0) = 1");
  // Only a table whose single key column is INTEGER gets its key added here. That makes the SQLite
  // side list the key PostgreSQL backs with a unique index.
  while (rowidKeys.step()) {
    Statement column(database.handle(),
                     ("SELECT name FROM pragma_table_info('" + rowidKeys.text(0) + "') WHERE pk = 1").c_str());
    column.step();
    keys[rowidKeys.text(0)].insert(column.text(0));
  }
  return keys;
}

UniqueKeys postgresUniqueKeys(AppDatabase& database) {
  UniqueKeys keys;
  // pg_get_indexdef with a column number gives that key column's definition. Counting to
  // indnkeyatts leaves out INCLUDE columns. string_agg then joins the parts with commas.
  Statement indexes(database.handle(),
                    "SELECT c.relname, (SELECT string_agg(pg_get_indexdef(i.indexrelid, k, true), ',' ORDER BY k)"
                    "   FROM generate_series(1, i.indnkeyatts) k)"
                    " FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid"
                    " JOIN pg_namespace n ON n.oid = c.relnamespace"
                    " WHERE i.indisunique AND n.nspname = current_schema() AND c.relname LIKE 'app%'"
                    "   AND c.relname <> 'app_schema_version'");
  while (indexes.step()) {
    std::string key;
    std::string parts = indexes.text(1);
    // An expression's own commas stay inside its parentheses.
    int depth = 0;
    std::string part;
    // The trailing comma flushes the last part. The depth count keeps commas inside parentheses
    // together, so "lower(a, b),kind" splits into "<expr>" and "kind".
    for (char c : parts + ",") {
      if (c == ',' && depth == 0) {
        key += (key.empty() ? "" : ",") + keyPart(part);
        part.clear();
        continue;
      }
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      part += c;
    }
    keys[indexes.text(0)].insert(key);
  }
  return keys;
}

// Flattens the seeded leave types, in id order, into one string per row so both dialects' seed
// data compare as plain lists.
std::vector<std::string> leaveTypes(AppDatabase& database) {
  std::vector<std::string> types;
  Statement select(database.handle(), "SELECT name, colour, kind, hidden FROM app_leave_types ORDER BY id");
  while (select.step())
    types.push_back(select.text(0) + "|" + select.text(1) + "|" + select.text(2) + "|" + select.text(3));
  return types;
}

class PostgresDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ZUNTA_NEED_POSTGRES(server_);
    scratch_.emplace(*server_);
  }
  std::optional<PostgresServer> server_ = testPostgresServer();
  std::optional<ScratchPostgres> scratch_;
};

// Compares the versions first, then the columns in both directions so a table missing on either
// side is named, then the unique keys, then the seed rows.
TEST_F(PostgresDatabase, HoldsTheSameTablesAndColumnsAsTheSqliteFileAtTheSameVersion) {
  TestFolder folder;
  AppDatabase sqlite(folder.path() / "zunta.db");
  AppDatabase postgres(scratch_->server());
  EXPECT_EQ(postgres.dialect(), SqlDialect::postgresql);
  EXPECT_EQ(postgres.sqliteHandle(), nullptr);
  EXPECT_EQ(postgres.schemaVersion(), currentSchemaVersion());
  EXPECT_EQ(postgres.schemaVersion(), sqlite.schemaVersion());

  const Tables expected = sqliteTables(sqlite);
  const Tables found = postgresTables(postgres);
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(found.count(table)) << "missing on PostgreSQL";
    EXPECT_EQ(found.at(table), columns);
  }
  for (const auto& [table, columns] : found) EXPECT_TRUE(expected.count(table)) << table << " only on PostgreSQL";
  EXPECT_EQ(postgresUniqueKeys(postgres), sqliteUniqueKeys(sqlite));
  EXPECT_EQ(leaveTypes(postgres), leaveTypes(sqlite));
}

TEST_F(PostgresDatabase, KeysAndDefaultsBehaveAsOnSqlite) {
  AppDatabase database(scratch_->server());
  SqlConnection* db = database.handle();
  executeSql(db, "INSERT INTO app_accounts (user_name, password_hash) VALUES ('Admin', 'h')");
  // The identity column starts at 1, as SQLite's rowid does.
  EXPECT_EQ(db->lastInsertId(), 1);
  EXPECT_EQ(database.passwordHashOf("Admin"), "h");
  // Names are unique without regard to case, as SQLite's NOCASE keeps them.
  try {
    executeSql(db, "INSERT INTO app_accounts (user_name, password_hash) VALUES ('ADMIN', 'h')");
    ADD_FAILURE() << "a second account differing in case only was stored";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Duplicate) << error.what();
  }
  // A query written for SQLite's NOCASE column finds its key and its order on PostgreSQL too.
  executeSql(db,
             "INSERT INTO app_accounts (user_name, password_hash) VALUES ('ADMIN', 'new')"
             " ON CONFLICT (user_name) DO UPDATE SET password_hash = excluded.password_hash");
  EXPECT_EQ(database.passwordHashOf("admin"), "new");
  executeSql(db, "INSERT INTO app_departments (name) VALUES ('b'), ('A'), ('C')");
  // Ordering b, A, C without regard to case gives "AbC", as the NOCASE collation does on SQLite.
  Statement departments(db, "SELECT string_agg(name, '' ORDER BY name COLLATE NOCASE) FROM app_departments");
  ASSERT_TRUE(departments.step());
  EXPECT_EQ(departments.text(0), "AbC");
  Statement created(db, "SELECT created_at, role, must_change_password FROM app_accounts");
  ASSERT_TRUE(created.step());
  // 20 characters with 'T' at index 10 and a final 'Z' matches the "YYYY-MM-DDTHH:MM:SSZ" shape of
  // the default timestamp.
  EXPECT_EQ(created.text(0).size(), 20u) << created.text(0);
  EXPECT_EQ(created.text(0)[10], 'T');
  EXPECT_EQ(created.text(0).back(), 'Z');
  EXPECT_EQ(created.text(1), "admin");
  EXPECT_EQ(created.integer(2), 1);
  // Text orders byte by byte, as SQLite orders it, whatever the server's collation.
  executeSql(db, "INSERT INTO app_settings (key, value) VALUES ('b', ''), ('B', ''), ('a', ''), ('_', '')");
  Statement order(db, "SELECT string_agg(key, '' ORDER BY key) FROM app_settings");
  ASSERT_TRUE(order.step());
  // In byte order 'B' (0x42) < '_' (0x5F) < 'a' < 'b', which gives "B_ab".
  EXPECT_EQ(order.text(0), "B_ab");
}

// Four AppDatabase objects open the same empty database at once. Each must reach the current
// version, and the three seeded leave types must exist once, not once per start.
TEST_F(PostgresDatabase, ApplicationsStartingAtOnceOnAnEmptyDatabaseMigrateItOnce) {
  std::vector<std::future<int>> starts;
  for (int i = 0; i < 4; ++i)
    starts.push_back(std::async(std::launch::async, [this] {
      AppDatabase database(scratch_->server());
      return database.schemaVersion();
    }));
  for (auto& start : starts) EXPECT_EQ(start.get(), currentSchemaVersion());
  AppDatabase database(scratch_->server());
  EXPECT_EQ(leaveTypes(database).size(), 3u);
}

TEST_F(PostgresDatabase, ANewerSchemaIsRefusedInWordsAndLeftUntouched) {
  { AppDatabase first(scratch_->server()); }
  const int newer = currentSchemaVersion() + 1;
  {
    auto admin = openOdbcConnection(scratch_->server());
    admin->execute("UPDATE app_schema_version SET version = " + std::to_string(newer));
    admin->execute("CREATE TABLE app_from_the_future (n BIGINT)");
  }
  try {
    AppDatabase older(scratch_->server());
    ADD_FAILURE() << "an older application started on a newer schema";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::NewerSchema);
    EXPECT_NE(std::string(error.what()).find("newer than this version of the application"), std::string::npos)
        << error.what();
  }
  auto admin = openOdbcConnection(scratch_->server());
  Statement version(admin.get(), "SELECT version FROM app_schema_version");
  ASSERT_TRUE(version.step());
  // The refused start changed nothing: the version stays at newer and the foreign table still
  // answers a query.
  EXPECT_EQ(version.integer(0), newer);
  Statement future(admin.get(), "SELECT COUNT(*) FROM app_from_the_future");
  EXPECT_TRUE(future.step());
}

TEST_F(PostgresDatabase, AFailedMigrationLeavesTheDatabaseAsItWas) {
  {
    // A table of the same name that is not the application's stops the first step half way.
    auto admin = openOdbcConnection(scratch_->server());
    admin->execute("CREATE TABLE app_leave_types (something_else TEXT)");
  }
  // Creating app_leave_types with a different column makes migration fail part way through.
  EXPECT_THROW(AppDatabase database(scratch_->server()), DatabaseError);
  auto admin = openOdbcConnection(scratch_->server());
  Statement left(admin.get(),
                 "SELECT string_agg(table_name, ',') FROM information_schema.tables"
                 " WHERE table_schema = current_schema()");
  ASSERT_TRUE(left.step());
  // Only the pre-existing table remains, so everything the failed migration did before the error
  // was rolled back, including any version table.
  EXPECT_EQ(left.text(0), "app_leave_types");
}

TEST_F(PostgresDatabase, ReadersOnlyReadAndSeeOneCommittedState) {
  AppDatabase database(scratch_->server());
  executeSql(database.handle(), "INSERT INTO app_settings (key, value) VALUES ('k', 'committed')");
  {
    // The reader refuses a write with ReadOnly. The snapshot then pins what it sees, so the
    // writer's committed update between the two reads leaves the second read at "committed".
    ReadConnection reader = database.reader();
    try {
      executeSql(reader.handle(), "INSERT INTO app_settings (key, value) VALUES ('x', 'y')");
      ADD_FAILURE() << "a reader wrote";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.problem(), DatabaseProblem::ReadOnly) << error.what();
    }
    ReadSnapshot snapshot(reader);
    Statement first(reader.handle(), "SELECT value FROM app_settings WHERE key = 'k'");
    ASSERT_TRUE(first.step());
    executeSql(database.handle(), "UPDATE app_settings SET value = 'changed' WHERE key = 'k'");
    Statement second(reader.handle(), "SELECT value FROM app_settings WHERE key = 'k'");
    ASSERT_TRUE(second.step());
    EXPECT_EQ(second.text(0), "committed");
  }
}

// A server restarted for maintenance ends every session: the unit of work it strikes fails in
// words, and the next one connects again, writer and readers alike, without a restart of the
// application.
TEST_F(PostgresDatabase, ASessionTheServerEndedConnectsAgainAtTheNextUnitOfWork) {
  AppDatabase database(scratch_->server());
  executeSql(database.handle(), "INSERT INTO app_settings (key, value) VALUES ('k', 'before')");
  { ReadConnection warm = database.reader(); }
  // Connects to the configured database, outside the scratch datname, and also skips its own pid,
  // so it ends every session except its own.
  std::unique_ptr<SqlConnection> admin = openOdbcConnection(*server_);
  Statement ended(admin.get(), ("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" +
                                scratch_->server().database + "' AND pid <> pg_backend_pid()").c_str());
  ASSERT_TRUE(ended.step());
  // At least two ended sessions shows that the reader's session outlived the ReadConnection
  // released above.
  ASSERT_GE(ended.integer(0), 2) << "the writer and a reader were connected";

  // This first unit of work may fail or may already reconnect. If it fails, it must report
  // Unreachable without showing the password.
  try {
    executeSql(database.handle(), "UPDATE app_settings SET value = 'lost' WHERE key = 'k'");
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Unreachable) << error.what();
    EXPECT_EQ(std::string(error.what()).find(server_->password), std::string::npos);
  }
  // The next unit of work on the writer must succeed on a fresh session.
  executeSql(database.handle(), "UPDATE app_settings SET value = 'after' WHERE key = 'k'");
  // The first reader may still land on an ended session. The second attempt must connect again,
  // read "after" and still refuse writes. Success returns early; otherwise the loop falls through
  // to the failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ReadConnection reader = database.reader();
    try {
      Statement value(reader.handle(), "SELECT value FROM app_settings WHERE key = 'k'");
      ASSERT_TRUE(value.step());
      EXPECT_EQ(value.text(0), "after");
      EXPECT_THROW(executeSql(reader.handle(), "INSERT INTO app_settings (key, value) VALUES ('x', 'y')"),
                   DatabaseError) << "a reader connected again may still only read";
      return;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(attempt, 0) << error.what();
    }
  }
  ADD_FAILURE() << "the reader did not connect again";
}

}  // namespace
}  // namespace zunta::app
