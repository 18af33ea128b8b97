// Figures of a large company's timesheets, on a PostgreSQL server and on the embedded SQLite file
// for the ratio: 5,000 people in 5 departments on 3 terminals, four punches a working day for
// 500 working days (10 million punches, January 2024 to late 2025). Timed from sending the
// request to its last byte, through the same HTTP path as the attendance figures: the 62-day
// timesheet of everyone (JSON and CSV) and one day of everyone, with the growth of this process's
// peak memory (the service runs in it; whether a large answer is streamed or held). The fill runs inside the server
// (one INSERT ... SELECT a few days at a time, from two small tables of days and clock times) and
// is timed apart: it is the fixture, not a figure.
// Prints figures only; not a test.
// Build: cmake --build --preset native --target zunta_large_timesheet_figures
// Run:   build/native/tests/app/zunta_large_timesheet_figures [people] [punches] [runs] [--postgres-only]
//            [--postgres "host=H;port=P;user=U;password-file=F;driver=D"]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attendance/working_time.h"
#include "figure_databases.h"
#include "served_reports.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace {

using namespace zunta::app;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kDaysAtOnce = 10;

// People, departments, the company's schedule, then the punches: every person on each working
// day at about 08:50, 12:30, 13:00 and 17:05 (25 variations of each, by person and day).
std::int64_t fill(AppDatabase& database, int people, int days) {
  SqlConnection* db = database.handle();
  {
    Transaction transaction(db);
    for (int t = 1; t <= 3; ++t) {
      executeSql(db, "INSERT INTO app_terminals (name, ip, port, machine_no) VALUES ('Door " + std::to_string(t) +
                         "', '10.0.0." + std::to_string(t) + "', 4370, 1)");
    }
    for (int d = 1; d <= 5; ++d) executeSql(db, "INSERT INTO app_departments (name) VALUES ('Department " + std::to_string(d) + "')");
    std::string values;
    for (int p = 1; p <= people; ++p) {
      values += (values.empty() ? "" : ",") + std::string("('") + std::to_string(p) + "','" + std::to_string(p) +
                "','Person " + std::to_string(p) + "'," + std::to_string(1 + p % 5) + ")";
      if (p % 1000 == 0 || p == people) {
        executeSql(db, "INSERT INTO app_people (person_key, device_user_id, name, department_id) VALUES " + values);
        values.clear();
      }
    }
    executeSql(db, "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
                   " SELECT id, '', department_id FROM app_people");
    executeSql(db, "INSERT INTO app_working_times (department_id, valid_from, working_days, start_time, end_time)"
                   " VALUES (NULL, '', '1,2,3,4,5', '09:00', '17:00')");
    executeSql(db, "CREATE TABLE figure_days (n INTEGER NOT NULL, day TEXT NOT NULL)");
    executeSql(db, "CREATE TABLE figure_clock (slot INTEGER NOT NULL, jitter INTEGER NOT NULL, at TEXT NOT NULL)");
    values.clear();
    DayNumber day = *parseDate("2024-01-01");
    for (int n = 0; n < days; ++day) {
      if (weekdayOf(day) > 5) continue;
      values += (values.empty() ? "" : ",") + std::string("(") + std::to_string(n++) + ",'" + dateText(day) + "')";
    }
    executeSql(db, "INSERT INTO figure_days (n, day) VALUES " + values);
    values.clear();
    const int slots[] = {8 * 60 + 50, 12 * 60 + 30, 13 * 60, 17 * 60 + 5};
    for (int slot = 0; slot < 4; ++slot) {
      for (int jitter = 0; jitter < 25; ++jitter) {
        const int at = slots[slot] + jitter - 12;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", at / 60, at % 60, (jitter * 7) % 60);
        values += (values.empty() ? "" : ",") + std::string("(") + std::to_string(slot) + "," + std::to_string(jitter) +
                  ",'" + text + "')";
      }
    }
    executeSql(db, "INSERT INTO figure_clock (slot, jitter, at) VALUES " + values);
    transaction.commit();
  }
  // The punches' secondary indexes are built once at the end, from sorted rows, rather than
  // kept up to date row by row; the unique key stays (it is the table's own).
  std::vector<std::pair<std::string, std::string>> indexes;  // name, definition
  {
    Statement listed(db, database.dialect() == SqlDialect::sqlite
                             ? "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'app_attendance'"
                               " AND sql IS NOT NULL"
                             : "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'app_attendance'"
                               " AND indexdef NOT LIKE 'CREATE UNIQUE%'");
    while (listed.step()) indexes.emplace_back(listed.text(0), listed.text(1));
  }
  for (const auto& index : indexes) executeSql(db, "DROP INDEX " + index.first);
  auto started = Clock::now();
  for (int from = 0; from < days; from += kDaysAtOnce) {
    Transaction transaction(db);
    Statement punches(db,
                      "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                      " source, pulled_at)"
                      " SELECT 1 + (p.id + d.n + c.slot) % 3, p.device_user_id, d.day || ' ' || c.at, 1, 0, 'ssr',"
                      " '2026-01-01T00:00:00Z'"
                      " FROM figure_days d CROSS JOIN app_people p"
                      " JOIN figure_clock c ON c.jitter = (p.id * 7 + d.n * 13) % 25"
                      " WHERE d.n >= ?1 AND d.n < ?2");
    punches.bind(1, std::int64_t(from));
    punches.bind(2, std::int64_t(from + kDaysAtOnce));
    punches.step();
    transaction.commit();
    const int done = std::min(days, from + kDaysAtOnce);
    if (done % 100 == 0 || done == days)
      std::printf("  %d of %d days stored (%.0f s)\n", done, days, secondsSince(started));
  }
  auto indexing = Clock::now();
  for (const auto& index : indexes) executeSql(db, index.second);
  std::printf("  %zu indexes of the punches built in %.0f s\n", indexes.size(), secondsSince(indexing));
  executeSql(db, "DROP TABLE figure_days");
  executeSql(db, "DROP TABLE figure_clock");
  Statement count(db, "SELECT COUNT(*) FROM app_attendance");
  count.step();
  return count.integer(0);
}

