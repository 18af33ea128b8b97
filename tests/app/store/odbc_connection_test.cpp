/*
 * Tests the ODBC layer at two levels: pure functions that turn numbered parameters into positional
 * markers, build the psqlODBC connection text and convert between UTF-8 and UTF-16, and then live
 * connections from openOdbcConnection against a scratch PostgreSQL database. The server tests
 * create their own tables, bind values through Statement, and check that every failure arrives as
 * a DatabaseError whose DatabaseProblem says what a caller can do. Connection failures must also
 * keep the password out of the message.
 */
#include "store/odbc_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "scratch_postgres.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// Each ?N becomes a bare ? and N is appended to markers, so "?1 OR ?1 OR ?2" gives {1, 1, 2}. A
// bare ? takes the number after the one before it, so "?3, ?" gives {3, 4}. Single-quoted
// literals, double-quoted names with doubled quotes, and line and block comments are copied
// untouched. An unterminated literal keeps the rest of the text and yields no markers.
TEST(PositionalQuery, NumberedParametersBecomeMarkersOutsideLiteralsAndComments) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<int> markers;
  };
  const Case cases[] = {
      {"SELECT ?1, ?2", "SELECT ?, ?", {1, 2}},
      {"WHERE a = ?1 OR b = ?1 OR c = ?2", "WHERE a = ? OR b = ? OR c = ?", {1, 1, 2}},
      {"VALUES (?2, ?1)", "VALUES (?, ?)", {2, 1}},
      {"WHERE id = ?12", "WHERE id = ?", {12}},
      {"SELECT ?, ?", "SELECT ?, ?", {1, 2}},
      {"SELECT ?3, ?", "SELECT ?, ?", {3, 4}},
      {"SELECT '?1', ?1", "SELECT '?1', ?", {1}},
      {"SELECT 'it''s ?2', ?1", "SELECT 'it''s ?2', ?", {1}},
      {"SELECT \"odd ?2 \"\" name\" FROM t WHERE x = ?1", "SELECT \"odd ?2 \"\" name\" FROM t WHERE x = ?", {1}},
      {"SELECT 1 -- ?2 left out\n, ?1", "SELECT 1 -- ?2 left out\n, ?", {1}},
      {"SELECT /* ?2 */ ?1", "SELECT /* ?2 */ ?", {1}},
      {"SELECT 'unterminated ?1", "SELECT 'unterminated ?1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const PositionalQuery query = positionalQuery(c.sql);
    EXPECT_EQ(query.text, c.text);
    EXPECT_EQ(query.markers, c.markers);
  }
  // A zero or an out-of-range number is refused rather than turned into a marker.
  EXPECT_THROW(positionalQuery("SELECT ?0"), DatabaseError);
  EXPECT_THROW(positionalQuery("SELECT ?99999"), DatabaseError);
}

// A valid configuration that each connection-text case starts from and then spoils in one field;
// these tests only build text and never connect to it.
PostgresServer someServer() {
  PostgresServer server;
  server.host = "db.example";
  server.port = 5432;
  server.database = "zunta";
  server.user = "zunta";
  server.password = "secret";
  server.tls = "verify-full";
  server.driver = "PostgreSQL Unicode(x64)";
  return server;
}

// The password is wrapped in braces and each closing brace inside it is doubled.
// "a}};DRIVER={evil}" becomes "PWD={a}}}};DRIVER={evil}}};", so the value cannot end early and be
// read as a further field. Opening braces stay single. The other fields must appear unbraced, in
// order, with SSLMode taken from tls and some connect_timeout.
TEST(OdbcConnectionText, ThePasswordIsBracedWithClosingBracesDoubled) {
  struct Case {
    std::string password;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "PWD={plain};"},
      {"semi;colon=x", "PWD={semi;colon=x};"},
      {"{braced}", "PWD={{braced}}};"},
      {"a}};DRIVER={evil}", "PWD={a}}}};DRIVER={evil}}};"},
      {"", "PWD={};"},
      {"Grüße", "PWD={Grüße};"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    PostgresServer server = someServer();
    server.password = c.password;
    const std::string text = odbcConnectionText(server);
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    EXPECT_NE(text.find("DRIVER={PostgreSQL Unicode(x64)};SERVER=db.example;PORT=5432;DATABASE=zunta;UID=zunta;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SSLMode=verify-full;"), std::string::npos) << text;
    EXPECT_NE(text.find("connect_timeout="), std::string::npos) << text;
  }
}

