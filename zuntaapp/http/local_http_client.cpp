#include "http/local_http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zunta::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

LocalHttpAnswer localHttpGet(unsigned short port, const std::string& target,
                             std::chrono::milliseconds limit, const std::string& host) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // The version argument 11 stands for HTTP/1.1.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body over 8 MiB makes the read fail, so the answer stays transport-failed.
  parser.body_limit(8 * 1024 * 1024);
  LocalHttpAnswer answer;

  // One deadline for connect, send and receive together.
  stream.expires_after(limit);
  stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                       [&](beast::error_code error) {
    if (error) return;
    http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
      if (error) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code error, std::size_t) {
        if (error) return;
        answer.transportOk = true;
        answer.status = static_cast<int>(parser.get().result_int());
        answer.contentType = std::string(parser.get()[http::field::content_type]);
        answer.body = parser.get().body();
      });
    });
  });
  // Returns once the last handler has finished or the expiry has cancelled the pending step. The
  // handlers capture locals by reference, which is why the run stays inside this function.
  io.run();
  return answer;
}

bool serviceAnswers(unsigned short port, std::chrono::milliseconds limit) {
  LocalHttpAnswer answer = localHttpGet(port, "/api/system/info", limit);
  return answer.transportOk && answer.status == 200;
}

}  // namespace zunta::app
