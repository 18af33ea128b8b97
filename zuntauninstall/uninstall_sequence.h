// One removal, top to bottom: the whole decision logic of ZUNTA_Uninstall.exe.
#pragma once

#include <string>

#include "platform.h"

namespace zunta {

// The program folder this uninstaller removes, taken from the installation itself.
struct ProgramFolder {
  std::string folder;       // long full form; empty when it cannot be determined safely
  std::string exe;          // the running uninstaller, long full form; empty when unknown
  bool runsFromIt = false;  // the running uninstaller is the installed one in `folder`
};

// The uninstaller's own folder when it is the installed uninstaller (its folder is the one the
// uninstall entry names, or, without an entry, the one the setup installs to); otherwise the
// uninstall entry's "InstallLocation". Never a folder that is not a "ZUNTA" folder below a
// drive or share.
ProgramFolder chooseProgramFolder(Platform& platform);

void runUninstall(Platform& platform);

}  // namespace zunta
