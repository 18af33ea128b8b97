#include "store/sqlite_connection.h"
#include "store/app_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "accounts/first_login.h"
#include "accounts/password_hash.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

// Runs SQL on the file with a connection of its own, outside the class under test.
std::string query(const std::filesystem::path& file, const std::string& sql) {
  // Rows come back as text: the columns of a row are joined by '|', each row ends in ';', and NULL
  // reads as "NULL". For example, one row of 'admin', NULL gives "admin|NULL;".
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.u8string().c_str(), &db), SQLITE_OK);
  std::string result;
  char* error = nullptr;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        text += ";";
        return 0;
      },
      &result, &error);
  EXPECT_EQ(error, nullptr) << error;
  sqlite3_free(error);
  sqlite3_close(db);
  return result;
}

class AppDatabaseTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  // folder_ is declared first, so it exists before file_ is built from its path.
  std::filesystem::path file_ = folder_.path() / "zunta.db";
};

TEST_F(AppDatabaseTest, NewDatabaseHasTheSchemaVersionAndOneSaltedAdministrator) {
  {
    // The scope closes the AppDatabase before query opens the same file.
    AppDatabase db(file_);
    EXPECT_EQ(db.schemaVersion(), currentSchemaVersion());
    EXPECT_TRUE(createFirstLoginAccount(db, "admin", "Zunta@510", kPasswordIterations));
  }
  EXPECT_EQ(query(file_, "PRAGMA user_version"), std::to_string(currentSchemaVersion()) + ";");
  EXPECT_EQ(query(file_, "SELECT user_name, role, must_change_password FROM app_accounts"), "admin|admin|1;");

  std::string stored = query(file_, "SELECT password_hash FROM app_accounts");
  // Drops the row-ending ';' that query appends, leaving the bare stored hash.
  stored.pop_back();
  EXPECT_TRUE(verifyPassword("Zunta@510", stored));
  EXPECT_FALSE(verifyPassword("Zunta@511", stored));
  // Not in the clear anywhere in the file.
  EXPECT_EQ(readWholeFile(file_).find("Zunta@510"), std::string::npos);
}

class AccountsTest : public BothDatabasesTest {};
ZUNTA_ON_BOTH_DATABASES(AccountsTest);

TEST_P(AccountsTest, TheFirstAdministratorIsMadeOnceAndFoundWhateverTheCaseOfItsName) {
  EXPECT_EQ(database_.schemaVersion(), currentSchemaVersion());
  ASSERT_TRUE(createFirstLoginAccount(database_, "admin", "Zunta@510", kPasswordIterations));
  // Once any account exists, the call returns false for the same name and for a different one
  // alike.
  EXPECT_FALSE(createFirstLoginAccount(database_, "admin", "Zunta@510", kPasswordIterations));
  EXPECT_FALSE(createFirstLoginAccount(database_, "other", "Other@123", kPasswordIterations));
  {
    // The raw handle is used under the database's own mutex, the same way the class guards it.
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement accounts(database_.handle(), "SELECT user_name, role, must_change_password FROM app_accounts");
    ASSERT_TRUE(accounts.step());
    EXPECT_EQ(accounts.text(0) + "|" + accounts.text(1) + "|" + std::to_string(accounts.integer(2)), "admin|admin|1");
    EXPECT_FALSE(accounts.step()) << "one account only";
  }
  const std::string stored = database_.passwordHashOf("admin");
  EXPECT_TRUE(verifyPassword("Zunta@510", stored));
  EXPECT_FALSE(verifyPassword("Zunta@511", stored));
  EXPECT_EQ(stored.find("Zunta@510"), std::string::npos);
  EXPECT_EQ(database_.passwordHashOf("ADMIN"), stored) << "names compare without case";
  // An unknown name yields an empty string rather than an error.
  EXPECT_EQ(database_.passwordHashOf("nobody"), "");
}

