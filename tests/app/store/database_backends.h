// The store's tests run once on each database the application can keep its data in: the
// embedded SQLite file and a PostgreSQL server. Each test gets a fresh, empty database of its
// own. PostgreSQL is the private cluster the test command starts (ZUNTA_TEST_PG_* variables);
// without it those cases are skipped with a message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "store/app_database.h"
#include "store/postgres_server.h"
#include "test_folder.h"

namespace zunta::app {

enum class Backend { sqlite, postgresql };

// "sqlite" / "postgresql", for the names of the test cases.
std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// The test cluster named by the ZUNTA_TEST_PG_* variables, on the given database; none when
// they are not set.
std::optional<PostgresServer> testClusterServer(const std::string& database = "postgres");

// SQL run on the test cluster as its superuser, outside the application (creating and dropping
// databases, injecting failures). Throws std::runtime_error with the server's message.
void runOnTestCluster(const std::string& database, const std::string& sql);

// One fresh, empty database, removed with this object. When the backend cannot be used here,
// a SQLite file stands in (so a fixture's members can still be built) and skipReason() or
// failure() says why the test must not run.
class TestDatabase {
 public:
  explicit TestDatabase(Backend backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  AppDatabase& database() { return *database_; }
  Backend backend() const { return backend_; }
  // On PostgreSQL: where this test's database is (to open a second application on it).
  const std::optional<PostgresServer>& server() const { return server_; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }

 private:
  void openPostgres();
  void openStandIn();

  Backend backend_;
  TestFolder folder_;
  std::optional<PostgresServer> server_;
  std::unique_ptr<AppDatabase> database_;
  std::string skipReason_;
  std::string failure_;
};

// A test of the store, run on both databases: derive the fixture from it, write TEST_P and add
// ZUNTA_ON_BOTH_DATABASES(Fixture). `database_` is the test's fresh database.
class BothDatabasesTest : public ::testing::TestWithParam<Backend> {
 protected:
  BothDatabasesTest();
  bool onPostgres() const { return testDatabase_.backend() == Backend::postgresql; }

  TestDatabase testDatabase_{GetParam()};
  AppDatabase& database_ = testDatabase_.database();
};

#define ZUNTA_ON_BOTH_DATABASES(Fixture)                                                          \
  INSTANTIATE_TEST_SUITE_P(Store, Fixture,                                                        \
                           ::testing::Values(::zunta::app::Backend::sqlite, ::zunta::app::Backend::postgresql), \
                           ::zunta::app::backendName)

}  // namespace zunta::app
