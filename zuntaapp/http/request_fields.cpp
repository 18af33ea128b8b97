/*
 * Validates single fields of a parsed JSON request body and turns a failure into a 400 JSON
 * answer. integerField and textField each look up one field and return its value. On failure they
 * fill the caller's FieldProblem with a message that names the field and its allowed range or
 * length, and fieldRefusal renders that problem. The small helpers count UTF-8 characters, spot
 * control characters and check digit strings for them.
 */
#include "http/request_fields.h"

#include "http/api_answers.h"
#include "text.h"

namespace zunta::app {

bool digitsOnly(const std::string& text) {
  // Eighteen digits at most keeps std::stoll from overflowing: 999999999999999999 is below 2^63.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

FieldProblem invalidField(const char* field, std::string message) {
  return {"invalid_field", field, std::move(message)};
}

HttpResponse fieldRefusal(const FieldProblem& problem) {
  return jsonAnswer(400, {{"ok", false}, {"error", problem.error}, {"field", problem.field}, {"message", problem.message}});
}

std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is the two
  // bytes C3 A9 and counts once.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool holdsControlCharacters(const std::string& text) {
  for (char32_t c : decodeUtf8(text)) {
    // Refuses C0 controls, DEL and the C1 range. Tab and newline count as controls too.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::optional<long long> integerField(const nlohmann::json& body, const char* name, long long low, long long high,
                                      std::optional<long long> fallback, FieldProblem& problem) {
  auto value = body.find(name);
  auto refuse = [&]() -> std::optional<long long> {
    problem = invalidField(name, std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high));
    return std::nullopt;
  };
  // A missing or null field takes the fallback when there is one. Without a fallback the field is
  // required.
  if (value == body.end() || value->is_null()) return fallback ? fallback : refuse();
  long long number = 0;
  if (value->is_number_integer()) {
    // Unsigned JSON values above high are refused before get<long long> could wrap them into a
    // negative number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return refuse();
    number = value->get<long long>();
  } else if (value->is_string() && digitsOnly(value->get<std::string>())) {
    number = std::stoll(value->get<std::string>());
  } else {
    return refuse();
  }
  if (number < low || number > high) return refuse();
  return number;
}

std::optional<std::string> textField(const nlohmann::json& body, const char* name, std::size_t maxLength,
                                     bool required, FieldProblem& problem) {
  auto value = body.find(name);
  if (value == body.end() || value->is_null()) {
    if (!required) return std::string();
    problem = invalidField(name, std::string(name) + " is required");
    return std::nullopt;
  }
  // A required field also refuses the empty string, while an optional one may be empty.
  if (!value->is_string() || characterCount(value->get_ref<const std::string&>()) > maxLength ||
      holdsControlCharacters(value->get_ref<const std::string&>()) || (required && value->get_ref<const std::string&>().empty())) {
    problem = invalidField(name, std::string(name) + " must be text of at most " + std::to_string(maxLength) +
                                " characters without control characters");
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace zunta::app
