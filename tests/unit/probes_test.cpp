/*
 * Checks the probe helpers against FakePlatform, whose HTTP answers, clock and log each test
 * scripts. versionText must take the version member from the first JSON value of a reply.
 * waitForLocalStop and waitForApp poll the local service with 250 ms pauses until a deadline on
 * the fake clock, and they read answers in opposite ways: the stop wait takes the first refused
 * request as the service being gone, while the app wait needs status 200 and an exact version.
 * stopPreviousInstance must make a single awaited taskkill run by image name.
 */
#include "probes.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace zunta {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Builds a reply whose first field is true, meaning the service answered with this status and
// body; the tests use a default HttpResult{} for a request that got no answer.
HttpResult answer(int status, std::string body = "") { return {true, status, std::move(body)}; }

// Whatever the test name says, numbers and booleans pass as their literal JSON text, and strings
// keep their exact content, blanks and prefixes included. Null, arrays, objects, a missing member,
// a non-object body and JSON cut short give nullopt. Only the first value is read, so bytes after
// its closing brace do not matter.
TEST(VersionText, OnlyAJsonStringEqualToTheVersionPasses) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> text;
  } cases[] = {
      {"string", R"({"ok":true,"version":"5.10.3","product":"x"})", "5.10.3"},
      {"trailing bytes after the first value are not read", "{\"version\":\"5.10.3\"}\ngarbage{",
       "5.10.3"},
      {"leading white space", " \r\n{\"version\":\"5.10.3\"}", "5.10.3"},
      {"trailing blank", R"({"version":"5.10.3 "})", "5.10.3 "},
      {"prefixed", R"({"version":"V5.10.3"})", "V5.10.3"},
      {"number", R"({"version":5.1})", "5.1"},
      {"integer", R"({"version":5})", "5"},
      {"boolean", R"({"version":true})", "true"},
      {"null", R"({"version":null})", std::nullopt},
      {"array", R"({"version":["5.10.3"]})", std::nullopt},
      {"object", R"({"version":{"v":"5.10.3"}})", std::nullopt},
      {"missing member", R"({"ok":true})", std::nullopt},
      {"not an object", R"("5.10.3")", std::nullopt},
      {"array body", R"([{"version":"5.10.3"}])", std::nullopt},
      {"cut short", R"({"version":"5.10.3")", std::nullopt},
      {"cut inside the string", R"({"version":"5.10)", std::nullopt},
      {"empty", "", std::nullopt},
      {"HTML", "<html>Service Unavailable</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionText(c.body), c.text) << c.name;
  }
}

// Exactly one awaited taskkill run is expected, forcing off every process named ZUNTA.exe; the
// trailing true in ProcessRun is the waited flag that the setup tests read as r.waited.
TEST(StopStep, KillsEveryZuntaProcessByImageNameAndWaits) {
  testing::FakePlatform platform;
  platform.failRun["taskkill.exe"] = "no such process";  // not examined
  stopPreviousInstance(platform);
  ASSERT_EQ(platform.runs.size(), 1u);
  EXPECT_EQ(platform.runs[0], (testing::ProcessRun{"taskkill.exe", {"/IM", "ZUNTA.exe", "/F"}, true}));
}

TEST(WaitForLocalStop, FirstFailedRequestMeansStopped) {
  testing::FakePlatform platform;  // every request is refused
  // With nothing listening, the first probe already proves the stop, so no pause is taken; that
  // probe uses a 700 ms limit on product::kProbeUrl.
  EXPECT_TRUE(waitForLocalStop(platform, seconds(8)));
  EXPECT_EQ(platform.countLog("http "), 1u);
  EXPECT_EQ(platform.countLog("sleep "), 0u);
  EXPECT_EQ(platform.httpLimits.at(0), milliseconds(700));
  EXPECT_EQ(platform.log.back(), std::string("http ") + product::kProbeUrl);
}

