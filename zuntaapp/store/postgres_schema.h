// The application's schema on a PostgreSQL server: the same tables, columns, keys and indexes as
// the SQLite file's at the same schema version, so one version number means one schema on both.
#pragma once

#include <string>
#include <vector>

namespace zunta::app {

// One step brings a database to `version`. The first step creates the whole schema of its
// version at once (no PostgreSQL database ever held an earlier one); later versions append one
// step each, written beside their SQLite step.
struct PostgresSchemaStep {
  int version;
  std::string sql;
};
const std::vector<PostgresSchemaStep>& postgresSchemaSteps();

// The table that holds the version (one row), created before the first step.
extern const char* const kPostgresVersionTable;

}  // namespace zunta::app
