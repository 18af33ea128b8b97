// ZUNTA_Setup.exe: a GUI program without a window of its own; it talks through message boxes.
// It reads no command line (the elevated copy gets "--elevated" and ignores it) and always
// ends with exit status 0: the outcome is told by the boxes.
#include <windows.h>

#include "http_get.h"
#include "payload.h"
#include "setup_sequence.h"
#include "win32_platform.h"
#include "win32_shell_link.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  zunta::win32::Win32Platform platform(&zunta::plainHttpGet);
  zunta::win32::Win32ShellLink shellLink;
  zunta::runSetup(platform, shellLink, zunta::kEmbeddedPayload);
  return 0;
}
