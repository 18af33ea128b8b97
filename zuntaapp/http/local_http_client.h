// Plain HTTP GET to a service on this machine's loopback address, bounded as a whole.
// The application uses it to find an already running copy of itself.
#pragma once

#include <chrono>
#include <string>

namespace zunta::app {

struct LocalHttpAnswer {
  bool transportOk = false;  // false: refused, timed out, cut off, not HTTP
  int status = 0;
  std::string contentType;
  std::string body;
};

// `host` is sent as the Host header; empty sends "127.0.0.1:<port>".
LocalHttpAnswer localHttpGet(unsigned short port, const std::string& target,
                             std::chrono::milliseconds limit, const std::string& host = "");

// True when "/api/system/info" answers with status 200 within `limit`.
bool serviceAnswers(unsigned short port, std::chrono::milliseconds limit);

}  // namespace zunta::app
