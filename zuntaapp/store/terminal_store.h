// The terminals the administrator has added: address, port, machine number, communication key
// and a name. The key is a secret: it leaves this store only towards the bridge.
#pragma once

#include <cstdint>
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

class TerminalStore {
 public:
  explicit TerminalStore(AppDatabase& database) : database_(database) {}

  // Nothing when a terminal with the same address and port exists already.
  std::optional<Terminal> add(const Terminal& terminal);
  std::vector<Terminal> all();
  std::optional<Terminal> find(std::int64_t id);
  // Nothing when the terminal is unknown, or when the change would make two terminals share
  // address and port (`conflict` is set then).
  std::optional<Terminal> update(std::int64_t id, const TerminalChanges& changes, bool* conflict);
  // Removes the terminal and the attendance stored from it; false when it was unknown.
  bool remove(std::int64_t id);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
