// The application's database on a company's PostgreSQL server, shared by the applications of
// several sites.
#include "store/app_database.h"
#include "store/odbc_connection.h"
#include "store/postgres_schema.h"

namespace zunta::app {
namespace {

// Requests are served by a few threads; a lease is held for one lookup.
constexpr std::size_t kReaders = 4;
// The key of the database lock held while the schema changes ("ZUNTA" in ASCII), taken by
// every application of every site that finds the schema older than it knows.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(387058832449)";
// Another application's migration is waited for this long; a lock wait is otherwise short.
constexpr const char* kMigrationWait = "SET LOCAL lock_timeout = '120s'";

std::unique_ptr<SqlConnection> openPostgresReader(const PostgresServer& server) {
  // A mistaken write through a reader fails instead of slipping past the writer's lock.
  return openOdbcConnection(server, {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"});
}

DatabaseError newerSchema(int version) {
  return DatabaseError("the database has schema version " + std::to_string(version) +
                           ", newer than this version of the application knows (" +
                           std::to_string(currentSchemaVersion()) +
                           "); it was left unchanged: update this application like the others using it",
                       DatabaseProblem::NewerSchema);
}

}  // namespace

AppDatabase::AppDatabase(const PostgresServer& server) {
  writer_ = openOdbcConnection(server);
  migratePostgres();
  readers_ = std::make_unique<ReadConnections>([server] { return openPostgresReader(server); }, kReaders);
}

int AppDatabase::postgresSchemaVersion() {
  // A database nobody has set up yet has no version table.
  Statement exists(handle(), "SELECT CASE WHEN to_regclass('app_schema_version') IS NULL THEN 0 ELSE 1 END");
  if (!exists.step() || exists.integer(0) == 0) return 0;
  Statement version(handle(), "SELECT version FROM app_schema_version WHERE id = 1");
  return version.step() ? static_cast<int>(version.integer(0)) : 0;
}

void AppDatabase::migratePostgres() {
  const auto& steps = postgresSchemaSteps();
  const int known = currentSchemaVersion();
  // A PostgreSQL step for every SQLite one: without it one version number would stand for two
  // schemas.
  if (steps.empty() || steps.back().version != known)
    throw DatabaseError("this build has no PostgreSQL schema for version " + std::to_string(known));
  int version = postgresSchemaVersion();
  if (version > known) throw newerSchema(version);
  if (version == known) return;
  // All steps in one transaction with the lock: the next application to take the lock sees
  // the new version, or, when a step failed, the schema as it was.
  Transaction migration(handle());
  execute(kMigrationWait);
  execute(kMigrationLock);
  execute(kPostgresVersionTable);
  version = postgresSchemaVersion();
  if (version > known) throw newerSchema(version);
  for (const PostgresSchemaStep& step : steps) {
    if (step.version <= version) continue;
    execute(step.sql);
    version = step.version;
  }
  Statement stored(handle(),
                   "INSERT INTO app_schema_version (id, version) VALUES (1, ?1)"
                   " ON CONFLICT (id) DO UPDATE SET version = excluded.version");
  stored.bind(1, static_cast<std::int64_t>(version));
  stored.step();
  migration.commit();
}

}  // namespace zunta::app
