/*
 * Checks that runApplication() refuses to start for each way the local database, the data root,
 * the port or a configured database server can be unusable. In every case it must return 1 and
 * hand exactly one message to hooks.showStartFailure. Each case prepares a fresh data root through
 * a lambda and runs the application with hooks that collect the message and fail if waitForStop is
 * reached. The message must hold the expected phrases and the log file's path. Local cases also
 * compare every file's content before and after the run, and server cases check that no database
 * file was created.
 */
#include "application.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <iostream>
#include <string>

#include "data_root.h"
#include "sealing/key_protection.h"
#include "store/app_database.h"
#include "store/database_config.h"
#include "store/scratch_postgres.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// Opens the file with SQLite, runs the statements and closes it again. Used to change a database
// between its normal creation and the start under test.
void executeSqlOn(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Every file under `root` with its content, to show that a failed start changed nothing.
std::map<std::string, std::string> contentsOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // The log is skipped because a failed start writes to it.
    if (!entry.is_regular_file() || entry.path().filename() == "zunta.log") continue;
    // What SQLite keeps beside a database while some program has it open: the shared index of
    // its log (rebuilt at every open) and an empty log hold no data.
    const std::string name = entry.path().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0 && entry.file_size() == 0) continue;
    files[name] = readWholeFile(entry.path());
  }
  return files;
}

// Each way a start can fail, as a shortcut with "--open" meets it: one message naming the
// problem, what to do and the log, exit status 1, and the data root as it was.
TEST(StartFailure, IsShownWithTheProblemTheRemedyAndTheLog) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>(const DataRootLayout&)> prepare;  // keeps its state alive
    const char* named;
  };
  boost::asio::io_context io;
  // A listener on a system-chosen port that stays open for the whole loop, so the port case meets
  // a port already held.
  boost::asio::ip::tcp::acceptor stranger(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const unsigned short strangersPort = stranger.local_endpoint().port();
  // Constructing AppDatabase creates the database file, and the object closes it again when the
  // lambda returns.
  auto freshDatabase = [](const DataRootLayout& layout) {
    createDataRootLayout(layout);
    AppDatabase created(layout.database);
  };
  const Case cases[] = {
      {"corrupt database",
       [](const DataRootLayout& layout) {
         createDataRootLayout(layout);
         // 8192 bytes of 'x' do not form an SQLite database.
         std::ofstream(layout.database, std::ios::binary) << std::string(8192, 'x');
         return nullptr;
       },
       "is damaged"},
      {"newer database",
       [&](const DataRootLayout& layout) {
         freshDatabase(layout);
         // A user_version above the current schema marks the database as made by a newer build.
         executeSqlOn(layout.database, "PRAGMA user_version = 999");
         return nullptr;
       },
       "newer version of ZUNTA"},
      {"locked database",
       [&](const DataRootLayout& layout) -> std::shared_ptr<void> {
         freshDatabase(layout);
         sqlite3* other = nullptr;
         sqlite3_open(layout.database.string().c_str(), &other);
         // The exclusive transaction is never ended, so the lock lasts until the returned
         // pointer's deleter closes the connection.
         sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
         return std::shared_ptr<void>(other, [](void* db) { sqlite3_close(static_cast<sqlite3*>(db)); });
       },
       "held locked by another program"},
      {"read-only database",
       [&](const DataRootLayout& layout) -> std::shared_ptr<void> {
         freshDatabase(layout);
         // The returned object stays alive through the run and is released by held.reset() before
         // the files are compared.
         return std::make_shared<Unwritable>(layout.database);
       },
       "can only be read"},
      {"database with damaged pages",
       [&](const DataRootLayout& layout) {
         freshDatabase(layout);
         // The header page stays intact; the pages of the tables behind it do not.
         std::fstream file(layout.database, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(0, std::ios::end);
         const std::streamoff size = file.tellp();
         file.seekp(4096);
         // Everything from offset 4096 to the end is overwritten, keeping only the first 4096
         // bytes. A 20480-byte file, for example, gets 16384 bytes of filler.
         file << std::string(static_cast<std::size_t>(size - 4096), '\x5a');
         return nullptr;
       },
       "is damaged"},
      {"data folder that cannot be written, with a database file that can",
       [&](const DataRootLayout& layout) -> std::shared_ptr<void> {
         freshDatabase(layout);
         return std::make_shared<Unwritable>(layout.data);
       },
       "Data cannot be written"},
      {"port held by another program", [&](const DataRootLayout&) { return nullptr; }, "is held by another program"},
      {"data root that cannot be written",
       [](const DataRootLayout& layout) -> std::shared_ptr<void> {
         std::filesystem::create_directories(layout.root);
         return std::make_shared<Unwritable>(layout.root);
       },
       "cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    AppOptions options;
    options.dataRoot = pathText(folder.path() / "ZUNTA");
    options.initialAdminPassword = "Test@1234";
    // The port case needs no preparation. It gets the port the stranger listener holds, and since
    // no data root exists before the run, its content comparison is skipped.
    options.port = std::string(c.what) == "port held by another program" ? strangersPort : 0;
    DataRootLayout layout(options.dataRoot);
    std::shared_ptr<void> held = c.prepare(layout);
    // The snapshot is taken after preparing, so the comparison holds the run to whatever the
    // prepare step left.
    std::map<std::string, std::string> before =
        std::filesystem::exists(layout.root) ? contentsOf(layout.root) : std::map<std::string, std::string>{};

    std::vector<std::string> shown;
    // The hooks stand in for showing the message and for waiting for the service to stop. A start
    // that reaches waitForStop fails the case.
    RunHooks hooks;
    hooks.probeLimit = 300ms;
    hooks.showStartFailure = [&](const std::string& message) { shown.push_back(message); };
    hooks.waitForStop = [] { ADD_FAILURE() << "the service started"; };
    EXPECT_EQ(runApplication(options, true, hooks), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.named), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(pathText(layout.logFile)), std::string::npos) << shown[0];
    // rfind at position 0 checks that the message begins with this sentence.
    EXPECT_EQ(shown[0].rfind("ZUNTA could not start.", 0), 0u) << shown[0];
    // Releasing the held state first closes any connection or lock before the files are read
    // again.
    held.reset();
    if (!before.empty()) EXPECT_EQ(contentsOf(layout.root), before);
  }
}

// Binds a system-chosen port and returns its number. The acceptor closes on return, leaving a port
// nothing in this process listens on.
unsigned short closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}


