// The answers and request pieces every API module shares: JSON answers and refusals, and the
// ids and query values read from a request's target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_server.h"

namespace zunta::app {

// A JSON answer; text that is not UTF-8 (names from terminals) is replaced, never refused.
HttpResponse jsonAnswer(int status, const nlohmann::json& body);
// {"ok":false,"error":error} with "message" when one is given.
HttpResponse refusal(int status, const std::string& error, const std::string& message = {});
HttpResponse methodRefusal(const char* allowed);
HttpResponse administratorOnly();

// A database id in a path: 1 to 15 decimal digits, never 0.
std::optional<std::int64_t> idIn(std::string_view text);
// The query of a request's target: "a=1&b=2" of "/x?a=1&b=2"; empty without one.
std::string_view queryOf(std::string_view target);
// The raw value of `name` in a query ("a=1&b=2"); none when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);
// A query value as the browser encoded it: "+" is a blank, "%hh" a byte.
std::string percentDecoded(std::string_view text);

}  // namespace zunta::app
