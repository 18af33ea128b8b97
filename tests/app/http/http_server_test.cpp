/*
 * Exercises HttpServer over real loopback sockets. RawConnection sends exact bytes to probe
 * parsing, limits, timeouts and connection handling, and localHttpGet makes well-formed requests
 * to show the server still serves afterwards. Most tests use smallLimits so size and time bounds
 * trip within a test's patience, and each server starts on port 0 and reads its chosen port back.
 * Two helpers read Linux's /proc/net/tcp for TIME_WAIT entries and socket inodes on a port; the
 * close-order and descriptor-inheritance tests check against these.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <system_error>

#include "http/local_http_client.h"
#include "raw_connection.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

// Echoing method, target and Host lets a test tell which request an answer belongs to.
HttpResponse echoTarget(const HttpRequest& request) {
  return {200, "text/plain", request.method + " " + request.target + " " + request.host, {}};
}

// A 2000-byte header field, a 65-byte declared body or 300 ms of silence is enough to trip these
// limits.
HttpServerLimits smallLimits() {
  HttpServerLimits limits;
  limits.maxHeaderBytes = 1024;
  limits.maxBodyBytes = 64;
  limits.requestTimeout = 300ms;
  limits.threads = 2;
  return limits;
}

TEST(HttpServer, AnswersAndKeepsTheConnectionForTheNextRequest) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  ASSERT_NE(server.port(), 0);
  RawConnection client(server.port());
  ASSERT_TRUE(client.connected());
  // Both requests go out in one write; the second asks to close, so a closed connection holding
  // both answers shows they were served in order.
  client.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n");
  bool closed = false;
  std::string answer = client.receiveUntilClosed(5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(answer.find("GET /one a"), std::string::npos) << answer;
  EXPECT_NE(answer.find("GET /two b"), std::string::npos) << answer;
}

TEST(HttpServer, RefusesRequestsBeyondItsLimits) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // 65 is one byte over maxBodyBytes. The chunk size 50 is hex for 80, matching the 80 bytes sent,
  // so the chunked body also exceeds 64.
  const Case cases[] = {
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nX-Fill: " + std::string(2000, 'x') + "\r\n\r\n", 431},
      {"declared body too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 65\r\n\r\n", 413},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n" + std::string(80, 'x') + "\r\n0\r\n\r\n",
       413},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection client(server.port());
    client.send(c.request);
    bool closed = false;
    std::string answer = client.receiveUntilClosed(5s, &closed);
    EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer;
    EXPECT_TRUE(closed) << c.what;
  }
  // After every refused connection, the server must still answer an ordinary request.
  EXPECT_EQ(localHttpGet(server.port(), "/still", 5s).status, 200);
}

TEST(HttpServer, CutsOffAClientThatStallsOrTrickles) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  RawConnection silent(server.port());
  RawConnection trickling(server.port());
  // The silent client sends nothing, and the trickling one stops mid-header; each must be closed
  // with no answer bytes at all.
  trickling.send("GET / HTTP/1.1\r\nHo");
  for (auto* client : {&silent, &trickling}) {
    bool closed = false;
    std::string answer = client->receiveUntilClosed(5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
  }
}

TEST(HttpServer, ABlockedHandlerDoesNotHoldUpOtherRequests) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HttpServer server(
      [released](const HttpRequest& request) {
        // /slow blocks for up to 10 s until the test releases it, and /quick is expected to be
        // answered during that time.
        if (request.target == "/slow") released.wait_for(10s);
        return echoTarget(request);
      },
      smallLimits());
  server.start(0);
  auto slow = std::async(std::launch::async, [&] { return localHttpGet(server.port(), "/slow", 15s); });
  LocalHttpAnswer quick = localHttpGet(server.port(), "/quick", 5s);
  EXPECT_TRUE(quick.transportOk);
  EXPECT_EQ(quick.body, "GET /quick 127.0.0.1:" + std::to_string(server.port()));
  release.set_value();
  EXPECT_EQ(slow.get().status, 200);
}

TEST(HttpServer, AHandlerFailureBecomesAnErrorAnswerAndServingGoesOn) {
  HttpServer server(
      [](const HttpRequest& request) -> HttpResponse {
        // A throwing handler must produce a 500, and the next request must still get 200.
        if (request.target == "/fail") throw std::runtime_error("broken");
        return echoTarget(request);
      },
      smallLimits());
  server.start(0);
  LocalHttpAnswer failed = localHttpGet(server.port(), "/fail", 5s);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(localHttpGet(server.port(), "/next", 5s).status, 200);
}

TEST(HttpServer, ClosesConnectionsBeyondItsCapAtOnce) {
  HttpServerLimits limits = smallLimits();
  // The longer request timeout keeps the first two connections from being cut off by time, so only
  // the cap can close the third.
  limits.maxConnections = 2;
  limits.requestTimeout = 10s;
  HttpServer server(echoTarget, limits);
  server.start(0);
  auto first = std::make_unique<RawConnection>(server.port());
  RawConnection second(server.port());
  first->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");  // held open by keep-alive
  EXPECT_EQ(statusOf(first->receiveAnswer(5s)), 200);

  RawConnection third(server.port());
  bool closed = false;
  third.receiveUntilClosed(5s, &closed);
  EXPECT_TRUE(closed);

  // Freeing a slot may take the server a moment to notice, so up to 50 tries with 50 ms pauses are
  // allowed.
  first.reset();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = localHttpGet(server.port(), "/", 1s).status == 200;
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served) << "a freed place is not given to a new connection";
}

TEST(HttpServer, AFloodOfIdleConnectionsNeitherHoldsTheSlotsNorKeepsOthersOut) {
  // Apart from the idle timeout, the defaults apply, so busyConnections and busyIdleTimeout are
  // the service's own values.
  HttpServerLimits limits;  // the service's own limits, but a shorter quiet idle limit
  limits.idleTimeout = 3s;
  HttpServer server(echoTarget, limits);
  server.start(0);
  // One local program opens a few hundred connections and sends nothing.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 300; ++i) flood.push_back(std::make_unique<RawConnection>(server.port()));
  EXPECT_EQ(localHttpGet(server.port(), "/page", 5s).status, 200) << "the page's request did not get through";
  // Those that came while many were open are closed after the busy idle limit...
  int closedSoon = 0;
  // The sampled connections arrived after more than busyConnections were open, so they fall under
  // the busy idle limit. The expected ten follows from the default busyConnections, the step of 23
  // and the 300 opened.
  for (std::size_t i = limits.busyConnections + 10; i < flood.size(); i += 23) {
    bool closed = false;
    flood[i]->receiveUntilClosed(limits.busyIdleTimeout + 3s, &closed);
    closedSoon += closed ? 1 : 0;
  }
  EXPECT_EQ(closedSoon, 10);
  // ...and the first ones after the idle limit.
  bool firstClosed = false;
  // The first connection came while few were open, so only the ordinary idle limit applies to it.
  flood[0]->receiveUntilClosed(limits.idleTimeout + 3s, &firstClosed);
  EXPECT_TRUE(firstClosed);
}

TEST(HttpServer, ListensOnTheLoopbackAddressOnly) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  // Every 127.x address reaches this machine; only a listener on all addresses answers there.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  // An error here, normally a refused connection, shows the listener is not bound to all
  // addresses.
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.2"), server.port()}, error);
  EXPECT_TRUE(error) << "the service is reachable on 127.0.0.2";
}

TEST(HttpServer, APortHeldByAnotherListenerIsReported) {
  HttpServer first(echoTarget, smallLimits());
  first.start(0);
  HttpServer second(echoTarget, smallLimits());
  // Binding a port already in use must throw, and the first listener must keep serving.
  EXPECT_THROW(second.start(first.port()), std::system_error);
  EXPECT_EQ(localHttpGet(first.port(), "/", 5s).status, 200);
}

// Connections of this machine on `port` in the closing wait (TIME_WAIT), from the kernel's table.
int timeWaitConnectionsOn(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  int count = 0;
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ..." with the state in hex; 06 is TIME_WAIT.
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state;
    fields >> slot >> localAddress >> remoteAddress >> state;
    if ((localAddress + " ").find(local) != std::string::npos && state == "06") ++count;
  }
  return count;
}

// Socket inodes of this machine whose local end is `port` (the server's listener and its
// accepted connections), from the kernel's table.
std::vector<std::string> socketInodesOn(unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::vector<std::string> inodes;
  char local[16];
  // Unlike the TIME_WAIT helper, this one skips the header line and compares the last five
  // characters of the address. Entries with inode "0" have no owning socket and are left out.
  std::snprintf(local, sizeof local, ":%04X", port);
  std::getline(table, line);
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (localAddress.size() > 5 && localAddress.substr(localAddress.size() - 5) == local && inode != "0")
      inodes.push_back(inode);
  }
  return inodes;
}

TEST(HttpServer, AClientThatAsksToCloseIsNotHeldAndARestartStillBindsThePort) {
  auto server = std::make_unique<HttpServer>(echoTarget, smallLimits());
  server->start(0);
  const unsigned short port = server->port();
  for (int i = 0; i < 3; ++i) {
    RawConnection client(port);
    // Connection: close must end the exchange at once; the 1 s bound catches a server that waits
    // for the client to close.
    client.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto sent = std::chrono::steady_clock::now();
    bool closed = false;
    std::string answer = client.receiveUntilClosed(5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "a client reading to the end was held";
    client.close();
  }
  server.reset();
  HttpServer again(echoTarget, smallLimits());
  // After the server is destroyed, a new one must bind the same port.
  EXPECT_NO_THROW(again.start(port)) << "closed connections keep the port from a restart";
}

TEST(HttpServer, AKeptConnectionIsClosedByTheClientFirst) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  for (int i = 0; i < 3; ++i) {
    RawConnection client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(statusOf(client.receiveAnswer(5s)), 200);
    client.close();
  }
  // The pause lets the closes settle. In TCP, whichever side closes first holds TIME_WAIT, so none
  // on the server's port means the client closed first.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(timeWaitConnectionsOn(server.port()), 0)
      << "the service closed first; its port can stay blocked for a restart";
}

TEST(HttpServer, TheReasonOfAFailedRequestIsLoggedAndAnsweredShortly) {
  std::vector<std::string> logged;
  std::mutex loggedLock;
  HttpServerLimits limits = smallLimits();
  // The callback may run on server threads, hence the lock. The logged text is "METHOD target: "
  // followed by the exception's message.
  limits.onHandlerError = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(loggedLock);
    logged.push_back(text);
  };
  HttpServer server([](const HttpRequest&) -> HttpResponse { throw std::runtime_error("attempt to write a readonly database"); },
                    limits);
  server.start(0);
  LocalHttpAnswer failed = localHttpGet(server.port(), "/api/x", 5s);
  EXPECT_EQ(failed.status, 500);
  // The 500 answer carries the exception's message as a JSON "cause" field.
  EXPECT_NE(failed.body.find("\"cause\":\"attempt to write a readonly database\""), std::string::npos) << failed.body;
  std::lock_guard<std::mutex> lock(loggedLock);
  EXPECT_EQ(logged, std::vector<std::string>{"GET /api/x: attempt to write a readonly database"});
}

TEST(HttpServer, ItsSocketsAreNotInheritedByChildProcesses) {
  HttpServer server(echoTarget, smallLimits());
  server.start(0);
  RawConnection client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(statusOf(client.receiveAnswer(5s)), 200);
  // The client lives in this process too, but its local port differs, so these inodes are the
  // listener and the accepted connection. Each descriptor is matched by its "socket:[inode]" link,
  // and at least those two must carry FD_CLOEXEC.
  std::vector<std::string> inodes = socketInodesOn(server.port());
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    bool ours = false;
    for (const auto& inode : inodes) ours = ours || target == "socket:[" + inode + "]";
    if (error || !ours) continue;
    int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd << " is inheritable";
  }
  EXPECT_GE(sockets, 2);
}

TEST(HttpServer, StopClosesOpenConnections) {
  HttpServerLimits limits = smallLimits();
  // With a 30 s request timeout, only stop can close the kept-alive connection within the 5 s
  // wait.
  limits.requestTimeout = 30s;
  HttpServer server(echoTarget, limits);
  server.start(0);
  RawConnection idle(server.port());
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(statusOf(idle.receiveAnswer(5s)), 200);
  server.stop();
  bool closed = false;
  idle.receiveUntilClosed(5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(localHttpGet(server.port(), "/", 1s).transportOk);
}

}  // namespace
}  // namespace zunta::app
