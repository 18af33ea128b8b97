// Reading JSON that comes from outside (request bodies, bridge answers) within limits: a value
// nested thousands of levels deep would be parsed fine but would exhaust the stack of whatever
// walks it afterwards (printing it, copying it), and a huge text would exhaust memory.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zunta::app {

// Plenty for every document this service reads: its deepest are a few levels.
inline constexpr std::size_t kMaxJsonDepth = 200;

// The value of `text`; a discarded value (is_discarded()) when `text` is not JSON, is longer
// than `maxBytes`, or nests objects and arrays deeper than `maxDepth` (then `*beyondLimits` is
// set too, when given).
nlohmann::json parseJsonWithin(std::string_view text, std::size_t maxBytes, std::size_t maxDepth = kMaxJsonDepth,
                               bool* beyondLimits = nullptr);

}  // namespace zunta::app
