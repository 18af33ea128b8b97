// Moving a site's history into another database (the company's PostgreSQL server): copied whole
// into a new database, ids kept and checked row for row, or merged into one that already holds
// another site's history, every reference pointed at the target's own rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace zunta::app {

struct TableCopy {
  std::string table;
  std::string noun;             // "punches", "people", ...
  std::int64_t sourceRows = 0;
  std::int64_t copied = 0;      // rows added to the target
  std::int64_t alreadyThere = 0;  // merge: the same row (by its key) was in the target; counted once
  std::int64_t referencesCleared = 0;  // merge: optional references to rows the source no longer had
  // A copy: the content checksum in key order, the same read back from both databases.
  std::uint64_t checksum = 0;
};

struct CopyOutcome {
  bool merged = false;
  std::vector<TableCopy> tables;
  std::vector<std::string> leftOut;  // tables of the source that are not the application's
};

// Thrown when the target holds rows already and no merge was asked for; nothing was written.
class TargetNotEmpty : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies the application's tables of `source` (a SQLite database at the schema version of this
// application) into `target` (same version, any server). A target that holds nothing but what a
// new database holds receives every row with its id, and each table is then read back from
// both and compared (row count and content checksum in key order); on PostgreSQL the id
// sequences are moved past the largest id. A target with rows is refused unless `merge`: then
// people are matched by person key, terminals by address, punches by their unique key,
// departments, leave types, sites, rotas and accounts by name, settings by key; the rest is
// appended with its references remapped. Everything happens in one transaction of the target:
// any failure (thrown as DatabaseError, TargetNotEmpty or std::runtime_error) leaves it as it
// was. The source is only read. The target remembers the source's content (a setting), and the
// same history is refused when it comes again.
CopyOutcome copyDatabase(SqlConnection& source, SqlConnection& target, bool merge);

// One line per table: "app_attendance: 12,345 punches copied, 210 already there".
std::vector<std::string> describeCopy(const CopyOutcome& outcome);

// 12345 -> "12,345"
std::string groupedNumber(std::int64_t number);

}  // namespace zunta::app