// Once a database server is configured, a start that cannot use it says why and stops: it
// never falls back to a database file of its own.
TEST(StartFailure, OfAConfiguredDatabaseServerIsShownInWordsWithoutFallingBack) {
  struct Case {
    const char* what;
    // Writes the configuration; gives the file to name with --database-config (empty: the default).
    std::function<std::string(const DataRootLayout&, const std::filesystem::path& elsewhere)> configure;
    std::vector<std::string> named;
  };
  const unsigned short closed = closedPort();
  // Starts from the test server's settings when they are given, otherwise from defaults. It then
  // points at the closed port, so no attempt to reach it can succeed.
  PostgresServer unreachable = testPostgresServer().value_or(PostgresServer{});
  unreachable.host = "127.0.0.1";
  unreachable.port = closed;
  unreachable.database = "zunta";
  unreachable.user = "zunta";
  unreachable.password = "unused";
  unreachable.tls = "disable";
  // The driver of the Debian package, when the test command did not name one.
  if (!testPostgresServer()) unreachable.driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  // Seals the configuration with the key protection of keyFolder. The folder a case passes decides
  // whether the data root can unseal the password.
  auto writeAt = [](const std::filesystem::path& file, const PostgresServer& server,
                    const std::filesystem::path& keyFolder) {
    writeDatabaseConfig(file, server, *makePlatformKeyProtection(keyFolder));
  };
  std::vector<Case> cases = {
      {"damaged configuration",
       [](const DataRootLayout& layout, const std::filesystem::path&) {
         std::filesystem::create_directories(layout.config);
         // A JSON object cut off after its first member.
         std::ofstream(layout.config / "database.json") << "{\"host\": \"db\", ";
         return std::string();
       },
       {"The database configuration", "database.json is damaged", "--configure-database"}},
      {"password sealed on another computer",
       [&](const DataRootLayout& layout, const std::filesystem::path& elsewhere) {
         // Sealed with a key from the other folder, so the data root's own key protection cannot
         // unseal the password.
         writeAt(layout.config / "database.json", unreachable, elsewhere);
         return std::string();
       },
       {"cannot be unsealed on this computer"}},
      {"configuration named on the command line that is missing",
       [](const DataRootLayout&, const std::filesystem::path& elsewhere) {
         // Only names the path; the file is never written.
         return pathText(elsewhere / "missing.json");
       },
       {"missing.json is damaged", "cannot be read"}},
      {"server that does not answer",
       [&](const DataRootLayout& layout, const std::filesystem::path& elsewhere) {
         // Named on the command line, with the data root's own key.
         writeAt(elsewhere / "north.json", unreachable, layout.config);
         // Unsealing succeeds here, so the only failure left is reaching the server.
         return pathText(elsewhere / "north.json");
       },
       {"The database server 127.0.0.1:" + std::to_string(closed) + " could not be reached"}},
  };
  // With a real test server, a copy with a changed password must be refused by that server. The
  // expected message names the database "postgres" and the server's user.
  if (std::optional<PostgresServer> server = testPostgresServer()) {
    PostgresServer wrongPassword = *server;
    wrongPassword.password += "-wrong";
    cases.push_back({"wrong password",
                     [=](const DataRootLayout& layout, const std::filesystem::path&) {
                       writeAt(layout.config / "database.json", wrongPassword, layout.config);
                       return std::string();
                     },
                     {"refused the database \"postgres\" to the user \"" + server->user + "\""}});
  } else {
    std::cout << "The wrong-password case needs the private PostgreSQL server (ZUNTA_TEST_PG_*); skipped." << std::endl;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    AppOptions options;
    options.dataRoot = pathText(folder.path() / "ZUNTA");
    options.initialAdminPassword = "Test@1234";
    DataRootLayout layout(options.dataRoot);
    // The folder is made first because two cases write into it.
    std::filesystem::create_directories(folder.path() / "elsewhere");
    options.databaseConfig = c.configure(layout, folder.path() / "elsewhere");

    std::vector<std::string> shown;
    RunHooks hooks;
    hooks.probeLimit = 300ms;
    hooks.showStartFailure = [&](const std::string& message) { shown.push_back(message); };
    hooks.waitForStop = [] { ADD_FAILURE() << "the service started"; };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runApplication(options, true, hooks), 1);
    // Each case must fail well within 30 s, including the one whose server never answers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the start does not hang on the server";
    ASSERT_EQ(shown.size(), 1u);
    // A build without PostgreSQL support answers with this message instead, so the remaining
    // checks are skipped for that case.
    if (shown[0].find("this build of the application cannot reach") != std::string::npos) {
      std::cout << c.what << ": this build has no PostgreSQL connection; not checked" << std::endl;
      continue;
    }
    for (const std::string& words : c.named) EXPECT_NE(shown[0].find(words), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(pathText(layout.logFile)), std::string::npos) << shown[0];
    // "unused" is the unreachable server's password, and no message may contain it.
    EXPECT_EQ(shown[0].find("unused"), std::string::npos) << "the password is never shown";
    // The first expected phrase must also be written to the log.
    EXPECT_NE(readWholeFile(layout.logFile).find(c.named.front()), std::string::npos) << "and it is in the log";
    // No local database file exists afterwards, so the start did not fall back to one.
    EXPECT_FALSE(std::filesystem::exists(layout.database)) << "no database file of its own was made";
  }
}

}  // namespace
}  // namespace zunta::app
