// Which database the application uses: the file Config/database.json of the data root names a
// company's PostgreSQL server; without it the application keeps its embedded SQLite file. The
// password is sealed at rest with the application's key protection, like the terminal keys.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/postgres_server.h"

namespace zunta::app {

class KeyProtection;

// Why a configuration could not be used. `Damaged`: the file cannot be read or a field is
// missing or wrong; `Unsealable`: its password was sealed on another machine (or altered).
class DatabaseConfigError : public std::runtime_error {
 public:
  enum class Kind { Damaged, Unsealable };
  DatabaseConfigError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// <data root>/Config/database.json
std::filesystem::path defaultDatabaseConfigFile(const std::filesystem::path& configFolder);

// "host=H;port=P;database=D;user=U;tls=T[;driver=X]": host, database and user are needed; port
// defaults to 5432, tls to verify-full, driver to the platform's. Keys are compared without case;
// an unknown or repeated key, and a password, are refused (a password given here would stay in
// the shell's history and in the process list that other users can read). Throws
// std::invalid_argument with words.
PostgresServer parseConnectionText(const std::string& text);

// The server for messages and logs: "user@host:port/database", never the password.
std::string describeServer(const PostgresServer& server);

// Reads and unseals the file. Throws DatabaseConfigError naming the file and the field.
PostgresServer readDatabaseConfig(const std::filesystem::path& file, KeyProtection& protection);

// Seals the password and replaces the file in one step (a temporary file renamed over it), so a
// reader never meets half a file. The file is made afresh, readable by its owner only where
// the platform has such rights (on Windows it takes the Config folder's access rules). Throws
// std::runtime_error.
void writeDatabaseConfig(const std::filesystem::path& file, const PostgresServer& server, KeyProtection& protection);

}  // namespace zunta::app
