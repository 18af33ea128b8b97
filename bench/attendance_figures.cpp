// Figures of the attendance reports on this machine, on the embedded SQLite file and on a
// PostgreSQL server side by side: 300 people in 5 departments, 3 terminals and one year of
// punches (four a working day, about 300,000). Each request is timed from sending it to its
// last byte, through a real HTTP client that reads the body in small pieces and keeps none of it:
//   - the 62-day timesheet of everyone, open and closed days, and one department's day,
//   - the summary of everyone for a month and for the year (JSON and CSV),
//   - the CSV export of the year's timesheets, and of the year's punches,
//   - the year's payroll export, and a month's timecards of a department and of everyone.
// The processor time of this process (client and service) is printed beside the wall time,
// since on a shared machine the wall time mostly tells how busy the machine is (a PostgreSQL
// server's own processor time is not in it); and the growth of the process's peak resident
// memory during the request (VmHWM, reset before each request), which shows whether an answer
// is streamed or held whole. The answers' sizes are compared: both databases must give the same.
// Dated rules are in force: the company schedule changes three times in the year, one
// department has its own from May, a night-shift department works past midnight, people move
// department in June, and January to April are closed (their days are read back as closed,
// never recomputed; closing is timed too). From May one department works to a two-week rota
// (early week, late week); from July another has a break taken off after six hours, rounding
// to 15 minutes in the company's favour, an overtime threshold and a weekly limit.
// The PostgreSQL database is made for the run and dropped after it (see figure_databases.h);
// without a server named the figures run on SQLite only.
// Prints figures only; not a test. Aims: the 62-day timesheet of everyone under 0.4 s, the
// year's summary under 0.3 s, the year's timesheet CSV under 0.6 s, memory bounded.
// Build: cmake --build --preset native --target zunta_attendance_figures
// Run:   build/native/tests/app/zunta_attendance_figures [people] [runs] [--postgres "host=H;port=P;user=U;password-file=F;driver=D"]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "attendance/closed_periods.h"
#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"
#include "figure_databases.h"
#include "served_reports.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace {

