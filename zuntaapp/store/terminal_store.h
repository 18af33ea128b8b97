// The terminals the administrator has added: address, port, machine number, communication key
// and a name. The key is a secret: it leaves this store only towards the bridge.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zunta::app {

class AppDatabase;

struct Terminal {
  std::int64_t id = 0;
  std::string name;
  std::string ip;
  int port = 4370;
  int machineNo = 1;
  int commKey = 0;
};

// Fields of an update; absent ones keep their stored value.
struct TerminalChanges {
  std::optional<std::string> name, ip;
  std::optional<int> port, machineNo, commKey;
};

class SqlConnection;
// Every terminal's name by id, removed ones too (the caller holds the database mutex).
std::map<std::int64_t, std::string> terminalNames(SqlConnection* db);

class TerminalStore {
 public:
  explicit TerminalStore(AppDatabase& database) : database_(database) {}

  // Nothing when a terminal with the same address and port exists already. A removed terminal
  // of that address and port comes back with the new name, number and key, and with the
  // punches it kept: it is the same device, and its punches pulled again are not doubled.
  std::optional<Terminal> add(const Terminal& terminal);
  // Listed terminals only; removed ones are gone from here, from find() and from update().
  std::vector<Terminal> all();
  std::optional<Terminal> find(std::int64_t id);
  // Nothing when the terminal is unknown, or when the change would make two terminals share
  // address and port (`conflict` is set then).
  std::optional<Terminal> update(std::int64_t id, const TerminalChanges& changes, bool* conflict);
  // Takes the terminal off the list; its punches stay and still name it, unless
  // `deletePunches` asks to delete them with it. Its automatic pulls end. False when it was
  // unknown or removed already.
  bool remove(std::int64_t id, bool deletePunches);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
