// ZUNTA_Uninstall.exe: a GUI program without a window of its own; it talks through message
// boxes, reads no command line (the elevated copy gets "--elevated" and ignores it) and always
// ends with exit status 0.
#include <windows.h>

#include "uninstall_sequence.h"
#include "win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  zunta::win32::Win32Platform platform;
  zunta::runUninstall(platform);
  return 0;
}