using namespace zunta::app;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// 300 people, 3 terminals, weekdays of 2025: in about 08:50, out for lunch about 12:30, back
// about 13:00, leaving about 17:05, each punch on any of the three terminals.
std::size_t fill(AppDatabase& database, int people) {
  SqlConnection* db = database.handle();
  Transaction transaction(db);
  for (int t = 1; t <= 3; ++t) {
    executeSql(db, "INSERT INTO app_terminals (name, ip, port, machine_no) VALUES ('Door " + std::to_string(t) +
                       "', '10.0.0." + std::to_string(t) + "', 4370, 1)");
  }
  for (int d = 1; d <= 5; ++d) executeSql(db, "INSERT INTO app_departments (name) VALUES ('Department " + std::to_string(d) + "')");
  {
    Statement person(db, "INSERT INTO app_people (person_key, device_user_id, name, department_id) VALUES (?1, ?1, ?2, ?3)");
    for (int p = 1; p <= people; ++p) {
      person.bind(1, std::to_string(p));
      person.bind(2, "Person " + std::to_string(p));
      person.bind(3, std::int64_t(1 + p % 5));
      person.step();
      person.reset();
    }
  }
  std::mt19937 random(14);
  std::uniform_int_distribution<int> jitter(-12, 12), terminal(1, 3);
  PunchBatch punch(db);
  std::size_t punches = 0;
  const DayNumber first = *parseDate("2025-01-01"), last = *parseDate("2025-12-31");
  for (DayNumber day = first; day <= last; ++day) {
    if (weekdayOf(day) > 5) continue;
    for (int p = 1; p <= people; ++p) {
      // Department 5 works nights, from about 22:00 to 06:00 the next morning.
      const bool night = 1 + p % 5 == 5;
      const std::array<int, 4> dayShift{8 * 60 + 50, 12 * 60 + 30, 13 * 60, 17 * 60 + 5};
      const std::array<int, 4> nightShift{21 * 60 + 50, 26 * 60 + 30, 27 * 60, 30 * 60 + 5};
      for (int minute : night ? nightShift : dayShift) {
        int at = minute + jitter(random);
        char time[32];
        std::snprintf(time, sizeof time, "%s %02d:%02d:%02d", dateText(day + at / 1440).c_str(), at % 1440 / 60,
                      at % 60, p % 60);
        const std::int64_t terminalId = terminal(random);
        punch.add(terminalId, std::to_string(p), time);
        ++punches;
      }
    }
  }
  punch.flush();
  // Schedules dated through the year, a department's own, and moves between departments.
  executeSql(db,
             "INSERT INTO app_working_times (department_id, valid_from, working_days, start_time, end_time) VALUES"
             " (NULL, '', '1,2,3,4,5', '09:00', '17:00'), (NULL, '2025-03-01', '1,2,3,4,5', '08:45', '17:00'),"
             " (NULL, '2025-06-01', '1,2,3,4,5', '09:00', '17:15'), (NULL, '2025-09-01', '1,2,3,4,5', '08:30', '17:00'),"
             " (2, '', '1,2,3,4,5,6', '08:00', '16:00'), (2, '2025-05-15', '1,2,3,4,5', '08:30', '16:30')");
  executeSql(db,
             "INSERT INTO app_working_times (department_id, valid_from, working_days, start_time, end_time,"
             " day_change_hour) VALUES (5, '', '1,2,3,4,5', '22:00', '06:00', 12)");
  // Department 4 from July: a 30-minute planned break, 30 minutes taken off after six hours of
  // work, rounding to 15 minutes in the company's favour, 10 minutes before overtime counts, and
  // a weekly limit of 38 hours.
  executeSql(db,
             "INSERT INTO app_working_times (department_id, valid_from, working_days, start_time, end_time,"
             " break_minutes, auto_break_minutes, auto_break_after, rounding_step, rounding_favour,"
             " overtime_threshold, weekly_limit) VALUES (4, '2025-07-01', '1,2,3,4,5', '08:30', '17:00', 30, 30, 360,"
             " 15, 'company', 10, 2280)");
  // Department 3 from May: a rota of an early week and a late week.
  Rota rota;
  rota.name = "Early/late";
  rota.weeks = true;
  for (int week = 0; week < 2; ++week) {
    for (int weekday = 1; weekday <= 7; ++weekday) {
      if (weekday > 5) rota.slots.emplace_back(std::nullopt);
      else rota.slots.emplace_back(week == 0 ? RotaShift{8 * 60, 16 * 60 + 30, 30} : RotaShift{9 * 60, 17 * 60 + 30, 30});
    }
  }
  {
    Statement save(db, "INSERT INTO app_rotas (name, cycle, pattern) VALUES (?1, 'weeks', ?2)");
    save.bind(1, rota.name);
    save.bind(2, rotaSlotsText(rota));
    save.step();
  }
  {
    Statement assign(db, "INSERT INTO app_rota_assignments (rota_id, department_id, valid_from) VALUES (?1, 3, '2025-05-05')");
    assign.bind(1, db->lastInsertId());
    assign.step();
  }
  executeSql(db,
             "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
             " SELECT id, '', department_id FROM app_people");
  executeSql(db,
             "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
             " SELECT id, '2025-06-10', 1 + (department_id % 5) FROM app_people WHERE id % 7 = 0");
  transaction.commit();
  return punches;
}


struct Figure {
  const char* what;
  std::string target;
};

const Figure kFigures[] = {
    {"62-day timesheet of everyone (JSON)", "/api/timesheets?from=2025-05-01&to=2025-07-01"},
    {"62-day timesheet of everyone, closed (JSON)", "/api/timesheets?from=2025-02-01&to=2025-04-03"},
    {"daily timesheet of one department (JSON)", "/api/timesheets?from=2025-06-16&department_id=2"},
    {"monthly summary of everyone (JSON)", "/api/summary?month=2025-06"},
    {"monthly summary of everyone (CSV)", "/api/exports/summary.csv?month=2025-06"},
    {"monthly summary of a closed month (JSON)", "/api/summary?month=2025-02"},
    {"summary of the year (JSON)", "/api/summary?from=2025-01-01&to=2025-12-31"},
    {"timesheets of the year (CSV)", "/api/exports/timesheets.csv?from=2025-01-01&to=2025-12-31"},
    {"punches of the year (CSV)", "/api/exports/punches.csv?from=2025-01-01&to=2025-12-31"},
    {"payroll of the year, 6 columns (CSV)",
     "/api/exports/payroll.csv?from=2025-01-01&to=2025-12-31&separator=%3B"
     "&columns=employee_code,name,days_present,worked,overtime,balance"},
    {"timecards of one department, a month (JSON)", "/api/timecards?month=2025-06&department_id=2"},
    {"timecards of everyone, a month (JSON)", "/api/timecards?month=2025-06"},
};

