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
constexpr const char* kFolderUnknownText =
    "The uninstaller cannot tell where ZUNTA Time Attendance is installed, so it has removed "
    "nothing.\n\nStart ZUNTA_Uninstall.exe from the ZUNTA program folder.";
constexpr const char* kFilesRemainLead =
    "ZUNTA was uninstalled, but some of its program files could not be removed.\n\n"
    "Close any program that still uses them, then delete this folder:\n";
constexpr unsigned kStyleYesNo = 36;        // MB_YESNO | MB_ICONQUESTION
constexpr unsigned kStyleYesNoCancel = 35;  // MB_YESNOCANCEL | MB_ICONQUESTION
constexpr unsigned kStyleInformation = 64;  // MB_OK | MB_ICONINFORMATION
constexpr unsigned kStyleWarning = 48;      // MB_OK | MB_ICONWARNING
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlPrograms = 2;

// "X:\..." or "\\server\share\..."; a relative or drive-relative path depends on the current
// folder and never names a program folder.
bool isAbsolute(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.size() >= 5 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

// "\\\\?\\C:\\x" is "C:\\x" and "\\\\?\\UNC\\server\\share" is "\\\\server\\share": the same folder, written in
// the form that passes paths to the file system unchanged.
std::string withoutExtendedPrefix(const std::string& path) {
  for (const char* prefix : {"\\\\?\\", "\\??\\"}) {
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string rest = path.substr(4);
    if (rest.size() >= 4 && equalIgnoringCase(rest.substr(0, 4), "UNC\\")) return "\\\\" + rest.substr(4);
    return rest;
  }
  return path;
}

// The long full form of an absolute path, normalised for comparison; empty otherwise.
std::string comparable(Platform& platform, const std::string& givenPath) {
  const std::string path = withoutExtendedPrefix(givenPath);
  if (!isAbsolute(path)) return {};
  const std::string full = normalizePath(withoutExtendedPrefix(platform.longFullPath(path)));
  return isAbsolute(full) ? full : std::string{};
}

// The setup always installs into a folder named "ZUNTA" below the program files folder; a
// damaged or foreign value (a drive root, C:\Windows) is never taken for it.
bool isProgramFolderShape(const std::string& folder) {
  const std::string parent = parentFolder(folder);
  if (parent.empty() || parent == folder) return false;
  const std::string name = folder.substr(folder.find_last_of('\\') + 1);
  return equalIgnoringCase(name, product::kWord);
}

bool sameFolder(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && equalIgnoringCase(a, b);
}

// Removes every entry of the program folder except the running uninstaller itself; a listing
// error or a failed removal is passed over (a file still in use stays where it is).
void removeProgramFiles(Platform& platform, const std::string& folder, const std::string& exe) {
  Failure listingError;
  std::vector<std::string> names = platform.listFolder(folder, listingError);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joinPath({folder, name});
    if (!exe.empty() && equalIgnoringCase(path, exe)) continue;
    platform.removeTree(path);
  }
}

// True when nothing but the running uninstaller is left, or the folder is gone.
bool programFilesGone(Platform& platform, const std::string& folder, const std::string& exe) {
  Failure listingError;
  const std::vector<std::string> names = platform.listFolder(folder, listingError);
  if (listingError) return !platform.pathStatusOk(folder);
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return !exe.empty() && equalIgnoringCase(joinPath({folder, name}), exe);
  });
}

}  // namespace

ProgramFolder chooseProgramFolder(Platform& platform) {
  ProgramFolder choice;
  choice.exe = comparable(platform, platform.ownExecutablePath());
  const std::string ownFolder = choice.exe.empty() ? std::string{} : parentFolder(choice.exe);

  // The uninstall entry lives where only administrators write. The installation record in the
  // data root is left out on purpose: every user may change it, and it must never choose what
  // an administrator's uninstaller deletes.
  std::string registered;
  if (std::optional<std::string> location =
          platform.machineRegistryText(product::kUninstallKey, "InstallLocation")) {
    registered = comparable(platform, *location);
    if (!isProgramFolderShape(registered)) registered.clear();
  }
  // Without an entry (removed by an earlier, unfinished run), the folder the setup installs
  // to counts only when the running uninstaller sits in it.
  std::string setupFolder = comparable(platform, installPaths(platform).installDir);
  if (!isProgramFolderShape(setupFolder)) setupFolder.clear();

  if (sameFolder(ownFolder, registered)) {
    choice.folder = registered;
    choice.runsFromIt = true;
  } else if (registered.empty() && sameFolder(ownFolder, setupFolder)) {
    choice.folder = setupFolder;
    choice.runsFromIt = true;
  } else {
    choice.folder = registered;
  }
  return choice;
}

// Only the program folder of the installation is ever emptied. A copy of the uninstaller
// started from anywhere else (Downloads, a tools folder) removes the installation all the
// same, but leaves its own folder and file alone and never schedules them for deletion.
void runUninstall(Platform& platform) {
  if (!platform.isAdmin()) {
    platform.elevate();
    return;
  }
  const ProgramFolder program = chooseProgramFolder(platform);
  if (program.folder.empty()) {
    platform.messageBox(kFolderUnknownText, kTitle, kStyleWarning);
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

  const std::string exe = program.runsFromIt ? program.exe : std::string{};
  removeProgramFiles(platform, program.folder, exe);

  // Windows carries these out in the order they were made: the file, then its empty folder.
  if (program.runsFromIt) platform.scheduleDeleteOnReboot(program.exe);
  platform.scheduleDeleteOnReboot(program.folder);

  if (programFilesGone(platform, program.folder, exe)) {
    platform.messageBox(kDoneText, "ZUNTA", kStyleInformation);
  } else {
    platform.messageBox(kFilesRemainLead + program.folder, "ZUNTA", kStyleWarning);
  }
}

}  // namespace zunta
