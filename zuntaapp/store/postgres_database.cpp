#include "store/app_database.h"

namespace zunta::app {

AppDatabase::AppDatabase(const PostgresServer& server) {
  throw DatabaseError("this build of the application cannot reach the PostgreSQL server " + server.host,
                      DatabaseProblem::CannotOpen);
}

void AppDatabase::migratePostgres() {}

int AppDatabase::postgresSchemaVersion() { return 0; }

}  // namespace zunta::app
