// One installation, top to bottom: the whole decision logic of ZUNTA_Setup.exe.
#pragma once

#include "payload.h"
#include "platform.h"
#include "shell_link_api.h"

namespace zunta {

void runSetup(Platform& platform, ShellLinkApi& shellLink, const PayloadSet& payload);

}  // namespace zunta
