// Figures of the attendance reports through the running service on this machine: 300 people in
// 5 departments, 3 terminals and one year of punches (four a working day, about 300,000). Each
// request is timed from sending it to its last byte, through a real HTTP client that reads the
// body in small pieces and keeps none of it:
//   - the 62-day timesheet of everyone, open and closed days, and one department's day,
//   - the summary of everyone for a month and for the year (JSON and CSV),
//   - the CSV export of the year's timesheets, and of the year's punches,
//   - the year's payroll export, and a month's timecards of a department and of everyone.
// The processor time of the whole process (client and service) is printed beside the wall time,
// since on a shared machine the wall time mostly tells how busy the machine is; and the growth
// of the process's peak resident memory during the request (VmHWM, reset before each request),
// which shows whether an answer is streamed or held whole.
// Dated rules are in force: the company schedule changes three times in the year, one
// department has its own from May, a night-shift department works past midnight, people move
// department in June, and January to April are closed (their days are read back as closed,
// never recomputed; closing is timed too). From May one department works to a two-week rota
// (early week, late week); from July another has a break taken off after six hours, rounding
// to 15 minutes in the company's favour, an overtime threshold and a weekly limit.
// Prints figures only; not a test. Aims: the 62-day timesheet of everyone under 0.4 s, the
// year's summary under 0.3 s, the year's timesheet CSV under 0.6 s, memory bounded.
// Build: cmake --build --preset native --target zunta_attendance_figures
// Run:   build/native/tests/app/zunta_attendance_figures [people] [runs]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "accounts/sign_in.h"
#include "application.h"
#include "attendance/closed_periods.h"
#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"
#include "data_root.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace {

using namespace zunta::app;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

struct Fetched {
  int status = 0;
  std::size_t bytes = 0;
  double ms = 0;
  double cpuMs = 0;  // this process's processor time: client and service, whatever else loads the machine
  double peakGrowthMb = 0;  // the peak resident memory reached during the request, above the resident memory before it
};

// Kilobytes of a "Vm...:" line of /proc/self/status; 0 where there is none.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// Sets the peak resident memory back to the current one (Linux: "5" > clear_refs).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

Fetched fetch(unsigned short port, const std::string& target, const std::string& cookie) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::cookie, cookie);
  request.set("X-Zunta-Token", RequestTokens::of(cookie));
  request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  Fetched result;
  malloc_trim(0);  // freed memory of earlier requests back to the system, so the growth is this request's
  resetPeakMemory();
  const long residentBefore = statusKb("VmRSS");
  auto start = Clock::now();
  std::clock_t cpuStart = std::clock();
  stream.expires_after(std::chrono::seconds(120));
  beast::error_code error;
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  if (!error) http::write(stream, request, error);
  if (!error) http::read_header(stream, buffer, parser, error);
  char piece[64 * 1024];
  while (!error && !parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    http::read(stream, buffer, parser, error);
    if (error == http::error::need_buffer) error = {};
    result.bytes += sizeof piece - parser.get().body().size;
  }
  if (!error) result.status = parser.get().result_int();
  result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  result.peakGrowthMb = static_cast<double>(statusKb("VmHWM") - residentBefore) / 1024.0;
  return result;
}


// 300 people, 3 terminals, weekdays of 2025: in about 08:50, out for lunch about 12:30, back
// about 13:00, leaving about 17:05, each punch on any of the three terminals.
std::size_t fill(const std::filesystem::path& file, int people) {
  AppDatabase database(file);
  SqlConnection* db = database.handle();
  executeSql(db, "BEGIN");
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
  Statement punch(db,
                  "INSERT OR IGNORE INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                  " source, pulled_at) VALUES (?1, ?2, ?3, 1, 0, 'ssr', '2026-01-01T00:00:00Z')");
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
        punch.bind(1, std::int64_t(terminal(random)));
        punch.bind(2, std::to_string(p));
        punch.bind(3, std::string(time));
        punch.step();
        punch.reset();
        ++punches;
      }
    }
  }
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
  executeSql(db, "INSERT INTO app_rota_assignments (rota_id, department_id, valid_from) VALUES (last_insert_rowid(), 3,"
                 " '2025-05-05')");
  executeSql(db,
             "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
             " SELECT id, '', department_id FROM app_people;"
             "INSERT INTO app_person_departments (person_id, valid_from, department_id)"
             " SELECT id, '2025-06-10', 1 + (department_id % 5) FROM app_people WHERE id % 7 = 0");
  executeSql(db, "COMMIT");
  return punches;
}

}  // namespace

int main(int argc, char** argv) {
  const int people = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
  TestFolder folder("-attendance-figures");
  AppOptions options;
  options.dataRoot = pathText(folder.path() / "root");
  options.initialAdminPassword = "Zunta@510";
  DataRootLayout layout(options.dataRoot);
  createDataRootLayout(layout);
  auto filling = Clock::now();
  std::size_t punches = fill(layout.database, people);
  std::printf("filled %d people, 3 terminals, %zu punches of 2025 in %.1f s; database %.1f MB\n", people, punches,
              std::chrono::duration<double>(Clock::now() - filling).count(),
              static_cast<double>(std::filesystem::file_size(layout.database)) / 1e6);

  {
    AppDatabase database(layout.database);
    ClosedPeriods periods(database);
    for (const char* month : {"2025-01", "2025-02", "2025-03", "2025-04"}) {
      const DayNumber first = *parseDate(std::string(month) + "-01");
      DayNumber last = first + 27;
      while (dateText(last + 1).substr(0, 7) == month) ++last;
      auto closing = Clock::now();
      periods.close(first, last, *parseDate("2026-01-15"), "figures", nullptr);
      std::printf("closing %s (its day lines stored): %.1f ms\n", month,
                  std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
    }
  }

  options.passwordIterations = kTestIterations;
  prepareAccount(options.dataRoot, "admin", "figures password", Role::administrator);
  AppService service(options);
  const std::string cookie = signIn(service.port(), "admin", "figures password");
  struct Figure {
    const char* what;
    std::string target;
  };
  const Figure figures[] = {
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
  std::printf("each request %d times; wall and processor time: best and median; peak memory: the largest growth\n",
              runs);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (const Figure& figure : figures) {
    std::vector<double> times, cpu;
    double peakGrowthMb = 0;
    Fetched last;
    for (int run = 0; run < runs; ++run) {
      last = fetch(service.port(), figure.target, cookie);
      times.push_back(last.ms);
      cpu.push_back(last.cpuMs);
      peakGrowthMb = std::max(peakGrowthMb, last.peakGrowthMb);
    }
    std::printf("%-44s %d %9zu bytes: wall best %7.1f median %7.1f ms; processor best %7.1f median %7.1f ms;"
                " peak memory +%6.1f MB\n",
                figure.what, last.status, last.bytes, *std::min_element(times.begin(), times.end()), median(times),
                *std::min_element(cpu.begin(), cpu.end()), median(cpu), peakGrowthMb);
  }
  service.stop();
  return 0;
}
