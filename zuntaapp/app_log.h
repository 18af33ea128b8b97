// The application's own log, Logs/zunta.log under the data root: start, stop and errors.
// Callers pass plain event texts; secrets (passwords, communication keys) are never handed in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zunta::app {

class AppLog {
 public:
  // A log that has grown past this size is moved to "zunta.log.1" at open, so it cannot fill
  // the disk over the years.
  static constexpr std::uintmax_t kRotateBytes = 8u * 1024 * 1024;

  // Opens for appending; a log that cannot be opened leaves the application running silently.
  // The file is never inherited by a child process.
  explicit AppLog(const std::filesystem::path& file);
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  bool isOpen() const { return out_ != nullptr; }
  const std::filesystem::path& file() const { return file_; }

  void info(std::string_view text) { write("info", text); }
  void error(std::string_view text) { write("error", text); }

 private:
  void write(std::string_view level, std::string_view text);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
};

// One line of the log: control characters of outside texts become blanks, so an event can
// never forge a second line.
std::string logLine(std::string_view utcStamp, std::string_view level, std::string_view text);

}  // namespace zunta::app
