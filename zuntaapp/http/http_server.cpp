#include "http/http_server.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace zunta::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The first header whose name matches in any letter case wins; an absent header and an empty one
// both give an empty string.
std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// Members that sessions use are declared before `io`, so they outlive the sessions that the
// io_context's destruction releases.
struct HttpServer::State {
  HttpHandler handler;
  HttpServerLimits limits;
  // Raised for each accepted connection before its session exists, and lowered by the session's
  // destructor, or at once when the connection is refused.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  State(HttpHandler h, HttpServerLimits l) : handler(std::move(h)), limits(l), io(l.threads) {}
};

namespace {

// A socket that a child process inherits outlives a forced end of the application in that
// child, and keeps the port taken; Asio creates them inheritable on both systems.
template <typename Socket>
void keepFromChildren(Socket& socket) {
#ifdef _WIN32
  SOCKET handle = socket.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
  int fd = socket.native_handle();
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
}

// The reason of a failed request, short and on one line, for the caller and the log.
std::string shortCause(const char* what) {
  std::string cause(what ? what : "");
  // Control characters, newlines among them, become blanks, so a multi-line text comes out on one
  // line; a null or empty text gives "unknown error".
  for (char& c : cause) c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  if (cause.size() > 300) cause = cause.substr(0, 300) + "...";
  return cause.empty() ? "unknown error" : cause;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::State* state)
      : stream_(std::move(socket)), state_(state) {}

  ~Session() { state_->connections.fetch_sub(1); }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }

 private:
  void readRequest() {
    // A Beast parser reads one message only, so each request gets a fresh one with the header and
    // body limits set again.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->limits.maxHeaderBytes));
    parser_->body_limit(state_->limits.maxBodyBytes);
    // Bytes already buffered belong to a request the client sent right after the last one, so the
    // idle wait is skipped.
    if (buffer_.size() > 0) return readRest();
    // Idle until the request's first byte: the shorter idle limit, shorter still when busy.
    const auto& limits = state_->limits;
    const bool busy = state_->connections.load() > limits.busyConnections;
    // With the defaults an idle connection waits 10 s, or 1 s once more than 64 are open; either
    // wait is capped by requestTimeout.
    stream_.expires_after(std::min(limits.requestTimeout, busy ? limits.busyIdleTimeout : limits.idleTimeout));
    // Only the first bytes are read under the idle limit; readRest then gives the whole request
    // requestTimeout from that point.
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t got) {
      if (error) return self->close();
      self->buffer_.commit(got);
      self->readRest();
    });
  }

  void readRest() {
    stream_.expires_after(state_->limits.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->onRead(error);
                     });
  }

  void onRead(beast::error_code error) {
    // Size limits are answered with a status; an end of stream or a timeout closes silently, any
    // other error of the HTTP parse category gets 400, and any other error just closes.
    if (error == http::error::body_limit) return sendError(413, "request body too large");
    if (error == http::error::header_limit) return sendError(431, "request header too large");
    if (error == http::error::end_of_stream || error == beast::error::timeout) return close();
    if (error.category() == beast::error_code(http::error::body_limit).category()) {
      return sendError(400, "malformed request");  // any other parse error
    }
    if (error) return close();

    const auto& message = parser_->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = std::string(message[http::field::host]);
    request.body = message.body();
    beast::error_code ignored;
    // The port the client connected to, which the Host check compares against; an error reading it
    // is ignored.
    request.localPort = stream_.socket().local_endpoint(ignored).port();
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    HttpResponse answer;
    // Only std::exception becomes a 500 answer carrying its short cause; the onHandlerError hook
    // hears the request line with it.
    try {
      answer = state_->handler(request);
    } catch (const std::exception& error) {
      // Texts of the service's own exceptions name a reason (a database error, a file), never
      // a secret; request bodies are not part of them.
      std::string cause = shortCause(error.what());
      if (state_->limits.onHandlerError) state_->limits.onHandlerError(request.method + " " + request.target + ": " + cause);
      nlohmann::json body = {{"ok", false}, {"error", "internal_error"}, {"cause", cause}};
      answer = HttpResponse{500, "application/json; charset=utf-8",
                            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
    }
    // Remembered so that, after a closing answer, the send side is shut at once only for a client
    // that itself asked to close.
    clientAskedToClose_ = !message.keep_alive();
    send(std::move(answer), message.keep_alive(), message.version());
  }

  void sendError(int status, const char* text) {
    HttpResponse answer{status, "application/json; charset=utf-8",
                        std::string(R"({"ok":false,"error":")") + text + "\"}", {}};
    // Sent as HTTP/1.1 and never kept alive, since the request could not be read to its end.
    send(std::move(answer), false, 11);
  }

  void send(HttpResponse answer, bool keepAlive, unsigned version) {
    if (answer.pieces) return sendPieces(std::move(answer), version);
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version);
    response->set(http::field::server, "ZUNTA");
    if (!answer.contentType.empty()) response->set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response->set(name, value);
    response->body() = std::move(answer.body);
    // A stopping server ends the connection after this answer even when the client wants to keep
    // it; prepare_payload then sets Content-Length.
    response->keep_alive(keepAlive && !state_->stopping);
    response->prepare_payload();
    stream_.expires_after(state_->limits.requestTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        if (!response->keep_alive()) {
                          // A client that asked to close may read until the connection ends:
                          // it learns at once that nothing more comes. (The closing wait then
                          // stays on the service's side, as such a client expects.)
                          if (self->clientAskedToClose_) {
                            beast::error_code ignored;
                            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          }
                          return self->awaitPeerClose();
                        }
                        self->readRequest();
                      });
  }

  void sendPieces(HttpResponse answer, unsigned version) {
    auto response = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(answer.status), version);
    response->set(http::field::server, "ZUNTA");
    if (!answer.contentType.empty()) response->set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response->set(name, value);
    // The closing chunk marks the body's end, and the connection never carries another request
    // after it.
    response->keep_alive(false);
    response->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    auto pieces = std::make_shared<BodyPieces>(std::move(answer.pieces));
    stream_.expires_after(state_->limits.requestTimeout);
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), response, serializer, pieces](beast::error_code error, std::size_t) {
                               if (error) return self->close();
                               self->sendNextPiece(pieces);
                             });
  }

  void sendNextPiece(std::shared_ptr<BodyPieces> pieces) {
    auto piece = std::make_shared<std::string>();
    bool more = false;
    try {
      do {
        // The producer runs on this service thread and is asked again while it gives empty pieces,
        // because an empty chunk would read as the body's end; a stopping server stops asking.
        more = (*pieces)(*piece);
      } while (more && piece->empty() && !state_->stopping);
    } catch (const std::exception&) {
      // Closing without the last chunk lets the client see the body as cut off.
      return close();
    }
    stream_.expires_after(state_->limits.requestTimeout);
    // Nothing is left to send, because the producer ended with an empty piece or the server is
    // stopping, so the closing chunk ends the body.
    if (piece->empty()) {
      return asio::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return self->close();
        self->awaitPeerClose();
      });
    }
    asio::async_write(stream_, http::make_chunk(asio::buffer(*piece)),
                      [self = shared_from_this(), piece, pieces, more](beast::error_code error, std::size_t) {
                        if (error || self->state_->stopping) return self->close();
                        if (more) return self->sendNextPiece(pieces);
                        asio::async_write(self->stream_, http::make_chunk_last(),
                                          [self](beast::error_code error, std::size_t) {
                                            if (error) return self->close();
                                            self->awaitPeerClose();
                                          });
                      });
  }

  // After a final answer the client is left to close first, so the closing wait (TIME_WAIT)
  // stays on its side and never keeps a restarted service from binding the port again.
  void awaitPeerClose() {
    // Waits two seconds at most; whatever the client sends meanwhile is read into discard_ and
    // dropped, and its close or the timeout ends the connection.
    stream_.expires_after(std::min<std::chrono::milliseconds>(state_->limits.requestTimeout, std::chrono::seconds(2)));
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->awaitPeerClose();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  char discard_[512];
  bool clientAskedToClose_ = false;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::State* state_;
};

