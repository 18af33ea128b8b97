// Windows entry of ZUNTA.exe (GUI subsystem, no console): reads the environment, opens the
// default browser, and otherwise leaves every decision to the portable application.
// "--reset-admin-password", run as administrator, gives the account "admin" the initial
// password again (to be changed at the next sign-in) and ends. "--configure-database TEXT" and
// "--copy-database-to TEXT [--merge]" read the password from standard input and answer on the
// console they were started from; "--database-config FILE" names another configuration.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "accounts/recovery.h"
#include "application.h"
#include "build_settings.h"
#include "data_root.h"
#include "database_commands.h"
#include "store/app_database.h"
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

// The arguments in UTF-8 (the narrow ones are in the ANSI code page).
std::vector<std::string> arguments() {
  int count = 0;
  std::vector<std::string> result;
  if (LPWSTR* wideArguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) result.push_back(utf8(wideArguments[i]));
    LocalFree(wideArguments);
  }
  return result;
}

// A program without a console of its own answers on the console it was started from, unless
// its output was sent elsewhere.
void useParentConsole() {
  const bool hasOutput = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
  const bool hasInput = GetStdHandle(STD_INPUT_HANDLE) != nullptr && GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE;
  if ((hasOutput && hasInput) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!hasOutput) {
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
  if (!hasInput) (void)std::freopen("CONIN$", "r", stdin);
  std::ios::sync_with_stdio();
}

}  // namespace

int main(int, char**) {
  bool openRequested = false, resetPassword = false, merge = false;
  std::string databaseConfig, configureText, copyText;
  const std::vector<std::string> args = arguments();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--open") openRequested = true;
    if (args[i] == "--reset-admin-password") resetPassword = true;
    if (args[i] == "--merge") merge = true;
    if (args[i] == "--database-config" && hasValue) databaseConfig = args[++i];
    else if (args[i] == "--configure-database" && hasValue) configureText = args[++i];
    else if (args[i] == "--copy-database-to" && hasValue) copyText = args[++i];
  }

  zunta::app::AppOptions options;
  options.dataRoot = zunta::app::windowsDataRoot(environment(L"ProgramData"));
  options.port = zunta::product::kServicePort;
  options.computerName = environment(L"COMPUTERNAME");
  options.initialAdminPassword = zunta::build::kInitialAdminPassword;
  options.windowsFolder = environment(L"WINDIR");
  options.databaseConfig = databaseConfig;

  if (!configureText.empty() || !copyText.empty()) {
    useParentConsole();
    zunta::app::DatabaseCommand command;
    command.dataRoot = options.dataRoot;
    command.configFile = databaseConfig;
    command.merge = merge;
    command.servicePort = options.port;
    return zunta::app::runDatabaseCommand(command, configureText, copyText, std::cin, std::cout, std::cerr);
  }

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
      // On the database the application uses: the company's server when one is configured.
      zunta::app::resetAdministratorPassword(*zunta::app::openChosenDatabase(options.dataRoot, databaseConfig),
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
