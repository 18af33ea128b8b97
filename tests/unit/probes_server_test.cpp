// The probe loops and the HTTP client against real servers on 127.0.0.1, on the real clock.
// Every wait is bounded by the loops' own deadlines.
#include <gtest/gtest.h>

#include <thread>

#include "fake_platform.h"
#include "http_get.h"
#include "local_http_server.h"
#include "probes.h"

namespace zunta {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using Server = testing::LocalHttpServer;

// The fake platform with the real clock and the real HTTP client.
class NetworkPlatform : public testing::FakePlatform {
 public:
  // The real clock and real sleeps make the loops' deadlines pass in wall time.
  steady_clock::time_point monotonicNow() override { return steady_clock::now(); }
  void sleepFor(milliseconds duration) override { std::this_thread::sleep_for(duration); }
  // Counts each probe so the tests can check how many requests a loop made.
  HttpResult httpGet(const std::string& url, milliseconds limit, bool readBody) override {
    ++requests;
    return plainHttpGet(url, limit, readBody);
  }
  int requests = 0;
};

milliseconds elapsedSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// A port that nobody listens on: bound once, then released.
std::string closedPortUrl() {
  // Binding to port 0 and closing at once yields a port that is free, so a connection to it is
  // refused unless another process takes it in between.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port) + "/api/system/info";
}

TEST(HttpGet, ReadsStatusAndBodyOnlyWhenAsked) {
  Server server(Server::Mode::Answer, Server::response(200, R"({"version":"5.10.3"})"));
  const HttpResult withBody = plainHttpGet(server.url(), milliseconds(1200), true);
  EXPECT_TRUE(withBody.transportOk);
  EXPECT_EQ(withBody.status, 200);
  EXPECT_EQ(withBody.body, R"({"version":"5.10.3"})");
  // With readBody false the body stays empty even though the server sent one.
  const HttpResult headerOnly = plainHttpGet(server.url(), milliseconds(700), false);
  EXPECT_TRUE(headerOnly.transportOk);
  EXPECT_EQ(headerOnly.status, 200);
  EXPECT_TRUE(headerOnly.body.empty());
}

// The 600 ms bound, under the 700 ms limit, shows that the status line alone ends the request
// without waiting for the 100 promised bytes.
TEST(HttpGet, AHeaderWithoutItsBodyIsEnoughWhenTheBodyIsNotRead) {
  // Promises 100 bytes and sends none of them.
  Server server(Server::Mode::Answer,
                "HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\n");
  const auto start = steady_clock::now();
  const HttpResult result = plainHttpGet(server.url(), milliseconds(700), false);
  EXPECT_TRUE(result.transportOk);
  EXPECT_EQ(result.status, 503);
  EXPECT_LT(elapsedSince(start), milliseconds(600));
}

TEST(HttpGet, RefusedAndMalformedAddressesFail) {
  // A refused connection, an https URL and a non-numeric port each fail at the transport level
  // rather than returning a status.
  EXPECT_FALSE(plainHttpGet(closedPortUrl(), milliseconds(700), false).transportOk);
  EXPECT_FALSE(plainHttpGet("https://127.0.0.1:1/", milliseconds(700), false).transportOk);
  EXPECT_FALSE(plainHttpGet("http://127.0.0.1:port/", milliseconds(700), false).transportOk);
}

TEST(HttpGet, ParsesOnlyPlainHttpUrls) {
  const auto parsed = parseHttpUrl("http://127.0.0.1:61777/api/system/info");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "127.0.0.1");
  EXPECT_EQ(parsed->port, "61777");
  EXPECT_EQ(parsed->path, "/api/system/info");
  // A missing port defaults to "80", a missing path to "/", and a query with no path gets "/" in
  // front of it.
  EXPECT_EQ(parseHttpUrl("http://localhost")->path, "/");
  EXPECT_EQ(parseHttpUrl("http://localhost")->port, "80");
  EXPECT_EQ(parseHttpUrl("http://h:1?x=1")->path, "/?x=1");
  EXPECT_FALSE(parseHttpUrl("ftp://h/"));
  // An empty host is rejected.
  EXPECT_FALSE(parseHttpUrl("http://:80/"));
}

