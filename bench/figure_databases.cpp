/*
 * Supplies the figure programs with their database. A PostgreSQL server is read from a
 * "--postgres" argument or from ZUNTA_TEST_PG_* variables. Each FigureDatabase gets its own name;
 * on PostgreSQL the constructor creates that database and the destructor drops it, so open() and
 * sizeBytes() rely on the constructor having run. PunchBatch gathers punch rows into one multi-row
 * INSERT and needs a last flush() for rows below its limit.
 */
#include "figure_databases.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "store/odbc_connection.h"

#include <unistd.h>

namespace zunta::app {
namespace {

// Walks the ';'-separated parts and returns the value of the first "key=" part, or an empty string
// if none matches; "host=h;port=5432" with "port" gives "5432".
std::string fieldOf(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    // Comparing with the '=' included keeps a key from matching a longer key that starts the same
    // way.
    if (part.compare(0, key.size() + 1, key + "=") == 0) return part.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string firstLineOf(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read the password file " + file);
  return line;
}

}  // namespace

const char* backendName(FigureBackend backend) { return backend == FigureBackend::sqlite ? "SQLite" : "PostgreSQL"; }

std::optional<PostgresServer> postgresServerFrom(std::vector<std::string>& arguments) {
  PostgresServer server;
  // Stays "disable" unless a "tls" field overrides it.
  server.tls = "disable";  // a private cluster on the loopback address
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--postgres") continue;
    if (i + 1 >= arguments.size()) throw std::runtime_error("--postgres needs \"host=H;port=P;user=U;password-file=F;driver=D\"");
    const std::string text = arguments[i + 1];
    // Removing the flag and its value leaves the positional arguments at the indexes main reads
    // them from.
    arguments.erase(arguments.begin() + static_cast<long>(i), arguments.begin() + static_cast<long>(i) + 2);
    server.host = fieldOf(text, "host");
    server.port = std::atoi(fieldOf(text, "port").c_str());
    server.user = fieldOf(text, "user");
    server.driver = fieldOf(text, "driver");
    if (std::string tls = fieldOf(text, "tls"); !tls.empty()) server.tls = tls;
    if (std::string file = fieldOf(text, "password-file"); !file.empty()) server.password = firstLineOf(file);
    if (server.host.empty() || server.port <= 0 || server.user.empty() || server.driver.empty())
      throw std::runtime_error("--postgres needs host, port, user and driver");
    return server;
  }
  // Without the flag, an empty host means no server; the other variables are not checked, so a
  // missing port becomes 0.
  server.host = environment("ZUNTA_TEST_PG_HOST");
  if (server.host.empty()) return std::nullopt;
  server.port = std::atoi(environment("ZUNTA_TEST_PG_PORT").c_str());
  server.user = environment("ZUNTA_TEST_PG_USER");
  server.password = environment("ZUNTA_TEST_PG_PASSWORD");
  server.driver = environment("ZUNTA_TEST_PG_DRIVER");
  return server;
}

void postgresAdmin(const PostgresServer& server, const std::string& database, const std::string& sql) {
  PostgresServer maintenance = server;
  maintenance.database = database;
  openOdbcConnection(maintenance)->execute(sql);
}

FigureDatabase::FigureDatabase(FigureBackend backend, const std::filesystem::path& folder,
                               const std::optional<PostgresServer>& server)
    : backend_(backend) {
  // The process id plus a counter keep names distinct within and across runs, e.g.
  // zunta_figures_4242_1 then zunta_figures_4242_2.
  static std::atomic<int> made{0};
  const std::string name = "zunta_figures_" + std::to_string(getpid()) + "_" + std::to_string(++made);
  if (backend == FigureBackend::sqlite) {
    file_ = folder / (name + ".db");
    return;
  }
  if (!server) throw std::runtime_error("no PostgreSQL server named");
  server_ = *server;
  server_.database = name;
  postgresAdmin(server_, "postgres", "CREATE DATABASE " + name);
  // Set only after CREATE succeeded, so the destructor drops only a database this object made.
  owner_ = true;
}

FigureDatabase::~FigureDatabase() {
  if (!owner_) return;
  // Errors are printed rather than thrown, since this runs in a destructor; FORCE ends connections
  // still open on it.
  try {
    postgresAdmin(server_, "postgres", "DROP DATABASE IF EXISTS " + server_.database + " WITH (FORCE)");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "could not drop %s: %s\n", server_.database.c_str(), error.what());
  }
}

std::unique_ptr<AppDatabase> FigureDatabase::open() const {
  if (backend_ == FigureBackend::sqlite) return std::make_unique<AppDatabase>(file_);
  return std::make_unique<AppDatabase>(server_);
}

double FigureDatabase::sizeBytes() const {
  if (backend_ == FigureBackend::sqlite) {
    double bytes = 0;
    // The -wal file is counted because pages not yet checkpointed live there; a missing file sets
    // the error code and is skipped.
    for (const char* suffix : {"", "-wal"}) {
      std::error_code absent;
      const auto size = std::filesystem::file_size(file_.string() + suffix, absent);
      if (!absent) bytes += static_cast<double>(size);
    }
    return bytes;
  }
  // Opens a fresh connection on each call.
  std::unique_ptr<AppDatabase> database = open();
  Statement size(database->handle(), "SELECT pg_database_size(current_database())");
  size.step();
  return static_cast<double>(size.integer(0));
}

void PunchBatch::add(std::int64_t terminalId, const std::string& deviceUserId, const std::string& punchTime) {
  values_ += rows_ == 0 ? "" : ",";
  values_ += "(" + std::to_string(terminalId) + ",'" + deviceUserId + "','" + punchTime + "',1,0,'ssr','2026-01-01T00:00:00Z')";
  // Flushing at limit_ keeps each statement's size bounded.
  if (++rows_ >= limit_) flush();
}

void PunchBatch::flush() {
  if (rows_ == 0) return;
  // Rows the table rejects as conflicting are skipped instead of failing the whole batch.
  executeSql(db_,
             "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode, source,"
             " pulled_at) VALUES " +
                 values_ + " ON CONFLICT DO NOTHING");
  // Reset so the next batch starts empty; a second flush() with no rows does nothing.
  values_.clear();
  rows_ = 0;
}

}  // namespace zunta::app
