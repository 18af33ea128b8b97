#include "served_reports.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <malloc.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "attendance/attendance_api.h"
#include "http/http_server.h"

namespace zunta::app {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// Kilobytes of a "Vm...:" line of /proc/self/status; 0 where there is none.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    // A line matches only when it starts with the field and its colon; atol skips the blanks and
    // stops at " kB", so "VmRSS:    12345 kB" gives 12345.
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  // An unreadable file or an absent field also lands here and gives 0.
  return 0;
}

// Sets the peak resident memory back to the current one (Linux: "5" > clear_refs).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

Fetched fetch(unsigned short port, const std::string& target) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // No body limit, so a report of any size is read to its end instead of failing part way.
  parser.body_limit(boost::none);
  Fetched result;
  malloc_trim(0);  // freed memory of earlier requests back to the system, so the growth is this request's
  // The peak is reset before VmRSS is read, so that VmHWM later starts from this baseline and
  // their difference is this request's growth.
  resetPeakMemory();
  const long residentBefore = statusKb("VmRSS");
  auto start = Clock::now();
  std::clock_t cpuStart = std::clock();
  // One ten-minute deadline covers connect, write and every read of the stream.
  stream.expires_after(std::chrono::minutes(10));
  beast::error_code error;
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  if (!error) http::write(stream, request, error);
  if (!error) http::read_header(stream, buffer, parser, error);
  char piece[64 * 1024];
  // Each pass points the buffer_body at the start of piece and lets read fill it. A full piece
  // ends the read with need_buffer, which is cleared so the loop goes on. The bytes counted are
  // what the read used: 20000 bytes received leave size at 45536, adding 65536 - 45536 = 20000.
  while (!error && !parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    http::read(stream, buffer, parser, error);
    if (error == http::error::need_buffer) error = {};
    result.bytes += sizeof piece - parser.get().body().size;
  }
  // Status stays 0 after any error, while the time, processor and memory figures are still filled
  // in.
  if (!error) result.status = parser.get().result_int();
  result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  // In MiB: a VmHWM of 150000 kB over 100000 kB before gives 50000 / 1024, about 48.8.
  result.peakGrowthMb = static_cast<double>(statusKb("VmHWM") - residentBefore) / 1024.0;
  return result;
}

struct ServedReports::State {
  // The service's own limits, so an answer the application would cut off is cut off here too.
  explicit State(AppDatabase& database) : api(database), server(handler(), HttpServerLimits{}) {}

  // The lambda captures this, so it reaches api through the State that owns the server.
  HttpHandler handler() {
    return [this](const HttpRequest& request) {
      std::string_view path = request.target;
      // Only the path goes to routing; the request itself still carries the full target with its
      // query.
      if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
      const Caller caller{1, "figures", Role::administrator};
      // An empty JSON value is passed as the body; when api.handle answers nothing, the handler
      // replies 404 with no body.
      if (auto answer = api.handle(request, path, nlohmann::json(), caller)) return std::move(*answer);
      HttpResponse missing;
      missing.status = 404;
      return missing;
    };
  }
  // api is declared before server, so it is built before the handler can be called and destroyed
  // after the server.
  AttendanceApi api;
  HttpServer server;
};

ServedReports::ServedReports(AppDatabase& database) : state_(std::make_unique<State>(database)) {
  // Started with port 0; clients learn the port to use from port().
  state_->server.start(0);
}

// The server is stopped before state_ is destroyed, so no request reaches api while it is being
// torn down.
ServedReports::~ServedReports() { state_->server.stop(); }

unsigned short ServedReports::port() const { return state_->server.port(); }

}  // namespace zunta::app