TEST(WaitForLocalStop, AnyStatusMeansStillRunningUntilItStops) {
  testing::FakePlatform platform;
  int requests = 0;
  // Requests 1 to 3 get 503, 404 and 404, and each counts as still running whatever the code; the
  // fourth is refused. So the wait ends true after 4 requests and 3 pauses. The stop probe never
  // asks for the body.
  platform.http = [&](const std::string&, milliseconds, bool readBody) {
    EXPECT_FALSE(readBody);
    return ++requests < 4 ? answer(requests == 1 ? 503 : 404) : HttpResult{};
  };
  EXPECT_TRUE(waitForLocalStop(platform, seconds(8)));
  EXPECT_EQ(requests, 4);
  EXPECT_EQ(platform.countLog("sleep 250"), 3u);
}

TEST(WaitForLocalStop, AServiceThatKeepsAnsweringRunsToTheDeadline) {
  testing::FakePlatform platform;
  platform.http = [](const std::string&, milliseconds, bool) { return answer(200); };
  platform.httpDuration = milliseconds(10);
  const auto start = platform.now;
  // Each round costs 10 ms of request plus a 250 ms pause. After 19 rounds the fake clock stands
  // at 4940 ms, still short of 5 s, so a 20th request goes out and the wait ends false just past
  // the deadline.
  EXPECT_FALSE(waitForLocalStop(platform, seconds(5)));
  const auto waited = platform.now - start;
  EXPECT_GE(waited, seconds(5));
  EXPECT_LE(waited, seconds(5) + milliseconds(260));  // one request and one pause at most beyond
  EXPECT_EQ(platform.countLog("http "), 20u);  // 260 ms per round
}

TEST(WaitForApp, PassesOnlyOnStatus200WithTheExpectedVersion) {
  testing::FakePlatform platform;
  // Each entry is a reason to keep waiting: no answer, the right version with a non-200 status, a
  // non-JSON body, an older version. Only the fifth ends the wait, after 4 pauses, and every
  // request asks for the body with a 1200 ms limit.
  std::vector<HttpResult> script = {
      HttpResult{},                                     // not listening yet
      answer(503, R"({"version":"5.10.3"})"),           // starting up
      answer(200, "<html>"),                            // not JSON
      answer(200, R"({"version":"5.10.2"})"),           // an older copy
      answer(200, R"({"version":"5.10.3"})"),
  };
  std::size_t next = 0;
  platform.http = [&](const std::string& url, milliseconds limit, bool readBody) {
    EXPECT_EQ(url, "http://127.0.0.1:61777/api/system/info");
    EXPECT_EQ(limit, milliseconds(1200));
    EXPECT_TRUE(readBody);
    return script.at(next++);
  };
  EXPECT_TRUE(waitForApp(platform, "5.10.3", seconds(15)));
  EXPECT_EQ(next, script.size());
  EXPECT_EQ(platform.countLog("sleep 250"), 4u);
}

TEST(WaitForApp, AWrongVersionRetriesUntilTheDeadline) {
  testing::FakePlatform platform;
  platform.http = [](const std::string&, milliseconds, bool) {
    return answer(200, R"({"version":"5.10.3 "})");
  };
  const auto start = platform.now;
  // The trailing blank survives versionText, so the compare is exact with no trimming; the wait
  // polls to the 15 s deadline and may overrun it by at most one round.
  EXPECT_FALSE(waitForApp(platform, "5.10.3", seconds(15)));
  EXPECT_GE(platform.now - start, seconds(15));
  EXPECT_LE(platform.now - start, seconds(15) + milliseconds(260));
}

TEST(WaitForApp, ATimeoutOfZeroSendsNoRequest) {
  testing::FakePlatform platform;
  // With a zero timeout neither wait sends a request, so both report false; even the stop wait
  // does, though it would otherwise take a refused probe as success.
  EXPECT_FALSE(waitForApp(platform, "5.10.3", milliseconds(0)));
  EXPECT_FALSE(waitForLocalStop(platform, milliseconds(0)));
  EXPECT_EQ(platform.countLog("http "), 0u);
}

}  // namespace
}  // namespace zunta
