// The command-line switches that choose the database and move a site's history into it. Each
// gives the process exit status and writes its outcome, in words, to `out` or `err`. The
// password is one line of standard input, never a command-line argument.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace zunta::app {

class AppDatabase;
class KeyProtection;

struct DatabaseCommand {
  std::string dataRoot;         // UTF-8
  std::string configFile;       // empty: <data root>/Config/database.json
  std::string connectionText;   // "host=...;port=...;database=...;user=...;tls=...[;driver=...]"
  bool merge = false;           // --copy-database-to: merge into a database holding another site's history
  unsigned short servicePort = 0;  // where a running ZUNTA of this data root would answer
};

// The database the application uses: the configured server when <data root>/Config/database.json
// (or `configFile`) exists, otherwise Data/zunta.db. Throws std::exception with words; never
// opens the local file when a configuration is there but unusable.
std::unique_ptr<AppDatabase> openChosenDatabase(const std::string& dataRoot, const std::string& configFile);

// --configure-database: checks that the server takes the connection (bringing its schema up to
// date), then writes the configuration with the password sealed.
int configureDatabase(const DatabaseCommand& command, std::istream& passwordInput, std::ostream& out,
                      std::ostream& err);

// --copy-database-to: copies (or with `merge` merges) Data/zunta.db into the server's database
// while the service is stopped; the file is only read.
int copyDatabaseTo(const DatabaseCommand& command, std::istream& passwordInput, std::ostream& out, std::ostream& err);

// The command line's choice: --configure-database with `configureText`, else --copy-database-to
// with `copyText`; `command.connectionText` is filled from whichever is given.
int runDatabaseCommand(DatabaseCommand command, const std::string& configureText, const std::string& copyText,
                       std::istream& passwordInput, std::ostream& out, std::ostream& err);

}  // namespace zunta::app