// A refused connection means nothing is serving, so the first probe reports stopped well before
// the 8 s deadline.
TEST(RealServer, NoServiceMeansStoppedAtOnce) {
  NetworkPlatform platform;
  const auto start = steady_clock::now();
  EXPECT_TRUE(waitForLocalStop(platform, seconds(8), closedPortUrl()));
  EXPECT_EQ(platform.requests, 1);
  EXPECT_LT(elapsedSince(start), milliseconds(500));
}

// The single request runs until its 700 ms limit, shown by the lower bound of 690 ms, and a
// timed-out answer also counts as stopped.
TEST(RealServer, AListenerThatNeverAnswersCountsAsStoppedAfter700Ms) {
  Server server(Server::Mode::AcceptSilently);
  NetworkPlatform platform;
  const auto start = steady_clock::now();
  EXPECT_TRUE(waitForLocalStop(platform, seconds(8), server.url()));
  const milliseconds took = elapsedSince(start);
  EXPECT_EQ(platform.requests, 1);
  EXPECT_GE(took, milliseconds(690));
  EXPECT_LT(took, milliseconds(2500));
}

// A 404 from another server is neither a refusal nor a timeout, so the loop keeps probing until
// the 1500 ms deadline; the upper bound allows for one last request of up to 700 ms plus slack.
TEST(RealServer, AForeignServerKeepsTheStopWaitToItsDeadline) {
  Server server(Server::Mode::Answer, Server::response(404, "not here"));
  NetworkPlatform platform;
  const auto start = steady_clock::now();
  EXPECT_FALSE(waitForLocalStop(platform, milliseconds(1500), server.url()));
  const milliseconds took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(1500));
  EXPECT_LT(took, milliseconds(1500 + 700 + 250 + 500));
  EXPECT_GE(platform.requests, 3);
}

// At 40 ms per byte, the full answer takes seconds, so a limit that applied per read would never
// trip; the result shows the 1200 ms limit covering the whole request.
TEST(RealServer, ATricklingAnswerIsCutAtTheWholeRequestLimit) {
  Server server(Server::Mode::Trickle, Server::response(200, R"({"version":"5.10.3"})"),
                milliseconds(40));  // about 4.5 s for the whole answer
  const auto start = steady_clock::now();
  const HttpResult result = plainHttpGet(server.url(), milliseconds(1200), true);
  const milliseconds took = elapsedSince(start);
  EXPECT_FALSE(result.transportOk);
  EXPECT_GE(took, milliseconds(1190));
  EXPECT_LT(took, milliseconds(2500));

  NetworkPlatform platform;
  // The one trickled request uses up the whole 1000 ms deadline, so the loop makes no second
  // probe.
  EXPECT_FALSE(waitForApp(platform, "5.10.3", milliseconds(1000), server.url()));
  EXPECT_EQ(platform.requests, 1);
}

TEST(RealServer, TheVersionWaitPassesOnTheExpectedVersionOnly) {
  Server good(Server::Mode::Answer,
              Server::response(200, R"({"ok":true,"version":"5.10.3","product":"ZUNTA"})"));
  NetworkPlatform platform;
  // A 200 answer with the expected version passes on the first request.
  EXPECT_TRUE(waitForApp(platform, "5.10.3", seconds(15), good.url()));
  EXPECT_EQ(platform.requests, 1);

  Server busy(Server::Mode::Answer, Server::response(503, R"({"version":"5.10.3"})"));
  NetworkPlatform other;
  const auto start = steady_clock::now();
  // A 503 fails even though its body has the right version, so the status must also be a success,
  // and the loop keeps probing until its deadline.
  EXPECT_FALSE(waitForApp(other, "5.10.3", milliseconds(1000), busy.url()));
  EXPECT_GE(elapsedSince(start), milliseconds(1000));
  EXPECT_GE(other.requests, 2);
}

}  // namespace
}  // namespace zunta
