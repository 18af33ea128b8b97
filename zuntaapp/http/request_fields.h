// Readers of the fields of a JSON request body that every API shares: each takes one field,
// checks its type and size, and gives the value or a problem that names the field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http_server.h"

namespace zunta::app {

inline constexpr std::size_t kMaxTextField = 200;
inline constexpr std::size_t kMaxIdField = 40;

struct FieldProblem {
  std::string error;  // "unknown_kind" or "invalid_field"
  std::string field;
  std::string message;
};

FieldProblem invalidField(const char* field, std::string message);
// 400 with the problem's error, field and message.
HttpResponse fieldRefusal(const FieldProblem& problem);

// 1 to 18 decimal digits: a whole number that fits a 64-bit integer.
bool digitsOnly(const std::string& text);
// Lengths count characters, not UTF-8 bytes.
std::size_t characterCount(const std::string& text);
bool holdsControlCharacters(const std::string& text);

// Each gives the value, or nothing with `problem` set.
std::optional<long long> integerField(const nlohmann::json& body, const char* name, long long low, long long high,
                                      std::optional<long long> fallback, FieldProblem& problem);
std::optional<std::string> textField(const nlohmann::json& body, const char* name, std::size_t maxLength,
                                     bool required, FieldProblem& problem);

}  // namespace zunta::app