// Each case spoils one field of the valid server. Control characters in any field, a TLS mode
// other than the accepted ones, a port outside 1..65535, an empty database, and `;` or braces in
// unbraced fields must all throw CannotOpen. The message must not contain "secret", which every
// spoiled password still includes.
TEST(OdbcConnectionText, RefusesWhatODBCCannotCarryWithoutShowingThePassword) {
  struct Case {
    const char* what;
    void (*spoil)(PostgresServer&);
  };
  const Case cases[] = {
      {"NUL in the password", [](PostgresServer& s) { s.password = std::string("sec\0ret", 7); }},
      {"newline in the password", [](PostgresServer& s) { s.password = "secret\nDRIVER=x"; }},
      {"tab in the user", [](PostgresServer& s) { s.user = "zun\tta"; }},
      {"DEL in the host", [](PostgresServer& s) { s.host = "db\x7f"; }},
      {"unknown TLS mode", [](PostgresServer& s) { s.tls = "prefer"; }},
      {"port 0", [](PostgresServer& s) { s.port = 0; }},
      {"port beyond 65535", [](PostgresServer& s) { s.port = 70000; }},
      {"no database", [](PostgresServer& s) { s.database.clear(); }},
      // psqlODBC would end the value at the `;` and read the rest as fields of their own.
      {"; in the user", [](PostgresServer& s) { s.user = "zunta;SSLMode=disable"; }},
      {"braces in the database", [](PostgresServer& s) { s.database = "{zunta}"; }},
      {"} in the driver", [](PostgresServer& s) { s.driver = "x};DRIVER={y"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostgresServer server = someServer();
    c.spoil(server);
    try {
      odbcConnectionText(server);
      ADD_FAILURE() << "accepted";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.problem(), DatabaseProblem::CannotOpen);
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
  }
}

// The round trip covers empty, ASCII, accented, CJK and emoji text. The emoji lies beyond the
// basic plane, so it must become two UTF-16 units. Each broken byte sequence must throw rather
// than be passed through or replaced.
TEST(OdbcText, Utf8AndUtf16RoundTripAndBrokenUtf8IsRefused) {
  for (const std::string text : {"", "plain", "Zoë Ångström", "日本語", "emoji 😀 beyond the basic plane"}) {
    EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(text)), text);
  }
  EXPECT_EQ(utf16FromUtf8("😀").size(), 2u);
  for (const std::string broken : {"\xff", "caf\xe9", "\xc3", "\xe6\x97", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_THROW(utf16FromUtf8(broken), DatabaseError) << broken;
  }
}

// Against a real server.

class OdbcConnectionOnServer : public ::testing::Test {
 protected:
  // The connection is opened on scratch_->server(), the per-test database, so tables created here
  // never touch the configured database in server_.
  void SetUp() override {
    ZUNTA_NEED_POSTGRES(server_);
    scratch_.emplace(*server_);
    db_ = openOdbcConnection(scratch_->server());
  }
  // Filled before SetUp runs; SetUp checks it through ZUNTA_NEED_POSTGRES before using it.
  std::optional<PostgresServer> server_ = testPostgresServer();
  std::optional<ScratchPostgres> scratch_;
  std::unique_ptr<SqlConnection> db_;
};

// The rows cover non-ASCII text, an empty string next to NULL, a 100000-character text ending in a
// multibyte character, both int64 extremes, and text full of quotes, ?1, braces and SQL. Because
// that text is bound and not spliced, it must be stored literally.
TEST_F(OdbcConnectionOnServer, ValuesSurviveTheRoundTrip) {
  db_->execute("CREATE TABLE t (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name TEXT, n BIGINT)");
  const std::string longText(100000, 'x');
  struct Row {
    std::optional<std::string> name;
    std::optional<std::int64_t> number;
  };
  const std::vector<Row> rows = {
      {"Zoë Ångström 日本語 😀", 1},
      {"", 0},
      {std::nullopt, std::nullopt},
      {longText + "ü", std::numeric_limits<std::int64_t>::max()},
      {"it's \"quoted\" ?1 {braced} back\\slash \\'; DROP TABLE t; --", std::numeric_limits<std::int64_t>::min()},
  };
  Statement insert(db_.get(), "INSERT INTO t (name, n) VALUES (?1, ?2)");
  for (const Row& row : rows) {
    // The same prepared insert is reused, so it is reset before each row is bound again.
    insert.reset();
    row.name ? insert.bind(1, *row.name) : insert.bindNull(1);
    row.number ? insert.bind(2, *row.number) : insert.bindNull(2);
    // A statement that yields no row steps to false, and exactly one row changed.
    EXPECT_FALSE(insert.step());
    EXPECT_EQ(db_->changes(), 1);
  }
  // Identity ids start at 1, so after five inserts the last id is 5.
  EXPECT_EQ(db_->lastInsertId(), static_cast<std::int64_t>(rows.size()));

  Statement select(db_.get(), "SELECT name, n, id FROM t ORDER BY id");
  for (const Row& row : rows) {
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.isNull(0), !row.name);
    if (row.name) {
      EXPECT_EQ(select.text(0), *row.name);
    }
    EXPECT_EQ(select.isNull(1), !row.number);
    if (row.number) {
      EXPECT_EQ(select.integer(1), *row.number);
    }
  }
  EXPECT_FALSE(select.step());

  // A repeated number is one value; an unbound one is NULL, as on SQLite.
  Statement repeated(db_.get(), "SELECT ?1 || '-' || ?1, ?2 IS NULL");
  // Only ?1 is bound. Both uses of it read "ab", and the unbound ?2 reads as NULL, so the second
  // column is 1.
  repeated.bind(1, "ab");
  ASSERT_TRUE(repeated.step());
  EXPECT_EQ(repeated.text(0), "ab-ab");
  EXPECT_EQ(repeated.integer(1), 1);
}

