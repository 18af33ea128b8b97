/*
 * Writes timestamped one-line entries to a file opened for appending. An oversized file is rotated
 * once, at open, into a single ".1" copy. Each write builds its line before taking the mutex and
 * flushes it at once.
 */
#include "app_log.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Log lines carry milliseconds; stored stamps stop at the second.
std::string logStampNow() {
  auto now = std::chrono::system_clock::now();
  // The epoch milliseconds modulo 1000 give the fraction: an epoch time ending in 1234 ms prints
  // as ".234".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char withMillis[48];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", utcText(now, "%Y-%m-%dT%H:%M:%S").c_str(),
                static_cast<int>(millis));
  return withMillis;
}

}  // namespace

std::string logLine(std::string_view utcStamp, std::string_view level, std::string_view text) {
  std::string line;
  line.reserve(utcStamp.size() + level.size() + text.size() + 4);
  line.append(utcStamp).append(" ").append(level).append(" ");
  // Every byte below 0x20, and DEL, becomes a blank, so a newline inside the text stays on one
  // line; bytes of 0x80 and above pass through.
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  line.push_back('\n');
  return line;
}

AppLog::AppLog(const std::filesystem::path& file) : file_(file) {
  std::error_code error;
  // On error file_size returns the largest value, so the error check is what keeps a missing file
  // from being renamed. A failed rename leaves the large file to be appended to.
  if (std::filesystem::file_size(file, error) > kRotateBytes && !error) {
    std::filesystem::path previous = file;
    previous += ".1";
    std::filesystem::rename(file, previous, error);
  }
#ifdef _WIN32
  out_ = _wfopen(file.c_str(), L"abN");  // N: not inherited
#else
  out_ = std::fopen(file.c_str(), "abe");  // e: close-on-exec
#endif
}

AppLog::~AppLog() {
  if (out_) std::fclose(out_);
}

void AppLog::write(std::string_view level, std::string_view text) {
  std::string line = logLine(logStampNow(), level, text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_) return;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace zunta::app
