// Calls to the service's API as a test client: any method, headers and body, over a fresh
// loopback connection, every wait bounded.
#pragma once

#include <chrono>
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

inline ApiAnswer apiCall(unsigned short port, const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body = "",
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool hostGiven = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    hostGiven = hostGiven || name == "Host";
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
