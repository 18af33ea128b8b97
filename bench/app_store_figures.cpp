// Figures of the application's attendance store on this machine (Linux, real disk):
//   - storing a 100,000-record pull: reading the bridge's answer line, storing it in one
//     transaction, and the database's size afterwards; the same pull stored again (all known);
//   - a whole pull through the service (stand-in bridge answering 100,000 records) with the
//     latency of "/api/system/info" idle and while the pull runs;
//   - browsing 500,000 punches of 3 terminals newest first, 100 a page: the offset paging the page
//     used before (every page sorts the terminal's rows) against the cursor paging over an
//     index in the order shown, at the first page and deep into the year;
//   - with "jobs": the service's memory after 30 reads of 20,000 users and while listing the
//     jobs, the time of GET /api/jobs with 200 finished jobs, and how long a job's poll waits
//     meanwhile.
// Prints figures only; not a test.
// Build: cmake --build --preset native --target zunta_app_store_figures
// Run:   build/native/tests/app/zunta_app_store_figures [records] [punches to browse]
//        build/native/tests/app/zunta_app_store_figures jobs [users]
#include <algorithm>
#include <atomic>
#include <cstring>

#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/sign_in.h"
#include "api_client.h"
#include "store/app_database.h"
#include "application.h"
#include "store/attendance_store.h"
#include "devices/bridge_runner.h"
#include "data_root.h"
#include "http/local_http_client.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace {

using namespace std::chrono;
using namespace zunta::app;

double secondsSince(steady_clock::time_point start) { return duration<double>(steady_clock::now() - start).count(); }

// One line as the bridge writes it: the logs answer with `records` punches of 500 users.
std::string logsAnswer(int records) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < records; ++i) {
    int day = 1 + (i / 4000) % 28, month = 1 + (i / 112000) % 12;
    char time[32];
    std::snprintf(time, sizeof time, "2026-%02d-%02d %02d:%02d:%02d", month, day, 6 + (i / 3600) % 14, (i / 60) % 60, i % 60);
    nlohmann::json row = {{"device_user_id", std::to_string(1 + i % 500)}, {"punch_time", time}, {"verify_mode", 1},
                          {"inout_mode", i % 2}, {"work_code", 0}};
    if (i % 2 == 0) {
      row["terminal_machine"] = 1;
      row["enroll_machine"] = 1;
      row["legacy"] = true;
    }
    rows.push_back(row);
  }
  return nlohmann::json{{"ok", true}, {"rows", rows}, {"count", records}, {"selected_source", "MERGED"}}.dump();
}

struct Latency {
  double median, p99, worst;
  std::size_t samples;
};

Latency measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {0, 0, 0, 0};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back(), ms.size()};
}

std::vector<double> infoLatencies(unsigned short port, const std::function<bool()>& goOn, std::size_t atMost) {
  std::vector<double> ms;
  while (ms.size() < atMost && goOn()) {
    auto start = steady_clock::now();
    LocalHttpAnswer answer = localHttpGet(port, "/api/system/info", seconds(5));
    if (answer.status == 200) ms.push_back(secondsSince(start) * 1000);
  }
  return ms;
}

// The cost of one page of 100 at several depths, old way and new way. The median of a few runs.
void pagingFigures(const std::filesystem::path& folder, int punches) {
  AppDatabase database(folder / "paging.db");
  TerminalStore terminals(database);
  AttendanceStore store(database);
  std::vector<std::int64_t> ids;
  for (int t = 0; t < 3; ++t) ids.push_back(terminals.add({0, "T", "10.0.1." + std::to_string(t), 4370, 1, 0})->id);
  auto start = steady_clock::now();
  for (int t = 0; t < 3; ++t) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = t; i < punches; i += 3) {
      // About a year: 300 people punching through the day.
      int minute = i / 3;
      char time[32];
      std::snprintf(time, sizeof time, "2026-%02d-%02d %02d:%02d:%02d", 1 + (minute / 40000) % 12,
                    1 + (minute / 1400) % 28, 6 + (minute / 60) % 14, minute % 60, i % 60);
      rows.push_back({{"device_user_id", std::to_string(1 + i % 300)}, {"punch_time", time}, {"verify_mode", 1},
                      {"inout_mode", i % 2}});
    }
    store.storePull(ids[static_cast<std::size_t>(t)], rows);
  }
  std::printf("browsing: %d punches of 3 terminals stored in %.1f s\n", punches, secondsSince(start));

  auto median = [](const std::function<void()>& work) {
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
      auto begin = steady_clock::now();
      work();
      ms.push_back(secondsSince(begin) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  const std::int64_t terminalRows = store.count(ids[0]);
  for (double depth : {0.0, 0.18, 0.9}) {
    std::int64_t offset = static_cast<std::int64_t>(depth * static_cast<double>(terminalRows)) / 100 * 100;
    double before = median([&] { store.page(ids[0], 100, offset); });
    // The cursor of that depth is the last punch of the page before, as the page holds it.
    std::optional<std::int64_t> cursor;
    if (offset > 0) {
      std::lock_guard<std::mutex> lock(database.mutex());
      Statement at(database.handle(),
                   "SELECT id FROM app_attendance WHERE terminal_id = ?1 ORDER BY punch_time DESC, id DESC LIMIT 1 OFFSET ?2");
      at.bind(1, ids[0]);
      at.bind(2, offset - 1);
      at.step();
      cursor = at.integer(0);
    }
    PunchQuery one{ids[0], "", "", "", 100, cursor};
    double after = median([&] { store.browse(one); });
    PunchQuery all{std::nullopt, "", "", "", 100, cursor};
    double across = median([&] { store.browse(all); });
    std::printf("page of 100 at row %7lld of one terminal's %lld: offset paging %7.2f ms, cursor paging %6.2f ms"
                " (all terminals %6.2f ms; the first page counts the total too)\n",
                static_cast<long long>(offset), static_cast<long long>(terminalRows), before, after, across);
  }
}

// Resident and peak memory of this process, in MiB.
double memoryMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  }
  return 0;
}

