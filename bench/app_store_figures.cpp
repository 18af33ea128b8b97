// Figures of the application's attendance store on this machine (Linux, real disk):
//   - storing a 100,000-record pull: reading the bridge's answer line, storing it in one
//     transaction, and the database's size afterwards; the same pull stored again (all known);
//   - a whole pull through the service (stand-in bridge answering 100,000 records) with the
//     latency of "/api/system/info" idle and while the pull runs.
// Prints figures only; not a test.
// Build: cmake --build build/h5 --target zunta_app_store_figures
// Run:   build/h5/tests/app/zunta_app_store_figures [records]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  TestFolder folder("-store-figures");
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
