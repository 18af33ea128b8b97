// The Windows side of the bridge runner's process seam.
#pragma once

#include "devices/bridge_runner.h"

namespace zunta::app {

// Starts the program with its window hidden and CREATE_NO_WINDOW, standard output and error
// into one pipe, standard input on the null device; kills it when the limit passes.
class WindowsProcessLauncher : public ProcessLauncher {
 public:
  ProcessOutcome runHidden(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) override;
};

}  // namespace zunta::app
