/*
 * Checks that runApplication serves only when no other copy holds its port. The Recorder notes
 * what the browser and stop hooks saw. A second copy against a running AppService must return 0,
 * run no service and leave its data root uncreated. A first copy must open the browser once its
 * service answers, and stop when the stop hook returns. A port held by something else, or a bad
 * data root, must return 1 without a browser.
 */
#include "application.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "data_root.h"
#include "http/local_http_client.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the system choose a free port. The acceptor closes on return, so the port
// is free again for the caller.
unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Filled by the hooks during runApplication and read by the test once the run returns.
struct Recorder {
  std::vector<std::string> opened;
  bool answeredWhenOpened = false;
  bool waitedForStop = false;
  bool answeredWhileRunning = false;
};

// Both hooks capture the recorder by reference, so it must outlive the runApplication call they
// are passed to.
RunHooks recordingHooks(Recorder& recorder, unsigned short port) {
  RunHooks hooks;
  hooks.probeLimit = 500ms;
  hooks.readyLimit = 5s;
  hooks.openBrowser = [&recorder, port](const std::string& url) {
    recorder.opened.push_back(url);
    // Probing here records whether the service was already answering at the moment the browser was
    // asked for.
    recorder.answeredWhenOpened = serviceAnswers(port, 2s);
  };
  // The hook returns at once. The run then proceeds to stop, which the later probes of the port
  // confirm.
  hooks.waitForStop = [&recorder, port] {
    recorder.waitedForStop = true;
    recorder.answeredWhileRunning = serviceAnswers(port, 2s);
  };
  return hooks;
}

AppOptions optionsFor(const std::filesystem::path& root, unsigned short port) {
  AppOptions options;
  options.dataRoot = pathText(root);
  options.port = port;
  options.initialAdminPassword = "Test@1234";
  return options;
}

TEST(SingleInstance, ASecondCopyStartsNothingAndOnlyOpensTheBrowserWhenAsked) {
  TestFolder folder;
  // Port 0 lets the first copy choose its own port, and first.port() reports the one it took.
  AppOptions firstOptions = optionsFor(folder.path() / "first", 0);
  AppService first(firstOptions);
  const unsigned short port = first.port();

  // Both passes use the same second root, so the check that it was never created covers both.
  for (bool open : {true, false}) {
    Recorder recorder;
    auto secondRoot = folder.path() / "second";
    EXPECT_EQ(runApplication(optionsFor(secondRoot, port), open, recordingHooks(recorder, port)), 0);
    EXPECT_FALSE(recorder.waitedForStop) << "the second copy ran a service of its own";
    EXPECT_FALSE(std::filesystem::exists(secondRoot)) << "the second copy touched a data root";
    if (open) {
      EXPECT_EQ(recorder.opened, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/"});
    } else {
      EXPECT_TRUE(recorder.opened.empty());
    }
  }
  // Both second copies have returned by now, and the first copy must still answer.
  EXPECT_TRUE(serviceAnswers(port, 2s)) << "the first copy was disturbed";
}

TEST(SingleInstance, TheFirstCopyOpensTheBrowserOnceItAnswersAndEndsWhenStopped) {
  TestFolder folder;
  const unsigned short port = freePort();
  Recorder recorder;
  EXPECT_EQ(runApplication(optionsFor(folder.path() / "ZUNTA", port), true, recordingHooks(recorder, port)), 0);
  EXPECT_EQ(recorder.opened, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_TRUE(recorder.answeredWhenOpened);
  EXPECT_TRUE(recorder.answeredWhileRunning);
  // Once runApplication has returned, nothing may listen on the port any more.
  EXPECT_FALSE(serviceAnswers(port, 500ms)) << "the port still answers after the stop";
  std::string log = readWholeFile(folder.path() / "ZUNTA" / "Logs" / "zunta.log");
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

TEST(SingleInstance, APortHeldByAnotherProgramEndsTheStartWithoutABrowser) {
  TestFolder folder;
  // A foreign listener that accepts connections and never answers.
  boost::asio::io_context io;
  // Only listening, never accepting, so connections queue but get no reply from a service.
  boost::asio::ip::tcp::acceptor foreign(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const unsigned short port = foreign.local_endpoint().port();

  Recorder recorder;
  // The port is taken but does not answer as the service does. This is a failed start, not a
  // second copy.
  EXPECT_EQ(runApplication(optionsFor(folder.path() / "ZUNTA", port), true, recordingHooks(recorder, port)), 1);
  EXPECT_TRUE(recorder.opened.empty());
  EXPECT_FALSE(recorder.waitedForStop);
  std::string log = readWholeFile(folder.path() / "ZUNTA" / "Logs" / "zunta.log");
  EXPECT_NE(log.find(" error start failed"), std::string::npos) << log;
}

TEST(SingleInstance, StartFailuresEndWithAnErrorStatusAndNoBrowser) {
  struct Case {
    const char* what;
    void (*prepare)(const std::filesystem::path& root);
    const char* logged;  // expected in the log, or null when there can be no log
  };
  // When the data root path is a file, no Logs folder can be made under it, so that case expects
  // no log.
  const Case cases[] = {
      {"data root is a file", [](const std::filesystem::path& root) { std::ofstream(root) << "x"; }, nullptr},
      {"database of a newer version",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "Data");
         sqlite3* db = nullptr;
         // Setting user_version to 42 makes the file claim a schema version newer than the one
         // this build knows.
         sqlite3_open((root / "Data" / "zunta.db").u8string().c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version = 42", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "schema version 42"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    auto root = folder.path() / "ZUNTA";
    c.prepare(root);
    const unsigned short port = freePort();
    Recorder recorder;
    EXPECT_EQ(runApplication(optionsFor(root, port), true, recordingHooks(recorder, port)), 1) << c.what;
    EXPECT_TRUE(recorder.opened.empty()) << c.what;
    EXPECT_FALSE(serviceAnswers(port, 500ms)) << c.what;
    if (c.logged) {
      std::string log = readWholeFile(root / "Logs" / "zunta.log");
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    }
  }
}

}  // namespace
}  // namespace zunta::app