TEST_F(OdbcConnectionOnServer, ProblemsAreNamedByWhatACallerCanDo) {
  db_->execute("CREATE TABLE t (name TEXT PRIMARY KEY)");
  Statement insert(db_.get(), "INSERT INTO t (name) VALUES (?1)");
  insert.bind(1, "once");
  // The first step stores "once". After reset, the same binding stepped again breaks the primary
  // key.
  insert.step();
  insert.reset();
  try {
    insert.step();
    ADD_FAILURE() << "a second row with the same key was stored";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Duplicate) << error.what();
  }

  // A failure in a later statement of one text is not lost.
  EXPECT_THROW(db_->execute("SELECT 1; SELECT no_such_column FROM t"), DatabaseError);
  // The misspelt keyword may fail when the statement is built or when it is stepped; both happen
  // inside EXPECT_THROW.
  EXPECT_THROW(Statement(db_.get(), "SELEKT 1").step(), DatabaseError);

  // A reading transaction refuses writes.
  db_->beginRead();
  // beginRead opens a read-only transaction, which rollback ends at the close of the test.
  EXPECT_TRUE(db_->inTransaction());
  try {
    db_->execute("INSERT INTO t (name) VALUES ('x')");
    ADD_FAILURE() << "a read-only transaction wrote";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::ReadOnly) << error.what();
  }
  db_->rollback();
  EXPECT_FALSE(db_->inTransaction());
}

