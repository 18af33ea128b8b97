#include "http/request_guard.h"

#include "accounts/secure_random.h"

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

bool tokenMatches(std::string_view sent, std::string_view expected) {
  if (sent.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) difference |= static_cast<unsigned char>(sent[i] ^ expected[i]);
  return difference == 0;
}

std::string newServiceToken() {
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : secureRandomBytes(32)) {
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

}  // namespace zunta::app
