/*
 * Builds the JSON answers shared by the API modules, and reads ids and query values out of request
 * paths.
 */
#include "http/api_answers.h"

#include <charconv>

namespace zunta::app {

HttpResponse jsonAnswer(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json; charset=utf-8";
  // The replace handler writes invalid UTF-8 in strings as replacement characters instead of
  // throwing while dumping.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

HttpResponse refusal(int status, const std::string& error, const std::string& message) {
  nlohmann::json body = {{"ok", false}, {"error", error}};
  if (!message.empty()) body["message"] = message;
  return jsonAnswer(status, body);
}

HttpResponse methodRefusal(const char* allowed) {
  HttpResponse refused = refusal(405, "method not allowed");
  refused.headers.emplace_back("Allow", allowed);
  return refused;
}

HttpResponse administratorOnly() { return refusal(403, "administrator_only", "Only an administrator may do this."); }

std::optional<std::int64_t> idIn(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Only plain positive digits pass: "-3" parses but fails id <= 0, "12a" fails the end check, and
  // a leading "+" or blank fails from_chars.
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

std::string_view queryOf(std::string_view target) {
  std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    // The name must be followed directly by '=', so "id" does not match "idx=4"; the first
    // matching pair wins, and its value is returned undecoded.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string percentDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace zunta::app
