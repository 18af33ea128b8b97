/*
 * Exercises a running AppService over loopback. It covers the system information, what a client
 * may fetch before signing in, the Host check, refused routes and methods, staying responsive
 * beside stalled connections, and the data root and first account it lays out. It also covers
 * cleanup at start-up, the log, and a schema update during which only system information answers.
 * The fixture starts one service per test on a port the system picks. Tests that inspect the
 * database or restart the service call stop() or reset() first, so the service no longer holds its
 * files.
 */
#include "application.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "store/app_database.h"
#include "build_settings.h"
#include "data_root.h"
#include "http/local_http_client.h"
#include "accounts/password_hash.h"
#include "api_client.h"
#include "raw_connection.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// One running service on a free port with a data root whose name needs escaping in HTML.
class AppServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.dataRoot = pathText(folder_.path() / "R&D <ZUNTA>");
    options_.port = 0;
    options_.computerName = "FRONT-DESK";
    options_.initialAdminPassword = build::kInitialAdminPassword;
    service_ = std::make_unique<AppService>(options_);
    // port() reports the port actually bound, since port 0 asks the system for a free one.
    port_ = service_->port();
  }

  std::string ownHost() const { return "127.0.0.1:" + std::to_string(port_); }

  TestFolder folder_;
  AppOptions options_;
  std::unique_ptr<AppService> service_;
  unsigned short port_ = 0;
};

TEST_F(AppServiceTest, SystemInformationCarriesEveryMember) {
  LocalHttpAnswer answer = localHttpGet(port_, "/api/system/info", 5s);
  ASSERT_TRUE(answer.transportOk);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
  nlohmann::json info = nlohmann::json::parse(answer.body);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["ok"], true);
  ASSERT_TRUE(info["version"].is_string()) << "the version must be text, not a number";
  EXPECT_EQ(info["version"], "5.10.3");
  EXPECT_EQ(info["product"], "ZUNTA Time Attendance Official");
  EXPECT_EQ(info["data_root"], options_.dataRoot);
  EXPECT_EQ(info["db_path"], pathText(std::filesystem::u8path(options_.dataRoot) / "Data" / "zunta.db"));
  EXPECT_EQ(info["computer"], "FRONT-DESK");
  EXPECT_EQ(info["db_engine"], "sqlite");
  EXPECT_EQ(info["backend"], "zunta-native");
  EXPECT_EQ(info["mobile_ready"], true);
}

