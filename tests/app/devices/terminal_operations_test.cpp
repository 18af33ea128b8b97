// Terminals as an administrator runs them, through the service: edit and removal that keep
// punches, the punch browser, automatic pulls, the clock, backups; and what operators may not do.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "console_fixture.h"
#include "devices/device_console.h"
#include "devices/posix_process_launcher.h"
#include "devices/terminal_clock.h"
#include "store/app_database.h"
#include "store/backup_console.h"
#include "store/database_backups.h"

namespace zunta::app {
namespace {

using json = nlohmann::json;

// The bridge answers a logs action with three punches over two days, two of them for user ids 7
// and 007. Any other action fails with UNKNOWN_ACTION.
const char* kLogsBridge = R"(case "$action" in
  logs) answer '{"ok":true,"count":3,"rows":[{"device_user_id":"7","punch_time":"2026-12-16 08:00:00","verify_mode":1,"inout_mode":0,"work_code":0},{"device_user_id":"007","punch_time":"2026-12-16 17:00:00","verify_mode":15,"inout_mode":1,"work_code":0},{"device_user_id":"8","punch_time":"2026-12-17 08:00:00","verify_mode":2,"inout_mode":0,"work_code":0}]}';;
  *) answer '{"ok":false,"error":"UNKNOWN_ACTION"}';;
esac)";

