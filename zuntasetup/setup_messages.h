// Every message box of the setup: titles, texts, styles and the answers that let it go on.
#pragma once

#include <string>

namespace zunta::setup_messages {

// MessageBoxW style words and answer codes.
inline constexpr unsigned kStyleError = 16;        // MB_OK | MB_ICONERROR
inline constexpr unsigned kStyleOkCancel = 33;     // MB_OKCANCEL | MB_ICONQUESTION
inline constexpr unsigned kStyleYesNo = 36;        // MB_YESNO | MB_ICONQUESTION
inline constexpr unsigned kStyleInformation = 64;  // MB_OK | MB_ICONINFORMATION
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;

inline constexpr const char* kCaption = "ZUNTA Setup";
inline constexpr const char* kStillRunningTitle = "ZUNTA Setup - Previous Version Still Running";
inline constexpr const char* kProductionUpdateTitle = "ZUNTA Setup - Safe Production Update";
inline constexpr const char* kCleanDatabaseTitle = "ZUNTA Setup - Clean Production Database";
inline constexpr const char* kStartupCheckTitle = "ZUNTA Setup - Startup Check Failed";

inline constexpr const char* kStillRunningText =
    "The previous ZUNTA local service is still using port 61777.\n\n"
    "Please close ZUNTA completely and run Setup again.";
inline constexpr const char* kStartupCheckText =
    "ZUNTA files were installed, but V5.10.3 did not start correctly.\n\n"
    "The installer will NOT report success until the local service answers with the expected "
    "version.\n\nLogs: C:\\ProgramData\\ZUNTA\\Logs";

// Error boxes end with the failed operation's error text.
inline constexpr const char* kLegacyMoveErrorLead =
    "A legacy ZUNTA database was found, but Setup could not move it to a safety folder:\n";
inline constexpr const char* kWriteAppErrorLead = "Installation failed while writing ZUNTA.exe:\n";
inline constexpr const char* kWriteUninstallerErrorLead =
    "Installation failed while writing uninstaller:\n";
inline constexpr const char* kWriteBridgeErrorLead =
    "Installation failed while writing the ZKTeco adapter:\n";
inline constexpr const char* kWriteAdminBridgeErrorLead =
    "Installation failed while writing the ZKTeco admin adapter:\n";
inline constexpr const char* kLaunchErrorLead =
    "ZUNTA files were installed, but Windows could not launch ZUNTA.exe:\n";

std::string welcomeText();
std::string productionUpdateText();
std::string cleanDatabaseText(const std::string& safetyFolder);
// The closing message after the local service answered with the installed version.
std::string successText(int shortcutFailures);

}  // namespace zunta::setup_messages
