// Small real HTTP servers on 127.0.0.1, an ephemeral port each, for the probe tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace zunta::testing {

// One io_context, run on its own thread, serves every connection; binding to port 0 lets the
// system pick a free port, which url() reads back.
class LocalHttpServer {
 public:
  enum class Mode {
    Answer,          // reads the request, sends `response` at once and closes
    AcceptSilently,  // accepts and never sends a byte
    Trickle,         // sends `response` one byte per `trickleInterval`
  };

  // Members are built in declaration order, so io_ must stay declared before acceptor_; the first
  // accept is queued before the thread starts running the context.
  LocalHttpServer(Mode mode, std::string response = {},
                  std::chrono::milliseconds trickleInterval = std::chrono::milliseconds(50))
      : mode_(mode), response_(std::move(response)), interval_(trickleInterval),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even with reads, writes or timers pending, so the join cannot hang;
  // the sockets close only when the members are destroyed after the join.
  ~LocalHttpServer() {
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& path = "/api/system/info") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

  // Content-Length and Connection: close tell the client where the body ends.
  static std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  // Shared by every handler of one connection through shared_ptr; sent counts the bytes already
  // trickled.
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    boost::asio::streambuf request;
    std::size_t sent = 0;
  };

  // Each accepted connection queues the next accept, so any number of clients is served; an error,
  // such as after stop(), ends the chain.
  void accept() {
    auto connection = std::make_shared<Connection>(io_);
    acceptor_.async_accept(connection->socket, [this, connection](boost::system::error_code error) {
      if (error) return;
      // Holding the shared_ptr keeps the socket open after its handlers finish, which is what lets
      // AcceptSilently clients wait on a live but silent connection.
      connections_.push_back(connection);  // kept open until the server ends
      if (mode_ != Mode::AcceptSilently) {
        // Waits only for the blank line that ends the request headers; the request itself is never
        // looked at.
        boost::asio::async_read_until(connection->socket, connection->request, "\r\n\r\n",
                                      [this, connection](boost::system::error_code e, std::size_t) {
                                        if (!e) send(connection);
                                      });
      }
      accept();
    });
  }

  // Answer sends the whole response in one write and then shuts the socket down both ways so the
  // client sees end of stream; Trickle writes one byte, waits interval_ on the timer, and calls
  // send again until sent reaches the response size.
  void send(const std::shared_ptr<Connection>& connection) {
    if (mode_ == Mode::Answer) {
      boost::asio::async_write(connection->socket, boost::asio::buffer(response_),
                               [connection](boost::system::error_code, std::size_t) {
                                 boost::system::error_code ignored;
                                 connection->socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
                               });
      return;
    }
    // After the last trickled byte there is no shutdown, so the connection stays open until the
    // server ends.
    if (connection->sent >= response_.size()) return;
    boost::asio::async_write(
        connection->socket, boost::asio::buffer(&response_[connection->sent], 1),
        [this, connection](boost::system::error_code error, std::size_t) {
          if (error) return;
          ++connection->sent;
          connection->timer.expires_after(interval_);
          connection->timer.async_wait([this, connection](boost::system::error_code e) {
            if (!e) send(connection);
          });
        });
  }

  Mode mode_;
  std::string response_;
  std::chrono::milliseconds interval_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::thread thread_;
};

}  // namespace zunta::testing
