/*
 * Tests the daily database backups and the copy taken before a schema migration, each against a
 * real SQLite file in a temporary folder. The fixture opens an AppDatabase on Data/zunta.db, gives
 * it one terminal and one pulled punch in SetUp, and points DatabaseBackups at a Backups folder
 * beside Data. Copies are read through query(), which opens its own sqlite3 connection, so what a
 * copy holds is checked independently of the classes under test. The tests cover integrity and
 * restore, a copy taken while a write is open, one copy a day with pruning, lookup by name, and
 * the copy made before an upgrade.
 */
#include "store/sqlite_connection.h"
#include "store/database_backups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <string>

#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Runs SQL on a file with a connection of its own, outside the classes under test.
std::string query(const std::filesystem::path& file, const std::string& sql) {
  // Opened read-write without SQLITE_OPEN_CREATE, so a missing file fails this expectation instead
  // of quietly becoming a new empty database.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.u8string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  std::string result;
  char* error = nullptr;
  // The callback runs once per result row and appends its columns joined by "|", ending each row
  // with ";". When sql holds several statements, their rows follow one another in the same text,
  // e.g. "ok;1;".
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        // A NULL column comes out as the literal text NULL, so it stays distinguishable from an
        // empty string.
        for (int i = 0; i < columns; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        text += ";";
        return 0;
      },
      &result, &error);
  // Streaming a null char* would be undefined, but this message is only built when the check
  // fails, and then error is set; sqlite3_free accepts null either way.
  EXPECT_EQ(error, nullptr) << error;
  sqlite3_free(error);
  sqlite3_close(db);
  return result;
}

// Consecutive n are exactly 24 hours apart, each 10 hours past a whole-day boundary of the clock's
// epoch count, so day(0) plus 5 hours still falls before day(1).
system_clock::time_point day(int n) { return system_clock::time_point(hours(24 * (20000 + n)) + hours(10)); }

class DatabaseBackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The punch needs the id of an existing terminal, so the terminal is added first; every copy
    // then has one terminal and one punch to check.
    std::int64_t terminal = terminals_.add({0, "Door", "10.0.0.5", 4370, 1, 0})->id;
    AttendanceStore(database_).storePull(
        terminal, json::array({{{"device_user_id", "7"}, {"punch_time", "2026-12-16 08:00:00"}, {"verify_mode", 1}, {"inout_mode", 0}}}));
  }

  TestFolder folder_;
  std::filesystem::path data_ = folder_.path() / "Data" / "zunta.db";
  std::filesystem::path backupFolder_ = folder_.path() / "Backups";
  // Members are built in declaration order, so folder_ and data_ exist here; the lambda creates
  // the Data folder before AppDatabase opens the file inside it.
  AppDatabase database_{[this] {
    std::filesystem::create_directories(data_.parent_path());
    return data_;
  }()};
  TerminalStore terminals_{database_};
  // Declared after database_, so it is built on an already opened database.
  DatabaseBackups backups_{database_, backupFolder_};
};

TEST_F(DatabaseBackupsTest, ACopyPassesTheIntegrityCheckAndRestoresWithTheApplicationStopped) {
  std::optional<std::string> made = backups_.dailyIfDue(day(0));
  ASSERT_TRUE(made);
  std::filesystem::path copy = backupFolder_ / *made;
  EXPECT_EQ(query(copy, "PRAGMA integrity_check"), "ok;");
  EXPECT_EQ(query(copy, "SELECT device_user_id, punch_time FROM app_attendance"), "7|2026-12-16 08:00:00;");
  // A successful copy leaves no ".partial" file beside it.
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));

  // Later changes are not in the copy; restoring it (the README's step: the file copied over
  // Data\zunta.db while nothing has it open) brings the database back to that day.
  terminals_.add({0, "Later", "10.0.0.9", 4370, 1, 0});
  // The copy is restored into a separate folder, so the live database_ stays open and unchanged.
  std::filesystem::path other = folder_.path() / "restored" / "Data" / "zunta.db";
  std::filesystem::create_directories(other.parent_path());
  std::filesystem::copy_file(copy, other);
  AppDatabase restored(other);
  EXPECT_EQ(restored.schemaVersion(), currentSchemaVersion());
  TerminalStore restoredTerminals(restored);
  // Only "Door" is there: the "Later" terminal was added after the copy was taken.
  ASSERT_EQ(restoredTerminals.all().size(), 1u);
  EXPECT_EQ(AttendanceStore(restored).count(restoredTerminals.all()[0].id), 1);
}

TEST_F(DatabaseBackupsTest, ACopyIsMadeWhileAWriteIsInProgressAndHoldsOnlyWhatWasCommitted) {
  // The test takes the application's own lock and opens a transaction with an uncommitted insert,
  // so a backup that needed that lock or waited for the writer would not finish.
  std::unique_lock<std::mutex> writing(database_.mutex());
  auto transaction = std::make_unique<Transaction>(database_.handle());
  executeSql(database_.handle(), "INSERT INTO app_terminals (name, ip, port, machine_no) VALUES ('Pending', '10.0.0.9', 4370, 1)");
  // The backup runs on another thread, while this thread keeps the write open for up to 10
  // seconds.
  auto made = std::async(std::launch::async, [this] { return backups_.dailyIfDue(day(0)); });
  const bool finished = made.wait_for(seconds(10)) == std::future_status::ready;
  // The commit and unlock come before the ASSERT. If the backup is still blocked, it can then
  // finish, so the std::async future's destructor does not hang when the assertion returns.
  transaction->commit();
  transaction.reset();
  writing.unlock();
  ASSERT_TRUE(finished) << "the backup waited for the writer";
  std::optional<std::string> name = made.get();
  ASSERT_TRUE(name);
  const std::filesystem::path copy = backupFolder_ / *name;
  // The copy is in delete journal mode and lists only "Door": the pending row was never committed,
  // so it is not in the copy.
  EXPECT_EQ(query(copy, "PRAGMA journal_mode; SELECT name FROM app_terminals"), "delete;Door;");
}

