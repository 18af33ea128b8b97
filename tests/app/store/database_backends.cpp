#include "store/database_backends.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "store/scratch_postgres.h"

namespace zunta::app {
namespace {

// What the application says when it was built without a way to PostgreSQL; those cases are
// skipped rather than failed.
constexpr const char* kBuiltWithoutPostgres = "this build of the application cannot reach";

class ClusterConnection {
 public:
  explicit ClusterConnection(const PostgresServer& server) {
    const std::string port = std::to_string(server.port);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "connect_timeout", nullptr};
    const char* values[] = {server.host.c_str(), port.c_str(), server.database.c_str(), server.user.c_str(),
                            server.password.c_str(), "disable", "10", nullptr};
    connection_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(connection_) != CONNECTION_OK) {
      std::string why = PQerrorMessage(connection_);
      PQfinish(connection_);
      throw std::runtime_error("cannot reach the test cluster at " + server.host + ":" + port + ": " + why);
    }
    // The server's notices ("does not exist, skipping") say nothing a test needs.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
  }
  ~ClusterConnection() { PQfinish(connection_); }
  ClusterConnection(const ClusterConnection&) = delete;
  ClusterConnection& operator=(const ClusterConnection&) = delete;

  // Runs the statements; answers the first column of the first row of the last result, if any.
  std::string run(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string answer;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) answer = PQgetvalue(result, 0, 0);
    std::string why = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + why);
    return answer;
  }

 private:
  PGconn* connection_ = nullptr;
};

std::string sqlName(const std::string& name) { return "\"" + name + "\""; }

// The schema's database for this build of the tests, made once per cluster: every test's
// database is a copy of it, which is much faster than running the migrations each time. Named
// for the schema version and this executable, so a rebuilt test program gets its own.
struct Template {
  std::string name;
  std::string skipReason;
  std::string failure;
};

Template makeTemplate(const PostgresServer& admin) {
  struct stat self {};
  stat("/proc/self/exe", &self);
  const std::size_t build = std::hash<std::string>{}(std::to_string(self.st_mtim.tv_sec) + "." +
                                                     std::to_string(self.st_mtim.tv_nsec) + "." + std::to_string(self.st_size));
  Template made;
  made.name = "zunta_template_v" + std::to_string(currentSchemaVersion()) + "_" + std::to_string(build % 1000000007);
  try {
    ClusterConnection cluster(admin);
    // Test programs run side by side: one makes the template, the others wait for it.
    cluster.run("SELECT pg_advisory_lock(510510)");
    if (cluster.run("SELECT count(*) FROM pg_database WHERE datname = '" + made.name + "'") == "1") {
      cluster.run("SELECT pg_advisory_unlock(510510)");
      return made;
    }
    const std::string draft = made.name + "_draft_" + std::to_string(getpid());
    cluster.run("DROP DATABASE IF EXISTS " + sqlName(draft) + " WITH (FORCE)");
    // Sorted by a language's rules, as a company's database often is, so what the store needs
    // byte by byte or without regard to case it must ask for itself; every copy inherits this.
    cluster.run("CREATE DATABASE " + sqlName(draft) +
                " TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'en-US' LOCALE 'C'");
    try {
      PostgresServer server = admin;
      server.database = draft;
      AppDatabase migrated(server);
    } catch (const DatabaseError& error) {
      cluster.run("DROP DATABASE IF EXISTS " + sqlName(draft) + " WITH (FORCE)");
      cluster.run("SELECT pg_advisory_unlock(510510)");
      if (std::string(error.what()).find(kBuiltWithoutPostgres) != std::string::npos) {
        made.skipReason = std::string("PostgreSQL cases skipped: ") + error.what();
      } else {
        made.failure = std::string("the schema could not be created on PostgreSQL: ") + error.what();
      }
      return made;
    }
    cluster.run("ALTER DATABASE " + sqlName(draft) + " RENAME TO " + sqlName(made.name));
    cluster.run("SELECT pg_advisory_unlock(510510)");
  } catch (const std::exception& error) {
    made.failure = error.what();
  }
  return made;
}

const Template& schemaTemplate(const PostgresServer& admin) {
  static std::once_flag once;
  static Template made;
  std::call_once(once, [&] { made = makeTemplate(admin); });
  return made;
}

}  // namespace

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::sqlite ? "sqlite" : "postgresql";
}

std::optional<PostgresServer> testClusterServer(const std::string& database) {
  std::optional<PostgresServer> server = testPostgresServer();
  if (server) server->database = database;
  return server;
}

void runOnTestCluster(const std::string& database, const std::string& sql) {
  std::optional<PostgresServer> server = testClusterServer(database);
  if (!server) throw std::runtime_error("no test cluster: the ZUNTA_TEST_PG_* variables are not set");
  ClusterConnection(*server).run(sql);
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  if (backend == Backend::postgresql) openPostgres();
  if (!database_) openStandIn();
}

TestDatabase::~TestDatabase() {
  database_.reset();
  if (!server_) return;
  try {
    runOnTestCluster("postgres", "DROP DATABASE IF EXISTS " + sqlName(server_->database) + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes with the test run; a database left behind harms nothing.
  }
}

void TestDatabase::openPostgres() {
  std::optional<PostgresServer> admin = testClusterServer();
  if (!admin) {
    skipReason_ = "PostgreSQL cases skipped: no test cluster (the test command sets ZUNTA_TEST_PG_HOST, _PORT, "
                  "_USER, _PASSWORD and _DRIVER; scripts/postgres_cluster.sh starts one)";
    return;
  }
  const Template& schema = schemaTemplate(*admin);
  if (!schema.skipReason.empty() || !schema.failure.empty()) {
    skipReason_ = schema.skipReason;
    failure_ = schema.failure;
    return;
  }
  static std::atomic<int> made{0};
  // Unique across test programs running side by side (the process id) and within one.
  const std::string name = "zunta_test_" + std::to_string(getpid()) + "_" + std::to_string(++made);
  try {
    ClusterConnection cluster(*admin);
    cluster.run("DROP DATABASE IF EXISTS " + sqlName(name) + " WITH (FORCE)");
    cluster.run("CREATE DATABASE " + sqlName(name) + " TEMPLATE " + sqlName(schema.name));
    server_ = *admin;
    server_->database = name;
    database_ = std::make_unique<AppDatabase>(*server_);
  } catch (const std::exception& error) {
    failure_ = std::string("could not open a fresh PostgreSQL database: ") + error.what();
  }
}

void TestDatabase::openStandIn() { database_ = std::make_unique<AppDatabase>(folder_.path() / "zunta.db"); }

namespace {

// Reported while the fixture is built: a case failed or skipped there runs neither its SetUp nor
// its body.
void reportUnusable(const TestDatabase& database) {
  if (!database.failure().empty()) GTEST_FAIL() << database.failure();
  if (!database.skipReason().empty()) GTEST_SKIP() << database.skipReason();
}

}  // namespace

BothDatabasesTest::BothDatabasesTest() { reportUnusable(testDatabase_); }

}  // namespace zunta::app
