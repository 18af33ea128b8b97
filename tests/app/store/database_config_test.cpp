/*
 * Tests two things: parseConnectionText, which turns semicolon-separated key=value text into a
 * PostgresServer or throws std::invalid_argument; and the database.json file that
 * writeDatabaseConfig writes and readDatabaseConfig reads back. The password is never accepted in
 * the connection text and is stored in the file only as password_sealed, sealed by a key
 * protection made inside the test folder. Read failures arrive as DatabaseConfigError, whose kind
 * tells a damaged file from a password that cannot be unsealed. Every message must name the file
 * and must not repeat the password.
 */
#include "store/database_config.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "sealing/key_protection.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

TEST(ConnectionText, GivesTheServerOrRefusesWithWords) {
  // Keys match without regard to case (Host, TLS), and spaces around a pair are dropped, so "
  // Host=db.example " gives the host db.example. A password never comes from this text.
  const PostgresServer full =
      parseConnectionText(" Host=db.example ; port=6543;database=zunta;user=site_north;TLS=require;driver=/x/psqlodbcw.so");
  EXPECT_EQ(full.host, "db.example");
  EXPECT_EQ(full.port, 6543);
  EXPECT_EQ(full.database, "zunta");
  EXPECT_EQ(full.user, "site_north");
  EXPECT_EQ(full.tls, "require");
  EXPECT_EQ(full.driver, "/x/psqlodbcw.so");
  EXPECT_TRUE(full.password.empty());

  // With only the three required keys, the port is 5432, tls is verify-full and the driver is
  // whatever a default PostgresServer holds.
  const PostgresServer least = parseConnectionText("host=h;database=d;user=u");
  EXPECT_EQ(least.port, 5432);
  EXPECT_EQ(least.tls, "verify-full") << "certificates are checked unless the administrator says otherwise";
  EXPECT_EQ(least.driver, PostgresServer{}.driver);

  struct Refused {
    const char* text;
    const char* words;
  };
  // Each entry pairs a text with a fragment its error must contain. PWD shows that a second
  // spelling of the password key is refused too, and port 0, 65536 and "54x" all fall outside a
  // valid port.
  const Refused refused[] = {
      {"host=h;database=d;user=u;password=secret", "must not hold the password"},
      {"host=h;database=d;user=u;PWD=secret", "must not hold the password"},
      {"host=h;database=d;user=u;sslmode=disable", "unknown key \"sslmode\""},
      {"host=h;database=d;user=u;tls=prefer", "not one of disable, require, verify-ca or verify-full"},
      {"host=h;database=d;user=u;port=0", "not a port number"},
      {"host=h;database=d;user=u;port=65536", "not a port number"},
      {"host=h;database=d;user=u;port=54x", "not a port number"},
      {"host=h;database=d", "needs user="},
      {"database=d;user=u", "needs host="},
      {"host=h;host=i;database=d;user=u", "given twice"},
      {"host=;database=d;user=u", "has no value"},
      {"host=h;database=d;user=u;justtext", "not of the form key=value"},
      {"host=h\x01;database=d;user=u", "control character"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      parseConnectionText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
      // The refused password value "secret" must not appear in any message, including the two
      // cases that carry it.
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << "the password is never repeated";
    }
  }
}

// The password mixes ";", "}", a quote and a non-ASCII letter, so the round trip through sealing
// and JSON is checked on characters that could break either.
PostgresServer sampleServer() {
  PostgresServer server = parseConnectionText("host=db.example;port=6543;database=zunta;user=north;tls=verify-ca");
  server.driver = "PostgreSQL Unicode(x64)";
  server.password = "pa;ss}word\"ü";
  return server;
}

TEST(DatabaseConfig, KeepsThePasswordSealedAndReadsBackWhatWasWritten) {
  TestFolder folder;
  auto protection = makePlatformKeyProtection(folder.path() / "Config");
  const std::filesystem::path file = defaultDatabaseConfigFile(folder.path() / "Config");
  EXPECT_EQ(file, folder.path() / "Config" / "database.json");
  writeDatabaseConfig(file, sampleServer(), *protection);

  const std::string text = readWholeFile(file);
  // No part of the clear password may be found in the written text.
  EXPECT_EQ(text.find("pa;ss"), std::string::npos) << text;
  const nlohmann::json json = nlohmann::json::parse(text);
  for (const char* field : {"host", "port", "database", "user", "tls", "driver", "password_sealed"})
    EXPECT_TRUE(json.contains(field)) << field;
  // Exactly these seven keys appear, so there is no field holding the clear password.
  EXPECT_EQ(json.size(), 7u);
  // Only the owner may read and write the file; every other permission bit is clear.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  PostgresServer read = readDatabaseConfig(file, *protection);
  EXPECT_EQ(read.host, "db.example");
  EXPECT_EQ(read.port, 6543);
  EXPECT_EQ(read.database, "zunta");
  EXPECT_EQ(read.user, "north");
  EXPECT_EQ(read.tls, "verify-ca");
  EXPECT_EQ(read.driver, "PostgreSQL Unicode(x64)");
  EXPECT_EQ(read.password, sampleServer().password);

  // Written again: replaced whole, and no temporary file stays behind.
  PostgresServer changed = sampleServer();
  // Only the host changes, so reading it back shows the second write replaced the first.
  changed.host = "db2.example";
  writeDatabaseConfig(file, changed, *protection);
  EXPECT_EQ(readDatabaseConfig(file, *protection).host, "db2.example");
  // Counts the Config entries other than terminal-keys.key. Exactly one, database.json, means no
  // temporary file stayed behind after the rewrite.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "Config"))
    files += entry.path().filename() != "terminal-keys.key";
  EXPECT_EQ(files, 1);
}