TEST_F(AppServiceTest, BeforeSignInServesOnlyTheSignInPageAndItsFiles) {
  struct Case {
    const char* path;
    int status;
    const char* contentType;
    const char* holds;  // in the body, or the Location of a redirect
  };
  // Scripts other than the sign-in page's own answer 401 rather than redirecting, and an unknown
  // file such as a source map gives 404. Headers and body are checked only for the 200 and 303
  // cases.
  const Case cases[] = {
      {"/login.html", 200, "text/html; charset=utf-8", "<script src=\"/login.js\""},
      {"/login.js", 200, "text/javascript; charset=utf-8", "/api/auth/login"},
      {"/console.css", 200, "text/css; charset=utf-8", "progress"},
      {"/", 303, nullptr, "/login.html"},
      {"/index.html", 303, nullptr, "/login.html"},
      {"/accounts.html", 303, nullptr, "/login.html"},
      {"/console.js", 401, nullptr, nullptr},
      {"/common.js", 401, nullptr, nullptr},
      {"/console.js.map", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // No headers are given: apiCall() still adds the correct Host, and without a Cookie no session
    // or token goes along.
    ApiAnswer page = apiCall(port_, "GET", c.path, {});
    EXPECT_EQ(page.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_NE(page.head.find(std::string("Content-Type: ") + c.contentType), std::string::npos) << c.path;
      EXPECT_NE(page.rawBody.find(c.holds), std::string::npos) << c.path;
    } else if (c.status == 303) {
      EXPECT_NE(page.head.find(std::string("Location: ") + c.holds), std::string::npos) << page.head;
    }
  }
}

TEST_F(AppServiceTest, OnlyTheServicesOwnHostIsServed) {
  struct Case {
    std::string hostLine;  // the Host header line, or none
    int status;
  };
  const std::string port = std::to_string(port_);
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: attacker.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1.attacker.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost\r\n", 403},
      {"Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 403},
      {"Host: \r\n", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    // A raw connection is used because apiCall() would add a Host header of its own.
    RawConnection client(port_);
    client.send("GET /api/system/info HTTP/1.1\r\n" + c.hostLine + "Connection: close\r\n\r\n");
    std::string answer = client.receiveAnswer(5s);
    EXPECT_EQ(statusOf(answer), c.status) << c.hostLine;
    // A refused answer must not carry the system information.
    if (c.status == 403) EXPECT_EQ(answer.find("5.10.3"), std::string::npos) << c.hostLine;
  }
}

TEST_F(AppServiceTest, OtherAddressesAndMethodsAreRefused) {
  EXPECT_EQ(localHttpGet(port_, "/unknown", 5s).status, 404);
  // A query string does not change which route answers.
  EXPECT_EQ(localHttpGet(port_, "/api/system/info?x=1", 5s).status, 200);
  RawConnection client(port_);
  client.send("POST /api/system/info HTTP/1.1\r\nHost: " + ownHost() +
              "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  // The path exists but does not take POST, hence 405 rather than 404.
  EXPECT_EQ(statusOf(client.receiveAnswer(5s)), 405);
}

TEST_F(AppServiceTest, KeepsAnsweringWhileOtherClientsHoldConnectionsOpen) {
  // More stalled and trickling clients than the service has threads.
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 12; ++i) {
    holders.push_back(std::make_unique<RawConnection>(port_));
    // Odd-numbered connections send a request cut off inside the Host header ("127."), and even
    // ones send nothing. All twelve stay open while each of the five requests below must finish
    // within 3 s.
    if (i % 2) holders.back()->send("GET /api/system/info HTTP/1.1\r\nHost: " + ownHost().substr(0, 4));
  }
  for (int i = 0; i < 5; ++i) {
    LocalHttpAnswer answer = localHttpGet(port_, "/api/system/info", 3s);
    EXPECT_TRUE(answer.transportOk) << "request " << i;
    EXPECT_EQ(answer.status, 200);
  }
}

TEST_F(AppServiceTest, LaysOutTheDataRootAndCreatesTheFirstLoginAccount) {
  DataRootLayout layout(options_.dataRoot);
  for (const auto* folder : {&layout.data, &layout.logs, &layout.backups, &layout.config,
                             &layout.attachments, &layout.adapters}) {
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->u8string();
  }
  // Stopping first releases the database before the test opens it itself.
  service_->stop();
  AppDatabase db(layout.database);
  EXPECT_EQ(db.schemaVersion(), currentSchemaVersion());
  std::string stored = db.passwordHashOf("admin");
  EXPECT_TRUE(verifyPassword(build::kInitialAdminPassword, stored));
  // The stored hash verifies against the initial password and does not contain it as plain text.
  EXPECT_EQ(stored.find(build::kInitialAdminPassword), std::string::npos);
}

TEST_F(AppServiceTest, HalfWrittenBackupsOfAKilledRunAreRemovedAtStart) {
  service_->stop();
  // reset() destroys the service, so the next one runs its start-up steps again on the same data
  // root.
  service_.reset();
  const std::filesystem::path backups = DataRootLayout(options_.dataRoot).backups;
  std::ofstream(backups / "zunta-daily-2026-12-15.db") << "a finished copy";
  std::ofstream(backups / "zunta-daily-2026-12-16.db.partial") << "half a copy";
  // Start-up deletes the unfinished ".partial" copy and leaves the finished one alone.
  service_ = std::make_unique<AppService>(options_);
  EXPECT_FALSE(std::filesystem::exists(backups / "zunta-daily-2026-12-16.db.partial"));
  EXPECT_TRUE(std::filesystem::exists(backups / "zunta-daily-2026-12-15.db"));
}

TEST_F(AppServiceTest, TheLogTellsStartAndStopAndNeverThePassword) {
  localHttpGet(port_, "/api/system/info", 5s);
  service_->stop();
  std::string log = readWholeFile(DataRootLayout(options_.dataRoot).logFile);
  EXPECT_NE(log.find("starting"), std::string::npos) << log;
  EXPECT_NE(log.find("first-login account \"admin\" created"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  // The initial administrator password must appear nowhere in the log.
  EXPECT_EQ(log.find(build::kInitialAdminPassword), std::string::npos) << log;
}


// An older database is brought up to date (after a copy of it) while the service already
// answers its system information; everything else is asked to come back, and works after.
TEST(AppServiceStart, AnOlderDatabaseIsUpdatedWhileTheServiceAnswers) {
  TestFolder folder;
  AppOptions options;
  options.dataRoot = pathText(folder.path() / "root");
  options.initialAdminPassword = build::kInitialAdminPassword;
  options.passwordIterations = 1000;
  DataRootLayout layout(options.dataRoot);
  createDataRootLayout(layout);
  {
    // A database of the schema one step back, made by the earlier steps themselves.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(layout.database.u8string().c_str(), &db), SQLITE_OK);
    const auto& steps = schemaMigrations();
    // Every migration but the last runs, and user_version is set to the number run. With 5 steps,
    // for example, steps 0 to 3 run and user_version becomes 4.
    for (std::size_t step = 0; step + 1 < steps.size(); ++step)
      ASSERT_EQ(sqlite3_exec(db, steps[step].c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << "step " << step;
    const std::string version = "PRAGMA user_version = " + std::to_string(steps.size() - 1);
    sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ASSERT_TRUE(schemaUpdatePending(layout.database));

  std::mutex mutex;
  std::condition_variable changed;
  unsigned short earlyPort = 0;
  bool release = false;
  // Called with the bound port before the update begins. It publishes the port, wakes the test,
  // and holds the update for up to 30 s until release is set.
  options.beforeSchemaUpdate = [&](unsigned short port) {
    std::unique_lock<std::mutex> lock(mutex);
    earlyPort = port;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return release; });
  };
  std::unique_ptr<AppService> service;
  // The constructor blocks inside the hook, so it runs on a thread of its own while the test
  // probes the service.
  std::thread starting([&] { service = std::make_unique<AppService>(options); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return earlyPort != 0; })) << "the service did not listen early";
  }
  LocalHttpAnswer info = localHttpGet(earlyPort, "/api/system/info", 5s);
  EXPECT_EQ(info.status, 200) << info.body;
  RawConnection connection(earlyPort);
  connection.send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(earlyPort) + "\r\n\r\n");
  const std::string waiting = connection.receiveAnswer(5s);
  // While the update is held, other routes answer 503 with "Retry-After: 1".
  EXPECT_NE(waiting.find("HTTP/1.1 503"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("Retry-After: 1"), std::string::npos) << waiting;
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Once released, the update completes and the constructor returns. Joining before touching
  // service avoids reading it while the thread assigns it.
  starting.join();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->port(), earlyPort);
  LocalHttpAnswer me = localHttpGet(earlyPort, "/api/auth/me", 5s);
  // 401 without a session shows the route now runs instead of answering 503.
  EXPECT_EQ(me.status, 401) << "after the update the routes answer: " << me.body;
  EXPECT_FALSE(schemaUpdatePending(layout.database));
  // rfind at position 0 tests for the prefix, so any backup file whose name starts
  // "zunta-before-schema-" counts as the copy.
  bool copied = false;
  for (const auto& entry : std::filesystem::directory_iterator(layout.backups))
    copied = copied || entry.path().filename().string().rfind("zunta-before-schema-", 0) == 0;
  EXPECT_TRUE(copied) << "no copy was made before the update";
}

}  // namespace
}  // namespace zunta::app