struct Measured {
  std::string what;
  int status = 0;
  std::size_t bytes = 0;
  double bestMs = 0, medianMs = 0, cpuMedianMs = 0, peakGrowthMb = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Measured measure(const std::string& what, int runs, const std::function<Fetched()>& once) {
  std::vector<double> times, cpu;
  Measured measured;
  measured.what = what;
  for (int run = 0; run < runs; ++run) {
    Fetched fetched = once();
    times.push_back(fetched.ms);
    cpu.push_back(fetched.cpuMs);
    measured.status = fetched.status;
    measured.bytes = fetched.bytes;
    measured.peakGrowthMb = std::max(measured.peakGrowthMb, fetched.peakGrowthMb);
  }
  measured.bestMs = *std::min_element(times.begin(), times.end());
  measured.medianMs = median(times);
  measured.cpuMedianMs = median(cpu);
  return measured;
}

// The fixture stored, January to April closed, then every figure requested `runs` times.
std::vector<Measured> figuresOn(FigureBackend backend, const std::filesystem::path& folder,
                                const std::optional<PostgresServer>& server, int people, int runs) {
  std::printf("\n== %s\n", backendName(backend));
  FigureDatabase store(backend, folder, server);
  std::unique_ptr<AppDatabase> database = store.open();
  std::vector<Measured> measured;
  auto filling = Clock::now();
  std::size_t punches = fill(*database, people);
  // What the server's own autovacuum does soon after a large insert: the planner's statistics,
  // and the visibility map that lets an index that holds every column answer alone.
  if (backend == FigureBackend::postgresql) executeSql(database->handle(), "VACUUM ANALYZE");
  const double fillMs = msSince(filling);
  std::printf("filled %d people, 3 terminals, %zu punches of 2025 in %.1f s (the fixture, not a figure); database %.1f MB\n",
              people, punches, fillMs / 1000, store.sizeBytes() / 1e6);
  {
    ClosedPeriods periods(*database);
    for (const char* month : {"2025-01", "2025-02", "2025-03", "2025-04"}) {
      const DayNumber first = *parseDate(std::string(month) + "-01");
      DayNumber last = first + 27;
      while (dateText(last + 1).substr(0, 7) == month) ++last;
      auto closing = Clock::now();
      periods.close(first, last, *parseDate("2026-01-15"), "figures", nullptr);
      Measured closed;
      closed.what = std::string("closing ") + month + " (its day lines stored)";
      closed.status = 200;
      closed.bestMs = closed.medianMs = msSince(closing);
      std::printf("%-44s %.1f ms\n", closed.what.c_str(), closed.medianMs);
      measured.push_back(closed);
    }
  }
  ServedReports served(*database);
  std::printf("each request %d times; wall and processor time: best and median; peak memory: the largest growth\n", runs);
  for (const Figure& figure : kFigures) {
    Measured one = measure(figure.what, runs, [&] { return fetch(served.port(), figure.target); });
    std::printf("%-44s %d %9zu bytes: wall best %7.1f median %7.1f ms; processor median %7.1f ms;"
                " peak memory +%6.1f MB\n",
                one.what.c_str(), one.status, one.bytes, one.bestMs, one.medianMs, one.cpuMedianMs, one.peakGrowthMb);
    measured.push_back(one);
  }
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<PostgresServer> server = postgresServerFrom(arguments);
  const int people = arguments.size() > 0 ? std::atoi(arguments[0].c_str()) : 300;
  const int runs = std::max(1, arguments.size() > 1 ? std::atoi(arguments[1].c_str()) : 3);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
  TestFolder folder("-attendance-figures");
  const std::vector<Measured> sqlite = figuresOn(FigureBackend::sqlite, folder.path(), server, people, runs);
  if (!server) {
    std::printf("\nno PostgreSQL server named (--postgres or ZUNTA_TEST_PG_*): SQLite only\n");
    return 0;
  }
  const std::vector<Measured> postgres = figuresOn(FigureBackend::postgresql, folder.path(), server, people, runs);
  std::printf("\n== side by side: %d people, median of %d runs, wall time in ms\n", people, runs);
  std::printf("%-44s %10s %10s %11s %9s\n", "figure", "bytes", "SQLite", "PostgreSQL", "PG/SQLite");
  bool same = true;
  for (std::size_t i = 0; i < sqlite.size() && i < postgres.size(); ++i) {
    const Measured &a = sqlite[i], &b = postgres[i];
    const bool differ = a.bytes != b.bytes || a.status != b.status;
    same = same && !differ;
    const std::string bytes = a.bytes ? std::to_string(a.bytes) : "";
    std::printf("%-44s %10s %10.1f %11.1f %8.2fx%s\n", a.what.c_str(), bytes.c_str(), a.medianMs, b.medianMs,
                b.medianMs / std::max(a.medianMs, 0.001), differ ? "  ANSWERS DIFFER" : "");
  }
  std::printf(same ? "both databases gave answers of the same size to every request\n"
                   : "some answers differ between the databases (see above)\n");
  return same ? 0 : 1;
}