// Each case overwrites database.json with a variant of a valid file. Reading it must throw
// DatabaseConfigError with the expected kind, with words naming the problem and with the file's
// path.
TEST(DatabaseConfig, NamesTheFileAndTheFieldItCannotUse) {
  TestFolder folder;
  auto protection = makePlatformKeyProtection(folder.path() / "Config");
  const std::filesystem::path file = folder.path() / "Config" / "database.json";
  writeDatabaseConfig(file, sampleServer(), *protection);
  const nlohmann::json good = nlohmann::json::parse(readWholeFile(file));

  struct Case {
    const char* what;
    std::function<std::string()> content;
    DatabaseConfigError::Kind kind;
    const char* words;
  };
  // Makes a copy of the valid JSON with one field removed.
  auto without = [&](const char* field) {
    nlohmann::json json = good;
    json.erase(field);
    return json.dump();
  };
  // Makes a copy of the valid JSON with one field replaced; the original stays intact for the next
  // case.
  auto with = [&](const char* field, nlohmann::json value) {
    nlohmann::json json = good;
    json[field] = std::move(value);
    return json.dump();
  };
  using Kind = DatabaseConfigError::Kind;
  // Text cut to 40 characters is not parseable JSON, and it is reported like the array: not a JSON
  // object. A clear password in password_sealed is Unsealable rather than Damaged.
  const Case cases[] = {
      {"cut short", [&] { return good.dump().substr(0, 40); }, Kind::Damaged, "is not a JSON object"},
      {"an array", [] { return std::string("[1, 2]"); }, Kind::Damaged, "is not a JSON object"},
      {"no host", [&] { return without("host"); }, Kind::Damaged, "\"host\""},
      {"port as text", [&] { return with("port", "5432"); }, Kind::Damaged, "\"port\""},
      {"port out of range", [&] { return with("port", 70000); }, Kind::Damaged, "\"port\""},
      {"unknown TLS mode", [&] { return with("tls", "prefer"); }, Kind::Damaged, "\"tls\""},
      {"no password", [&] { return without("password_sealed"); }, Kind::Damaged, "\"password_sealed\""},
      {"password in the clear", [&] { return with("password_sealed", "secret"); }, Kind::Unsealable,
       "cannot be unsealed"},
      {"sealed password altered",
       [&] {
         // Flips the second-to-last character between '0' and '1'. The text stays well formed, but
         // it no longer unseals.
         std::string sealed = good["password_sealed"];
         sealed[sealed.size() - 2] = sealed[sealed.size() - 2] == '0' ? '1' : '0';
         return with("password_sealed", sealed);
       },
       Kind::Unsealable, "cannot be unsealed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content(); }
    // The braces above close the stream before reading, so the new content is flushed to the file.
    try {
      readDatabaseConfig(file, *protection);
      ADD_FAILURE() << "read";
    } catch (const DatabaseConfigError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(file.u8string()), std::string::npos) << error.what();
    }
  }

  // Sealed on another computer (another key): the file is whole, the password is not for here.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << good.dump(); }
  // A key protection over a different folder holds a different key, so a file that is whole still
  // cannot be unsealed.
  auto elsewhere = makePlatformKeyProtection(folder.path() / "OtherComputer");
  try {
    readDatabaseConfig(file, *elsewhere);
    ADD_FAILURE() << "unsealed with another key";
  } catch (const DatabaseConfigError& error) {
    EXPECT_EQ(error.kind(), DatabaseConfigError::Kind::Unsealable);
  }
  // For a missing file, only the message is checked, not the kind.
  std::filesystem::remove(file);
  try {
    readDatabaseConfig(file, *protection);
    ADD_FAILURE() << "read a missing file";
  } catch (const DatabaseConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos);
  }
}

}  // namespace
}  // namespace zunta::app
