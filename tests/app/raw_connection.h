// A client connection on the loopback address that sends exactly the bytes a test gives, for
// requests no well-behaved client would send. Every wait is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace zunta::app {

class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : socket_(io_) {
    boost::system::error_code error;
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
    connected_ = !error;
  }

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
  }

  // Everything received until the peer closes or `limit` passes; `closed` tells which.
  std::string receiveUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr) {
    return receive(limit, closed, false);
  }

  // One whole answer (its header and the body its Content-Length announces), without waiting
  // for the peer to close; or whatever came when it closed or `limit` passed.
  std::string receiveAnswer(std::chrono::milliseconds limit) { return receive(limit, nullptr, true); }

  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  static bool wholeAnswer(const std::string& received) {
    std::size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    std::size_t length = 0;
    std::size_t field = received.find("Content-Length: ");
    if (field != std::string::npos && field < headerEnd) length = std::stoul(received.substr(field + 16));
    return received.size() >= headerEnd + 4 + length;
  }

  std::string receive(std::chrono::milliseconds limit, bool* closed, bool stopAtWholeAnswer) {
    std::string received;
    bool peerClosed = false;
    char chunk[4096];
    std::function<void()> readMore = [&] {
      socket_.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code error, std::size_t size) {
        received.append(chunk, size);
        if (error) {
          peerClosed = error != boost::asio::error::operation_aborted;
          return;
        }
        if (stopAtWholeAnswer && wholeAnswer(received)) return;
        readMore();
      });
    };
    readMore();
    io_.restart();
    io_.run_for(limit);
    if (!peerClosed) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run_for(std::chrono::milliseconds(200));
    }
    if (closed) *closed = peerClosed;
    return received;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
};

// The status code of a raw HTTP answer, 0 when there is none.
inline int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace zunta::app
