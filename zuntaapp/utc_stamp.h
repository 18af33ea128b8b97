// The current time in UTC as an ISO 8601 text to the second, "2026-12-16T09:30:00Z": how the
// application stamps what it stores and what it shows.
#pragma once

#include <string>

namespace zunta::app {

std::string utcStampNow();

}  // namespace zunta::app
