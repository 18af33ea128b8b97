// Names, texts and numbers that identify the product; shared by the setup, the uninstaller
// and the application so they never drift apart.
#pragma once

namespace zunta::product {
inline constexpr const char* kWord = "ZUNTA";
inline constexpr const char* kDisplayName = "ZUNTA Time Attendance";
inline constexpr const char* kVersion = "5.10.3";
inline constexpr const char* kServiceProduct = "ZUNTA Time Attendance Official";
inline constexpr const char* kReleaseTitle = "(Screen Fit and Device Names Hotfix)";
inline constexpr const char* kFirstLoginUser = "admin";
inline constexpr unsigned short kServicePort = 61777;
inline constexpr const char* kServiceHost = "127.0.0.1";
inline constexpr const char* kProbeUrl = "http://127.0.0.1:61777/api/system/info";
inline constexpr const char* kAppImage = "ZUNTA.exe";
inline constexpr const char* kUninstallerImage = "ZUNTA_Uninstall.exe";
inline constexpr const char* kIconFile = "zunta.ico";
inline constexpr const char* kShortcutFile = "ZUNTA.lnk";
inline constexpr const char* kDeviceBridge = "zk_bridge.ps1";
inline constexpr const char* kWipeBridge = "zk_admin_bridge.ps1";
inline constexpr const char* kInstallRecord = "INSTALL_INFO.txt";
inline constexpr const char* kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZUNTA";
}  // namespace zunta::product
