// A plain HTTP GET over Boost.Beast for the probes of the local service.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform.h"

namespace zunta {

struct HttpUrl {
  std::string host;
  std::string port;
  std::string path;  // with its query; "/" when the URL names none
};

// Only "http://host[:port][/path]" is understood; anything else yields nothing.
std::optional<HttpUrl> parseHttpUrl(const std::string& url);

// One GET, bounded as a whole by `limit`: resolving, connecting, sending and reading the
// answer's header (and its body when `readBody`) all end at the same deadline. It connects
// directly, whatever proxy the environment names, and sends only the Host header. Without
// `readBody` the body is never read. A body above 1 MiB counts as a transport failure.
// Platform implementations delegate their httpGet here (call it as ::zunta::plainHttpGet).
HttpResult plainHttpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody);

}  // namespace zunta
