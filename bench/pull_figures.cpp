// Figures of several applications pulling into one database at once, on the embedded SQLite
// file (four writers on one file) and on a PostgreSQL server side by side. Four processes, each
// an application with its own connection, store pulls of 100,000 punches of their own terminal
// and, interleaved, half of one common terminal's 100,000 punches, so every common punch is sent
// by two applications. Each pull is stored as the application stores a terminal's answer (one
// transaction a pull). Printed: punches per second overall and per application, and whether the
// database ends with exactly the distinct punches sent (nothing lost, nothing doubled). A pull
// that fails (SQLite's writers wait a few seconds for the file's lock, then give up) ends its
// application, as it ends a pull job; it keeps the batches it stored, and what is stored is
// still checked: no punch twice.
// Prints figures only; not a test.
// Build: cmake --build --preset native --target zunta_pull_figures
// Run:   build/native/tests/app/zunta_pull_figures [punches per application] [punches per pull]
//            [--postgres "host=H;port=P;user=U;password-file=F;driver=D"]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "attendance/working_time.h"
#include "figure_databases.h"
#include "store/app_database.h"
#include "store/attendance_store.h"
#include "test_folder.h"

namespace {

using namespace zunta::app;
using Clock = std::chrono::steady_clock;

constexpr int kApplications = 4;
constexpr std::int64_t kCommonTerminal = 1;  // the applications' own terminals are 2 to 5

// The i-th punch a terminal holds: 500 people, a punch every 37 seconds from 2026-01-01.
nlohmann::json punchRow(std::int64_t i) {
  static const DayNumber first = *parseDate("2026-01-01");
  const std::int64_t at = i * 37;
  char time[32];
  std::snprintf(time, sizeof time, "%s %02d:%02d:%02d", dateText(first + static_cast<DayNumber>(at / 86400)).c_str(),
                static_cast<int>(at % 86400 / 3600), static_cast<int>(at % 3600 / 60), static_cast<int>(at % 60));
  return {{"device_user_id", std::to_string(1 + i % 500)}, {"punch_time", time}, {"verify_mode", 1}, {"inout_mode", 0}};
}

struct Pull {
  std::int64_t terminalId;
  nlohmann::json rows;
};

// Application `k`'s pulls: its own terminal's punches and the common terminal's from k/4 of the
// way on for half of them, alternating, so the overlapping pulls meet while both run.
std::vector<Pull> pullsOf(int k, std::int64_t punches, std::int64_t perPull) {
  std::vector<Pull> own, common, all;
  for (std::int64_t from = 0; from < punches; from += perPull) {
    Pull pull{2 + k, nlohmann::json::array()};
    for (std::int64_t i = from; i < std::min(punches, from + perPull); ++i) pull.rows.push_back(punchRow(i));
    own.push_back(std::move(pull));
  }
  const std::int64_t start = k * punches / kApplications, share = punches / 2;
  for (std::int64_t from = 0; from < share; from += perPull) {
    Pull pull{kCommonTerminal, nlohmann::json::array()};
    for (std::int64_t i = from; i < std::min(share, from + perPull); ++i) pull.rows.push_back(punchRow((start + i) % punches));
    common.push_back(std::move(pull));
  }
  for (std::size_t i = 0; i < std::max(own.size(), common.size()); ++i) {
    if (i < own.size()) all.push_back(std::move(own[i]));
    if (i < common.size()) all.push_back(std::move(common[i]));
  }
  return all;
}

struct Outcome {
  std::int64_t sent = 0, added = 0;
  double seconds = 0;
  bool ok = false;
  std::string error;
};

bool writeAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string readAll(int fd) {
  std::string text;
  char piece[512];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;) text.append(piece, static_cast<std::size_t>(got));
  return text;
}