class TerminalOperationsTest : public ConsoleTest {
 protected:
  // Polls a GET path every 50 ms for up to 20 seconds until the predicate accepts the body. On
  // timeout it records a failure but still returns the last body, so the later checks can show it.
  json waitFor(const std::function<bool(const json&)>& done, const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    json current;
    while (std::chrono::steady_clock::now() < deadline) {
      current = get(path).body;
      if (done(current)) return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "still not there: " << current.dump();
    return current;
  }
};

TEST_F(TerminalOperationsTest, EditingAndRemovingATerminalKeepItsPunchesUnlessAskedToDeleteThem) {
  bridge(kLogsBridge);
  std::int64_t id = addTerminal();
  ASSERT_EQ(run(id, {{"kind", "logs"}})["state"], "succeeded");
  const std::string terminal = "/api/terminals/" + std::to_string(id);

  // Editing name, address and port keeps the terminal's stored punches, and the answer counts
  // them.
  ApiAnswer edited = post(terminal + "/update", {{"name", "Back door"}, {"ip", "10.0.0.50"}, {"port", 4371}});
  ASSERT_EQ(edited.status, 200) << edited.rawBody;
  EXPECT_EQ(edited.body["terminal"]["attendance_count"], 3);
  EXPECT_EQ(edited.body["terminal"]["ip"], "10.0.0.50");

  // delete_punches must be a boolean, so the string "yes" is refused.
  EXPECT_EQ(post(terminal + "/delete", {{"delete_punches", "yes"}}).status, 400);
  ApiAnswer removed = post(terminal + "/delete", json::object());
  ASSERT_EQ(removed.status, 200) << removed.rawBody;
  // A plain removal keeps the punches; they stay in the punch list under the terminal's last name,
  // marked as removed.
  EXPECT_EQ(removed.body["punches_kept"], 3);
  EXPECT_TRUE(get("/api/terminals").body["terminals"].empty());
  json punches = get("/api/punches").body;
  EXPECT_EQ(punches["total"], 3);
  EXPECT_EQ(punches["records"][0]["terminal_name"], "Back door");
  EXPECT_EQ(punches["records"][0]["terminal_removed"], true);
  EXPECT_EQ(post(terminal + "/delete", json::object()).status, 404) << "removed already";

  // Listed again at its address, it is the same terminal with its punches.
  std::int64_t again = addTerminal("10.0.0.50", 0, 4371);
  EXPECT_EQ(again, id);
  // Only an explicit true deletes the punches together with the terminal.
  ApiAnswer deleted = post(terminal + "/delete", {{"delete_punches", true}});
  ASSERT_EQ(deleted.status, 200) << deleted.rawBody;
  EXPECT_EQ(deleted.body["punches_deleted"], 3);
  EXPECT_EQ(get("/api/punches").body["total"], 0);
}

TEST_F(TerminalOperationsTest, PunchesAreBrowsedNewestFirstByCursorWithFiltersAndModesAsCodes) {
  bridge(kLogsBridge);
  std::int64_t id = addTerminal();
  ASSERT_EQ(run(id, {{"kind", "logs"}})["state"], "succeeded");

  // Newest first, two per page. total counts every match, and next_after is the cursor for the
  // following page; it becomes null on the last page.
  json first = get("/api/punches?limit=2&terminal_id=" + std::to_string(id)).body;
  ASSERT_EQ(first["records"].size(), 2u);
  EXPECT_EQ(first["total"], 3);
  EXPECT_EQ(first["records"][0]["punch_time"], "2026-12-17 08:00:00");
  ASSERT_TRUE(first["next_after"].is_number());
  json rest = get("/api/punches?limit=2&after=" + std::to_string(first["next_after"].get<std::int64_t>())).body;
  ASSERT_EQ(rest["records"].size(), 1u);
  EXPECT_EQ(rest["records"][0]["punch_time"], "2026-12-16 08:00:00");
  EXPECT_TRUE(rest["next_after"].is_null());

  // User ids compare without leading zeros, so 0007 matches both 7 and 007.
  EXPECT_EQ(get("/api/punches?user_id=0007").body["total"], 2) << "7 and 007 are one person";
  // from and to are whole days, with both ends included.
  EXPECT_EQ(get("/api/punches?from=2026-12-17&to=2026-12-17").body["total"], 1);
  EXPECT_EQ(get("/api/punches?to=2026-12-16").body["total"], 2);

  // Each value is invalid: a limit of 0 or 501, a non-numeric cursor, a negative terminal id, a
  // day that does not exist, a date not in year-month-day form, and a user id of 41 digits.
  for (const char* wrong : {"limit=0", "limit=501", "after=x", "terminal_id=-1", "from=2026-02-30", "to=16.12.2026",
                            "user_id=01234567890123456789012345678901234567890"}) {
    ApiAnswer refused = get(std::string("/api/punches?") + wrong);
    EXPECT_EQ(refused.status, 400) << wrong;
    EXPECT_EQ(refused.body["error"], "invalid_field") << wrong;
  }
  // The punch list answers GET only; POST gets 405.
  EXPECT_EQ(post("/api/punches", json::object()).status, 405);
}

TEST_F(TerminalOperationsTest, AnAutomaticPullRunsAtOnceWhenTurnedOnAndItsOutcomeIsShown) {
  bridge(kLogsBridge);
  std::int64_t id = addTerminal();
  const std::string schedule = "/api/terminals/" + std::to_string(id) + "/schedule";
  // Both 4 and 1441 fall outside the accepted range of minutes, and a negative number and a string
  // are refused as well.
  for (const json& wrong : std::vector<json>{4, 1441, -5, "often"})
    EXPECT_EQ(post(schedule, {{"interval_minutes", wrong}}).status, 400) << wrong;
  EXPECT_TRUE(get("/api/terminals").body["terminals"][0]["pulls"]["next_pull_at"].is_null()) << "off by default";

  // Turning the schedule on makes the first pull due at once, so the test waits until a last pull
  // shows.
  ASSERT_EQ(post(schedule, {{"interval_minutes", 5}}).status, 200);
  json listed = waitFor([](const json& body) { return !body["terminals"][0]["pulls"]["last_pull"].is_null(); },
                        "/api/terminals");
  json pulls = listed["terminals"][0]["pulls"];
  EXPECT_EQ(pulls["interval_minutes"], 5);
  EXPECT_EQ(pulls["last_pull"]["ok"], true);
  EXPECT_EQ(pulls["last_pull"]["new"], 3);
  EXPECT_TRUE(pulls["next_pull_at"].is_string());
  json jobs = get("/api/jobs?terminal_id=" + std::to_string(id)).body["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  // The scheduled pull appears as a single job, marked automatic.
  EXPECT_EQ(jobs[0]["automatic"], true);
  EXPECT_EQ(jobs[0]["kind"], "logs");

  // A pull someone asks for counts as the last pull too; its failure is explained.
  bridge(R"(answer '{"ok":false,"error":"SDK_CONNECT_FAILED"}')");
  // A pull requested by hand also updates last_pull and the count of failures in a row.
  EXPECT_EQ(run(id, {{"kind", "logs"}})["state"], "failed");
  json failed = get("/api/terminals").body["terminals"][0]["pulls"];
  EXPECT_EQ(failed["last_pull"]["error"], "SDK_CONNECT_FAILED");
  EXPECT_TRUE(failed["last_pull"]["explanation"].is_string());
  EXPECT_EQ(failed["failures_in_row"], 1);

  // An interval of 0 turns the schedule off and clears next_pull_at.
  ASSERT_EQ(post(schedule, {{"interval_minutes", 0}}).status, 200);
  EXPECT_TRUE(get("/api/terminals").body["terminals"][0]["pulls"]["next_pull_at"].is_null());
}

TEST_F(TerminalOperationsTest, TheClockIsComparedAfterATestAndSetFromThisComputerInOneRequest) {
  // The terminal runs five minutes fast; when its clock is set it reports what it was given.
  std::string ahead = localDeviceTimeText(std::chrono::system_clock::now() + std::chrono::minutes(5));
  // The bridge's status action reports a time five minutes ahead. Its set-time action echoes back
  // the target_time it finds in the payload file, so after setting, the terminal reads exactly
  // what it was sent.
  bridge(std::string(R"SH(case "$action" in
  status) answer '{"ok":true,"device_time":")SH") + ahead + R"SH("}';;
  set-time) answer "{\"ok\":true,\"device_time\":\"$(sed 's/.*"target_time":"\([^"]*\)".*/\1/' "$payload")\",\"source\":\"trusted_server_time\"}";;
esac)SH");
  std::int64_t id = addTerminal();
  ASSERT_EQ(run(id, {{"kind", "device-test"}})["state"], "succeeded");
  json clock = get("/api/terminals").body["terminals"][0]["clock"];
  EXPECT_EQ(clock["device_time"], ahead);
  // About 300 seconds, with room for the time the test itself takes; that much drift is flagged.
  EXPECT_NEAR(clock["drift_seconds"].get<double>(), 300, 10);
  EXPECT_EQ(clock["drifted"], true);

  // The clock endpoint needs no body. It starts a job, answered with 202, that sends this
  // computer's current local time.
  ApiAnswer started = post("/api/terminals/" + std::to_string(id) + "/clock", json::object());
  ASSERT_EQ(started.status, 202) << started.rawBody;
  json set = finished(started.body["job"]);
  ASSERT_EQ(set["state"], "succeeded") << set.dump();
  ASSERT_FALSE(payloads().empty());
  std::string sent = payloads().back()["target_time"];
  // The sent time is compared with local time now; agreement within 5 seconds shows that this
  // computer's local time was sent.
  auto drift = clockDriftSeconds(sent, localDeviceTimeText(std::chrono::system_clock::now()));
  ASSERT_TRUE(drift) << sent;
  EXPECT_LE(std::abs(*drift), 5) << "this computer's local time was sent: " << sent;
  clock = get("/api/terminals").body["terminals"][0]["clock"];
  // After the set, the stored clock reflects the echoed time: drift 0 and not drifted.
  EXPECT_EQ(clock["drift_seconds"], 0);
  EXPECT_EQ(clock["drifted"], false);
}

TEST_F(TerminalOperationsTest, BackupsAreListedAndDownloadedByTheirListedNameOnly) {
  // The service makes the day's copy when it starts.
  json list = waitFor([](const json& body) { return !body["backups"].empty(); }, "/api/backups");
  ASSERT_EQ(list["backups"].size(), 1u);
  std::string name = list["backups"][0]["name"];
  EXPECT_EQ(list["backups"][0]["kind"], "daily");

  ApiAnswer download = get("/api/backups/download?name=" + name);
  ASSERT_EQ(download.status, 200);
  // The download starts with the database file header and matches the copy in the backups folder
  // byte for byte.
  EXPECT_EQ(download.rawBody.rfind("SQLite format 3", 0), 0u);
  std::ifstream file(DataRootLayout(options_.dataRoot).backups / name, std::ios::binary);
  EXPECT_EQ(download.rawBody, std::string(std::istreambuf_iterator<char>(file), {}));

  // Names that climb out of the backups folder, whether plain or percent-encoded, a trailing slash
  // and an empty name all get 404.
  for (const std::string& wrong : std::vector<std::string>{"../Data/zunta.db", "..%2FData%2Fzunta.db", "%2e%2e/Logs/zunta.log", name + "/", ""}) {
    EXPECT_EQ(get("/api/backups/download?name=" + wrong).status, 404) << wrong;
  }
  // Backups are only read through this API; POST gets 405.
  EXPECT_EQ(post("/api/backups", json::object()).status, 405);
}

// The rules of the terminals' and backups' API for an operator, asked of the modules directly
// (every page-token holder is an administrator until accounts sign in).
TEST(OperatorRights, OperatorsPullAndViewButChangeNothing) {
  // Builds the modules by hand, with one caller of each role, so rights are checked without
  // signing in. A DeviceConsole sits over a real launcher running the fake bridge script, and a
  // BackupConsole sits over backups in the temporary folder.
  TestFolder folder;
  AppDatabase database(folder.path() / "zunta.db");
  PosixProcessLauncher launcher;
  BridgeRunner runner({pathText(folder.path()), "", pathText(folder.path()), ZUNTA_TEST_FIXTURES_DIR "/fake_powershell.sh"},
                      launcher);
  DeviceConsole console(database, runner, nullptr);
  DatabaseBackups backups(database, folder.path() / "Backups");
  BackupConsole backupConsole(backups);
  const Caller administrator{1, "admin", Role::administrator}, operator_{2, "desk", Role::operator_};
  // Calls a module's handle directly, with the path cut at '?' and the body passed only for POST
  // (null otherwise), and returns the status.
  auto ask = [&](ApiModule& module, const Caller& caller, const std::string& method, const std::string& target,
                 const json& body) {
    HttpRequest request{method, target, "127.0.0.1", body.dump(), {}, 0};
    std::string path = target.substr(0, target.find('?'));
    return module.handle(request, path, method == "POST" ? body : json(nullptr), caller)->status;
  };
  ASSERT_EQ(ask(console, administrator, "POST", "/api/terminals", {{"ip", "10.0.0.5"}}), 201);

  struct Case {
    const char* method;
    const char* target;
    json body;
    bool operatorMay;
  };
  // Operators may list terminals and punches, run logs and users-fast requests and probe
  // discovery. Every request that adds, edits, schedules, sets the clock of, writes users, cards
  // or fingers to, clears or removes a terminal must be refused with 403.
  const Case cases[] = {
      {"GET", "/api/terminals", nullptr, true},
      {"GET", "/api/punches", nullptr, true},
      {"POST", "/api/terminals/1/requests", {{"kind", "logs"}}, true},
      {"POST", "/api/terminals/1/requests", {{"kind", "users-fast"}}, true},
      {"POST", "/api/discovery/probe", {{"ip", "10.0.0.9"}}, true},
      {"POST", "/api/terminals", {{"ip", "10.0.0.6"}}, false},
      {"POST", "/api/terminals/1/update", {{"name", "x"}}, false},
      {"POST", "/api/terminals/1/schedule", {{"interval_minutes", 5}}, false},
      {"POST", "/api/terminals/1/clock", json::object(), false},
      {"POST", "/api/terminals/1/requests", {{"kind", "set-time"}, {"target_time", "2026-12-16 08:00:00"}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "upsert-users"}, {"employees", json::array({{{"device_user_id", "7"}}})}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "clear-logs"}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "clear-all"}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "clear-card"}, {"device_user_id", "7"}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "capture-card"}, {"device_user_id", "7"}}, false},
      {"POST", "/api/terminals/1/requests", {{"kind", "enroll-finger"}, {"device_user_id", "7"}}, false},
      {"POST", "/api/terminals/1/delete", json::object(), false},
  };
  for (const Case& c : cases) {
    int status = ask(console, operator_, c.method, c.target, c.body);
    if (c.operatorMay) {
      EXPECT_NE(status, 403) << c.method << " " << c.target << " " << c.body.dump();
    } else {
      EXPECT_EQ(status, 403) << c.method << " " << c.target << " " << c.body.dump();
    }
    // Wait for the jobs an allowed request started, so the next one finds the terminal free.
    for (int i = 0; i < 400 && !console.jobs().runningOn(deviceKey("10.0.0.5", 4370)).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Backups are for administrators only: an operator can neither list nor download them.
  EXPECT_EQ(ask(backupConsole, operator_, "GET", "/api/backups", nullptr), 403);
  EXPECT_EQ(ask(backupConsole, operator_, "GET", "/api/backups/download?name=x", nullptr), 403);
  EXPECT_EQ(ask(backupConsole, administrator, "GET", "/api/backups", nullptr), 200);
}

}  // namespace
}  // namespace zunta::app