TEST_F(AppDatabaseTest, LaterStartsKeepTheAccountAsItIs) {
  { AppDatabase db(file_); createFirstLoginAccount(db, "admin", "Zunta@510", kPasswordIterations); }
  std::string first = query(file_, "SELECT id, password_hash FROM app_accounts");
  AppDatabase again(file_);
  EXPECT_FALSE(createFirstLoginAccount(again, "admin", "Zunta@510", kPasswordIterations));
  EXPECT_FALSE(createFirstLoginAccount(again, "other", "Other@123", kPasswordIterations));
  EXPECT_EQ(query(file_, "SELECT id, password_hash FROM app_accounts"), first);
  // first holds "id|hash;". The text after the first '|' is the hash with its ';', which is why
  // ';' is appended on the left.
  EXPECT_EQ(again.passwordHashOf("ADMIN") + ";", first.substr(first.find('|') + 1));
  EXPECT_EQ(again.passwordHashOf("nobody"), "");
}

TEST_F(AppDatabaseTest, TablesOfAnOlderInstallationSurviveTheMigration) {
  // A table the schema does not know must be kept by the migration.
  query(file_, "CREATE TABLE employees (code TEXT); INSERT INTO employees VALUES ('E1');");
  AppDatabase db(file_);
  EXPECT_EQ(db.schemaVersion(), currentSchemaVersion());
  EXPECT_EQ(query(file_, "SELECT code FROM employees"), "E1;");
}

TEST_F(AppDatabaseTest, AFailedStepLeavesTheDatabaseAsItWas) {
  // An index that holds a name the first step needs makes that step fail half-way.
  query(file_, "CREATE TABLE t (x); CREATE INDEX app_settings ON t (x);");
  // The constructor fails with the half-made step. The checks below show that neither the version
  // nor app_accounts was written.
  EXPECT_THROW(AppDatabase db(file_), DatabaseError);
  EXPECT_EQ(query(file_, "PRAGMA user_version"), "0;");
  EXPECT_EQ(query(file_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'app_accounts'"), "0;");
}

TEST_F(AppDatabaseTest, ADatabaseOfANewerVersionIsRefusedAndLeftAlone) {
  // Version 99 is above currentSchemaVersion(). The error must name it, and the file must stay at
  // 99 with no app tables added.
  query(file_, "CREATE TABLE future (x); PRAGMA user_version = 99;");
  try {
    AppDatabase db(file_);
    FAIL() << "a newer database was opened";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("99"), std::string::npos) << error.what();
    EXPECT_EQ(error.problem(), DatabaseProblem::NewerSchema);
  }
  EXPECT_EQ(query(file_, "PRAGMA user_version"), "99;");
  EXPECT_EQ(query(file_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'app_accounts'"), "0;");
}

TEST_F(AppDatabaseTest, AReadOnlyOrLockedDatabaseIsReportedAtOpenAndLeftAlone) {
  { AppDatabase created(file_); }
  std::string before = readWholeFile(file_);
  {
    // Rights do not bind the superuser who runs these tests on some machines; the immutable
    // flag does.
    Unwritable readOnly(file_);
    if (!readOnly.holds()) GTEST_SKIP() << "the file cannot be made read-only here";
    try {
      AppDatabase db(file_);
      FAIL() << "a read-only database was opened for service";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.problem(), DatabaseProblem::ReadOnly) << error.what();
    }
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file_.string().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on another connection and holds it while AppDatabase
  // tries to open.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    AppDatabase db(file_);
    FAIL() << "a database locked by another program was opened for service";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Locked) << error.what();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Neither refused open may have changed a byte of the file.
  EXPECT_EQ(readWholeFile(file_), before);
}

TEST_F(AppDatabaseTest, AFileThatCannotBeOpenedIsReported) {
  std::filesystem::create_directories(file_);  // a folder where the file should be
  EXPECT_THROW(AppDatabase db(file_), DatabaseError);
}

}  // namespace
}  // namespace zunta::app
