/*
 * Exercises the local HTTP console end to end through ConsoleTest: a running service, a signed-in
 * session cookie, and a fake bridge whose script body each test sets with bridge(). run() returns
 * a job once it has finished, startRequest() returns it while still running, and calls() and
 * payloads() expose the argument lists and payloads the bridge received. The tests cover refusing
 * requests before they reach the database, field and address checks, the communication key, one
 * job per terminal, storing pulled punches, failure reporting and removal of temporary files.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "http/local_http_client.h"
#include "process_state.h"

#include "console_fixture.h"

namespace zunta::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* kStatusAnswer = R"(answer '{"ok":true,"serial_no":"SIM1","user_count":3,"mode":"AC800_HIGH_RATE_STATUS"}')";

TEST_F(ConsoleTest, RefusesWhatDoesNotComeFromTheOwnPage) {
  bridge(kStatusAnswer);
  const std::string own = this->own();
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    std::string method, path;
    Headers headers;
    std::string body;
    int status;
  };
  const json terminal = {{"ip", "10.0.0.9"}};
  // A request needs a valid session. An Origin or Referer, when present, must be exactly this
  // console's origin; a Referer whose host only begins with the own host and port is refused.
  // Sec-Fetch-Site cross-site and a foreign Host are refused. Changes need POST. Bodies must be
  // application/json holding an object within the nesting limit. Without a session, unknown paths
  // answer 401 rather than 404. /api/system/info needs neither.
  const Case cases[] = {
      {"the page's own call", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Origin", own}, {"Content-Type", "application/json"}}, terminal.dump(), 201},
      {"a program without Origin", "GET", "/api/terminals", {{"Cookie", cookie_}}, "", 200},
      {"no session", "GET", "/api/terminals", {{"Origin", own}}, "", 401},
      {"unknown session", "GET", "/api/terminals", {{"Cookie", "zunta_session=" + std::string(64, '0')}}, "", 401},
      {"session cut short", "GET", "/api/terminals", {{"Cookie", cookie_.substr(0, cookie_.size() - 1)}}, "", 401},
      {"foreign origin", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Origin", "http://evil.example"}, {"Content-Type", "application/json"}}, terminal.dump(), 403},
      {"origin of another port", "GET", "/api/terminals", {{"Cookie", cookie_}, {"Origin", "http://127.0.0.1:1"}}, "", 403},
      {"null origin", "GET", "/api/terminals", {{"Cookie", cookie_}, {"Origin", "null"}}, "", 403},
      {"foreign referer", "GET", "/api/terminals", {{"Cookie", cookie_}, {"Referer", "http://127.0.0.1:" + port + ".evil.example/"}}, "", 403},
      {"own referer", "GET", "/api/terminals", {{"Cookie", cookie_}, {"Referer", own + "/"}}, "", 200},
      {"browser says cross-site", "GET", "/api/terminals", {{"Cookie", cookie_}, {"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"sign-in from a foreign page", "POST", "/api/auth/login", {{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}}, R"({"user_name":"admin","password":"office door 2024"})", 403},
      {"rebound host name", "GET", "/api/auth/me", {{"Cookie", cookie_}, {"Host", "evil.example:" + port}}, "", 403},
      {"change by GET", "GET", "/api/terminals/1/requests", {{"Cookie", cookie_}}, "", 405},
      {"delete by GET", "GET", "/api/terminals/1/delete", {{"Cookie", cookie_}}, "", 405},
      {"form post", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "application/x-www-form-urlencoded"}}, "ip=10.0.0.8", 415},
      {"text post", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "text/plain"}}, terminal.dump(), 415},
      {"type with a longer name", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "application/jsonx"}}, terminal.dump(), 415},
      {"body not an object", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "application/json"}}, "[1]", 400},
      {"body not JSON", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "application/json"}}, "{ip:", 400},
      {"body nested too deep", "POST", "/api/terminals", {{"Cookie", cookie_}, {"Content-Type", "application/json"}},
       [] { std::string deep; for (int i = 0; i < 1000; ++i) deep += "{\"a\":"; return deep + "1" + std::string(1000, '}'); }(), 400},
      {"unknown API path", "GET", "/api/unknown", {{"Cookie", cookie_}}, "", 404},
      {"unknown API path without session", "GET", "/api/unknown", {}, "", 401},
      {"information needs nothing", "GET", "/api/system/info", {{"Origin", "http://evil.example"}}, "", 200},
  };
  for (const auto& c : cases) {
    ApiAnswer answer = apiCall(port_, c.method, c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.rawBody;
    // No answer may carry CORS permission headers, whatever its status.
    EXPECT_EQ(answer.head.find("Access-Control-Allow"), std::string::npos) << c.what;
  }
  // Nothing refused above reached the database.
  EXPECT_EQ(get("/api/terminals").body["terminals"].size(), 1u);
}

TEST_F(ConsoleTest, ABodyOverTheLimitIsRefused) {
  // A body just over 1 MiB (1048576 bytes of name plus framing) is refused with 413.
  ApiAnswer answer = apiCall(port_, "POST", "/api/terminals", pageHeaders(true),
                             "{\"name\":\"" + std::string(1024 * 1024 + 10, 'a') + "\"}");
  EXPECT_EQ(answer.status, 413);
}

TEST_F(ConsoleTest, TerminalFieldsAreChecked) {
  struct Case {
    json body;
    const char* field;  // nullptr: accepted
  };
  // Accepted: numbers or decimal digit strings, with port from 1 to 65535, machine_no at least 1
  // and comm_key non-negative. Names are counted in characters, so 100 two-byte é pass and 101
  // fail. Refused: a missing or parameter-like ip, fractions, signs, exponent forms, the largest
  // 64-bit key and line breaks in the name.
  const Case cases[] = {
      {{{"ip", "192.168.1.201"}, {"port", 4370}, {"machine_no", 255}, {"comm_key", 999999}}, nullptr},
      {{{"ip", "door-1.local"}, {"port", "4371"}, {"machine_no", "2"}, {"comm_key", "12"}}, nullptr},
      {{{"ip", "fe80::1"}}, nullptr},
      {{{"port", 4370}}, "ip"},
      {{{"ip", ""}}, "ip"},
      {{{"ip", "-Action"}}, "ip"},
      {{{"ip", "1.2.3.4 -CommKey 5"}}, "ip"},
      {{{"ip", "1.2.3.4;calc"}}, "ip"},
      {{{"ip", "..\\..\\x"}}, "ip"},
      {{{"ip", "10.0.0.1"}, {"port", 0}}, "port"},
      {{{"ip", "10.0.0.1"}, {"port", 65536}}, "port"},
      {{{"ip", "10.0.0.1"}, {"port", "12a"}}, "port"},
      {{{"ip", "10.0.0.1"}, {"port", 4370.5}}, "port"},
      {{{"ip", "10.0.0.1"}, {"port", -1}}, "port"},
      {{{"ip", "10.0.0.1"}, {"machine_no", 0}}, "machine_no"},
      {{{"ip", "10.0.0.1"}, {"comm_key", -1}}, "comm_key"},
      {{{"ip", "10.0.0.1"}, {"comm_key", "1e3"}}, "comm_key"},
      {{{"ip", "10.0.0.1"}, {"comm_key", 18446744073709551615ull}}, "comm_key"},
      {{{"ip", "10.0.0.1"}, {"name", "Door\nSecond line"}}, "name"},
      {{{"ip", "10.0.0.1"}, {"name", std::string(101, 'n')}}, "name"},
      {{{"ip", "10.0.0.2"}, {"name", [] { std::string n; for (int i = 0; i < 100; ++i) n += "\u00e9"; return n; }()}}, nullptr},
      {{{"ip", "10.0.0.1"}, {"name", [] { std::string n; for (int i = 0; i < 101; ++i) n += "\u00e9"; return n; }()}}, "name"},
  };
  int port = 5000;
  for (const auto& c : cases) {
    json body = c.body;
    // Ports are numbered 5001, 5002 and on, so no accepted case trips the duplicate check.
    if (c.field == nullptr && !body.contains("port")) body["port"] = ++port;  // keeps address and port apart
    ApiAnswer answer = post("/api/terminals", body);
    if (c.field) {
      EXPECT_EQ(answer.status, 400) << body.dump();
      EXPECT_EQ(answer.body["error"], "invalid_field") << body.dump();
      EXPECT_EQ(answer.body["field"], c.field) << body.dump();
    } else {
      EXPECT_EQ(answer.status, 201) << body.dump() << answer.rawBody;
    }
  }
  // The same address and port twice, also written in other letter case.
  EXPECT_EQ(post("/api/terminals", {{"ip", "DOOR-1.LOCAL"}, {"port", 4371}}).status, 409);
}

TEST_F(ConsoleTest, OneTerminalHasOneAddressHoweverItIsWritten) {
  struct Case {
    const char* first;
    const char* again;
    const char* stored;
  };
  // Addresses are stored in one form: IPv4 without leading zeros, IPv4-mapped IPv6 as plain IPv4,
  // IPv6 lower case with zeros compressed, host names lower case. The second spelling then
  // collides with the first and gets 409.
  const Case cases[] = {
      {"192.168.1.10", "192.168.001.010", "192.168.1.10"},
      {"10.0.0.7", "::ffff:10.0.0.7", "10.0.0.7"},
      {"10.0.0.8", "::FFFF:0A00:0008", "10.0.0.8"},
      {"FE80::00AB:1", "fe80::ab:1", "fe80::ab:1"},
      {"Door-2.Local", "door-2.local", "door-2.local"},
  };
  for (const auto& c : cases) {
    ApiAnswer added = post("/api/terminals", {{"ip", c.first}});
    ASSERT_EQ(added.status, 201) << c.first << added.rawBody;
    EXPECT_EQ(added.body["terminal"]["ip"], c.stored) << c.first;
    EXPECT_EQ(post("/api/terminals", {{"ip", c.again}}).status, 409) << c.again;
  }
}

TEST_F(ConsoleTest, TextLimitsCountCharactersNotBytes) {
  bridge(kStatusAnswer);
  std::int64_t id = addTerminal();
  std::string name;
  // A capture-card name of 200 é characters (400 bytes) is accepted and one more character is
  // refused. A card number of 40 such characters passes the field check and 41 does not.
  for (int i = 0; i < 200; ++i) name += "\u00e9";
  std::string id40;
  for (int i = 0; i < 40; ++i) id40 += "\u00e9";
  EXPECT_EQ(run(id, {{"kind", "capture-card"}, {"device_user_id", "7"}, {"name", name}, {"timeout_seconds", 1}})["state"],
            "succeeded");
  EXPECT_EQ(post("/api/terminals/" + std::to_string(id) + "/requests",
                 {{"kind", "capture-card"}, {"device_user_id", "7"}, {"name", name + "e"}})
                .status, 400);
  json push = run(id, {{"kind", "upsert-users"}, {"employees", {{{"device_user_id", "1"}, {"card_no", id40}}}}});
  EXPECT_NE(push["error"], "invalid_field");
  EXPECT_EQ(post("/api/terminals/" + std::to_string(id) + "/requests",
                 {{"kind", "upsert-users"}, {"employees", {{{"device_user_id", "1"}, {"card_no", id40 + "1"}}}}})
                .status, 400);
}

TEST_F(ConsoleTest, TheCommunicationKeyGoesToTheBridgeOnlyAndIsNeverShownOrLogged) {
  bridge(kStatusAnswer);
  const int key = 918273;
  std::int64_t id = addTerminal("10.0.0.5", key);
  json terminals = get("/api/terminals").body;
  // The list only says whether a key is set; the key itself never appears.
  EXPECT_EQ(terminals["terminals"][0]["comm_key_set"], true);
  EXPECT_FALSE(terminals["terminals"][0].contains("comm_key"));

  json job = run(id, {{"kind", "device-test"}});
  EXPECT_EQ(job["state"], "succeeded");
  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& args = recorded[0];
  auto keyAt = std::find(args.begin(), args.end(), "-CommKey");
  ASSERT_NE(keyAt, args.end());
  // The key reaches the bridge as the value after -CommKey.
  EXPECT_EQ(*(keyAt + 1), std::to_string(key));

  // Changing other fields keeps the key; the update answer does not show it either.
  ApiAnswer changed = post("/api/terminals/" + std::to_string(id) + "/update", {{"name", "Back door"}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body["terminal"]["comm_key_set"], true);
  run(id, {{"kind", "device-test"}});
  recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(*(std::find(recorded[1].begin(), recorded[1].end(), "-CommKey") + 1), std::to_string(key));

  std::string everything = get("/api/terminals").rawBody + get("/api/jobs").rawBody + changed.rawBody;
  // The key must be absent from the terminal list, the job list and the update answer.
  EXPECT_EQ(everything.find(std::to_string(key)), std::string::npos);
  service_->stop();
  std::string log = readWholeFile(DataRootLayout(options_.dataRoot).logFile);
  EXPECT_NE(log.find("device-test"), std::string::npos) << "the requests are logged";
  EXPECT_EQ(log.find(std::to_string(key)), std::string::npos) << log;
}

TEST_F(ConsoleTest, RequestFieldsReachTheBridgeInThePayloadFileOnly) {
  bridge(R"(answer '{"ok":true,"cleared":true}')");
  std::int64_t id = addTerminal();
  const std::string hostile = "7 -Action clear-all; rm -rf x";
  // The value carries parameter-like text and a shell separator. It must reach the bridge only
  // inside the payload file, and the unlisted extra field is dropped from the payload.
  json job = run(id, {{"kind", "clear-card"}, {"device_user_id", hostile}, {"extra", "dropped"}});
  EXPECT_EQ(job["state"], "succeeded") << job.dump();
  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  for (const auto& arg : recorded[0]) EXPECT_EQ(arg.find("clear-all"), std::string::npos) << arg;
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0], (json{{"device_user_id", hostile}}));
  // Only the listed request kinds exist.
  EXPECT_EQ(startRequest(id, {{"kind", "restart"}}, 400), nullptr);
}

TEST_F(ConsoleTest, OneRequestAtATimePerTerminalWhileTheServiceKeepsAnswering) {
  // The fake bridge sleeps 3 s for the first terminal only, keeping its job running while the
  // other checks are made.
  bridge(R"(if [ "$ip" = "10.0.0.5" ]; then sleep 3; fi
answer '{"ok":true,"rows":[],"count":0}')");
  std::int64_t slow = addTerminal("10.0.0.5");
  std::int64_t other = addTerminal("10.0.0.6");
  json pull = startRequest(slow, {{"kind", "logs"}});
  EXPECT_EQ(pull["state"], "running");
  // A logs pull gets a 180000 ms limit.
  EXPECT_EQ(pull["limit_ms"], 180000);

  // A second request on a busy terminal gets 409 busy, naming the running job.
  ApiAnswer second = post("/api/terminals/" + std::to_string(slow) + "/requests", {{"kind", "device-test"}});
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body["error"], "busy");
  EXPECT_EQ(second.body["job"]["id"], pull["id"]);
  // Another terminal is not held up.
  EXPECT_EQ(run(other, {{"kind", "device-test"}})["state"], "succeeded");

  LocalHttpAnswer info = localHttpGet(port_, "/api/system/info", 2s);
  EXPECT_EQ(info.status, 200);
  json terminals = get("/api/terminals").body["terminals"];
  EXPECT_EQ(terminals[0]["busy"], true);
  EXPECT_EQ(terminals[0]["running_job"], pull["id"]);
  // A busy terminal cannot be deleted.
  EXPECT_EQ(post("/api/terminals/" + std::to_string(slow) + "/delete", json::object()).status, 409);

  std::this_thread::sleep_for(300ms);
  json midway = get("/api/jobs/" + pull["id"].get<std::string>()).body["job"];
  EXPECT_EQ(midway["state"], "running");
  EXPECT_GT(midway["elapsed_ms"].get<long long>(), 0);
  EXPECT_EQ(midway["message"], "pulling attendance from the terminal");

  json done = finished(pull);
  EXPECT_EQ(done["state"], "succeeded");
  // The slow bridge sleeps 3 s, so at least 2500 ms must have passed.
  EXPECT_GE(done["elapsed_ms"].get<long long>(), 2500);
  EXPECT_EQ(done["step"], 1);
  EXPECT_EQ(run(slow, {{"kind", "device-test"}})["state"], "succeeded") << "the terminal is free again";
}

TEST_F(ConsoleTest, APullIsStoredOnceHoweverOftenItIsPulled) {
  // Rows that differ only in work_code count as one punch, while a different verify_mode makes a
  // separate one. So 4 rows received give 3 new. The second command joins the multi-line answer in
  // the result file into one line.
  bridge(R"(answer '{"ok":true,"count":4,"selected_source":"MERGED","rows":[
{"device_user_id":"7","punch_time":"2026-12-16 08:00:00","verify_mode":1,"inout_mode":0,"work_code":0,"legacy":true},
{"device_user_id":"7","punch_time":"2026-12-16 08:00:00","verify_mode":1,"inout_mode":0,"work_code":5},
{"device_user_id":"7","punch_time":"2026-12-16 08:00:00","verify_mode":15,"inout_mode":0,"work_code":0},
{"device_user_id":"8","punch_time":"2026-12-16 17:01:05","verify_mode":1,"inout_mode":1,"work_code":0}]}')" "\n" R"(tr -d '\n' < "$result" > "$result.1"; mv "$result.1" "$result")");
  std::int64_t id = addTerminal();
  json first = run(id, {{"kind", "logs"}});
  ASSERT_EQ(first["state"], "succeeded") << first.dump();
  EXPECT_EQ(first["stored"], (json{{"received", 4}, {"new", 3}, {"skipped", 0}, {"total", 3}}));
  EXPECT_FALSE(first["result"].contains("rows")) << "the rows are in the database, not in the job";
  EXPECT_EQ(first["result"]["selected_source"], "MERGED");

  json second = run(id, {{"kind", "logs"}});
  // Pulling the same rows again adds nothing: new is 0 and the total stays 3.
  EXPECT_EQ(second["stored"], (json{{"received", 4}, {"new", 0}, {"skipped", 0}, {"total", 3}}));

  // Pages are newest first: limit=2 gives user 8, then one punch of user 7. offset=2 gives the
  // other punch, with source legacy from its first copy.
  json page = get("/api/terminals/" + std::to_string(id) + "/attendance?limit=2").body;
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["records"].size(), 2u);
  EXPECT_EQ(page["records"][0]["device_user_id"], "8") << "newest first";
  json rest = get("/api/terminals/" + std::to_string(id) + "/attendance?limit=2&offset=2").body;
  ASSERT_EQ(rest["records"].size(), 1u);
  EXPECT_EQ(rest["records"][0], (json{{"device_user_id", "7"}, {"punch_time", "2026-12-16 08:00:00"}, {"verify_mode", 1},
                                      {"inout_mode", 0}, {"work_code", 0}, {"source", "legacy"},
                                      {"pulled_at", rest["records"][0]["pulled_at"]}}))
      << "the first copy of a punch is the one kept";
  EXPECT_EQ(get("/api/terminals").body["terminals"][0]["attendance_count"], 3);
  // A limit of zero is refused.
  EXPECT_EQ(get("/api/terminals/" + std::to_string(id) + "/attendance?limit=0").status, 400);

  // A removed terminal is gone from the list; its punches stay (see terminal_operations_test).
  EXPECT_EQ(post("/api/terminals/" + std::to_string(id) + "/delete", json::object()).status, 200);
  // The terminal's own attendance endpoint goes with it, while /api/punches still counts all 3.
  EXPECT_EQ(get("/api/terminals/" + std::to_string(id) + "/attendance").status, 404);
  EXPECT_EQ(get("/api/punches").body["total"], 3);
}

TEST_F(ConsoleTest, AnAnswerNestedBeyondTheLimitFailsThePullNotTheService) {
  // 300,000 levels: walking such a tree recursively would overflow the stack.
  bridge(R"({ printf '{"ok":true,"count":1,"rows":'; head -c 300000 /dev/zero | tr '\0' '['
  head -c 300000 /dev/zero | tr '\0' ']'; printf '}'; } > "$result")");
  std::int64_t id = addTerminal();
  json pulled = run(id, {{"kind", "logs"}});
  // The depth limit that makes lastJsonObjectLine find nothing turns this into
  // ZK_INVALID_RESPONSE. The service keeps answering and no punch is stored.
  EXPECT_EQ(pulled["state"], "failed") << pulled.dump().substr(0, 300);
  EXPECT_EQ(pulled["error"], "ZK_INVALID_RESPONSE");
  EXPECT_EQ(get("/api/system/info").status, 200);
  EXPECT_EQ(get("/api/punches").body["total"], 0);
}

TEST_F(ConsoleTest, FailuresCarryTheBridgeTextAndAnExplanation) {
  struct Case {
    const char* what;
    std::string bridgeBody;  // nullptr-like empty: no bridge script at all
    const char* error;
    bool explained;
    bool started;
  };
  // explained: whether the job carries an explanation text. started: whether the fake launcher
  // ran. Known codes get an explanation; codes the bridge invents pass through without one. ok 0
  // with no error text becomes connect_failed.
  const Case cases[] = {
      {"bridge missing", "", "ZK_BRIDGE_MISSING", true, false},
      {"terminal unreachable", R"(answer '{"ok":false,"error":"SDK_CONNECT_FAILED","action":"status","ip":"10.0.0.5","port":4370}')",
       "SDK_CONNECT_FAILED", true, true},
      {"result file before output", R"(echo '{"ok":false,"error":"FROM_OUTPUT"}'; answer '{"ok":false,"error":"FROM_FILE"}')",
       "FROM_FILE", false, true},
      {"answer on the output only", R"(result=""; echo noise; answer '{"ok":false,"error":"SOMETHING_NEW"}'; echo '[]')",
       "SOMETHING_NEW", false, true},
      {"no JSON at all, exit 0", "echo 'Hello'", "ZK_INVALID_RESPONSE", true, true},
      {"no JSON, SDK missing", "echo 'ZKTeco Standalone SDK (zkemkeeper) is not registered.' >&2; exit 1",
       "ZK_SDK_NO_VALID_RESPONSE: exit status 1", true, true},
      {"failure without error text", R"(answer '{"ok":0}')", "connect_failed", true, true},
  };
  std::int64_t id = addTerminal();
  int runsBefore = 0;
  for (const auto& c : cases) {
    // Each case starts with the script removed and writes it only when a body is given, so the
    // first case finds no bridge at all.
    std::filesystem::remove(adapters() / "zk_bridge.ps1");
    if (!c.bridgeBody.empty()) bridge(c.bridgeBody);
    runsBefore = launcher_->runs;
    json job = run(id, {{"kind", "device-test"}});
    EXPECT_EQ(job["state"], "failed") << c.what;
    EXPECT_EQ(job["error"], c.error) << c.what;
    EXPECT_EQ(job["explanation"].is_string(), c.explained) << c.what << ": " << job.dump();
    EXPECT_EQ(launcher_->runs - runsBefore, c.started ? 1 : 0) << c.what;
  }
  // After failures of every kind, the temporary folder is empty.
  EXPECT_TRUE(std::filesystem::is_empty(options_.temporaryFolder)) << "payload and result files are removed";
}

TEST_F(ConsoleTest, ARunPastItsLimitIsKilledAndLeavesNoFiles) {
  // The discovery probe has the shortest limit (6 s). The helper the bridge starts dies with it.
  bridge(R"(sleep 30 & echo $! > "$dir/helper.pid"; wait)");
  ApiAnswer started = post("/api/discovery/probe", {{"ip", "10.0.0.77"}, {"port", 4370}});
  ASSERT_EQ(started.status, 202) << started.rawBody;
  EXPECT_EQ(started.body["job"]["limit_ms"], 6000);
  // A probe belongs to no terminal, so terminal_id is null. The bridge arguments checked below
  // show machine number 1 and key 0.
  EXPECT_EQ(started.body["job"]["terminal_id"], nullptr);
  json job = finished(started.body["job"], 20s);
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], "ZK_SDK_TIMEOUT");
  EXPECT_GE(job["elapsed_ms"].get<long long>(), 6000);
  EXPECT_TRUE(std::filesystem::is_empty(options_.temporaryFolder));
  auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& args = recorded[0];
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-MachineNo") + 1), "1");
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-CommKey") + 1), "0");
  int helper = std::stoi(readWholeFile(adapters() / "helper.pid"));
  EXPECT_TRUE(processEnds(helper)) << "the bridge's helper outlived it";
}

TEST_F(ConsoleTest, EmployeesArePushedInBatchesOfAtMost200) {
  // The fake counts the opening braces in the payload to learn the batch size. The 50-record batch
  // answers as partly failed.
  bridge(R"(n=$(tr -cd '{' < "$payload" | wc -c)
if [ "$n" = "50" ]; then answer '{"ok":false,"updated":49,"failed":["449"]}'; else answer '{"ok":true,"updated":200,"failed":[]}'; fi)");
  std::int64_t id = addTerminal();
  json employees = json::array();
  for (int i = 0; i < 450; ++i)
    employees.push_back({{"device_user_id", std::to_string(i + 1)}, {"name", "E" + std::to_string(i)}, {"privilege", 0}});
  json started = startRequest(id, {{"kind", "upsert-users"}, {"employees", employees}});
  // 450 employees in batches of 200 give 3 steps. The limit adds 35 s per batch plus 1 s per
  // record in it: (35+200)+(35+200)+(35+50) = 555 s.
  EXPECT_EQ(started["steps"], 3);
  EXPECT_EQ(started["limit_ms"], (35 + 200 + 35 + 200 + 35 + 50) * 1000);
  json job = finished(started);
  ASSERT_EQ(payloads().size(), 3u);
  EXPECT_EQ(payloads()[0].size(), 200u);
  EXPECT_EQ(payloads()[2].size(), 50u);
  // Each sent record carries all five fields, with missing ones as empty strings.
  EXPECT_EQ(payloads()[0][0], (json{{"device_user_id", "1"}, {"employee_code", ""}, {"name", "E0"}, {"privilege", 0}, {"card_no", ""}}));
  EXPECT_EQ(payloads()[2][49]["device_user_id"], "450");
  // The last batch was answered but not every record verified: no connection failure.
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], "NOT_VERIFIED");
  EXPECT_EQ(job["result"]["sent"], 450);
  EXPECT_EQ(job["result"]["batches"][2]["failed"], json::array({"449"}));
}

TEST_F(ConsoleTest, ABatchThatFailsOutrightStopsThePush) {
  bridge(R"(answer '{"ok":false,"error":"SDK_CONNECT_FAILED","action":"upsert-users","ip":"x","port":1}')");
  std::int64_t id = addTerminal();
  json employees = json::array();
  // 401 employees would make 3 batches. The first batch fails to connect, so only one call is made
  // and 200 are counted as sent.
  for (int i = 0; i < 401; ++i) employees.push_back({{"device_user_id", i + 1}});
  json job = run(id, {{"kind", "upsert-users"}, {"employees", employees}});
  EXPECT_EQ(job["error"], "SDK_CONNECT_FAILED");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(job["result"]["sent"], 200);
}

TEST_F(ConsoleTest, OnlyValidPunchesAreStoredAndTheOthersAreCounted) {
  // Nine rows, two valid. A punch needs a full date and time that exists (no day past its month's
  // end, no hour 24), in year-first order, with verify_mode an integer or digit string and
  // inout_mode present. A leap day in a leap year is valid.
  bridge(R"(answer '{"ok":true,"rows":[
{"device_user_id":"7","punch_time":"2026-12-16 08:01:00","verify_mode":1,"inout_mode":0},
{"device_user_id":"7","punch_time":"2026-12-16 08:01","verify_mode":1,"inout_mode":0},
{"device_user_id":"7","punch_time":"2026-02-30 08:01:00","verify_mode":1,"inout_mode":0},
{"device_user_id":"7","punch_time":"2026-12-16 24:00:00","verify_mode":1,"inout_mode":0},
{"device_user_id":"7","punch_time":"16.12.2026 08:01:00","verify_mode":1,"inout_mode":0},
{"device_user_id":"7","punch_time":"2026-12-16 08:02:00","verify_mode":"x","inout_mode":0},
{"device_user_id":"7","punch_time":"2026-12-16 08:03:00","verify_mode":1.5,"inout_mode":0},
{"device_user_id":"7","punch_time":"2026-12-16 08:04:00","verify_mode":1},
{"device_user_id":"8","punch_time":"2024-02-29 23:59:59","verify_mode":"15","inout_mode":1}]}')" "\n" R"(tr -d '\n' < "$result" > "$result.1"; mv "$result.1" "$result")");
  std::int64_t id = addTerminal();
  json pulled = run(id, {{"kind", "logs"}});
  ASSERT_EQ(pulled["state"], "succeeded") << pulled.dump();
  // skipped counts the 7 rejected rows, and the message reports that number.
  EXPECT_EQ(pulled["stored"], (json{{"received", 9}, {"new", 2}, {"skipped", 7}, {"total", 2}}));
  EXPECT_NE(pulled["message"].get<std::string>().find("7 of the terminal's records were no valid punches"),
            std::string::npos) << pulled.dump();
  json records = get("/api/terminals/" + std::to_string(id) + "/attendance").body["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["punch_time"], "2026-12-16 08:01:00");
  EXPECT_EQ(records[1]["punch_time"], "2024-02-29 23:59:59");
  EXPECT_EQ(records[1]["verify_mode"], 15);
}

TEST_F(ConsoleTest, AClearingThatCouldNotBeReadBackDoesNotSayTheTerminalIsEmpty) {
  // clear-all uses the admin script. An ok answer with verified false gives a message saying
  // emptiness is unconfirmed; verified true gives done.
  bridge(R"(echo '{"ok":true,"deleted_users":3,"failed":[],"logs_cleared":true,"verified":false}')",
         "zk_admin_bridge.ps1");
  std::int64_t id = addTerminal();
  json cleared = run(id, {{"kind", "clear-all"}});
  EXPECT_EQ(cleared["message"], "Clearing was sent, but the terminal could not be read back to confirm it is empty");
  bridge(R"(echo '{"ok":true,"deleted_users":3,"failed":[],"logs_cleared":true,"verified":true}')",
         "zk_admin_bridge.ps1");
  EXPECT_EQ(run(id, {{"kind", "clear-all"}})["message"], "done");
  // The wipe bridge's own answer when the terminal could not be read after the deletions.
  bridge(R"(echo '{"ok":false,"error":"CLEAR_ALL_UNCONFIRMED","deleted_users":3,"logs_cleared":true,"verified":false}'; exit 2)",
         "zk_admin_bridge.ps1");
  json unconfirmed = run(id, {{"kind", "clear-all"}});
  EXPECT_EQ(unconfirmed["state"], "failed") << unconfirmed.dump();
  EXPECT_EQ(unconfirmed["error"], "CLEAR_ALL_UNCONFIRMED");
  EXPECT_NE(unconfirmed["explanation"].get<std::string>().find("could not be read back"), std::string::npos)
      << unconfirmed.dump();
}

TEST_F(ConsoleTest, TheWipeBridgeAnswersOnItsOutputAndItsFailureExitStatusIsNoVerdict) {
  // The script branches on the action. clear-logs fails with exit 2 and clear-all succeeds with
  // exit 0; in both cases the output line decides the result, not the exit status.
  bridge(R"(case "$action" in
  clear-logs) echo '{"ok":false,"error":"CLEAR_ATTENDANCE_LOG_FAILED"}'; exit 2;;
  clear-all) echo '{"ok":true,"deleted_users":3,"failed":[],"logs_cleared":true}';;
esac)", "zk_admin_bridge.ps1");
  std::int64_t id = addTerminal();
  json cleared = run(id, {{"kind", "clear-all"}});
  EXPECT_EQ(cleared["state"], "succeeded");
  EXPECT_EQ(cleared["result"]["deleted_users"], 3);
  EXPECT_EQ(cleared["limit_ms"], 120000);
  json logs = run(id, {{"kind", "clear-logs"}});
  EXPECT_EQ(logs["error"], "CLEAR_ATTENDANCE_LOG_FAILED");
  // Every wipe call uses the admin script, passes no result file and has exactly the 16 fixed
  // arguments.
  for (const auto& args : calls()) {
    EXPECT_NE(std::find(args.begin(), args.end(), (adapters() / "zk_admin_bridge.ps1").string()), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "-ResultFile"), args.end());
    EXPECT_EQ(args.size(), 16u);
  }
}

TEST_F(ConsoleTest, JobsAreListedNewestFirstAndUnknownOnesAreNotFound) {
  bridge(kStatusAnswer);
  std::int64_t a = addTerminal("10.0.0.5"), b = addTerminal("10.0.0.6");
  json first = run(a, {{"kind", "device-test"}});
  json second = run(b, {{"kind", "device-test"}});
  json all = get("/api/jobs").body["jobs"];
  ASSERT_EQ(all.size(), 2u);
  // The later job comes first.
  EXPECT_EQ(all[0]["id"], second["id"]);
  EXPECT_FALSE(all[0].contains("result")) << "a list never carries results";
  EXPECT_EQ(get("/api/jobs/" + second["id"].get<std::string>()).body["job"]["result"]["serial_no"], "SIM1");
  json ofA = get("/api/jobs?terminal_id=" + std::to_string(a)).body["jobs"];
  ASSERT_EQ(ofA.size(), 1u);
  EXPECT_EQ(ofA[0]["id"], first["id"]);
  // An unknown job id answers 404. A request for a terminal that does not exist answers 404 and
  // starts no job.
  EXPECT_EQ(get("/api/jobs/0123456789abcdef").status, 404);
  EXPECT_EQ(startRequest(999, {{"kind", "device-test"}}, 404), nullptr);
}

}  // namespace
}  // namespace zunta::app
