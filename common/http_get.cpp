/*
 * Parses plain http URLs and performs one GET bounded by a single deadline. plainHttpGet chains
 * resolve, connect, write and read as asynchronous handlers on a private io_context, and each step
 * starts the next only on success. Only the final read handler fills the result, so any earlier
 * failure leaves transportOk false.
 */
#include "http_get.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace zunta {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kBodyLimit = 1024 * 1024;

}  // namespace

std::optional<HttpUrl> parseHttpUrl(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  const std::size_t authorityStart = scheme.size();
  // With no "/" or "?", pathStart is npos and the substr below takes the whole rest as the
  // authority.
  const std::size_t pathStart = url.find_first_of("/?", authorityStart);
  const std::string authority = url.substr(authorityStart, pathStart - authorityStart);
  HttpUrl parsed;
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    parsed.host = authority;
    parsed.port = "80";
  } else {
    parsed.host = authority.substr(0, colon);
    parsed.port = authority.substr(colon + 1);
  }
  if (parsed.host.empty() || parsed.port.empty() ||
      parsed.port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  parsed.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (parsed.path[0] == '?') parsed.path.insert(0, "/");
  return parsed;
}

HttpResult plainHttpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) {
  HttpResult result;
  const std::optional<HttpUrl> parsed = parseHttpUrl(url);
  // An unparseable URL returns the default, failed result without touching the network.
  if (!parsed) return result;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, parsed->path, 11};
  request.set(http::field::host, parsed->host + ":" + parsed->port);
  http::response_parser<http::string_body> parser;
  // A longer body makes the read fail, so onRead returns early and the result stays failed.
  parser.body_limit(kBodyLimit);

  const auto onRead = [&](beast::error_code error, std::size_t) {
    if (error) return;
    result.transportOk = true;
    result.status = static_cast<int>(parser.get().result_int());
    if (readBody) result.body = parser.get().body();
  };
  const auto onWrite = [&](beast::error_code error, std::size_t) {
    if (error) return;
    if (readBody) {
      http::async_read(stream, buffer, parser, onRead);
    } else {
      http::async_read_header(stream, buffer, parser, onRead);
    }
  };
  const auto onConnect = [&](beast::error_code error, const tcp::endpoint&) {
    if (error) return;
    http::async_write(stream, request, onWrite);
  };
  resolver.async_resolve(
      parsed->host, parsed->port, tcp::resolver::numeric_service,
      [&](beast::error_code error, const tcp::resolver::results_type& endpoints) {
        if (error) return;
        // One deadline for everything after the lookup: expires_at is never moved on.
        stream.expires_at(deadline);
        stream.async_connect(endpoints, onConnect);
      });

  // The stream's own deadline ends every socket step; this bounds the lookup as well.
  io.run_until(deadline + std::chrono::milliseconds(50));
  // Still running after the grace period: pending operations are cancelled, and the loop runs
  // until their handlers finish, so none of them touches these locals after return. The result is
  // then reset, because a handler that completed during the drain could have filled it.
  if (!io.stopped()) {
    resolver.cancel();
    stream.cancel();
    io.restart();
    io.run();
    result = HttpResult{};
  }
  return result;
}

}  // namespace zunta
