/*
 * Checks that terminal communication keys are sealed. The platform key protection must seal text
 * so that only the same key file opens it, and only when unaltered. An old database holding keys
 * in the clear must be sealed when the service starts, while the bridge still receives the
 * original key. TerminalStore must store new and changed keys sealed.
 */
#include "sealing/key_protection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "console_fixture.h"
#include "store/sqlite_connection.h"
#include "store/app_database.h"
#include "store/key_conversion.h"
#include "store/terminal_store.h"

namespace zunta::app {
namespace {

using nlohmann::json;

TEST(KeyProtection, OpensOnlyWhatItSealedUnaltered) {
  TestFolder folder;
  // The key lives in a terminal-keys.key file under the given folder, which must be readable and
  // writable by its owner only.
  auto protection = makePlatformKeyProtection(folder.path() / "Config");
  std::string sealed = protection->protect("654321");
  EXPECT_EQ(sealed.find("654321"), std::string::npos);
  EXPECT_NE(sealed, protection->protect("654321")) << "each sealing has its own nonce";
  EXPECT_EQ(protection->unprotect(sealed), std::optional<std::string>("654321"));

  std::string altered = sealed;
  // Flipping one character near the end, between '0' and '1', must make opening fail rather than
  // return altered text.
  altered[altered.size() - 3] = altered[altered.size() - 3] == '0' ? '1' : '0';
  EXPECT_EQ(protection->unprotect(altered), std::nullopt);
  EXPECT_EQ(protection->unprotect("654321"), std::nullopt);
  EXPECT_EQ(protection->unprotect(""), std::nullopt);
  // Another machine (another key file) cannot open it; this one still can after a restart.
  EXPECT_EQ(makePlatformKeyProtection(folder.path() / "Elsewhere")->unprotect(sealed), std::nullopt);
  EXPECT_EQ(makePlatformKeyProtection(folder.path() / "Config")->unprotect(sealed), std::optional<std::string>("654321"));
  EXPECT_EQ(std::filesystem::status(folder.path() / "Config" / "terminal-keys.key").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A database as the version before sealing left it: the schema up to the terminals, keys in the clear.
void writeOldDatabase(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.u8string().c_str(), &db), SQLITE_OK);
  // Only the first two migrations run, and user_version is set to 2, so the service's startup
  // treats the file as needing the later steps. The second terminal has key 0, meaning no key.
  // ASSERT_EQ in a void function returns from it early.
  for (std::size_t step = 0; step < 2; ++step) executeSql(db, schemaMigrations()[step]);
  executeSql(db,
             "PRAGMA user_version = 2;"
             "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password) VALUES ('admin', '"
             + hashPassword("office door 2024", "test salt 16 byt", kTestIterations) + "', 'admin', 0);"
             "INSERT INTO app_terminals (name, ip, port, machine_no, comm_key) VALUES"
             " ('Door', '10.0.0.5', 4370, 1, 123456), ('Hall', '10.0.0.6', 4370, 2, 0), ('Dock', '10.0.0.7', 4370, 3, 999999);"
             "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode, source, pulled_at)"
             " VALUES (1, '7', '2026-01-05 08:00:00', 1, 0, 'logs', '2026-01-05T09:00:00Z');");
  sqlite3_close(db);
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OldDatabaseTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The old file must exist before ConsoleTest::SetUp starts the service against it.
    writeOldDatabase(DataRootLayout(pathText(folder_.path() / "root")).database);
    ConsoleTest::SetUp();
  }
};

TEST_F(OldDatabaseTest, KeysInTheClearAreSealedAtStartAndStillReachTheBridge) {
  bridge(R"(answer '{"ok":true,"serial_no":"SIM1"}')");
  std::filesystem::path file = DataRootLayout(options_.dataRoot).database;
  // The service is stopped and released before the file is opened directly.
  service_->stop();
  service_.reset();
  {
    AppDatabase database(file);
    Statement rows(database.handle(), "SELECT comm_key, comm_key_sealed FROM app_terminals ORDER BY id");
    // The first and third terminals had keys, so they now hold 0 in the clear column and non-empty
    // sealed text. The keyless second terminal keeps an empty sealed column.
    for (bool sealedExpected : {true, false, true}) {
      ASSERT_TRUE(rows.step());
      EXPECT_EQ(rows.integer(0), 0);
      EXPECT_EQ(rows.text(1).empty(), !sealedExpected);
    }
  }
  std::string bytes = fileBytes(file);
  // Neither clear key may appear anywhere in the database file's bytes.
  for (const char* key : {"123456", "999999"}) EXPECT_EQ(bytes.find(key), std::string::npos) << key;

  // Started again, the same terminals with the same keys and the punches kept.
  service_ = std::make_unique<AppService>(options_);
  port_ = service_->port();
  cookie_ = signIn(port_, "admin", kAdminPassword);
  json terminals = get("/api/terminals").body["terminals"];
  ASSERT_EQ(terminals.size(), 3u);
  EXPECT_EQ(terminals[0]["comm_key_set"], true);
  EXPECT_EQ(terminals[1]["comm_key_set"], false);
  EXPECT_EQ(terminals[0]["attendance_count"], 1);
  // A device test run on terminal 1 must pass the unsealed original key after -CommKey in the
  // bridge's arguments.
  EXPECT_EQ(run(1, {{"kind", "device-test"}})["state"], "succeeded");
  auto args = calls().back();
  auto key = std::find(args.begin(), args.end(), "-CommKey");
  ASSERT_NE(key, args.end());
  EXPECT_EQ(*(key + 1), "123456");
}

TEST(KeyConversion, ANewKeyIsStoredSealedAndAChangeToItToo) {
  TestFolder folder;
  AppDatabase database(folder.path() / "zunta.db");
  auto protection = makePlatformKeyProtection(folder.path() / "Config");
  // The store seals through the database's protection, so it is set before the TerminalStore is
  // made.
  database.setKeyProtection(protection.get());
  TerminalStore terminals(database);
  auto added = terminals.add({0, "Door", "10.0.0.5", 4370, 1, 424242});
  ASSERT_TRUE(added);
  EXPECT_EQ(terminals.find(added->id)->commKey, 424242);
  bool conflict = false;
  // Only the key is given, and the other fields stay as they were.
  terminals.update(added->id, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 515151}, &conflict);
  EXPECT_EQ(terminals.find(added->id)->commKey, 515151);
  // The returned count of keys sealed here is 0, showing that add and update already wrote them
  // sealed.
  EXPECT_EQ(sealClearTerminalKeys(database, *protection), 0) << "nothing left in the clear";
  Statement row(database.handle(), "SELECT comm_key, comm_key_sealed FROM app_terminals");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.integer(0), 0);
  EXPECT_EQ(row.text(1).find("515151"), std::string::npos);
}

}  // namespace
}  // namespace zunta::app
