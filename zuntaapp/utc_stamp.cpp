/*
 * Formats system-clock times as UTC text with gmtime and strftime; utcStamp gives the ISO 8601
 * form to the second.
 */
#include "utc_stamp.h"

#include <ctime>

namespace zunta::app {

std::string utcText(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
#ifdef _WIN32
  // The two reentrant gmtime variants take their arguments in opposite order.
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string utcStamp(std::chrono::system_clock::time_point when) { return utcText(when, "%Y-%m-%dT%H:%M:%SZ"); }

std::string utcStampNow() { return utcStamp(std::chrono::system_clock::now()); }

}  // namespace zunta::app
