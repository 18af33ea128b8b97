// A terminal's clock against this computer's. Terminals keep local time without a zone, as
// "yyyy-MM-dd HH:mm:ss"; so the comparison is with this computer's local time in that form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zunta::app {

constexpr std::int64_t kClockDriftLimitSeconds = 60;

// This computer's local time at `when` as a terminal writes it.
std::string localDeviceTimeText(std::chrono::system_clock::time_point when);

// Seconds by which `deviceTime` is ahead of `computerTime` (negative: behind); nothing when
// either is not a valid "yyyy-MM-dd HH:mm:ss".
std::optional<std::int64_t> clockDriftSeconds(const std::string& deviceTime, const std::string& computerTime);

}  // namespace zunta::app