struct Figure {
  const char* what;
  std::string target;
};

const Figure kFigures[] = {
    {"62-day timesheet of everyone (JSON)", "/api/timesheets?from=2025-05-01&to=2025-07-01"},
    {"62-day timesheets of everyone (CSV)", "/api/exports/timesheets.csv?from=2025-05-01&to=2025-07-01"},
    {"daily timesheet of everyone (JSON)", "/api/timesheets?from=2025-06-16"},
};

struct Measured {
  int status = 0;
  std::size_t bytes = 0;
  double bestMs = 0, medianMs = 0, peakGrowthMb = 0;
};

struct Run {
  double fillSeconds = 0;
  std::vector<Measured> figures;
};

Run figuresOn(FigureBackend backend, const std::filesystem::path& folder, const std::optional<PostgresServer>& server,
              int people, int days, int runs) {
  std::printf("\n== %s\n", backendName(backend));
  FigureDatabase store(backend, folder, server);
  std::unique_ptr<AppDatabase> database = store.open();
  Run run;
  auto filling = Clock::now();
  const std::int64_t punches = fill(*database, people, days);
  // What the server's own autovacuum does soon after a large insert: the planner's statistics,
  // and the visibility map that lets an index that holds every column answer alone.
  if (backend == FigureBackend::postgresql) executeSql(database->handle(), "VACUUM ANALYZE");
  run.fillSeconds = secondsSince(filling);
  std::printf("filled %d people, 3 terminals, %lld punches of %d working days in %.0f s (the fixture, not a figure);"
              " database %.0f MB\n",
              people, static_cast<long long>(punches), days, run.fillSeconds, store.sizeBytes() / 1e6);
  ServedReports served(*database);
  for (const Figure& figure : kFigures) {
    std::vector<double> times;
    Measured measured;
    for (int i = 0; i < runs; ++i) {
      Fetched fetched = fetch(served.port(), figure.target);
      times.push_back(fetched.ms);
      measured.status = fetched.status;
      measured.bytes = fetched.bytes;
      measured.peakGrowthMb = std::max(measured.peakGrowthMb, fetched.peakGrowthMb);
    }
    std::sort(times.begin(), times.end());
    measured.bestMs = times.front();
    measured.medianMs = times[times.size() / 2];
    std::printf("%-40s %d %10zu bytes: wall best %8.1f median %8.1f ms; peak memory +%6.1f MB\n", figure.what,
                measured.status, measured.bytes, measured.bestMs, measured.medianMs, measured.peakGrowthMb);
    run.figures.push_back(measured);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<PostgresServer> server = postgresServerFrom(arguments);
  const auto postgresOnly = std::find(arguments.begin(), arguments.end(), "--postgres-only");
  const bool withSqlite = postgresOnly == arguments.end();
  if (!withSqlite) arguments.erase(postgresOnly);
  const int people = arguments.size() > 0 ? std::atoi(arguments[0].c_str()) : 5000;
  const long long wanted = arguments.size() > 1 ? std::atoll(arguments[1].c_str()) : 10000000;
  const int runs = std::max(1, arguments.size() > 2 ? std::atoi(arguments[2].c_str()) : 2);
  const int days = std::max<int>(62, static_cast<int>(wanted / (4LL * people)));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TestFolder folder("-large-timesheet-figures");
  std::optional<Run> sqlite, postgres;
  if (server) postgres = figuresOn(FigureBackend::postgresql, folder.path(), server, people, days, runs);
  else std::printf("no PostgreSQL server named (--postgres or ZUNTA_TEST_PG_*): SQLite only\n");
  if (withSqlite || !server) sqlite = figuresOn(FigureBackend::sqlite, folder.path(), server, people, days, runs);
  std::printf("\n== side by side: %d people, %lld punches, median of %d runs, wall time in ms\n", people, 4LL * people * days, runs);
  std::printf("%-40s %11s %11s %11s %9s\n", "figure", "bytes", "PostgreSQL", "SQLite", "PG/SQLite");
  bool same = true;
  for (std::size_t i = 0; i < std::size(kFigures); ++i) {
    const Measured* pg = postgres ? &postgres->figures[i] : nullptr;
    const Measured* lite = sqlite ? &sqlite->figures[i] : nullptr;
    const bool differ = pg && lite && (pg->bytes != lite->bytes || pg->status != lite->status);
    same = same && !differ;
    char pgText[32] = "-", liteText[32] = "-", ratio[32] = "-";
    if (pg) std::snprintf(pgText, sizeof pgText, "%.1f", pg->medianMs);
    if (lite) std::snprintf(liteText, sizeof liteText, "%.1f", lite->medianMs);
    if (pg && lite) std::snprintf(ratio, sizeof ratio, "%.2fx", pg->medianMs / std::max(lite->medianMs, 0.001));
    std::printf("%-40s %11zu %11s %11s %9s%s\n", kFigures[i].what, (pg ? pg : lite)->bytes, pgText, liteText, ratio,
                differ ? "  ANSWERS DIFFER" : "");
  }
  std::printf("%-40s %11s %11.0f %11.0f s\n", "the fill (fixture)", "", postgres ? postgres->fillSeconds : 0.0,
              sqlite ? sqlite->fillSeconds : 0.0);
  return same ? 0 : 1;
}