// A users-fast answer of `users` users, as the bridge writes it to its result file.
std::string usersAnswer(int users) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < users; ++i) {
    list.push_back({{"device_user_id", std::to_string(1 + i)}, {"name", "Employee " + std::to_string(1 + i)},
                    {"privilege", 0}, {"enabled", true}, {"card_no", std::to_string(4000000 + i)},
                    {"password_set", false}, {"fingerprints", i % 3}, {"face", false}});
  }
  return nlohmann::json{{"ok", true}, {"count", users}, {"users", list}, {"mode", "FAST"}}.dump();
}

int jobFigures(int users) {
  TestFolder folder("-job-figures");
  AppOptions options;
  options.dataRoot = pathText(folder.path() / "root");
  options.initialAdminPassword = "Zunta@510";
  options.powerShellOverride = ZUNTA_TEST_FIXTURES_DIR "/fake_powershell.sh";
  options.temporaryFolder = pathText(folder.path());
  options.passwordIterations = kTestIterations;
  prepareAccount(options.dataRoot, "admin", "figures password", Role::administrator);
  AppService service(options);
  DataRootLayout layout(options.dataRoot);
  const std::string answer = usersAnswer(users);
  std::ofstream(folder.path() / "users.json", std::ios::binary) << answer;
  std::ofstream(layout.adapters / "zk_bridge.ps1", std::ios::binary)
      << "while [ $# -gt 0 ]; do [ \"$1\" = -ResultFile ] && result=$2; [ \"$1\" = -Action ] && action=$2; shift; done\n"
      << "if [ \"$action\" = status ]; then echo '{\"ok\":true,\"serial_no\":\"SIM\"}' > \"$result\"; exit 0; fi\n"
      << "cat '" << (folder.path() / "users.json").string() << "' > \"$result\"\n";
  unsigned short port = service.port();
  const std::string cookie = signIn(port, "admin", "figures password");
  Headers headers = {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                     {"Content-Type", "application/json"}};
  apiCall(port, "POST", "/api/terminals", headers, R"({"ip":"10.0.0.5"})");
  auto runJob = [&](const std::string& body) {
    std::string job = apiCall(port, "POST", "/api/terminals/1/requests", headers, body).body["job"]["id"];
    for (auto start = steady_clock::now(); secondsSince(start) < 120;) {
      if (apiCall(port, "GET", "/api/jobs/" + job, headers, "", seconds(60)).body["job"]["state"] != "running") break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return job;
  };
  std::printf("read of %d users; answer %.1f MiB\n", users, answer.size() / 1048576.0);
  std::printf("service memory at start:                 %7.1f MiB\n", memoryMiB("VmRSS:"));
  for (int i = 0; i < 30; ++i) runJob(R"({"kind":"users-fast"})");
  std::printf("after 30 reads:                          %7.1f MiB (peak %.1f MiB)\n", memoryMiB("VmRSS:"),
              memoryMiB("VmHWM:"));
  malloc_trim(0);  // what the service still holds, without what the allocator kept for reuse
  std::printf("after 30 reads, freed memory returned:   %7.1f MiB\n", memoryMiB("VmRSS:"));
  std::string lastTest;
  for (int i = 0; i < 170; ++i) lastTest = runJob(R"({"kind":"device-test"})");

  // Listing while a page polls its job.
  std::atomic<bool> listing{true};
  std::vector<double> polls;
  std::thread poller([&] {
    while (listing) {
      auto start = steady_clock::now();
      apiCall(port, "GET", "/api/jobs/" + lastTest, headers, "", seconds(60));
      polls.push_back(secondsSince(start) * 1000);
    }
  });
  std::vector<double> lists;
  std::size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    auto start = steady_clock::now();
    ApiAnswer all = apiCall(port, "GET", "/api/jobs", headers, "", seconds(120));
    lists.push_back(secondsSince(start) * 1000);
    bytes = all.rawBody.size();
  }
  listing = false;
  poller.join();
  Latency list = measure(lists), poll = measure(polls);
  std::printf("GET /api/jobs with 200 finished jobs:    median %.1f ms, worst %.1f ms, %.2f MiB answer\n", list.median,
              list.worst, bytes / 1048576.0);
  std::printf("a job's poll meanwhile:                  median %.1f ms, worst %.1f ms (%zu polls)\n", poll.median,
              poll.worst, poll.samples);
  std::printf("service memory after listing:            %7.1f MiB (peak %.1f MiB)\n", memoryMiB("VmRSS:"),
              memoryMiB("VmHWM:"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string(argv[1]) == "jobs") return jobFigures(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000);
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  TestFolder folder("-store-figures");
  pagingFigures(folder.path(), argc > 2 ? std::max(1000, std::atoi(argv[2])) : 500000);
  const std::string answer = logsAnswer(records);
  std::printf("pull of %d records; answer line %.1f MiB\n", records, answer.size() / 1048576.0);

  {
    auto start = steady_clock::now();
    auto parsed = lastJsonObjectLine(answer);
    double parse = secondsSince(start);
    AppDatabase database(folder.path() / "zunta.db");
    TerminalStore terminals(database);
    AttendanceStore store(database);
    std::int64_t terminal = terminals.add({0, "bench", "10.0.0.5", 4370, 1, 0})->id;
    start = steady_clock::now();
    StoreCounts first = store.storePull(terminal, (*parsed)["rows"]);
    double storeFirst = secondsSince(start);
    start = steady_clock::now();
    StoreCounts again = store.storePull(terminal, (*parsed)["rows"]);
    double storeAgain = secondsSince(start);
    auto size = std::filesystem::file_size(folder.path() / "zunta.db");
    std::printf("reading the answer line:          %7.3f s\n", parse);
    std::printf("storing it (one transaction):     %7.3f s  (%lld new)\n", storeFirst, static_cast<long long>(first.added));
    std::printf("storing it again (all known):     %7.3f s  (%lld new)\n", storeAgain, static_cast<long long>(again.added));
    std::printf("database size afterwards:         %7.1f MiB (%llu bytes)\n", size / 1048576.0,
                static_cast<unsigned long long>(size));
  }

  // The whole way through the service, with the stand-in PowerShell and a bridge that hands
  // over the prepared answer.
  AppOptions options;
  options.dataRoot = pathText(folder.path() / "root");
  options.initialAdminPassword = "Zunta@510";
  options.powerShellOverride = ZUNTA_TEST_FIXTURES_DIR "/fake_powershell.sh";
  options.passwordIterations = kTestIterations;
  prepareAccount(options.dataRoot, "admin", "figures password", Role::administrator);
  AppService service(options);
  DataRootLayout layout(options.dataRoot);
  std::ofstream(folder.path() / "answer.json", std::ios::binary) << answer;
  std::ofstream(layout.adapters / "zk_bridge.ps1", std::ios::binary)
      << "while [ $# -gt 0 ]; do [ \"$1\" = -ResultFile ] && result=$2; shift; done\n"
      << "cat '" << (folder.path() / "answer.json").string() << "' > \"$result\"\n";
  unsigned short port = service.port();
  Headers headers = {{"Cookie", signIn(port, "admin", "figures password")}, {"Content-Type", "application/json"}};
  apiCall(port, "POST", "/api/terminals", headers, R"({"ip":"10.0.0.5"})");
  apiCall(port, "POST", "/api/terminals", headers, R"({"ip":"10.0.0.6"})");

  // One pull on its own, one while a client asks for the information without pause.
  auto pull = [&](int terminal, bool underLoad, std::vector<double>* latencies) {
    auto start = steady_clock::now();
    ApiAnswer started = apiCall(port, "POST", "/api/terminals/" + std::to_string(terminal) + "/requests", headers,
                                R"({"kind":"logs"})");
    std::string job = started.body["job"]["id"];
    nlohmann::json state;
    for (;;) {
      state = apiCall(port, "GET", "/api/jobs/" + job, headers).body["job"];
      if (state["state"] != "running" || secondsSince(start) > 300) break;
      if (underLoad) {
        auto some = infoLatencies(port, [] { return true; }, 20);
        latencies->insert(latencies->end(), some.begin(), some.end());
      } else {
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
    std::printf("pull through the service%s %7.3f s  (state %s, stored %s)\n", underLoad ? ", under load:" : ":            ",
                secondsSince(start), state["state"].get<std::string>().c_str(), state["stored"].dump().c_str());
  };
  pull(1, false, nullptr);
  Latency idle = measure(infoLatencies(port, [] { return true; }, 2000));
  std::vector<double> during;
  pull(2, true, &during);
  Latency busy = measure(during);
  std::printf("/api/system/info idle:            median %.2f ms, p99 %.2f ms, worst %.2f ms (%zu requests)\n", idle.median,
              idle.p99, idle.worst, idle.samples);
  std::printf("/api/system/info during the pull: median %.2f ms, p99 %.2f ms, worst %.2f ms (%zu requests)\n",
              busy.median, busy.p99, busy.worst, busy.samples);
  return 0;
}
