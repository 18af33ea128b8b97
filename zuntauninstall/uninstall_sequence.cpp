#include "uninstall_sequence.h"

#include <algorithm>
#include <chrono>

#include "paths.h"
#include "product.h"
#include "text.h"

namespace zunta {

namespace {

constexpr const char* kTitle = "ZUNTA Uninstall";
constexpr const char* kRemoveQuestion =
    "Remove ZUNTA Time Attendance from this computer?\n\n"
    "The next prompt lets you keep or delete the local database and backups.";
constexpr const char* kKeepDataQuestion =
    "Keep ZUNTA local data, database and backups?\n\n"
    "YES = keep data (recommended)\nNO = permanently delete local data";
constexpr const char* kDoneText = "ZUNTA was uninstalled successfully.";
constexpr unsigned kStyleYesNo = 36;        // MB_YESNO | MB_ICONQUESTION
constexpr unsigned kStyleYesNoCancel = 35;  // MB_YESNOCANCEL | MB_ICONQUESTION
constexpr unsigned kStyleInformation = 64;  // MB_OK | MB_ICONINFORMATION
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlPrograms = 2;

// Removes every entry of the program folder except the running uninstaller itself; a listing
// error or a failed removal is passed over (a file still in use stays where it is).
void removeProgramFiles(Platform& platform, const std::string& installDir, const std::string& exe) {
  Failure listingError;
  std::vector<std::string> names = platform.listFolder(installDir, listingError);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joinPath({installDir, name});
    if (!exe.empty() && equalIgnoringCase(path, exe)) continue;
    platform.removeTree(path);
  }
}

}  // namespace

// Only the program folder is ever emptied. The uninstaller normally runs from there; a copy
// started from anywhere else (Downloads, a tools folder) removes the installation all the
// same, but leaves its own folder and file alone and never schedules them for deletion.
void runUninstall(Platform& platform) {
  if (!platform.isAdmin()) {
    platform.elevate();
    return;
  }
  if (platform.messageBox(kRemoveQuestion, kTitle, kStyleYesNo) != kAnswerYes) return;

  platform.runHiddenAndWait("taskkill.exe", {"/IM", product::kAppImage, "/F"});
  platform.sleepFor(std::chrono::milliseconds(400));

  const int keep = platform.messageBox(kKeepDataQuestion, kTitle, kStyleYesNoCancel);
  if (keep == kAnswerCancel) return;

  for (int csidl : {kCsidlDesktopDirectory, kCsidlPrograms}) {
    const std::string folder = platform.shellFolder(csidl);
    if (!folder.empty()) platform.removeFile(joinPath({folder, product::kShortcutFile}));
  }
  platform.runHiddenAndWait("reg.exe", {"delete", product::kUninstallKey, "/f"});

  const InstallPaths paths = installPaths(platform);
  if (keep == kAnswerNo) platform.removeTree(paths.dataRoot);

  const std::string exe = normalizePath(platform.ownExecutablePath());
  const bool runsFromProgramFolder = !exe.empty() && equalIgnoringCase(parentFolder(exe), paths.installDir);
  removeProgramFiles(platform, paths.installDir, exe);

  // Windows carries these out in the order they were made: the file, then its empty folder.
  if (runsFromProgramFolder) platform.scheduleDeleteOnReboot(exe);
  platform.scheduleDeleteOnReboot(paths.installDir);

  platform.messageBox(kDoneText, "ZUNTA", kStyleInformation);
}

}  // namespace zunta
