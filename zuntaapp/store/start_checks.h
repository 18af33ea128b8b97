// What the service checks of its database before it listens, beyond what opening it checks.
#pragma once

namespace zunta::app {

class AppDatabase;

// Reads the first rows of every table, so that damaged pages at the top of a table stop the
// start with the damaged-database advice instead of failing requests later. Quick on any size
// (it reads no table whole); throws DatabaseError.
void readEveryTable(AppDatabase& database);

}  // namespace zunta::app
