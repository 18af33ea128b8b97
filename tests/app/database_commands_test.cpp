/*
 * Drives configureDatabase and copyDatabaseTo through run(), which supplies the typed password as
 * standard input and captures the status and both output streams. Most refusals are tested against
 * a loopback port that was free a moment ago and now has no listener. The last test needs a
 * PostgreSQL server from TestDatabase and is skipped without one. Across the cases, status 2 means
 * the input was refused, 1 means a step failed and 0 means success. database.json exists only
 * after a successful configure.
 */
#include "database_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "application.h"
#include "http/local_http_client.h"
#include "data_root.h"
#include "sealing/key_protection.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "store/database_config.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

// Binding to port 0 lets the system pick a free port. The acceptor closes when the function
// returns, so the port stays unanswered for the refusal cases.
unsigned short closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct CommandRun {
  int status;
  std::string out, err;
};

// Taking the command as a function pointer lets both commands share this harness. The input string
// stands in for standard input, for example "Secret-1\n" as the password line.
CommandRun run(int (*command)(const DatabaseCommand&, std::istream&, std::ostream&, std::ostream&),
        const DatabaseCommand& options, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = command(options, in, out, err);
  return {status, out.str(), err.str()};
}

// What cannot work is refused in words before anything is written, and the password typed in
// is never repeated.
TEST(DatabaseCommands, RefuseWhatCannotWorkInWordsAndWriteNothing) {
  TestFolder folder;
  const DataRootLayout layout(pathText(folder.path() / "ZUNTA"));
  const std::string closed = "host=127.0.0.1;port=" + std::to_string(closedPort()) + ";database=zunta;user=zunta;tls=disable";
  struct Case {
    const char* what;
    bool copy;
    std::string text, input;
    int status;
    const char* words;
  };
  // Status 2 is input refused before any connection: a password inside the text, no password line,
  // or an unknown key. Status 1 is a step that failed, such as the closed port giving no answer or
  // a copy finding no local database file.
  const Case cases[] = {
      {"password in the connection text", false, closed + ";password=Secret-1", "Secret-1\n", 2,
       "must not hold the password"},
      {"no password on standard input", false, closed, "", 2, "one line from standard input"},
      {"unknown key", true, closed + ";schema=x", "Secret-1\n", 2, "unknown key \"schema\""},
      {"server that does not answer", false, closed, "Secret-1\n", 1, "The configuration was not written"},
      {"no database file to copy", true, closed, "Secret-1\n", 1, "There is no database to copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseCommand command;
    command.dataRoot = pathText(layout.root);
    command.connectionText = c.text;
    const CommandRun result = run(c.copy ? copyDatabaseTo : configureDatabase, command, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
    // The password must be absent from the error text even when it was wrongly placed in the
    // connection text.
    EXPECT_EQ(result.err.find("Secret-1"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(std::filesystem::exists(layout.config / "database.json"));
  }
}

TEST(DatabaseCommands, CopyWaitsForTheServiceToStopAndForADatabaseOfThisVersion) {
  TestFolder folder;
  AppOptions options;
  options.dataRoot = pathText(folder.path() / "ZUNTA");
  options.initialAdminPassword = "Test@1234";
  DatabaseCommand command;
  command.dataRoot = options.dataRoot;
  command.connectionText = "host=127.0.0.1;port=" + std::to_string(closedPort()) + ";database=zunta;user=zunta";
  {
    AppService running(options);
    // The running service's port is passed to the command, so the copy must notice the running
    // instance and refuse.
    command.servicePort = running.port();
    const CommandRun result = run(copyDatabaseTo, command, "pw\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ZUNTA is running on this computer. Stop it first"), std::string::npos) << result.err;
  }
  const DataRootLayout layout(options.dataRoot);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(layout.database.u8string().c_str(), &db), SQLITE_OK);
  // Setting the SQLite user_version one below currentSchemaVersion makes the file look like an
  // older schema. The copy must refuse, and the byte comparison below shows the file was not
  // changed.
  sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(currentSchemaVersion() - 1)).c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  const std::string before = readWholeFile(layout.database);
  const CommandRun older = run(copyDatabaseTo, command, "pw\n");
  EXPECT_EQ(older.status, 1);
  EXPECT_NE(older.err.find("Start this version of ZUNTA on it once"), std::string::npos) << older.err;
  EXPECT_EQ(readWholeFile(layout.database), before) << "the file is only read";
}

// With the company's server there: the configuration is written with the password sealed, and
// the application then starts on that server without a database file of its own.
TEST(DatabaseCommands, ConfigureTheServerThatTheNextStartUses) {
  TestDatabase fresh(Backend::postgresql);
  if (!fresh.skipReason().empty()) GTEST_SKIP() << fresh.skipReason();
  ASSERT_TRUE(fresh.failure().empty()) << fresh.failure();
  const PostgresServer& server = *fresh.server();
  TestFolder folder;
  DatabaseCommand command;
  command.dataRoot = pathText(folder.path() / "ZUNTA");
  command.connectionText = "host=" + server.host + ";port=" + std::to_string(server.port) +
                           ";database=" + server.database + ";user=" + server.user + ";tls=disable;driver=" +
                           server.driver;
  const DataRootLayout layout(command.dataRoot);
  // A wrong password fails the connection check, so the configuration file must still be absent
  // afterwards.
  const CommandRun wrong = run(configureDatabase, command, server.password + "-wrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("The configuration was not written"), std::string::npos) << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(layout.config / "database.json"));

  // The password line ends in CRLF. The stored password must equal the server's password with the
  // "\r" stripped.
  const CommandRun done = run(configureDatabase, command, server.password + "\r\n");
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find(pathText(layout.config / "database.json")), std::string::npos) << done.out;
  // The written file must not hold the password as plain text. Reading it back through the
  // platform key protection must recover the password.
  EXPECT_EQ(readWholeFile(layout.config / "database.json").find(server.password), std::string::npos);
  const PostgresServer read = readDatabaseConfig(layout.config / "database.json", *makePlatformKeyProtection(layout.config));
  EXPECT_EQ(read.password, server.password) << "the line end is not part of the password";
  EXPECT_EQ(read.database, server.database);

  AppOptions options;
  options.dataRoot = command.dataRoot;
  options.initialAdminPassword = "Test@1234";
  options.passwordIterations = 1000;
  {
    AppService service(options);
    EXPECT_TRUE(serviceAnswers(service.port(), std::chrono::seconds(5)));
  }
  // The service must have used the configured server: no local database file appears, and the log
  // names the PostgreSQL database.
  EXPECT_FALSE(std::filesystem::exists(layout.database)) << "the local file is not used";
  EXPECT_NE(readWholeFile(layout.logFile).find("database on the PostgreSQL server"), std::string::npos);
}

}  // namespace
}  // namespace zunta::app
