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

// False when a file the product cannot do without could not be written.
bool writePayload(Platform& platform, const PayloadSet& payload, const InstallPaths& paths) {
  struct File {
    const char* name;
    std::string dest;
    const char* errorLead;  // null: a failure is passed over
    bool adapter;           // run by the application: written fresh into the secured folder
  };
  const File files[] = {
      {product::kAppImage, paths.target, msg::kWriteAppErrorLead, false},
      {product::kUninstallerImage, paths.uninst, msg::kWriteUninstallerErrorLead, false},
      {product::kIconFile, paths.icon, nullptr, false},
      {product::kDeviceBridge, joinPath({paths.adapterDir, product::kDeviceBridge}),
       msg::kWriteBridgeErrorLead, true},
      {product::kWipeBridge, joinPath({paths.adapterDir, product::kWipeBridge}),
       msg::kWriteAdminBridgeErrorLead, true},
  };
  for (const File& file : files) {
    Failure error;
    if (file.adapter) error = prepareAdapterScript(platform, paths.dataRoot, paths.adapterDir, file.dest);
    if (!error) error = writeEmbedded(platform, payload, file.name, file.dest);
    if (!error && file.adapter) error = secureAdapterScript(platform, file.dest);
    if (error && file.errorLead != nullptr) {
      showError(platform, file.errorLead, *error);
      return false;
    }
  }
  return true;
}

// The application runs with the desktop user's rights, as from its shortcut, so that neither it
// nor the scripts and browser it starts keep the setup's administrator token. Only where no
// shell runs (a service session, a bare remote shell) is it started with the setup's own rights.
Failure startApplication(Platform& platform, const InstallPaths& paths) {
  bool noShell = false;
  Failure error = platform.startHiddenAsDesktopUser(paths.target, {"--open"}, noShell);
  if (noShell) error = platform.startHidden(paths.target, {"--open"});
  return error;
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
  repairDataPermissions(platform, paths.dataRoot);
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