TEST_F(DatabaseBackupsTest, OneCopyADayAndTheLast14DailyCopiesAreKept) {
  EXPECT_TRUE(backups_.dailyIfDue(day(0)));
  EXPECT_FALSE(backups_.dailyIfDue(day(0) + hours(5))) << "a second copy on the same day";
  std::ofstream(backupFolder_ / beforeMigrationBackupName(3, day(1))) << "kept";
  std::ofstream(backupFolder_ / "notes.txt") << "not a backup";
  // Together with day(0), this makes 20 daily copies for days 0 to 19. Only the newest kDailyKept
  // (14) stay, days 6 to 19, so day 5 is the newest one removed.
  for (int n = 1; n < 20; ++n) EXPECT_TRUE(backups_.dailyIfDue(day(n)));

  std::vector<std::string> daily;
  bool beforeUpdate = false;
  for (const BackupFile& file : backups_.list()) {
    if (file.kind == "daily") daily.push_back(file.name);
    // The file written under beforeMigrationBackupName is listed with kind "before-update" and
    // survives the pruning of daily copies.
    beforeUpdate |= file.kind == "before-update";
    EXPECT_NE(file.name, "notes.txt");
  }
  ASSERT_EQ(daily.size(), DatabaseBackups::kDailyKept);
  EXPECT_EQ(daily.front(), dailyBackupName(day(19))) << "newest first";
  EXPECT_TRUE(std::find(daily.begin(), daily.end(), dailyBackupName(day(5))) == daily.end()) << "oldest gone";
  EXPECT_TRUE(std::find(daily.begin(), daily.end(), dailyBackupName(day(6))) != daily.end());
  EXPECT_TRUE(beforeUpdate) << "copies made before an update are not pruned";
}

TEST_F(DatabaseBackupsTest, ABackupIsFoundOnlyByANameOfTheListing) {
  std::string made = *backups_.dailyIfDue(day(0));
  // find accepts only a name that list() would return.
  ASSERT_TRUE(backups_.find(made));
  EXPECT_EQ(backups_.find(made)->path, backupFolder_ / made);
  // Rejected: relative paths in either separator style, the absolute path of the live file, a
  // malformed daily name, a foreign file, a leftover partial copy, a "./" prefix and the empty
  // name.
  for (const std::string& name : std::vector<std::string>{"../Data/zunta.db", "..\\Data\\zunta.db", data_.string(), "zunta-daily-.db",
                           "notes.txt", made + ".partial", "./" + made, ""}) {
    EXPECT_FALSE(backups_.find(name)) << name;
  }
}

// The database is built at the previous schema version by running every migration except the last
// and setting user_version. Opening it with a backup folder then upgrades it, and exactly one copy
// should appear.
TEST(DatabaseMigrationBackup, AnExistingDatabaseIsCopiedBeforeItsSchemaChangesAndANewOneIsNot) {
  TestFolder folder;
  std::filesystem::path file = folder.path() / "zunta.db", backups = folder.path() / "Backups";
  // A database of the previous version, with a punch.
  { std::ofstream create(file); }
  // query() cannot create the file, so the empty file is created with std::ofstream first and
  // SQLite then uses it as a new database.
  for (int step = 0; step < currentSchemaVersion() - 1; ++step) query(file, schemaMigrations()[static_cast<std::size_t>(step)]);
  query(file, "PRAGMA user_version = " + std::to_string(currentSchemaVersion() - 1) +
                  "; INSERT INTO app_terminals (id, ip, port, machine_no) VALUES (1, '10.0.0.5', 4370, 1);"
                  " INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode, source, pulled_at)"
                  " VALUES (1, '7', '2026-12-16 08:00:00', 1, 0, 'ssr', 'x');");
  {
    AppDatabase upgraded(file, backups);
    EXPECT_EQ(upgraded.schemaVersion(), currentSchemaVersion());
  }
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(backups)) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  // rfind with position 0 checks only for a prefix. The name carries the schema version being
  // upgraded to.
  EXPECT_EQ(copies[0].filename().string().rfind("zunta-before-schema-" + std::to_string(currentSchemaVersion()) + "-", 0), 0u)
      << copies[0];
  // The copy still reports the old user_version, which shows it was taken before the migration
  // ran.
  EXPECT_EQ(query(copies[0], "PRAGMA user_version"), std::to_string(currentSchemaVersion() - 1) + ";");
  EXPECT_EQ(query(copies[0], "PRAGMA integrity_check; SELECT COUNT(*) FROM app_attendance"), "ok;1;");

  // Opening it again (no change) and creating a new one make no copy.
  { AppDatabase again(file, backups); }
  { AppDatabase fresh(folder.path() / "new.db", backups); }
  // Still one file: reopening at the current version and creating a database both left the Backups
  // folder unchanged.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace zunta::app
