/*
 * Tests AttendanceStore on both backends. storePull stores each punch of a terminal once and
 * counts the rows received, added and skipped, plus the terminal's total. It skips rows without an
 * id or time, and rolls back a whole pull when one row fails. SetUp registers two terminals,
 * because stored punches belong to a terminal id. A separate case upgrades a hand-made version 1
 * SQLite file and checks that its account survives and that terminals become usable.
 */
#include "store/sqlite_connection.h"
#include "store/attendance_store.h"

#include "accounts/password_hash.h"

#include <gtest/gtest.h>

#include "store/app_database.h"
#include "store/database_backends.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

class AttendanceStoreTest : public BothDatabasesTest {
 protected:
  void SetUp() override {
    // add answers something that dereferences to the stored terminal, whose id the punches below
    // refer to.
    first_ = terminals_.add({0, "A", "10.0.0.5", 4370, 1, 0})->id;
    second_ = terminals_.add({0, "B", "10.0.0.6", 4370, 1, 0})->id;
  }
  static json punch(const char* id, const char* time, int verify = 1, int inout = 0, int workCode = 0) {
    return {{"device_user_id", id}, {"punch_time", time}, {"verify_mode", verify}, {"inout_mode", inout}, {"work_code", workCode}};
  }

  // These members are built from database_ in the base fixture, which is fully constructed before
  // them.
  TerminalStore terminals_{database_};
  AttendanceStore store_{database_};
  std::int64_t first_ = 0, second_ = 0;
};

ZUNTA_ON_BOTH_DATABASES(AttendanceStoreTest);

TEST_P(AttendanceStoreTest, APunchIsStoredOnce) {
  struct Case {
    const char* what;
    json rows;
    std::int64_t added;
  };
  // The cases run in order against one store, so "pulled again" repeats the first punch. The third
  // case shows that work code alone does not make a punch distinct: of two rows differing only
  // there, one is added. Verify mode, in/out mode, the second and the exact id text each do make
  // it distinct.
  const Case cases[] = {
      {"new punch", json::array({punch("7", "2026-12-16 08:00:00")}), 1},
      {"pulled again", json::array({punch("7", "2026-12-16 08:00:00")}), 0},
      {"twice in one pull, other work code", json::array({punch("8", "2026-12-16 08:00:00"), punch("8", "2026-12-16 08:00:00", 1, 0, 9)}), 1},
      {"other verify mode", json::array({punch("7", "2026-12-16 08:00:00", 15)}), 1},
      {"other in/out mode", json::array({punch("7", "2026-12-16 08:00:00", 1, 1)}), 1},
      {"other second", json::array({punch("7", "2026-12-16 08:00:01")}), 1},
      {"ids are text: leading zeros differ", json::array({punch("007", "2026-12-16 08:00:00")}), 1},
  };
  std::int64_t total = 0;
  for (const auto& c : cases) {
    StoreCounts counts = store_.storePull(first_, c.rows);
    EXPECT_EQ(counts.added, c.added) << c.what;
    EXPECT_EQ(counts.received, static_cast<std::int64_t>(c.rows.size())) << c.what;
    total += c.added;
    // total is the running sum of added rows, which the store must report after every pull.
    EXPECT_EQ(counts.total, total) << c.what;
  }
  // The same punch from another terminal is another punch.
  EXPECT_EQ(store_.storePull(second_, json::array({punch("7", "2026-12-16 08:00:00")})).added, 1);
  EXPECT_EQ(store_.count(first_), total);
}

TEST_P(AttendanceStoreTest, RowsWithoutIdOrTimeAreSkippedAndCounted) {
  // The six rows are a valid row, one with no id, one with no time, a non-object, an empty id, and
  // a numeric id. The first and last are added and the four others are skipped.
  json rows = json::array({punch("7", "2026-12-16 08:00:00"), json{{"punch_time", "2026-12-16 08:00:00"}},
                           json{{"device_user_id", "7"}}, "not an object", punch("", "2026-12-16 08:00:00"),
                           json{{"device_user_id", 9}, {"punch_time", "2026-12-16 09:00:00"}, {"verify_mode", 1}, {"inout_mode", 0}}});
  StoreCounts counts = store_.storePull(first_, rows);
  EXPECT_EQ(counts.received, 6);
  EXPECT_EQ(counts.added, 2) << "a numeric id is taken as its text";
  EXPECT_EQ(counts.skipped, 4);
  auto records = store_.page(first_, 10, 0);
  ASSERT_EQ(records.size(), 2u);
  // The 09:00 punch of id 9 comes back before the 08:00 punch of id 7.
  EXPECT_EQ(records[0].deviceUserId, "9");
  EXPECT_EQ(records[1].source, "ssr");
}

TEST_P(AttendanceStoreTest, AFailedPullStoresNothing) {
  store_.storePull(first_, json::array({punch("1", "2026-12-15 08:00:00")}));
  // The server refuses the last row of the next pull.
  if (onPostgres()) {
    executeSql(database_.handle(),
               "CREATE FUNCTION refuse_bad() RETURNS trigger LANGUAGE plpgsql AS"
               " 'BEGIN IF NEW.device_user_id = ''bad'' THEN RAISE EXCEPTION ''refused''; END IF; RETURN NEW; END';"
               " CREATE TRIGGER refuse BEFORE INSERT ON app_attendance FOR EACH ROW EXECUTE FUNCTION refuse_bad()");
  } else {
    executeSql(database_.handle(),
               "CREATE TRIGGER refuse BEFORE INSERT ON app_attendance WHEN NEW.device_user_id = 'bad'"
               " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  json rows = json::array({punch("2", "2026-12-16 08:00:00"), punch("3", "2026-12-16 08:00:00"), punch("bad", "2026-12-16 08:00:00")});
  EXPECT_THROW(store_.storePull(first_, rows), DatabaseError);
  // Rows "2" and "3" came before the refused row, yet only the punch from the earlier pull
  // remains.
  EXPECT_EQ(store_.count(first_), 1) << "the rows before the failure were rolled back";
  // The connection is usable afterwards.
  EXPECT_EQ(store_.storePull(first_, json::array({punch("4", "2026-12-16 08:00:00")})).added, 1);
}

TEST(AttendanceSchema, AnOlderDatabaseGainsTheNewTablesAndKeepsItsAccounts) {
  TestFolder folder;
  {
    // The first schema version with its account, as an earlier release left it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() / "zunta.db").u8string().c_str(), &db), SQLITE_OK);
    executeSql(db, schemaMigrations()[0]);
    executeSql(db, "PRAGMA user_version = 1; INSERT INTO app_accounts (user_name, password_hash) VALUES ('admin', '" +
                       hashPassword("Zunta@510", "0123456789abcdef", 1000) + "')");
    sqlite3_close(db);
  }
  AppDatabase reopened(folder.path() / "zunta.db");
  EXPECT_EQ(reopened.schemaVersion(), currentSchemaVersion());
  EXPECT_FALSE(reopened.passwordHashOf("admin").empty());
  TerminalStore terminals(reopened);
  ASSERT_TRUE(terminals.add({0, "", "10.0.0.5", 4370, 1, 0}));
  // Same address and port with another machine number is refused.
  EXPECT_FALSE(terminals.add({0, "", "10.0.0.5", 4370, 2, 0})) << "address and port are unique";
}

}  // namespace
}  // namespace zunta::app
