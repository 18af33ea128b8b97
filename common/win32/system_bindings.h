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

// For systems without the DLL search update: loads, from the System folder by full path, the
// DLLs that the shell, user32 and COM load by name later, so that no copy of one of them
// planted beside the program is ever taken.
void preloadSystemLibraries();
extern const wchar_t* const kLibrariesLoadedLater[30];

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

// ---- Payload check (bcrypt) and the uninstaller's registry look-up (advapi32) ----
using BCryptOpenAlgorithmProviderProc = LONG(WINAPI*)(void**, LPCWSTR, LPCWSTR, ULONG);
using BCryptCloseAlgorithmProviderProc = LONG(WINAPI*)(void*, ULONG);
using BCryptGetPropertyProc = LONG(WINAPI*)(void*, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using BCryptCreateHashProc = LONG(WINAPI*)(void*, void**, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using BCryptHashDataProc = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
using BCryptFinishHashProc = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
using BCryptDestroyHashProc = LONG(WINAPI*)(void*);
using RegOpenKeyExWProc = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using RegQueryValueExWProc = LONG(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using RegCloseKeyProc = LONG(WINAPI*)(HKEY);

extern DllBinding bcrypt;
extern DllBinding advapi32;

extern ProcBinding<BCryptOpenAlgorithmProviderProc> pBCryptOpenAlgorithmProvider;
extern ProcBinding<BCryptCloseAlgorithmProviderProc> pBCryptCloseAlgorithmProvider;
extern ProcBinding<BCryptGetPropertyProc> pBCryptGetProperty;
extern ProcBinding<BCryptCreateHashProc> pBCryptCreateHash;
extern ProcBinding<BCryptHashDataProc> pBCryptHashData;
extern ProcBinding<BCryptFinishHashProc> pBCryptFinishHash;
extern ProcBinding<BCryptDestroyHashProc> pBCryptDestroyHash;
extern ProcBinding<RegOpenKeyExWProc> pRegOpenKeyExW;
extern ProcBinding<RegQueryValueExWProc> pRegQueryValueExW;
extern ProcBinding<RegCloseKeyProc> pRegCloseKey;

}  // namespace zunta::win32
