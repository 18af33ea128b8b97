/*
 * Keeps the terminal list in app_terminals. It seals each communication key through the database's
 * KeyProtection when one exists, and opens it again as rows are read. Writes take the database
 * mutex and use its handle, while all() and find() go through a ReadConnection. Removal is soft by
 * default: removed_at is stamped and pull schedules are deleted. add() brings such a row back when
 * the same address and port is added again.
 */
#include "store/terminal_store.h"

#include "sealing/key_protection.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Positions matter: terminalFrom and commKeyOf read by index, with 5 as the clear key and 6 as the
// sealed one.
constexpr const char* kColumns = "id, name, ip, port, machine_no, comm_key, comm_key_sealed";

// A sealed key that cannot be opened (a database brought from another machine) reads as no key.
int commKeyOf(Statement& row, KeyProtection* protection) {
  // An empty sealed column means the key is kept in the clear, for example 0 for a terminal
  // without a key.
  std::string sealed = row.text(6);
  if (sealed.empty()) return static_cast<int>(row.integer(5));
  std::optional<std::string> opened = protection ? protection->unprotect(sealed) : std::nullopt;
  // At most nine digits keeps the result within int: 999999999 fits, while ten digits could
  // overflow.
  if (!opened || opened->empty() || opened->size() > 9) return 0;
  int key = 0;
  for (char c : *opened) {
    // Any non-digit, a sign included, makes the whole key read as 0.
    if (c < '0' || c > '9') return 0;
    key = key * 10 + (c - '0');
  }
  return key;
}

Terminal terminalFrom(Statement& row, KeyProtection* protection) {
  return {row.integer(0), row.text(1), row.text(2), static_cast<int>(row.integer(3)),
          static_cast<int>(row.integer(4)), commKeyOf(row, protection)};
}

// The two key columns as stored: sealed when a protection is there, in the clear otherwise.
void bindKey(Statement& statement, int clearIndex, int key, KeyProtection* protection) {
  // A key of 0 is never sealed. For example, key 1234 with a protection stores 0 plus the sealed
  // text of "1234"; without a protection it stores 1234 plus an empty text.
  const bool seal = protection && key > 0;
  statement.bind(clearIndex, std::int64_t{seal ? 0 : key});
  statement.bind(clearIndex + 1, seal ? protection->protect(std::to_string(key)) : std::string());
}

// Only listed rows are found. The caller supplies the connection and any locking it needs.
std::optional<Terminal> findLocked(SqlConnection* db, std::int64_t id, KeyProtection* protection) {
  Statement select(
      db, (std::string("SELECT ") + kColumns + " FROM app_terminals WHERE id = ?1 AND removed_at IS NULL").c_str());
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return terminalFrom(select, protection);
}

}  // namespace

std::optional<Terminal> TerminalStore::add(const Terminal& terminal) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Statement insert(db,
                   "INSERT INTO app_terminals (name, ip, port, machine_no, comm_key, comm_key_sealed)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
  insert.bind(1, terminal.name);
  insert.bind(2, terminal.ip);
  insert.bind(3, std::int64_t{terminal.port});
  insert.bind(4, std::int64_t{terminal.machineNo});
  bindKey(insert, 5, terminal.commKey, database_.keyProtection());
  // ON CONFLICT DO NOTHING turns a clash with a unique key of the table into zero changes instead
  // of an error, so changes() tells whether a row was inserted.
  insert.step();
  if ((db)->changes() == 1) return findLocked(db, (db)->lastInsertId(), database_.keyProtection());
  // Reached when nothing was inserted. A removed row with the same address (compared without case)
  // and port is revived in place, keeping its id and with it its punches. If only a listed row
  // holds that address, nothing matches and the result is empty.
  Statement revive(db,
                   "UPDATE app_terminals SET name = ?3, machine_no = ?4, comm_key = ?5, comm_key_sealed = ?6,"
                   " removed_at = NULL WHERE lower(ip) = lower(?1) AND port = ?2 AND removed_at IS NOT NULL RETURNING id");
  revive.bind(1, terminal.ip);
  revive.bind(2, std::int64_t{terminal.port});
  revive.bind(3, terminal.name);
  revive.bind(4, std::int64_t{terminal.machineNo});
  bindKey(revive, 5, terminal.commKey, database_.keyProtection());
  if (!revive.step()) return std::nullopt;
  std::int64_t id = revive.integer(0);
  // Remaining rows are stepped through so the UPDATE runs to completion before the statement is
  // dropped.
  while (revive.step()) {
  }
  return findLocked(db, id, database_.keyProtection());
}

