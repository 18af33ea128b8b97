// Hidden child processes: no window, no console, standard streams on the null device.
#include <windows.h>

#include "command_line.h"
#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name (the system tools) is taken from the System folder only: neither PATH,
// the program's own folder nor the current folder is consulted, so nothing planted there runs.
std::optional<std::wstring> resolveProgram(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length >= folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length >= folder.size()) return std::nullopt;
  folder.resize(length);
  const std::wstring candidate = folder + L"\\" + program;
  if (isFile(candidate)) return candidate;
  return std::nullopt;
}

// `userToken` null: the child gets this process's token; otherwise it is started with that
// primary token through the secondary logon service (it takes the same start-up information).
Failure startChild(const std::string& program, const std::vector<std::string>& args, bool wait,
                   HANDLE userToken = nullptr) {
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
  // With a user's token the environment is built from that user's profile (null block).
  const BOOL started =
      userToken ? CreateProcessWithTokenW(userToken, 0, executable->c_str(), mutableCommandLine.data(),
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)
                : CreateProcessW(executable->c_str(), mutableCommandLine.data(), nullptr, nullptr,
                                 TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  CloseHandle(nullDevice);
  if (!started) return operationError("start", narrow(*executable), error);
  CloseHandle(process.hThread);
  if (wait) WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return {};
}

// A primary token of the desktop shell's user, duplicated from the shell's process; null with
// `noShell` when no shell window exists, null with `error` set when the token cannot be had.
HANDLE desktopUserToken(bool& noShell, DWORD& error) {
  noShell = false;
  error = ERROR_SUCCESS;
  GetShellWindowProc getShellWindow = pGetShellWindow.get();
  GetWindowThreadProcessIdProc getWindowProcess = pGetWindowThreadProcessId.get();
  const HWND shell = getShellWindow ? getShellWindow() : nullptr;
  DWORD shellProcessId = 0;
  if (shell && getWindowProcess) getWindowProcess(shell, &shellProcessId);
  if (shellProcessId == 0) {
    noShell = true;
    return nullptr;
  }
  HANDLE shellProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId);
  if (!shellProcess) {
    error = GetLastError();
    return nullptr;
  }
  HANDLE shellToken = nullptr;
  HANDLE userToken = nullptr;
  if (OpenProcessToken(shellProcess, TOKEN_DUPLICATE, &shellToken)) {
    if (!DuplicateTokenEx(shellToken,
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &userToken)) {
      error = GetLastError();
      userToken = nullptr;
    }
    CloseHandle(shellToken);
  } else {
    error = GetLastError();
  }
  CloseHandle(shellProcess);
  return userToken;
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

Failure Win32Platform::startWithShellToken(const std::string& program,
                                           const std::vector<std::string>& args) {
  bool noShell = false;
  DWORD error = ERROR_SUCCESS;
  HANDLE userToken = desktopUserToken(noShell, error);
  if (noShell) return operationError("start", program, ERROR_INVALID_WINDOW_HANDLE);
  if (!userToken) return operationError("start", program, error);
  Failure started = startChild(program, args, false, userToken);
  CloseHandle(userToken);
  return started;
}

}  // namespace zunta::win32