// One application: opens its own connection, prepares its pulls, says it is ready, waits for the
// start and stores them. Never returns.
[[noreturn]] void runApplication(const FigureDatabase& store, int k, std::int64_t punches, std::int64_t perPull,
                                 int ready, int go, int result) {
  std::string answer, failure;
  std::int64_t sent = 0, added = 0;  // by the pulls stored so far
  auto begun = Clock::now();
  try {
    std::unique_ptr<AppDatabase> database = store.open();
    AttendanceStore attendance(*database);
    std::vector<Pull> pulls = pullsOf(k, punches, perPull);
    writeAll(ready, "r");
    char start = 0;
    if (read(go, &start, 1) != 1) _exit(2);
    begun = Clock::now();
    for (const Pull& pull : pulls) {
      StoreCounts counts = attendance.storePull(pull.terminalId, pull.rows);
      sent += counts.received;
      added += counts.added;
    }
    answer = "ok ";
  } catch (const std::exception& error) {
    writeAll(ready, "r");
    answer = "failed ";
    failure = error.what();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  answer += std::to_string(sent) + " " + std::to_string(added) + " " + std::to_string(seconds) + " " + failure;
  writeAll(result, answer);
  _exit(0);
}

struct Figures {
  double rowsPerSecond = 0, storedPerSecond = 0, seconds = 0;
  int failed = 0;
  bool exact = false;
};

Figures pullsOn(FigureBackend backend, const std::filesystem::path& folder, const std::optional<PostgresServer>& server,
                std::int64_t punches, std::int64_t perPull) {
  std::printf("\n== %s: %d applications at once, each %lld punches of its own terminal and %lld of a common"
              " terminal's %lld (each common punch sent by two), %lld punches a pull\n",
              backendName(backend), kApplications, static_cast<long long>(punches), static_cast<long long>(punches / 2),
              static_cast<long long>(punches), static_cast<long long>(perPull));
  FigureDatabase store(backend, folder, server);
  {
    std::unique_ptr<AppDatabase> database = store.open();
    for (int t = 1; t <= 1 + kApplications; ++t) {
      executeSql(database->handle(), "INSERT INTO app_terminals (name, ip, port, machine_no) VALUES ('Door " +
                                          std::to_string(t) + "', '10.0.1." + std::to_string(t) + "', 4370, 1)");
    }
  }
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("no pipes");
  std::vector<pid_t> children;
  std::vector<int> results;
  for (int k = 0; k < kApplications; ++k) {
    int result[2];
    if (pipe(result) != 0) throw std::runtime_error("no pipe");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start an application");
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      close(result[0]);
      runApplication(store, k, punches, perPull, ready[1], go[0], result[1]);
    }
    close(result[1]);
    children.push_back(child);
    results.push_back(result[0]);
  }
  close(ready[1]);
  close(go[0]);
  for (int k = 0; k < kApplications; ++k) {
    char mark = 0;
    if (read(ready[0], &mark, 1) != 1) throw std::runtime_error("an application ended before it was ready");
  }
  auto begun = Clock::now();
  writeAll(go[1], std::string(kApplications, 'g'));
  close(go[1]);
  std::vector<Outcome> outcomes;
  for (int fd : results) {
    Outcome outcome;
    const std::string said = readAll(fd);
    close(fd);
    char ok[8] = {};
    long long sent = 0, added = 0;
    double seconds = 0;
    int used = 0;
    if (std::sscanf(said.c_str(), "%7s %lld %lld %lf %n", ok, &sent, &added, &seconds, &used) == 4) {
      outcome = {sent, added, seconds, std::string(ok) == "ok", said.substr(static_cast<std::size_t>(used))};
    } else {
      outcome.error = said.empty() ? "no answer" : said;
    }
    outcomes.push_back(outcome);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
  close(ready[0]);
  for (pid_t child : children) waitpid(child, nullptr, 0);

  std::int64_t sent = 0, added = 0;
  int failed = 0;
  for (int k = 0; k < kApplications; ++k) {
    const Outcome& outcome = outcomes[static_cast<std::size_t>(k)];
    sent += outcome.sent;
    added += outcome.added;
    if (!outcome.ok) {
      ++failed;
      std::printf("application %d failed after %.2f s and %lld punches stored (%lld new): %s\n", k + 1, outcome.seconds,
                  static_cast<long long>(outcome.sent), static_cast<long long>(outcome.added), outcome.error.c_str());
      continue;
    }
    std::printf("application %d: %7lld punches in %6.2f s = %8.0f punches/s; %7lld of them new\n", k + 1,
                static_cast<long long>(outcome.sent), outcome.seconds, outcome.sent / outcome.seconds,
                static_cast<long long>(outcome.added));
  }
  // What the database holds afterwards, against the distinct punches sent: each application's
  // own terminal's, and the common terminal's once.
  const std::int64_t distinct = (1 + kApplications) * punches;
  std::int64_t stored = 0, storedDistinct = 0, commonStored = 0;
  {
    std::unique_ptr<AppDatabase> database = store.open();
    Statement count(database->handle(),
                    "SELECT COUNT(*), SUM(CASE WHEN terminal_id = ?1 THEN 1 ELSE 0 END) FROM app_attendance");
    count.bind(1, kCommonTerminal);
    count.step();
    stored = count.integer(0);
    commonStored = count.integer(1);
    Statement unique(database->handle(),
                     "SELECT COUNT(*) FROM (SELECT DISTINCT terminal_id, device_user_id, punch_time, verify_mode,"
                     " inout_mode FROM app_attendance) AS punches");
    unique.step();
    storedDistinct = unique.integer(0);
  }
  Figures figures;
  figures.seconds = wall;
  figures.rowsPerSecond = sent / wall;
  figures.storedPerSecond = stored / wall;
  // A pull stores its rows a batch at a time; one that fails keeps the batches it stored, and
  // pulling again adds the rest. So with failures the database holds at least what was reported
  // new, and never a punch twice.
  figures.failed = failed;
  figures.exact = stored == storedDistinct &&
                  (failed > 0 ? stored >= added && stored <= distinct
                              : stored == distinct && added == distinct && commonStored == punches);
  std::printf("overall: %lld punches stored by successful pulls in %.2f s = %.0f punches/s (%.0f new/s); in the database"
              " %lld (common terminal %lld), distinct %lld, reported new %lld; distinct sent %lld%s: %s\n",
              static_cast<long long>(sent), wall, figures.rowsPerSecond, figures.storedPerSecond,
              static_cast<long long>(stored), static_cast<long long>(commonStored), static_cast<long long>(storedDistinct),
              static_cast<long long>(added), static_cast<long long>(distinct),
              failed ? " (not all: pulls failed, keeping the batches they had stored)" : "",
              !figures.exact ? "PUNCHES LOST OR DOUBLED"
              : failed       ? "no punch doubled"
                             : "nothing lost or doubled");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<PostgresServer> server = postgresServerFrom(arguments);
  const std::int64_t punches = arguments.size() > 0 ? std::atoll(arguments[0].c_str()) : 100000;
  const std::int64_t perPull = std::max<std::int64_t>(1, arguments.size() > 1 ? std::atoll(arguments[1].c_str()) : 10000);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TestFolder folder("-pull-figures");
  const Figures sqlite = pullsOn(FigureBackend::sqlite, folder.path(), server, punches, perPull);
  if (!server) {
    std::printf("\nno PostgreSQL server named (--postgres or ZUNTA_TEST_PG_*): SQLite only\n");
    return sqlite.exact ? 0 : 1;
  }
  const Figures postgres = pullsOn(FigureBackend::postgresql, folder.path(), server, punches, perPull);
  std::printf("\n== side by side: %d applications pulling at once into one database\n", kApplications);
  std::printf("%-34s %10s %11s %9s\n", "figure", "SQLite", "PostgreSQL", "PG/SQLite");
  std::printf("%-34s %10.0f %11.0f %8.2fx\n", "punches stored per second, overall", sqlite.rowsPerSecond,
              postgres.rowsPerSecond, postgres.rowsPerSecond / sqlite.rowsPerSecond);
  std::printf("%-34s %10.0f %11.0f %8.2fx\n", "new punches per second", sqlite.storedPerSecond,
              postgres.storedPerSecond, postgres.storedPerSecond / sqlite.storedPerSecond);
  std::printf("%-34s %10.2f %11.2f %8.2fx\n", "seconds until all had finished", sqlite.seconds, postgres.seconds,
              postgres.seconds / sqlite.seconds);
  std::printf("%-34s %10d %11d\n", "applications whose pulls failed", sqlite.failed, postgres.failed);
  auto verdict = [](const Figures& figures) { return !figures.exact ? "NO" : figures.failed ? "no doubles" : "yes"; };
  std::printf("%-34s %10s %11s\n", "nothing lost or doubled", verdict(sqlite), verdict(postgres));
  return sqlite.exact && postgres.exact ? 0 : 1;
}