std::vector<Terminal> TerminalStore::all() {
  // Reads use a separate read connection and do not take the write mutex.
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(), (std::string("SELECT ") + kColumns + " FROM app_terminals WHERE removed_at IS NULL ORDER BY id").c_str());
  std::vector<Terminal> terminals;
  while (select.step()) terminals.push_back(terminalFrom(select, database_.keyProtection()));
  return terminals;
}

std::optional<Terminal> TerminalStore::find(std::int64_t id) {
  ReadConnection reader = database_.reader();
  return findLocked(reader.handle(), id, database_.keyProtection());
}

std::optional<Terminal> TerminalStore::update(std::int64_t id, const TerminalChanges& changes, bool* conflict) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  if (conflict) *conflict = false;
  // Removed terminals are not found here, so they cannot be changed.
  std::optional<Terminal> current = findLocked(db, id, database_.keyProtection());
  if (!current) return std::nullopt;
  Terminal next = *current;
  if (changes.name) next.name = *changes.name;
  if (changes.ip) next.ip = *changes.ip;
  if (changes.port) next.port = *changes.port;
  if (changes.machineNo) next.machineNo = *changes.machineNo;
  if (changes.commKey) next.commKey = *changes.commKey;
  // The clash check has no removed_at filter, so an address and port held by a removed terminal
  // also counts as a conflict. The terminal's own row is excluded by id.
  Statement clash(db, "SELECT 1 FROM app_terminals WHERE lower(ip) = lower(?1) AND port = ?2 AND id <> ?3");
  clash.bind(1, next.ip);
  clash.bind(2, std::int64_t{next.port});
  clash.bind(3, id);
  if (clash.step()) {
    if (conflict) *conflict = true;
    return std::nullopt;
  }
  Statement write(db,
                  "UPDATE app_terminals SET name = ?2, ip = ?3, port = ?4, machine_no = ?5, comm_key = ?6, comm_key_sealed = ?7"
                  " WHERE id = ?1");
  write.bind(1, id);
  write.bind(2, next.name);
  write.bind(3, next.ip);
  write.bind(4, std::int64_t{next.port});
  write.bind(5, std::int64_t{next.machineNo});
  // The key is bound again from next, so an unchanged key is sealed anew with the current
  // protection.
  bindKey(write, 6, next.commKey, database_.keyProtection());
  write.step();
  return next;
}

bool TerminalStore::remove(std::int64_t id, bool deletePunches) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // Both branches run in one write transaction, so a removal is stored whole or not at all. The
  // early return below rolls back through the destructor.
  Transaction transaction(db);
  // No protection is passed, because only the row's existence matters here and its key is not
  // used.
  if (!findLocked(db, id, nullptr)) return false;
  if (deletePunches) {
    // Punches go before the terminal row, so none is left naming an id whose row has been deleted.
    Statement attendance(db, "DELETE FROM app_attendance WHERE terminal_id = ?1");
    attendance.bind(1, id);
    attendance.step();
    Statement terminal(db, "DELETE FROM app_terminals WHERE id = ?1");
    terminal.bind(1, id);
    terminal.step();
  } else {
    // Soft removal keeps the row and its punches. Deleting the pull schedule ends the automatic
    // pulls.
    Statement terminal(db, "UPDATE app_terminals SET removed_at = ?2 WHERE id = ?1");
    terminal.bind(1, id);
    terminal.bind(2, utcStampNow());
    terminal.step();
    Statement schedule(db, "DELETE FROM app_pull_schedules WHERE terminal_id = ?1");
    schedule.bind(1, id);
    schedule.step();
  }
  transaction.commit();
  return true;
}

// No removed_at filter: removed terminals keep their names for the punches that still name them.
std::map<std::int64_t, std::string> terminalNames(SqlConnection* db) {
  Statement select(db, "SELECT id, name FROM app_terminals");
  std::map<std::int64_t, std::string> names;
  while (select.step()) names[select.integer(0)] = select.text(1);
  return names;
}

}  // namespace zunta::app
