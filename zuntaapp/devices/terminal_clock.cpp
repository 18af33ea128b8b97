/*
 * Compares a terminal's zoneless clock text with this computer's local time written the same way.
 * Both texts are parsed as if they were UTC, so the zone cancels out in their difference.
 */
#include "devices/terminal_clock.h"

#include <cstdio>
#include <ctime>

namespace zunta::app {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day at the end of the year; for 1970-01-01 the year
  // becomes 1969, era 4, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::optional<std::int64_t> secondsOf(const std::string& text) {
  if (text.size() != 19) return std::nullopt;
  static const char layout[] = "dddd-dd-dd dd:dd:dd";
  // The layout is checked before std::stoi, so the conversions never meet a non-digit and cannot
  // throw.
  for (std::size_t i = 0; i < 19; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (layout[i] == 'd' ? !digit : text[i] != layout[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

}  // namespace

std::string localDeviceTimeText(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::optional<std::int64_t> clockDriftSeconds(const std::string& deviceTime, const std::string& computerTime) {
  auto device = secondsOf(deviceTime), computer = secondsOf(computerTime);
  if (!device || !computer) return std::nullopt;
  // With device 10:01:30 and computer 10:00:00 on the same day the drift is 90; with the two
  // swapped it is -90.
  return *device - *computer;
}

}  // namespace zunta::app
