#include "http/request_guard.h"

namespace zunta::app {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

bool sameOrigin(const HttpRequest& request) {
  if (lowered(request.header("Sec-Fetch-Site")) == "cross-site") return false;
  const std::string own = "http://" + lowered(request.host);
  std::string origin = request.header("Origin");
  if (!origin.empty()) return lowered(origin) == own;
  std::string referer = request.header("Referer");
  if (!referer.empty()) return lowered(referer.substr(0, own.size() + 1)) == own + "/";
  return true;
}

}  // namespace zunta::app