void acceptNext(HttpServer::State* state) {
  // Each socket gets its own strand, so one session's handlers never run at once while different
  // sessions run on different threads.
  state->acceptor.async_accept(
      asio::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
        // An aborted accept or a closed acceptor ends the loop; any other failed accept skips that
        // connection and the next one is accepted.
        if (error == asio::error::operation_aborted || !state->acceptor.is_open()) return;
        if (!error) {
          // fetch_add gives the count before this connection, so with the default limit of 512 the
          // 513th open connection is closed at once.
          if (state->connections.fetch_add(1) >= state->limits.maxConnections) {
            state->connections.fetch_sub(1);
            beast::error_code ignored;
            socket.close(ignored);
          } else {
            keepFromChildren(socket);
            std::make_shared<Session>(std::move(socket), state)->start();
          }
        }
        acceptNext(state);
      });
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits)
    : state_(std::make_unique<State>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(unsigned short port) {
  // Only the loopback address is bound; with port 0 the system chooses the port, and port_ later
  // records the one it chose.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  auto& acceptor = state_->acceptor;
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) keepFromChildren(acceptor);
#ifndef _WIN32
  // Lets a restart bind while old connections linger in TIME_WAIT; never shares a listener.
  // Windows binds that way by default, and there SO_REUSEADDR would let another program take
  // the port over, while SO_EXCLUSIVEADDRUSE can refuse a restart until such connections end.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    acceptor.close(ignored);
    throw std::system_error(std::error_code(error), "cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = acceptor.local_endpoint().port();
  // The first accept is queued before any thread runs the io_context, so run() has work and does
  // not return at once.
  acceptNext(state_.get());
  for (int i = 0; i < state_->limits.threads; ++i) {
    state_->threads.emplace_back([state = state_.get()] { state->io.run(); });
  }
}

unsigned short HttpServer::port() const { return port_; }

void HttpServer::stop() {
  // A second call finds state_ already reset and returns, so the destructor may call stop() after
  // an explicit stop.
  if (!state_) return;
  state_->stopping = true;
  state_->io.stop();
  for (auto& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
  // Destroying the io_context releases every session, which closes its connection.
  state_.reset();
}

}  // namespace zunta::app
