// Dialogs, rights, known folders and delete-at-restart through procedures bound by name.
#include <windows.h>

#include "hresult.h"
#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

// A failed conversion, such as text holding a NUL, becomes a null pointer, so the box is still
// shown without that text instead of the call failing.
const wchar_t* pointerOrNull(const std::optional<std::wstring>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

int Win32Platform::messageBox(const std::string& text, const std::string& title, unsigned style) {
  MessageBoxWProc messageBoxW = pMsg.get();
  if (!messageBoxW) return 0;  // counts as a box that could not be shown
  const std::optional<std::wstring> wideText = wide(text);
  const std::optional<std::wstring> wideTitle = wide(title);
  return messageBoxW(nullptr, pointerOrNull(wideText), pointerOrNull(wideTitle), style);
}

// Gives false both when the procedure is unbound and when the user is not an administrator.
bool Win32Platform::isAdmin() {
  IsUserAnAdminProc isUserAnAdmin = pAdmin.get();
  return isUserAnAdmin && isUserAnAdmin() != FALSE;
}

// Starts this program again with the "runas" verb and a --elevated argument. It neither waits nor
// reports whether the start happened, and a path that cannot be converted is passed as an empty
// name.
void Win32Platform::elevate() {
  ShellExecuteWProc shellExecuteW = pShell.get();
  if (!shellExecuteW) return;
  const std::optional<std::wstring> self = wide(ownExecutablePath());
  shellExecuteW(nullptr, L"runas", self ? self->c_str() : L"", L"--elevated", nullptr,
                SW_SHOWNORMAL);
}

std::string Win32Platform::shellFolder(int csidl) {
  SHGetFolderPathWProc getFolderPath = pSHGetFolderPathW.get();
  if (!getFolderPath) return {};
  std::wstring buffer(0x8000, L'\0');
  const HRESULT result = getFolderPath(nullptr, csidl | 0x8000, nullptr, 0, buffer.data());
  if (hresultFailed(result)) return {};
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return narrow(buffer);
}

// A null target with the delay flag records the file for deletion at the next restart. The outcome
// is ignored, and a failed conversion or an unbound procedure does nothing.
void Win32Platform::scheduleDeleteOnReboot(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return;
  if (MoveFileExWProc moveFileExW = pMoveFileExW.get()) {
    moveFileExW(target->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

}  // namespace zunta::win32
