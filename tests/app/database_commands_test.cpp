#include "database_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "application.h"
#include "data_root.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

unsigned short closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

struct CommandRun {
  int status;
  std::string out, err;
};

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
    command.servicePort = running.port();
    const CommandRun result = run(copyDatabaseTo, command, "pw\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ZUNTA is running on this computer. Stop it first"), std::string::npos) << result.err;
  }
  const DataRootLayout layout(options.dataRoot);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(layout.database.u8string().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(currentSchemaVersion() - 1)).c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  const std::string before = readWholeFile(layout.database);
  const CommandRun older = run(copyDatabaseTo, command, "pw\n");
  EXPECT_EQ(older.status, 1);
  EXPECT_NE(older.err.find("Start this version of ZUNTA on it once"), std::string::npos) << older.err;
  EXPECT_EQ(readWholeFile(layout.database), before) << "the file is only read";
}

}  // namespace
}  // namespace zunta::app
