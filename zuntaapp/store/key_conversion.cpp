/*
 * Moves each terminal key stored as a plain number into its sealed column, all in one transaction
 * under the database mutex.
 */
#include "store/key_conversion.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "sealing/key_protection.h"
#include "store/app_database.h"

namespace zunta::app {

int sealClearTerminalKeys(AppDatabase& database, KeyProtection& protection) {
  std::lock_guard<std::mutex> lock(database.mutex());
  SqlConnection* db = database.handle();
  Transaction transaction(db);
  std::vector<std::pair<std::int64_t, std::int64_t>> clear;
  {
    // Every row is read and the select closed before any update runs, so no update changes the
    // table under an open read.
    Statement select(db, "SELECT id, comm_key FROM app_terminals WHERE comm_key <> 0");
    while (select.step()) clear.emplace_back(select.integer(0), select.integer(1));
  }
  Statement seal(db, "UPDATE app_terminals SET comm_key = 0, comm_key_sealed = ?2 WHERE id = ?1");
  for (const auto& [id, key] : clear) {
    seal.bind(1, id);
    // The key is sealed as its decimal text: key 1234 is protected as "1234".
    seal.bind(2, protection.protect(std::to_string(key)));
    seal.step();
    seal.reset();
  }
  transaction.commit();
  return static_cast<int>(clear.size());
}

}  // namespace zunta::app
