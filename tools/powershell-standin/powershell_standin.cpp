// Test stand-in for the 32-bit Windows PowerShell inside a Wine prefix; never shipped.
//
// It records the argument list it was given, turns the Windows paths among the arguments into
// Linux paths and hands the run to a Linux hand-off program, which runs PowerShell 7. The
// output of the run (standard output and error together) and its exit status come back as if
// this program had run the script itself.
//
// Wine cannot hand its pipes to a Linux process, so the two sides talk over two loopback TCP
// connections that the hand-off opens to a port this program listens on: first a watch
// connection, which carries the exit status at the end and whose closing (this program was
// killed) makes the hand-off kill PowerShell; then the output connection.
//
// Settings come from the environment the caller passes on:
//   ZUNTA_STANDIN_HANDOFF  Linux path of the hand-off program (required); it is started as
//                          `handoff PORT ARGUMENT...`
//   ZUNTA_STANDIN_RECORD   file (Linux or Windows path) that receives one JSON line per run:
//                          {"program": this program's path, "args": [the arguments as received]}
//   ZUNTA_STANDIN_LIMIT_S  bound of one run in seconds (default 900); past it the run is ended
//                          and the exit status is 124
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.h"

namespace {

constexpr DWORD kExitHandOffFailed = 1;
constexpr DWORD kExitPastLimit = 124;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::optional<std::wstring> environmentValue(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

void complain(const std::string& text) {
  std::string line = "powershell stand-in: " + text + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Wine's own path mapping, exported by its kernel32 (absent on Windows, so looked up by name).
using UnixNameOf = char*(CDECL*)(const wchar_t*);
using DosNameOf = wchar_t*(CDECL*)(const char*);

std::optional<std::string> unixPath(const std::wstring& windowsPath) {
  static auto convert = reinterpret_cast<UnixNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return std::nullopt;
  char* converted = convert(windowsPath.c_str());
  if (!converted) return std::nullopt;
  std::string out = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

std::wstring windowsPathOf(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  static auto convert = reinterpret_cast<DosNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!convert) return path;
  wchar_t* converted = convert(utf8(path).c_str());
  if (!converted) return path;
  std::wstring out = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

bool looksLikeWindowsPath(const std::wstring& argument) {
  bool drive = argument.size() >= 3 && std::iswalpha(argument[0]) && argument[1] == L':' &&
               (argument[2] == L'\\' || argument[2] == L'/');
  bool unc = argument.size() >= 2 && argument[0] == L'\\' && argument[1] == L'\\';
  return drive || unc;
}

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

void record(const std::vector<std::wstring>& args) {
  std::optional<std::wstring> target = environmentValue(L"ZUNTA_STANDIN_RECORD");
  if (!target || target->empty()) return;
  nlohmann::json entry = {{"program", utf8(ownPath())}, {"args", nlohmann::json::array()}};
  for (const std::wstring& arg : args) entry["args"].push_back(utf8(arg));
  std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  HANDLE file = CreateFileW(windowsPathOf(*target).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    complain("cannot write the record file");
    return;
  }
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);  // one write: runs may overlap
  CloseHandle(file);
}

class Socket {
 public:
  explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Milliseconds left until `deadline`, at most `slice`.
DWORD remaining(ULONGLONG deadline, DWORD slice) {
  ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, slice));
}

bool readable(SOCKET socket, DWORD milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

std::optional<SOCKET> acceptBefore(SOCKET listener, ULONGLONG deadline) {
  while (!readable(listener, remaining(deadline, 200))) {
    if (GetTickCount64() >= deadline) return std::nullopt;
  }
  SOCKET accepted = accept(listener, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return std::nullopt;
  return accepted;
}

// Reads `socket` to its end, handing each chunk to `sink`; false when the deadline passed first.
template <typename Sink>
bool readToEnd(SOCKET socket, ULONGLONG deadline, Sink sink) {
  char chunk[65536];
  for (;;) {
    if (!readable(socket, remaining(deadline, 200))) {
      if (GetTickCount64() >= deadline) return false;
      continue;
    }
    int got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return true;
    sink(chunk, static_cast<DWORD>(got));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  record(args);

  std::optional<std::wstring> handoff = environmentValue(L"ZUNTA_STANDIN_HANDOFF");
  if (!handoff || handoff->empty()) {
    complain("ZUNTA_STANDIN_HANDOFF is not set");
    return kExitHandOffFailed;
  }
  DWORD limitSeconds = 900;
  if (std::optional<std::wstring> limit = environmentValue(L"ZUNTA_STANDIN_LIMIT_S")) {
    limitSeconds = static_cast<DWORD>(std::wcstoul(limit->c_str(), nullptr, 10));
  }

  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
    complain("cannot start Winsock");
    return kExitHandOffFailed;
  }
  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int addressLength = sizeof address;
  if (listener.get() == INVALID_SOCKET || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 2) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
    complain("cannot listen on a loopback port");
    return kExitHandOffFailed;
  }
  if (!unixPath(L"C:\\")) {
    complain("this program runs only under Wine (wine_get_unix_file_name is missing)");
    return kExitHandOffFailed;
  }
  std::vector<std::string> handoffArgs = {std::to_string(ntohs(address.sin_port))};
  for (const std::wstring& arg : args) {
    std::optional<std::string> converted;
    if (looksLikeWindowsPath(arg)) converted = unixPath(arg);
    handoffArgs.push_back(converted ? *converted : utf8(arg));
  }
  std::wstring handoffWindows = windowsPathOf(*handoff);
  std::wstring commandLine = wide(zunta::buildCommandLine(utf8(handoffWindows), handoffArgs));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(handoffWindows.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &info)) {
    complain("cannot start the hand-off program " + utf8(handoffWindows) + " (error " +
             std::to_string(GetLastError()) + ")");
    return kExitHandOffFailed;
  }
  // A Linux program started by Wine comes back without handles; its end shows on its
  // connections.
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);

  const ULONGLONG deadline = GetTickCount64() + ULONGLONG{limitSeconds} * 1000;
  const ULONGLONG connectDeadline = std::min(deadline, GetTickCount64() + 30000);
  std::optional<SOCKET> watchSocket = acceptBefore(listener.get(), connectDeadline);
  Socket watch(watchSocket ? *watchSocket : INVALID_SOCKET);
  std::optional<SOCKET> outputSocket = watchSocket ? acceptBefore(listener.get(), connectDeadline) : std::nullopt;
  Socket output(outputSocket ? *outputSocket : INVALID_SOCKET);
  if (!outputSocket) {
    complain("the hand-off program did not connect");
    return kExitHandOffFailed;
  }

  HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  bool ended = readToEnd(output.get(), deadline, [&](const char* data, DWORD size) {
    DWORD written = 0;
    if (ownOutput && ownOutput != INVALID_HANDLE_VALUE) WriteFile(ownOutput, data, size, &written, nullptr);
  });
  std::string statusText;
  ended = ended && readToEnd(watch.get(), deadline, [&](const char* data, DWORD size) {
    if (statusText.size() < 64) statusText.append(data, size);
  });
  if (!ended) {  // closing the watch connection (on return) makes the hand-off end PowerShell
    complain("the run passed " + std::to_string(limitSeconds) + " s and was ended");
    return kExitPastLimit;
  }
  if (statusText.empty() || statusText[0] < '0' || statusText[0] > '9') {
    complain("the hand-off program ended without an exit status");
    return kExitHandOffFailed;
  }
  return static_cast<int>(std::strtoul(statusText.c_str(), nullptr, 10));
}
