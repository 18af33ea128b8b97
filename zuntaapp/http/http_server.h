// A small HTTP/1.1 server on the loopback address. Connections are served concurrently on a
// few threads with asynchronous I/O, so a slow or idle client never holds up another one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zunta::app {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string host;    // the Host header; empty when absent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned short localPort = 0;  // the port the connection came in on

  std::string header(const std::string& name) const;  // case-insensitive; empty when absent
};

// Gives the next piece of a body sent in pieces; false once it has given the last one. Throwing
// ends the connection without the closing piece, so the client sees the body as incomplete.
using BodyPieces = std::function<bool(std::string& piece)>;

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is sent chunked as these pieces come, one at a time on a service thread,
  // instead of `body`; the connection closes after it.
  BodyPieces pieces;
};

// Called on a service thread; it must not block for long (long work goes elsewhere).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerLimits {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 1024 * 1024;
  // Each request, from its first byte (or the end of the previous answer) to its last, and
  // each answer's sending: a client that trickles or stalls is cut off after this.
  std::chrono::milliseconds requestTimeout{15000};
  // A connection waiting for its next request (or its first): closed after `idleTimeout`, or
  // after `busyIdleTimeout` while more than `busyConnections` are open, so idle connections of
  // one client cannot hold the slots that a page's requests need.
  std::chrono::milliseconds idleTimeout{10000};
  std::chrono::milliseconds busyIdleTimeout{1000};
  std::size_t busyConnections = 64;
  std::size_t maxConnections = 512;  // further connections are closed at once
  int threads = 4;
  // Told the request line and the reason of every exception a handler threw.
  std::function<void(const std::string&)> onHandlerError;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 at `port` (0 picks a free one) and starts serving. Throws
  // std::system_error when the port cannot be bound (another program holds it).
  void start(unsigned short port);
  unsigned short port() const;
  // Idempotent; returns when every service thread has ended and every connection is closed.
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
  unsigned short port_ = 0;
};

}  // namespace zunta::app
