// The databases a figure runs on, side by side: the embedded SQLite file and, when a server is
// named, a fresh PostgreSQL database made for the run and dropped after it. The server comes
// from `--postgres "host=H;port=P;user=U;password-file=F;driver=D"` or from the test cluster's
// ZUNTA_TEST_PG_* variables. Bench code only; natively.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/app_database.h"
#include "store/postgres_server.h"

namespace zunta::app {

enum class FigureBackend { sqlite, postgresql };

const char* backendName(FigureBackend backend);

// Takes `--postgres <text>` out of the arguments. With neither the option nor the variables,
// none: the figures run on SQLite only (and say so).
std::optional<PostgresServer> postgresServerFrom(std::vector<std::string>& arguments);

// One database for one figure run: a file in `folder`, or a database of its own on the server
// (created empty, dropped when this goes). Each open() is another connection to it, as another
// application would have.
class FigureDatabase {
 public:
  FigureDatabase(FigureBackend backend, const std::filesystem::path& folder, const std::optional<PostgresServer>& server);
  ~FigureDatabase();
  FigureDatabase(const FigureDatabase&) = delete;
  FigureDatabase& operator=(const FigureDatabase&) = delete;

  FigureBackend backend() const { return backend_; }
  std::unique_ptr<AppDatabase> open() const;
  // The size the database takes on its server or disk, in bytes.
  double sizeBytes() const;
 private:
  FigureBackend backend_ = FigureBackend::sqlite;
  std::filesystem::path file_;
  PostgresServer server_;
  bool owner_ = false;
};

// Runs SQL on another database of the server (the maintenance database "postgres" creates and
// drops databases, which a connection to the database itself cannot do).
void postgresAdmin(const PostgresServer& server, const std::string& database, const std::string& sql);

// Punch rows in one multi-row INSERT of constants, many rows a statement: a fixture fills fast on
// either server this way. The rows are the bench's own numbers and dates. flush() stores the
// rows still waiting; rows not flushed are dropped.
class PunchBatch {
 public:
  explicit PunchBatch(SqlConnection* db, std::size_t rowsPerStatement = 2000) : db_(db), limit_(rowsPerStatement) {}
  void add(std::int64_t terminalId, const std::string& deviceUserId, const std::string& punchTime);
  void flush();

 private:
  SqlConnection* db_;
  std::size_t limit_, rows_ = 0;
  std::string values_;
};

}  // namespace zunta::app
