// A fresh, empty database for one test on the private PostgreSQL server the test command starts
// (ZUNTA_TEST_PG_* in the environment), dropped afterwards. Without those variables the tests
// that need it are skipped with a message.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

#include "store/odbc_connection.h"
#include "store/postgres_server.h"

namespace zunta::app {

// The test server, or nothing when the environment names none.
inline std::optional<PostgresServer> testPostgresServer() {
  const char* host = std::getenv("ZUNTA_TEST_PG_HOST");
  const char* port = std::getenv("ZUNTA_TEST_PG_PORT");
  const char* user = std::getenv("ZUNTA_TEST_PG_USER");
  const char* password = std::getenv("ZUNTA_TEST_PG_PASSWORD");
  const char* driver = std::getenv("ZUNTA_TEST_PG_DRIVER");
  if (!host || !port || !user || !password || !driver) return std::nullopt;
  PostgresServer server;
  server.host = host;
  server.port = std::atoi(port);
  server.database = "postgres";
  server.user = user;
  server.password = password;
  server.tls = "disable";
  server.driver = driver;
  return server;
}

#define ZUNTA_NEED_POSTGRES(server)                                                              \
  if (!(server)) GTEST_SKIP() << "no test PostgreSQL server: set ZUNTA_TEST_PG_* (scripts/test.sh " \
                                 "starts one)"

class ScratchPostgres {
 public:
  explicit ScratchPostgres(const PostgresServer& server) : server_(server) {
    static std::atomic<int> made{0};
    server_.database = "zunta_scratch_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    admin(server)->execute("DROP DATABASE IF EXISTS " + server_.database);
    admin(server)->execute("CREATE DATABASE " + server_.database + " ENCODING 'UTF8' TEMPLATE template0");
    base_ = server;
  }
  ~ScratchPostgres() {
    try {
      admin(base_)->execute("DROP DATABASE IF EXISTS " + server_.database + " WITH (FORCE)");
    } catch (...) {
    }
  }
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  const PostgresServer& server() const { return server_; }

 private:
  static std::unique_ptr<SqlConnection> admin(const PostgresServer& server) { return openOdbcConnection(server); }
  PostgresServer server_;
  PostgresServer base_;
};

}  // namespace zunta::app
