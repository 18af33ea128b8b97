/*
 * Steps once through the first row of every table listed in sqlite_master, holding the database
 * mutex for the whole pass.
 */
#include "store/start_checks.h"

#include <mutex>
#include <string>
#include <vector>

#include "store/app_database.h"
#include "store/sql_connection.h"

namespace zunta::app {

void readEveryTable(AppDatabase& database) {
  std::lock_guard<std::mutex> lock(database.mutex());
  std::vector<std::string> tables;
  {
    // The names are collected, and their statement finalised at the end of this block, before any
    // table is read.
    Statement names(database.handle(), "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (names.step()) tables.push_back(names.text(0));
  }
  for (const std::string& table : tables) {
    std::string quoted;
    // Double quotes inside a name are doubled within the quoted identifier, so a table named a"b
    // is read as "a""b".
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    const std::string sql = "SELECT * FROM \"" + quoted + "\" LIMIT 1";
    Statement first(database.handle(), sql.c_str());
    first.step();
  }
}

}  // namespace zunta::app
