// UTC times as texts. The ISO 8601 stamp to the second, "2026-12-16T09:30:00Z", is how the
// application stamps what it stores and what it shows.
#pragma once

#include <chrono>
#include <string>

namespace zunta::app {

// `when` in UTC, laid out by the strftime `format` (at most 63 characters long).
std::string utcText(std::chrono::system_clock::time_point when, const char* format);

// `when` as "2026-12-16T09:30:00Z".
std::string utcStamp(std::chrono::system_clock::time_point when);

std::string utcStampNow();

}  // namespace zunta::app
