#include "win32_platform.h"

#include <windows.h>

#include "system_bindings.h"
#include "wide_text.h"

namespace zunta::win32 {

std::string Win32Platform::environmentVariable(const std::string& name) {
  const std::optional<std::wstring> wideName = wide(name);
  if (!wideName) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);
  }
}

std::string Win32Platform::ownExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::chrono::steady_clock::time_point Win32Platform::monotonicNow() {
  return std::chrono::steady_clock::now();
}

void Win32Platform::sleepFor(std::chrono::milliseconds duration) {
  Sleep(static_cast<DWORD>(duration.count() > 0 ? duration.count() : 0));
}

LocalTime Win32Platform::localNow() {
  // One reading of the clock, turned into both local and UTC fields, so the offset is exact.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME utc, local;
  FileTimeToSystemTime(&now, &utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME localFile, utcFile;
  SystemTimeToFileTime(&local, &localFile);
  SystemTimeToFileTime(&utc, &utcFile);
  auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
  };
  const long long difference = ticks(localFile) - ticks(utcFile);  // 100 ns units
  LocalTime result;
  result.year = local.wYear;
  result.month = local.wMonth;
  result.day = local.wDay;
  result.hour = local.wHour;
  result.minute = local.wMinute;
  result.second = local.wSecond;
  result.utcOffsetMinutes = static_cast<int>(difference / (60LL * 10000000LL));
  return result;
}

// ---- Setup hardening: DLL search ----
void Win32Platform::restrictDllSearch() {
  // Looked up, not imported: systems without the KB2533623 update lack it and keep the default.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefaultDllDirectories = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Without it, the current folder leaves the search, and what would be looked for beside the
  // program is loaded from the System folder now, before any shell or COM call needs it.
  SetDllDirectoryW(L"");
  preloadSystemLibraries();
}
// ---- end of setup hardening ----

HttpResult Win32Platform::httpGet(const std::string& url, std::chrono::milliseconds limit,
                                  bool readBody) {
  if (!httpGet_) return HttpResult{};
  return httpGet_(url, limit, readBody);
}

}  // namespace zunta::win32
