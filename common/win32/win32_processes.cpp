// Hidden child processes: no window, no console, standard streams on the null device.
#include <windows.h>

#include "command_line.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

bool isAbsoluteFolder(const std::wstring& folder) {
  return (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
         folder.rfind(L"\\\\", 0) == 0;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up in the folders of PATH only (absolute ones), never in the
// program's own or the current folder, so a planted "taskkill.exe" beside the setup is not run.
std::optional<std::wstring> resolveProgram(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring searchPath(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", searchPath.data(),
                                               static_cast<DWORD>(searchPath.size()));
  searchPath.resize(length < searchPath.size() ? length : 0);
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(L';', start);
    if (end == std::wstring::npos) end = searchPath.size();
    std::wstring folder = searchPath.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!isAbsoluteFolder(folder)) continue;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    const std::wstring candidate = folder + L"\\" + program;
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

Failure startChild(const std::string& program, const std::vector<std::string>& args, bool wait) {
  const std::optional<std::wstring> name = wide(program);
  if (!name) return "start " + program + ": text holds a NUL character";
  const std::optional<std::wstring> executable = resolveProgram(*name);
  if (!executable) return operationError("start", program, ERROR_FILE_NOT_FOUND);
  const std::optional<std::wstring> commandLine = wide(buildCommandLine(narrow(*executable), args));
  if (!commandLine) return "start " + program + ": text holds a NUL character";

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nullDevice = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                  0, nullptr);
  if (nullDevice == INVALID_HANDLE_VALUE) return operationError("open", "NUL", GetLastError());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = nullDevice;
  startup.hStdOutput = nullDevice;
  startup.hStdError = nullDevice;
  PROCESS_INFORMATION process{};
  std::wstring mutableCommandLine = *commandLine;
  const BOOL started = CreateProcessW(executable->c_str(), mutableCommandLine.data(), nullptr,
                                      nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                      &process);
  const DWORD error = GetLastError();
  CloseHandle(nullDevice);
  if (!started) return operationError("start", narrow(*executable), error);
  CloseHandle(process.hThread);
  if (wait) WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace

Failure Win32Platform::runHiddenAndWait(const std::string& program,
                                        const std::vector<std::string>& args) {
  return startChild(program, args, true);
}

Failure Win32Platform::startHidden(const std::string& program,
                                   const std::vector<std::string>& args) {
  return startChild(program, args, false);
}

}  // namespace zunta::win32
