#include "system_bindings.h"

#include <string>

namespace zunta::win32 {

HMODULE DllBinding::module() {
  if (!tried_) {
    tried_ = true;
    // Only from the system folder: a DLL of the same name beside the program is never taken.
    module_ = LoadLibraryExW(fileName_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_ && GetLastError() == ERROR_INVALID_PARAMETER) {
      // Systems without the search flags (before the KB2533623 update) refuse them. A bare name
      // would be searched for beside the program first, and not every DLL here is a known one
      // (bcrypt.dll is not on Windows 7): the System folder's copy is named in full instead.
      wchar_t folder[MAX_PATH];
      const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
      // The altered search path makes the DLL's own imports come from its folder as well.
      if (length > 0 && length < MAX_PATH) {
        module_ = LoadLibraryExW((std::wstring(folder, length) + L"\\" + fileName_).c_str(), nullptr,
                                 LOAD_WITH_ALTERED_SEARCH_PATH);
      }
    }
  }
  return module_;
}

// DLLs that user32, shell32 and ole32 load by name after their start (themes, window
// composition, property stores, security helpers). None of them is a known DLL on every
// Windows 7, so without the search update each would be looked for beside the program first.
const wchar_t* const kLibrariesLoadedLater[] = {
    L"uxtheme.dll", L"dwmapi.dll", L"propsys.dll", L"version.dll", L"cryptbase.dll",
    L"profapi.dll", L"userenv.dll", L"sspicli.dll", L"ntmarta.dll", L"apphelp.dll",
    L"msimg32.dll", L"oleacc.dll", L"wtsapi32.dll", L"dwrite.dll", L"windowscodecs.dll",
    L"cscapi.dll", L"slc.dll", L"linkinfo.dll", L"ntshrui.dll", L"srvcli.dll",
    L"devobj.dll", L"cfgmgr32.dll", L"setupapi.dll", L"iertutil.dll", L"urlmon.dll",
    L"msasn1.dll", L"crypt32.dll", L"wintrust.dll", L"rsaenh.dll", L"bcrypt.dll"};

void preloadSystemLibraries() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  for (const wchar_t* name : kLibrariesLoadedLater) {
    // Kept loaded for the life of the process: a later load by name finds this copy.
    LoadLibraryExW((std::wstring(folder, length) + L"\\" + name).c_str(), nullptr,
                   LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

DllBinding user32(L"user32.dll");
DllBinding shell32(L"shell32.dll");
DllBinding ole32(L"ole32.dll");
DllBinding kernel32(L"kernel32.dll");

ProcBinding<MessageBoxWProc> pMsg(user32, "MessageBoxW");
ProcBinding<IsUserAnAdminProc> pAdmin(shell32, "IsUserAnAdmin");
ProcBinding<ShellExecuteWProc> pShell(shell32, "ShellExecuteW");
ProcBinding<SHGetFolderPathWProc> pSHGetFolderPathW(shell32, "SHGetFolderPathW");
ProcBinding<CoInitializeExProc> pCoInitializeEx(ole32, "CoInitializeEx");
ProcBinding<CoUninitializeProc> pCoUninitialize(ole32, "CoUninitialize");
ProcBinding<CoCreateInstanceProc> pCoCreateInstance(ole32, "CoCreateInstance");
ProcBinding<MoveFileExWProc> pMoveFileExW(kernel32, "MoveFileExW");

// ---- Payload check (bcrypt) and the uninstaller's registry look-up (advapi32) ----
DllBinding bcrypt(L"bcrypt.dll");
DllBinding advapi32(L"advapi32.dll");

ProcBinding<BCryptOpenAlgorithmProviderProc> pBCryptOpenAlgorithmProvider(
    bcrypt, "BCryptOpenAlgorithmProvider");
ProcBinding<BCryptCloseAlgorithmProviderProc> pBCryptCloseAlgorithmProvider(
    bcrypt, "BCryptCloseAlgorithmProvider");
ProcBinding<BCryptGetPropertyProc> pBCryptGetProperty(bcrypt, "BCryptGetProperty");
ProcBinding<BCryptCreateHashProc> pBCryptCreateHash(bcrypt, "BCryptCreateHash");
ProcBinding<BCryptHashDataProc> pBCryptHashData(bcrypt, "BCryptHashData");
ProcBinding<BCryptFinishHashProc> pBCryptFinishHash(bcrypt, "BCryptFinishHash");
ProcBinding<BCryptDestroyHashProc> pBCryptDestroyHash(bcrypt, "BCryptDestroyHash");
ProcBinding<RegOpenKeyExWProc> pRegOpenKeyExW(advapi32, "RegOpenKeyExW");
ProcBinding<RegQueryValueExWProc> pRegQueryValueExW(advapi32, "RegQueryValueExW");
ProcBinding<RegCloseKeyProc> pRegCloseKey(advapi32, "RegCloseKey");
// ---- Setup hardening: the desktop shell's process ----
ProcBinding<GetShellWindowProc> pGetShellWindow(user32, "GetShellWindow");
ProcBinding<GetWindowThreadProcessIdProc> pGetWindowThreadProcessId(user32, "GetWindowThreadProcessId");
// ---- end of setup hardening ----

}  // namespace zunta::win32
