// Figures of the local service probes on this machine, real sockets and the real clock:
//   the stop-wait when nothing listens (what the setup spends after the stop step when no
//   earlier copy runs), and the version-wait against a service that answers at once.
// Build: cmake --build build/native --target zunta_probe_figures
// Run:   build/native/tests/unit/zunta_probe_figures
#include <benchmark/benchmark.h>

#include <thread>

#include "fake_platform.h"
#include "http_get.h"
#include "local_http_server.h"
#include "probes.h"

namespace {

using namespace std::chrono;
using zunta::testing::LocalHttpServer;

class NetworkPlatform : public zunta::testing::FakePlatform {
 public:
  steady_clock::time_point monotonicNow() override { return steady_clock::now(); }
  void sleepFor(milliseconds duration) override { std::this_thread::sleep_for(duration); }
  zunta::HttpResult httpGet(const std::string& url, milliseconds limit, bool readBody) override {
    return zunta::plainHttpGet(url, limit, readBody);
  }
};

std::string closedPortUrl() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  return "http://127.0.0.1:" + std::to_string(port) + "/api/system/info";  // closed on return
}

void StopWaitWithNothingListening(benchmark::State& state) {
  const std::string url = closedPortUrl();
  NetworkPlatform platform;
  for (auto _ : state) {
    if (!zunta::waitForLocalStop(platform, seconds(8), url)) state.SkipWithError("port answered");
  }
}
BENCHMARK(StopWaitWithNothingListening)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void VersionWaitWithAReadyService(benchmark::State& state) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer,
                         LocalHttpServer::response(200, R"({"ok":true,"version":"5.10.3"})"));
  NetworkPlatform platform;
  for (auto _ : state) {
    if (!zunta::waitForApp(platform, "5.10.3", seconds(15), server.url())) state.SkipWithError("no version");
  }
}
BENCHMARK(VersionWaitWithAReadyService)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
