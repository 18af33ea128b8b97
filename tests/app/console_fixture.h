// A running service whose device bridges are shell scripts run by a PowerShell stand-in
// (fixtures/fake_powershell.sh). Each test writes the bridge it needs; every bridge records its
// arguments and payload next to itself so a test can see what crossed to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "accounts/sign_in.h"
#include "api_client.h"
#include "application.h"
#include "data_root.h"
#include "devices/posix_process_launcher.h"
#include "test_folder.h"

namespace zunta::app {

// Counts the processes the service starts.
class CountingLauncher : public ProcessLauncher {
 public:
  // Counts each call before handing it unchanged to the POSIX launcher. The counter is atomic so
  // the test can read it while service jobs are calling.
  ProcessOutcome runHidden(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) override {
    ++runs;
    return inner_.runHidden(program, args, limit);
  }
  std::atomic<int> runs{0};

 private:
  PosixProcessLauncher inner_;
};

// Each call appends its arguments to calls.txt, each followed by the separator byte that calls()
// splits on, and ends the record with a newline. The flags named in the case are read into shell
// variables, and a payload file is copied to payloads.txt as one line. A bridge body answers
// through answer(), which writes to the result file when one was passed and otherwise to stdout.
inline const char* kBridgePrelude = R"SH(dir=$(dirname "$0")
for a in "$@"; do printf '%s\037' "$a" >> "$dir/calls.txt"; done; echo >> "$dir/calls.txt"
while [ $# -gt 0 ]; do
  case "$1" in
    -Action) action=$2; shift;; -Ip) ip=$2; shift;; -Port) port=$2; shift;;
    -ResultFile) result=$2; shift;; -PayloadFile) payload=$2; shift;;
  esac
  shift
done
if [ -n "$payload" ]; then cat "$payload" >> "$dir/payloads.txt"; echo >> "$dir/payloads.txt"; fi
answer() { if [ -n "$result" ]; then printf '%s' "$1" > "$result"; else printf '%s\n' "$1"; fi; }
)SH";

class ConsoleTest : public ::testing::Test {
 protected:
  // Port 0 lets the service choose its own port, which is read back afterwards. The admin account
  // and the tmp folder are created before the service is constructed so that it finds them.
  void SetUp() override {
    options_.dataRoot = pathText(folder_.path() / "root");
    options_.port = 0;
    options_.computerName = "FRONT-DESK";
    options_.initialAdminPassword = "Zunta@510";
    options_.powerShellOverride = ZUNTA_TEST_FIXTURES_DIR "/fake_powershell.sh";
    options_.temporaryFolder = pathText(folder_.path() / "tmp");
    std::filesystem::create_directories(folder_.path() / "tmp");
    options_.launcher = launcher_;
    options_.passwordIterations = kTestIterations;
    prepareAccount(options_.dataRoot, "admin", kAdminPassword, Role::administrator);
    service_ = std::make_unique<AppService>(options_);
    port_ = service_->port();
    cookie_ = signIn(port_, "admin", kAdminPassword);
    ASSERT_FALSE(cookie_.empty());
  }
  // service_ is null when SetUp failed before constructing it.
  void TearDown() override {
    // Jobs still running would hold the service's end back until their limits; none should be.
    if (service_) service_->stop();
  }

  std::filesystem::path adapters() const { return DataRootLayout(options_.dataRoot).adapters; }
  std::string own() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Truncating the file lets a test replace a bridge between requests. Binary mode writes the
  // script's line endings exactly as given.
  void bridge(const std::string& body, const char* file = "zk_bridge.ps1") {
    std::ofstream(adapters() / file, std::ios::binary | std::ios::trunc) << kBridgePrelude << body << "\n";
  }

  // Each call the bridges received: its arguments in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> all;
    std::ifstream in(adapters() / "calls.txt");
    // One line per call. The piece after the last separator is never added, so an argument-less
    // call gives an empty list.
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t end; (end = line.find('\037', start)) != std::string::npos; start = end + 1)
        args.push_back(line.substr(start, end - start));
      all.push_back(args);
    }
    return all;
  }
  std::vector<nlohmann::json> payloads() const {
    std::vector<nlohmann::json> all;
    std::ifstream in(adapters() / "payloads.txt");
    // Parsing without exceptions turns an unreadable line into a discarded value instead of
    // aborting the test.
    for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line, nullptr, false));
    return all;
  }

  // The Origin matches the service's own address; Content-Type is added only for requests with a
  // JSON body.
  Headers pageHeaders(bool withBody = false) const {
    Headers headers = {{"Cookie", cookie_}, {"Origin", own()}};
    if (withBody) headers.emplace_back("Content-Type", "application/json");
    return headers;
  }
  ApiAnswer get(const std::string& path) { return apiCall(port_, "GET", path, pageHeaders()); }
  ApiAnswer post(const std::string& path, const nlohmann::json& body) {
    return apiCall(port_, "POST", path, pageHeaders(true), body.dump());
  }

  std::int64_t addTerminal(const std::string& ip = "10.0.0.5", int commKey = 0, int port = 4370) {
    ApiAnswer added = post("/api/terminals", {{"name", "Door"}, {"ip", ip}, {"port", port}, {"comm_key", commKey}});
    EXPECT_EQ(added.status, 201) << added.rawBody;
    return added.body["terminal"]["id"].get<std::int64_t>();
  }

  // 202 is the default because an accepted request only starts a job; finished() waits for its
  // end.
  nlohmann::json startRequest(std::int64_t terminal, const nlohmann::json& body, int expectedStatus = 202) {
    ApiAnswer started = post("/api/terminals/" + std::to_string(terminal) + "/requests", body);
    EXPECT_EQ(started.status, expectedStatus) << started.rawBody;
    return started.body["job"];
  }

  // The job once it has ended; a failed expectation when it is still running after `limit`.
  nlohmann::json finished(const nlohmann::json& job, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Polls every 50 ms and returns the first state other than "running", or the last state seen
    // once the limit passes.
    auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json current = job;
    while (std::chrono::steady_clock::now() < deadline) {
      current = get("/api/jobs/" + job["id"].get<std::string>()).body["job"];
      if (current["state"] != "running") return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job is still running: " << current.dump();
    return current;
  }

  nlohmann::json run(std::int64_t terminal, const nlohmann::json& body) { return finished(startRequest(terminal, body)); }

  TestFolder folder_;
  AppOptions options_;
  // Created with the fixture, so it is already set when SetUp places it in options_, and the test
  // can read its count after the service has run jobs.
  std::shared_ptr<CountingLauncher> launcher_ = std::make_shared<CountingLauncher>();
  std::unique_ptr<AppService> service_;
  unsigned short port_ = 0;
  static constexpr const char* kAdminPassword = "office door 2024";
  std::string cookie_;  // "zunta_session=..." of the signed-in administrator
};

}  // namespace zunta::app
