// One shortcut file written through the shell's ShellLink object.
#pragma once

#include <string>

#include "platform.h"
#include "shell_link_api.h"

namespace zunta {

// Sets target, arguments and working folder always, the description and the icon only when
// they are not empty, then saves to `linkPath` after creating its folder. Every object
// obtained is released, and COM uninitialised when this call initialised it, on every way out.
// Errors: "CoCreateInstance failed: 0x%08X", "shortcut COM call failed: 0x%08X",
// "SetIconLocation failed: 0x%08X", "IPersistFile unavailable: 0x%08X",
// "shortcut save failed: 0x%08X", or the refusal of a text holding a NUL.
//
// COM apartments belong to OS threads; the caller's thread is one for the whole call, so no
// extra pinning is needed.
Failure createShellShortcut(Platform& platform, ShellLinkApi& api, const std::string& linkPath,
                            const std::string& target, const std::string& args,
                            const std::string& workDir, const std::string& icon,
                            const std::string& description);

}  // namespace zunta
