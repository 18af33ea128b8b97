// The setup with its platform calls timed, for bench/setup_figures.sh only: it writes one JSON
// line per call to the file named by ZUNTA_TRACE_FILE and otherwise runs the real sequence.
#include <windows.h>

#include <cstdio>

#include "http_get.h"
#include "payload.h"
#include "setup_sequence.h"
#include "tracing_platform.h"
#include "win32_platform.h"
#include "win32_shell_link.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  zunta::win32::Win32Platform platform(&zunta::plainHttpGet);
  zunta::win32::Win32ShellLink shellLink;
  const wchar_t* traceFile = _wgetenv(L"ZUNTA_TRACE_FILE");
  std::FILE* out = traceFile ? _wfopen(traceFile, L"w") : nullptr;
  if (!out) return 1;
  zunta::bench::TracingPlatform traced(platform, out);
  zunta::runSetup(traced, shellLink, zunta::kEmbeddedPayload);
  std::fclose(out);
  return 0;
}
