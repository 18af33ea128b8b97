// System procedures bound by name at their first call, so that none of them appears in an
// import table: nothing is loaded before a procedure is first called, each DLL is loaded on the
// first call of any of its procedures, and each procedure is looked up on its own first call.
#pragma once

#include <windows.h>

namespace zunta::win32 {

class DllBinding {
 public:
  explicit DllBinding(const wchar_t* fileName) : fileName_(fileName) {}
  HMODULE module();  // null when the DLL cannot be loaded

 private:
  const wchar_t* fileName_;
  HMODULE module_ = nullptr;
  bool tried_ = false;
};

template <typename Procedure>
class ProcBinding {
 public:
  ProcBinding(DllBinding& dll, const char* name) : dll_(dll), name_(name) {}

  // Null when the DLL or the procedure cannot be found.
  Procedure get() {
    if (!tried_) {
      tried_ = true;
      if (HMODULE module = dll_.module()) {
        proc_ = reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name_)));
      }
    }
    return proc_;
  }

 private:
  DllBinding& dll_;
  const char* name_;
  Procedure proc_ = nullptr;
  bool tried_ = false;
};

using MessageBoxWProc = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using IsUserAnAdminProc = BOOL(WINAPI*)();
using ShellExecuteWProc = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
using SHGetFolderPathWProc = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
using CoInitializeExProc = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeProc = void(WINAPI*)();
using CoCreateInstanceProc = HRESULT(WINAPI*)(REFCLSID, void*, DWORD, REFIID, void**);
using MoveFileExWProc = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

// ---- Setup hardening: the desktop shell's process ----
using GetShellWindowProc = HWND(WINAPI*)();
using GetWindowThreadProcessIdProc = DWORD(WINAPI*)(HWND, LPDWORD);
extern ProcBinding<GetShellWindowProc> pGetShellWindow;
extern ProcBinding<GetWindowThreadProcessIdProc> pGetWindowThreadProcessId;
// ---- end of setup hardening ----

extern DllBinding user32;
extern DllBinding shell32;
extern DllBinding ole32;
extern DllBinding kernel32;

extern ProcBinding<MessageBoxWProc> pMsg;
extern ProcBinding<IsUserAnAdminProc> pAdmin;
extern ProcBinding<ShellExecuteWProc> pShell;
extern ProcBinding<SHGetFolderPathWProc> pSHGetFolderPathW;
extern ProcBinding<CoInitializeExProc> pCoInitializeEx;
extern ProcBinding<CoUninitializeProc> pCoUninitialize;
extern ProcBinding<CoCreateInstanceProc> pCoCreateInstance;
extern ProcBinding<MoveFileExWProc> pMoveFileExW;

}  // namespace zunta::win32
