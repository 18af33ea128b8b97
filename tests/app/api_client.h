// Calls to the service's API as a test client: any method, headers and body, over a fresh
// loopback connection, every wait bounded.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "raw_connection.h"

namespace zunta::app {

struct ApiAnswer {
  int status = 0;
  std::string head;        // status line and headers
  nlohmann::json body;     // null when the body is not JSON
  std::string rawBody;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request token each sign-in gave with its session cookie ("zunta_session=<id>"). apiCall()
// sends it with that cookie, as the service's pages do, unless the headers carry
// "X-Zunta-Token" themselves (an empty one sends none).
class RequestTokens {
 public:
  static void remember(const std::string& cookie, const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex());
    tokens()[cookie] = token;
  }
  static std::string of(const std::string& cookie) {
    std::lock_guard<std::mutex> lock(mutex());
    auto found = tokens().find(cookie);
    return found == tokens().end() ? std::string() : found->second;
  }

 private:
  static std::mutex& mutex() { static std::mutex lock; return lock; }
  static std::map<std::string, std::string>& tokens() { static std::map<std::string, std::string> all; return all; }
};

inline ApiAnswer apiCall(unsigned short port, const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body = "",
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool hostGiven = false, tokenGiven = false;
  std::string cookie;
  for (const auto& [name, value] : headers) {
    if (name == "X-Zunta-Token") {
      tokenGiven = true;
      if (value.empty()) continue;
    }
    request += name + ": " + value + "\r\n";
    hostGiven = hostGiven || name == "Host";
    if (name == "Cookie") cookie = value;
  }
  if (!tokenGiven && !cookie.empty()) {
    if (std::string token = RequestTokens::of(cookie); !token.empty()) request += "X-Zunta-Token: " + token + "\r\n";
  }
  if (!hostGiven) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (method == "POST" || !body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n" + body;
  RawConnection connection(port);
  connection.send(request);
  std::string received = connection.receiveAnswer(limit);
  ApiAnswer answer;
  answer.status = statusOf(received);
  std::size_t split = received.find("\r\n\r\n");
  answer.head = received.substr(0, split);
  if (split != std::string::npos) {
    answer.rawBody = received.substr(split + 4);
    answer.body = nlohmann::json::parse(answer.rawBody, nullptr, false);
    if (answer.body.is_discarded()) answer.body = nullptr;
  }
  return answer;
}

}  // namespace zunta::app
