// The Linux side of the bridge runner's process seam, for the development build and its tests.
#pragma once

#include "devices/bridge_runner.h"

namespace zunta::app {

// Starts the program directly (no shell) in a process group of its own, standard output and
// error into one pipe, standard input from /dev/null; kills the whole group when the limit
// passes, so helpers the program started cannot keep running either.
class PosixProcessLauncher : public ProcessLauncher {
 public:
  ProcessOutcome runHidden(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) override;
};

}  // namespace zunta::app
