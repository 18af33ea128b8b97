// Windows entry of ZUNTA.exe (GUI subsystem, no console): reads the environment, opens the
// default browser, and otherwise leaves every decision to the portable application.
// "--reset-admin-password", run as administrator, gives the account "admin" the initial
// password again (to be changed at the next sign-in) and ends.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "accounts/recovery.h"
#include "application.h"
#include "build_settings.h"
#include "data_root.h"
#include "product.h"

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string environment(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(written);
  return utf8(value);
}

}  // namespace

int main(int argc, char** argv) {
  bool openRequested = false, resetPassword = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--open") == 0) openRequested = true;
    if (std::strcmp(argv[i], "--reset-admin-password") == 0) resetPassword = true;
  }

  zunta::app::AppOptions options;
  options.dataRoot = zunta::app::windowsDataRoot(environment(L"ProgramData"));
  options.port = zunta::product::kServicePort;
  options.computerName = environment(L"COMPUTERNAME");
  options.initialAdminPassword = zunta::build::kInitialAdminPassword;
  options.windowsFolder = environment(L"WINDIR");

  if (resetPassword) {
    const wchar_t* title = L"ZUNTA password recovery";
    // The data folder is writable by every local user; this switch is the documented way, and
    // asking for the administrator's rights keeps it an administrator's act.
    if (!IsUserAnAdmin()) {
      MessageBoxW(nullptr, L"Run \"ZUNTA.exe --reset-admin-password\" as administrator (right-click the command prompt, \"Run as administrator\").",
                  title, MB_OK | MB_ICONERROR);
      return 1;
    }
    try {
      zunta::app::resetAdministratorPassword(zunta::app::DataRootLayout(options.dataRoot).database,
                                             zunta::product::kFirstLoginUser, options.initialAdminPassword);
    } catch (const std::exception& error) {
      MessageBoxW(nullptr, (L"The password could not be reset:\n" + wide(error.what())).c_str(), title,
                  MB_OK | MB_ICONERROR);
      return 1;
    }
    MessageBoxW(nullptr, L"The account \"admin\" signs in with the initial password again and must choose a new one then.",
                title, MB_OK | MB_ICONINFORMATION);
    return 0;
  }

  zunta::app::RunHooks hooks;
  hooks.openBrowser = [](const std::string& url) {
    // The shell may hand the address to COM handlers; it asks for an initialised apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
  };
  // Started from a shortcut ("--open"), a failed start would otherwise look like nothing
  // happened; the setup starts it without and reads the outcome from the service itself.
  hooks.showStartFailure = [openRequested](const std::string& message) {
    if (openRequested) MessageBoxW(nullptr, wide(message).c_str(), L"ZUNTA", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  };
  // The application runs until it is ended (the setup and the uninstaller end it by force).
  hooks.waitForStop = [] {
    for (;;) Sleep(INFINITE);
  };
  return zunta::app::runApplication(options, openRequested, hooks);
}
