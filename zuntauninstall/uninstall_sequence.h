// One removal, top to bottom: the whole decision logic of ZUNTA_Uninstall.exe.
#pragma once

#include "platform.h"

namespace zunta {

void runUninstall(Platform& platform);

}  // namespace zunta
