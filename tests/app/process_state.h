// Whether a process has ended, as far as a test on Linux can see it: gone, or a zombie left for
// whoever inherited it. A killed process may still run for a moment, so this waits, bounded.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "test_folder.h"

namespace zunta::app {

inline bool processEnds(int pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zunta::app
