#include "setup_sequence.h"

#include "data_root.h"
#include "install_record.h"
#include "paths.h"
#include "payload_writer.h"
#include "probes.h"
#include "product.h"
#include "setup_messages.h"
#include "shortcut_writer.h"

namespace zunta {

namespace {

namespace msg = setup_messages;
using std::chrono::seconds;

constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlPrograms = 2;

void showError(Platform& platform, const char* lead, const std::string& error) {
  platform.messageBox(lead + error, msg::kCaption, msg::kStyleError);
}

// Stops the earlier copy and waits for its service to fall silent, with one second attempt.
bool stopEarlierCopy(Platform& platform) {
  stopPreviousInstance(platform);
  if (waitForLocalStop(platform, seconds(8))) return true;
  stopPreviousInstance(platform);
  return waitForLocalStop(platform, seconds(5));
}

// False when the run must end (Cancel at the question, or a failed legacy move).
bool protectExistingDatabase(Platform& platform, const InstallPaths& paths) {
  switch (checkExistingDatabase(platform, paths.dataRoot)) {
    case DatabaseVerdict::Absent:
      return true;
    case DatabaseVerdict::Production:
      return platform.messageBox(msg::productionUpdateText(), msg::kProductionUpdateTitle,
                                 msg::kStyleOkCancel) == msg::kAnswerOk;
    case DatabaseVerdict::Legacy: {
      const LegacyMove move = moveLegacyDataRoot(platform, paths.dataRoot, paths.pd);
      if (move.error) {
        showError(platform, msg::kLegacyMoveErrorLead, *move.error);
        return false;
      }
      platform.messageBox(msg::cleanDatabaseText(move.safe), msg::kCleanDatabaseTitle,
                          msg::kStyleInformation);
      return true;
    }
  }
  return false;
}

// False when a file the product cannot do without could not be written. Every entry is
// inflated and checked before the first file changes, and each file takes its place in one
// step, so a failure leaves every file it did not reach, and the one it failed on, as they were.
bool writePayload(Platform& platform, const PayloadSet& payload, const InstallPaths& paths) {
  struct File {
    const char* name;
    std::string dest;
    const char* errorLead;  // null: a failure is passed over
    bool adapter;           // run by the application: put into the secured adapters folder
    std::string bytes;
    Failure error;
  };
  File files[] = {
      {product::kAppImage, paths.target, msg::kWriteAppErrorLead, false, {}, {}},
      {product::kUninstallerImage, paths.uninst, msg::kWriteUninstallerErrorLead, false, {}, {}},
      {product::kIconFile, paths.icon, nullptr, false, {}, {}},
      {product::kDeviceBridge, joinPath({paths.adapterDir, product::kDeviceBridge}),
       msg::kWriteBridgeErrorLead, true, {}, {}},
      {product::kWipeBridge, joinPath({paths.adapterDir, product::kWipeBridge}),
       msg::kWriteAdminBridgeErrorLead, true, {}, {}},
  };
  for (File& file : files) {
    file.bytes = readEmbedded(platform, payload, file.name, file.error);
    if (file.error && file.errorLead != nullptr) {
      showError(platform, file.errorLead, *file.error);
      return false;
    }
  }
  for (File& file : files) {
    if (file.error) continue;  // the icon, passed over
    Failure error;
    if (file.adapter) error = prepareAdapters(platform, paths.dataRoot);
    if (!error) error = placeFile(platform, file.dest, file.bytes);
    if (error && file.errorLead != nullptr) {
      showError(platform, file.errorLead, *error);
      return false;
    }
  }
  return true;
}

// The application runs with the desktop user's rights, as from its shortcut, so that neither it
// nor the scripts and browser it starts keep the setup's administrator token: first with the
// shell's token, then, where that fails (Secondary Logon disabled, as hardening baselines ask),
// by asking the shell itself to start it. Only where no shell runs at all (a service session,
// a bare remote shell) is it started with the setup's own rights; never while a shell exists.
Failure startApplication(Platform& platform, const InstallPaths& paths) {
  const std::vector<std::string> args = {"--open"};
  if (!platform.desktopShellRuns()) return platform.startHidden(paths.target, args);
  if (!platform.startWithShellToken(paths.target, args)) return std::nullopt;
  return platform.startThroughShell(paths.target, args, paths.installDir);
}

int createShortcuts(Platform& platform, ShellLinkApi& shellLink, const InstallPaths& paths) {
  int failures = 0;
  for (int csidl : {kCsidlDesktopDirectory, kCsidlPrograms}) {
    const std::string folder = platform.shellFolder(csidl);
    if (folder.empty()) continue;  // no such folder: skipped, not counted
    if (createShellShortcut(platform, shellLink, joinPath({folder, product::kShortcutFile}),
                            paths.target, "--open", paths.installDir, paths.icon,
                            product::kDisplayName)) {
      ++failures;
    }
  }
  return failures;
}

}  // namespace

void runSetup(Platform& platform, ShellLinkApi& shellLink, const PayloadSet& payload) {
  if (!platform.isAdmin()) {
    platform.elevate();
    return;
  }
  if (platform.messageBox(msg::welcomeText(), msg::kCaption, msg::kStyleYesNo) != msg::kAnswerYes) {
    return;
  }
  if (!stopEarlierCopy(platform)) {
    platform.messageBox(msg::kStillRunningText, msg::kStillRunningTitle, msg::kStyleError);
    return;
  }

  const InstallPaths paths = installPaths(platform);
  repairDataPermissions(platform, paths.dataRoot, LayoutFolders::LeaveMissing);
  if (!protectExistingDatabase(platform, paths)) return;

  platform.createFolders(paths.installDir);  // a failure shows in the first payload write
  if (!writePayload(platform, payload, paths)) return;
  const int shortcutFailures = createShortcuts(platform, shellLink, paths);
  registerUninstall(platform, paths.installDir);
  // Again: after a legacy move this repairs the new data root that now holds the adapters.
  repairDataPermissions(platform, paths.dataRoot);
  writeInstallRecord(platform, paths.installDir, paths.dataRoot);

  if (Failure error = startApplication(platform, paths)) {
    showError(platform, msg::kLaunchErrorLead, *error);
    return;
  }
  if (waitForApp(platform, product::kVersion, seconds(15))) {
    platform.messageBox(msg::successText(shortcutFailures), msg::kCaption, msg::kStyleInformation);
  } else {
    platform.messageBox(msg::kStartupCheckText, msg::kStartupCheckTitle, msg::kStyleError);
  }
}

}  // namespace zunta
