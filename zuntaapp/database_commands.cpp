/*
 * Carries out the command-line switches that configure or fill a database server, and picks the
 * database the application opens at start. Both commands first parse the connection text and read
 * the password line, and return 2 if either fails. configureDatabase then opens the server once as
 * a check before writing the sealed configuration. copyDatabaseTo refuses while the service
 * answers, opens the local file read-only, requires its schema version to equal the current one,
 * and copies into the server while holding the target's mutex. Later failures return 1, and
 * success returns 0.
 */
#include "database_commands.h"

#include <chrono>
#include <istream>
#include <ostream>
#include <system_error>

#include <sqlite3.h>

#include "data_root.h"
#include "http/local_http_client.h"
#include "sealing/key_protection.h"
#include "store/app_database.h"
#include "store/database_config.h"
#include "store/database_copy.h"
#include "store/sqlite_connection.h"

namespace zunta::app {
namespace {

// Reads exactly one line. A trailing carriage return is removed, so "secret\r\n" gives "secret".
// An empty line is taken as an empty password, and only end of input fails.
bool readPassword(std::istream& input, PostgresServer& server, std::ostream& err) {
  if (!std::getline(input, server.password)) {
    err << "The password is read as one line from standard input, and none was given." << std::endl;
    return false;
  }
  if (!server.password.empty() && server.password.back() == '\r') server.password.pop_back();
  return true;
}

// Only std::invalid_argument becomes a message and false; any other exception from
// parseConnectionText goes on to the caller.
bool parse(const DatabaseCommand& command, PostgresServer& server, std::ostream& err) {
  try {
    server = parseConnectionText(command.connectionText);
    return true;
  } catch (const std::invalid_argument& error) {
    err << "The connection text cannot be used: " << error.what() << "." << std::endl;
    return false;
  }
}

// The file is opened read-only and query_only is set as well. On an open failure the handle is
// closed, and the message uses sqlite3_errmsg if a handle was made, otherwise the result code's
// text.
std::unique_ptr<SqlConnection> openToRead(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(file.u8string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (opened != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    throw DatabaseError("cannot open " + file.u8string() + ": " + message, problemOfCode(opened));
  }
  auto connection = std::make_unique<SqliteConnection>(db);
  // Waits up to 2000 ms for a lock held elsewhere before a statement fails as busy.
  sqlite3_busy_timeout(db, 2000);
  connection->execute("PRAGMA query_only = ON");
  return connection;
}

}  // namespace

std::unique_ptr<AppDatabase> openChosenDatabase(const std::string& dataRoot, const std::string& configFile) {
  const DataRootLayout layout(dataRoot);
  const std::filesystem::path file =
      configFile.empty() ? defaultDatabaseConfigFile(layout.config) : std::filesystem::u8path(configFile);
  // The local file is used only when no config file was named and the default one is known not to
  // exist. If checking for it fails, the configuration is read anyway, so its error is reported
  // instead of silently falling back to the local file.
  std::error_code unknown;
  if (configFile.empty() && !std::filesystem::exists(file, unknown) && !unknown)
    return std::make_unique<AppDatabase>(layout.database);
  // The key protection is made for the Config folder and given to readDatabaseConfig, which reads
  // the sealed password.
  auto protection = makePlatformKeyProtection(layout.config);
  const PostgresServer server = readDatabaseConfig(file, *protection);
  return std::make_unique<AppDatabase>(server);
}

int configureDatabase(const DatabaseCommand& command, std::istream& passwordInput, std::ostream& out,
                      std::ostream& err) {
  PostgresServer server;
  if (!parse(command, server, err) || !readPassword(passwordInput, server, err)) return 2;
  const DataRootLayout layout(command.dataRoot);
  const std::filesystem::path file = command.configFile.empty() ? defaultDatabaseConfigFile(layout.config)
                                                                : std::filesystem::u8path(command.configFile);
  try {
    // The connection is opened and dropped at once. Its only use here is to throw if the server
    // does not take the connection, before anything is written.
    AppDatabase check(server);
  } catch (const DatabaseError& error) {
    err << "The database " << describeServer(server) << " cannot be used: " << error.what()
        << ". The configuration was not written." << std::endl;
    return 1;
  }
  try {
    // Any std::exception while making the key protection or writing the file is reported, and the
    // command returns 1.
    auto protection = makePlatformKeyProtection(layout.config);
    writeDatabaseConfig(file, server, *protection);
  } catch (const std::exception& error) {
    err << "The configuration could not be written: " << error.what() << "." << std::endl;
    return 1;
  }
  out << "The database " << describeServer(server) << " answered; the configuration was written to "
      << pathText(file) << ". ZUNTA uses that database from its next start." << std::endl;
  return 0;
}

int copyDatabaseTo(const DatabaseCommand& command, std::istream& passwordInput, std::ostream& out, std::ostream& err) {
  PostgresServer server;
  if (!parse(command, server, err) || !readPassword(passwordInput, server, err)) return 2;
  // A running service would go on changing the file while it is copied.
  if (command.servicePort != 0 && serviceAnswers(command.servicePort, std::chrono::milliseconds(1500))) {
    // A port of 0 skips this check. Otherwise the service counts as running when it answers within
    // 1500 ms.
    err << "ZUNTA is running on this computer. Stop it first, then copy its database." << std::endl;
    return 1;
  }
  const DataRootLayout layout(command.dataRoot);
  // A missing path, a folder, or an error while checking all end here as "no database".
  std::error_code missing;
  if (!std::filesystem::is_regular_file(layout.database, missing)) {
    err << "There is no database to copy at " << pathText(layout.database) << "." << std::endl;
    return 1;
  }
  CopyOutcome outcome;
  try {
    std::unique_ptr<SqlConnection> source = openToRead(layout.database);
    {
      Statement version(*source, "PRAGMA user_version");
      version.step();
      const auto stored = version.integer(0);
      // Both older and newer versions are refused, and the message says which ZUNTA to run.
      if (stored != currentSchemaVersion()) {
        err << "The database " << pathText(layout.database) << " has schema version " << stored << "; this ZUNTA copies "
            << currentSchemaVersion() << ". "
            << (stored < currentSchemaVersion() ? "Start this version of ZUNTA on it once, stop it, then copy it."
                                                : "Copy it with the newer version of ZUNTA that wrote it.")
            << std::endl;
        return 1;
      }
    }
    AppDatabase target(server);
    // The target's mutex is held for as long as copyDatabase works on its raw handle.
    std::lock_guard<std::mutex> lock(target.mutex());
    outcome = copyDatabase(*source, *target.handle(), command.merge);
  } catch (const TargetNotEmpty&) {
    // TargetNotEmpty ends the command with status 1 and points to --merge.
    err << "The database " << describeServer(server)
        << " already holds data. To merge this site's history into it, run the command again with --merge."
        << " Nothing was copied." << std::endl;
    return 1;
  } catch (const std::exception& error) {
    // Every other failure from opening, the version query, connecting or copying ends here with
    // status 1.
    err << "The copy into " << describeServer(server) << " failed and was undone: " << error.what() << "."
        << std::endl;
    return 1;
  }
  // The report is describeCopy's lines, then one line for each source table left out, then a
  // single summary line.
  for (const std::string& line : describeCopy(outcome)) out << line << std::endl;
  for (const std::string& table : outcome.leftOut)
    out << table << ": left out (not a table of ZUNTA)" << std::endl;
  out << (outcome.merged ? "This site's history was merged into " : "The database was copied into ")
      << describeServer(server) << (outcome.merged ? "." : ", checked row for row.") << " " << pathText(layout.database)
      << " was left unchanged." << std::endl;
  return 0;
}

// --configure-database wins when configureText is non-empty. Otherwise the copy runs with
// copyText.
int runDatabaseCommand(DatabaseCommand command, const std::string& configureText, const std::string& copyText,
                       std::istream& passwordInput, std::ostream& out, std::ostream& err) {
  if (!configureText.empty()) {
    command.connectionText = configureText;
    return configureDatabase(command, passwordInput, out, err);
  }
  command.connectionText = copyText;
  return copyDatabaseTo(command, passwordInput, out, err);
}

}  // namespace zunta::app