// Leaving the scope without commit discards the first insert, so only 2 and 3 remain: a sum of 5
// over 2 rows.
TEST_F(OdbcConnectionOnServer, TransactionsCommitOrLeaveNothing) {
  db_->execute("CREATE TABLE t (n BIGINT)");
  {
    Transaction undone(db_.get());
    db_->execute("INSERT INTO t VALUES (1)");
  }
  {
    Transaction kept(db_.get());
    db_->execute("INSERT INTO t VALUES (2), (3)");
    EXPECT_EQ(db_->changes(), 2);
    kept.commit();
  }
  EXPECT_FALSE(db_->inTransaction());
  Statement sum(db_.get(), "SELECT SUM(n), COUNT(*) FROM t");
  ASSERT_TRUE(sum.step());
  EXPECT_EQ(sum.integer(0), 5);
  EXPECT_EQ(sum.integer(1), 2);

  // A second connection waits for a row lock only a bounded time, then reports it as Locked.
  auto other = openOdbcConnection(scratch_->server());
  // Set on the second session only, so its conflicting UPDATE gives up after 200 ms instead of
  // waiting for db_ to finish.
  other->execute("SET lock_timeout = '200ms'");
  db_->begin();
  db_->execute("UPDATE t SET n = n + 1");
  try {
    other->execute("UPDATE t SET n = 0");
    ADD_FAILURE() << "the row lock was not seen";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Locked) << error.what();
  }
  // Releases the row lock taken by the uncommitted UPDATE.
  db_->rollback();
}

// Each case spoils one field of the working scratch server. words is a phrase the message must
// contain, and the message is also searched for the password actually sent.
TEST_F(OdbcConnectionOnServer, AFailedConnectionSaysWhyWithoutThePassword) {
  struct Case {
    const char* what;
    void (*spoil)(PostgresServer&);
    DatabaseProblem problem;
    const char* words;
  };
  const Case cases[] = {
      {"wrong password", [](PostgresServer& s) { s.password = "not-the-password-42"; }, DatabaseProblem::CannotOpen,
       "refused the user"},
      {"no such database", [](PostgresServer& s) { s.database = "zunta_nowhere"; }, DatabaseProblem::CannotOpen,
       "has no database zunta_nowhere"},
      {"driver not installed", [](PostgresServer& s) { s.driver = "/nonexistent/psqlodbcw.so"; },
       DatabaseProblem::CannotOpen, "driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PostgresServer server = scratch_->server();
    c.spoil(server);
    try {
      openOdbcConnection(server);
      ADD_FAILURE() << "connected";
    } catch (const DatabaseError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.problem(), c.problem) << message;
      EXPECT_NE(message.find(c.words), std::string::npos) << message;
      EXPECT_EQ(message.find(server.password), std::string::npos) << message;
    }
  }
}

// The pid in the role name keeps concurrent runs on one server apart. The password holds braces of
// both kinds, `;`, `=` and a non-ASCII letter. Reading current_user back shows the braced PWD
// value reached the server intact.
TEST_F(OdbcConnectionOnServer, APasswordMayHoldBracesSemicolonsAndEqualSigns) {
  PostgresServer server = scratch_->server();
  server.user = "zunta_odd_" + std::to_string(::getpid());
  server.password = "a}b;c{d=e}} ü";
  // Drops any role of this name left by an earlier run before creating it again.
  db_->execute("DROP ROLE IF EXISTS " + server.user);
  db_->execute("CREATE ROLE " + server.user + " LOGIN PASSWORD 'a}b;c{d=e}} ü'");
  try {
    auto odd = openOdbcConnection(server);
    Statement who(odd.get(), "SELECT current_user");
    ASSERT_TRUE(who.step());
    EXPECT_EQ(who.text(0), server.user);
  } catch (const DatabaseError& error) {
    ADD_FAILURE() << error.what();
  }
  db_->execute("DROP ROLE " + server.user);
}

TEST_F(OdbcConnectionOnServer, AClosedPortIsUnreachableAtOnce) {
  // A port just released by the kernel has no listener.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
  // Closing without listen leaves nothing there to answer.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);

  PostgresServer server = scratch_->server();
  server.port = ntohs(address.sin_port);
  const auto started = std::chrono::steady_clock::now();
  try {
    openOdbcConnection(server);
    ADD_FAILURE() << "connected";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.problem(), DatabaseProblem::Unreachable) << error.what();
    EXPECT_NE(std::string(error.what()).find("did not answer"), std::string::npos) << error.what();
  }
  // Bounded: the start never hangs on a server that is not there.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

}  // namespace
}  // namespace zunta::app
