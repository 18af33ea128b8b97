// The application killed by force during a bridge run, as the setup ends it (taskkill /F) for
// an update: the port is free at once, a new copy starts and answers, and no bridge outlives it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/sign_in.h"
#include "api_client.h"
#include "data_root.h"
#include "http/local_http_client.h"
#include "process_state.h"
#include "test_folder.h"

extern char** environ;

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// A copy of the application as its own process, its standard output read line by line.
class AppProcess {
 public:
  // Runs ZUNTA_APP_PROGRAM with the given port (0 lets it choose), the data root, the fixtures'
  // fake PowerShell script and 1000 password iterations. Its standard output goes into a pipe
  // whose read end stays here for listeningPort().
  AppProcess(const std::filesystem::path& dataRoot, const std::filesystem::path& temporary, unsigned short port) {
    int ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child. Only the copy made by the dup2 below
    // reaches it, as descriptor 1, because dup2 clears that flag on the copy.
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    output_ = ends[0];
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], 1);
    std::vector<std::string> args = {ZUNTA_APP_PROGRAM, "--port", std::to_string(port), "--data-root",
                                     dataRoot.string(), "--powershell", ZUNTA_TEST_FIXTURES_DIR "/fake_powershell.sh",
                                     "--password-iterations", "1000"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child gets only these two variables. TMPDIR sends its temporary files into the test's
    // own folder, where the first test looks for a run's files and later for none.
    std::vector<std::string> environment = {"TMPDIR=" + temporary.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZUNTA_APP_PROGRAM, &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    // With the parent's write end closed, a read returns 0 once the child and every process that
    // inherited its output have closed it.
    close(ends[1]);
  }
  ~AppProcess() {
    // A copy still running is killed here. killByForce() and a successful stop() set pid_ to -1,
    // so no process is signalled or waited for twice.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // The port named on the "listening" line; 0 when none came within `limit`.
  unsigned short listeningPort(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t mark = text.find("listening http://127.0.0.1:");
      if (mark != std::string::npos && text.find('/', mark + 27) != std::string::npos)
        return static_cast<unsigned short>(std::stoi(text.substr(mark + 27)));
      pollfd watch{output_, POLLIN, 0};
      if (poll(&watch, 1, 100) <= 0) continue;
      char chunk[256];
      ssize_t got = read(output_, chunk, sizeof chunk);
      // End of output or a read error means the child is gone, so no port will come.
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return 0;
  }

  void killByForce() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // True when it ended within the limit.
  bool stop(std::chrono::milliseconds limit) {
    // SIGTERM asks for an orderly end, and the exit is reaped every 20 ms without blocking. On
    // timeout pid_ stays set, so the destructor still kills the process.
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

bool portCanBeBound(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code error;
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), error);
  // Every call writes into the same error code, so the result is decided by the bind, which comes
  // last. reuse_address keeps connections left in TIME_WAIT from counting as holders of the
  // address.
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  return !error;
}

int pidIn(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readWholeFile(file);
    // A trailing newline shows the script's echo has finished, so stoi never reads a half-written
    // number. The result is 0 when no complete file came within the limit.
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(ForcedEnd, DuringABridgeRunFreesThePortAtOnceAndLeavesNoBridgeBehind) {
  TestFolder folder;
  const auto root = folder.path() / "ZUNTA";
  const auto temporary = folder.path() / "tmp";
  std::filesystem::create_directories(temporary);
  DataRootLayout layout(pathText(root));
  createDataRootLayout(layout);
  prepareAccount(pathText(root), "admin", "kill test password", Role::administrator);
  // A bridge that hangs, with helpers of its own (one in a session of its own), as a PowerShell
  // run against a silent terminal.
  std::ofstream(layout.adapters / "zk_bridge.ps1")
      << "dir=$(dirname \"$0\")\nsleep 60 &\necho $! > \"$dir/helper.pid\"\nsetsid sleep 60 &\n"
         "echo $! > \"$dir/escaper.pid\"\necho $$ > \"$dir/bridge.pid\"\nwait\n";

  // Port 0 lets the first copy pick a free port, read back from its output. The second copy later
  // asks for that same port.
  AppProcess first(root, temporary, 0);
  const unsigned short port = first.listeningPort(15s);
  ASSERT_NE(port, 0) << "the application did not start";
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string cookie = signIn(port, "admin", "kill test password");
  ASSERT_FALSE(cookie.empty()) << "no session";
  Headers headers = {{"Cookie", cookie}, {"Origin", own}, {"Content-Type", "application/json"}};
  ApiAnswer added = apiCall(port, "POST", "/api/terminals", headers, R"({"ip":"10.0.0.5"})");
  ASSERT_EQ(added.status, 201) << added.rawBody;
  std::string terminal = std::to_string(added.body["terminal"]["id"].get<int>());
  // Asking the terminal for users starts a bridge run with the hanging script. 202 means the
  // request was accepted, not finished.
  ASSERT_EQ(apiCall(port, "POST", "/api/terminals/" + terminal + "/requests", headers,
                    R"({"kind":"users-fast","device_user_ids":["1"]})").status,
            202);
  // The script writes its two helpers' pids and then its own. Waiting for each file shows the run
  // has really begun.
  const int bridge = pidIn(layout.adapters / "bridge.pid", 10s);
  const int helper = pidIn(layout.adapters / "helper.pid", 10s);
  const int escaper = pidIn(layout.adapters / "escaper.pid", 10s);
  ASSERT_NE(bridge, 0) << "the bridge did not start";
  ASSERT_NE(helper, 0);
  ASSERT_FALSE(std::filesystem::is_empty(temporary)) << "the run has its payload and result files";

  // SIGKILL gives the application no chance to clean up. The checks below expect the port to be
  // free and every process of the bridge to end regardless.
  first.killByForce();
  EXPECT_TRUE(portCanBeBound(port)) << "a bridge still holds the application's port";
  EXPECT_TRUE(processEnds(bridge, 5s)) << "the bridge outlived the application";
  EXPECT_TRUE(processEnds(helper, 5s)) << "what the bridge started outlived the application";
  EXPECT_TRUE(processEnds(escaper, 5s)) << "a helper in a session of its own outlived the application";

  // Same data root and same port: start-up must bind the port again and clear the killed run's
  // temporary files.
  AppProcess second(root, temporary, port);
  EXPECT_EQ(second.listeningPort(15s), port) << "a new copy could not start";
  EXPECT_TRUE(serviceAnswers(port, 5s));
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the killed run's files were left with names and cards";
  EXPECT_TRUE(second.stop(10s));
}

TEST(NativeBuild, KeepsItsDataToItsOwner) {
  TestFolder folder;
  const auto root = folder.path() / "ZUNTA";
  const auto temporary = folder.path() / "tmp";
  std::filesystem::create_directories(temporary);
  AppProcess app(root, temporary, 0);
  ASSERT_NE(app.listeningPort(15s), 0) << "the application did not start";
  DataRootLayout layout(pathText(root));
  using std::filesystem::perms;
  // The write-ahead log and its index live beside the database while the service runs.
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto path = pathText(layout.database) + suffix;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(std::filesystem::status(path).permissions() & (perms::group_all | perms::others_all), perms::none) << path;
  }
  ASSERT_TRUE(app.stop(10s));
  // After stop(), the folders, the database and the log file must also grant nothing to group or
  // others.
  for (const auto& path : {layout.root, layout.data, layout.backups, layout.logs, layout.database, layout.logFile}) {
    EXPECT_EQ(std::filesystem::status(path).permissions() & (perms::group_all | perms::others_all), perms::none)
        << pathText(path);
  }
}

}  // namespace
}  // namespace zunta::app
