#include "data_root.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "paths.h"
#include "product.h"

namespace zunta {

namespace {

constexpr const char* kUsersSid = "*S-1-5-32-545";
constexpr const char* kMarker = "ZUNTA V";

// Owner Administrators; Administrators and SYSTEM full control, Users read and execute
// (0x1200a9); protected, so the Modify right Users hold on the data root is never inherited.
constexpr const char* kAdapterFolderSecurity =
    "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr const char* kAdapterFileSecurity = "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

// Windows' own text for ERROR_STOPPED_ON_SYMLINK, so the box reads like every other error.
constexpr const char* kStoppedAtLink = ": The create operation stopped after reaching a symbolic link.";

std::vector<std::string> sortedEntries(Platform& platform, const std::string& folder, Failure& error) {
  std::vector<std::string> names = platform.listFolder(folder, error);
  std::sort(names.begin(), names.end());
  return names;
}

void addAttribCommands(const TreeEntry& folder, std::vector<HiddenCommand>& commands) {
  if (!folder.linkBelow) {
    commands.push_back({"attrib.exe", {"-R", joinPath({folder.path, "*"}), "/S", "/D", "/L"}});
    return;
  }
  for (const TreeEntry& child : folder.children) {
    if (child.kind == PathKind::File) {
      commands.push_back({"attrib.exe", {"-R", child.path, "/L"}});
    } else if (child.kind == PathKind::Folder) {
      commands.push_back({"attrib.exe", {"-R", child.path, "/D", "/L"}});
      addAttribCommands(child, commands);
    }
  }
}

void addGrantCommands(const TreeEntry& entry, const std::string& leftOut,
                      std::vector<HiddenCommand>& commands) {
  std::vector<std::string> args = {entry.path, "/inheritance:e", "/grant",
                                   std::string(kUsersSid) + ":(OI)(CI)M"};
  bool holdsLeftOut = false;
  for (const TreeEntry& child : entry.children) holdsLeftOut = holdsLeftOut || child.path == leftOut;
  const bool wholeTree = entry.kind == PathKind::Folder && !entry.linkBelow && !holdsLeftOut;
  if (wholeTree) args.push_back("/T");
  args.insert(args.end(), {"/C", "/Q", "/L"});
  commands.push_back({"icacls.exe", args});
  if (wholeTree) return;
  for (const TreeEntry& child : entry.children) {
    if (child.kind != PathKind::Link && child.path != leftOut) addGrantCommands(child, leftOut, commands);
  }
}

// Asked again once the folder is secured: until then a user could still replace it with a link
// (an empty folder becomes a junction in place), and a walk must never pass through one.
bool stillAFolder(Platform& platform, const std::string& folder) {
  return platform.pathKind(folder) == PathKind::Folder;
}

void secureContents(Platform& platform, const std::string& folder) {
  Failure listingError;
  for (const std::string& name : sortedEntries(platform, folder, listingError)) {
    const std::string path = joinPath({folder, name});
    switch (platform.pathKind(path)) {
      case PathKind::Folder:
        platform.setSecurity(path, kAdapterFolderSecurity);
        if (stillAFolder(platform, path)) secureContents(platform, path);
        break;
      case PathKind::File:
        platform.setSecurity(path, kAdapterFileSecurity);
        break;
      case PathKind::Link:     // never followed; changing it would change its target
      case PathKind::Missing:
        break;
    }
  }
}

}  // namespace

TreeEntry scanTree(Platform& platform, const std::string& path) {
  TreeEntry entry{path, platform.pathKind(path), false, {}};
  if (entry.kind != PathKind::Folder) return entry;
  Failure listingError;
  for (const std::string& name : sortedEntries(platform, path, listingError)) {
    TreeEntry child = scanTree(platform, joinPath({path, name}));
    if (child.kind == PathKind::Missing) continue;
    entry.linkBelow = entry.linkBelow || child.kind == PathKind::Link || child.linkBelow;
    entry.children.push_back(std::move(child));
  }
  // What could not be listed may hold a link: never sweep it as a whole.
  if (listingError) entry.linkBelow = true;
  return entry;
}

std::vector<HiddenCommand> dataPermissionCommands(const TreeEntry& root) {
  std::vector<HiddenCommand> commands;
  if (root.kind != PathKind::Folder) return commands;
  addAttribCommands(root, commands);
  addGrantCommands(root, joinPath({root.path, "Adapters"}), commands);
  return commands;
}

Failure secureAdapters(Platform& platform, const std::string& adapterDir) {
  PathKind kind = platform.pathKind(adapterDir);
  if (kind == PathKind::Link || kind == PathKind::File) {
    if (Failure error = platform.removeTree(adapterDir)) return error;
    kind = PathKind::Missing;
  }
  if (kind == PathKind::Missing) {
    const Failure created = platform.createFolderWithSecurity(adapterDir, kAdapterFolderSecurity);
    if (!created) return std::nullopt;  // new and empty: nothing else to secure
    if (platform.pathKind(adapterDir) != PathKind::Folder) return created;
  }
  Failure error = platform.setSecurity(adapterDir, kAdapterFolderSecurity);
  if (!stillAFolder(platform, adapterDir)) return "mkdir " + adapterDir + kStoppedAtLink;
  secureContents(platform, adapterDir);
  return error;
}

Failure prepareAdapterScript(Platform& platform, const std::string& dataRoot,
                             const std::string& adapterDir, const std::string& scriptPath) {
  if (platform.pathKind(dataRoot) == PathKind::Missing) {
    if (Failure error = platform.createFolders(dataRoot)) return error;
  }
  if (platform.pathKind(dataRoot) != PathKind::Folder) return "mkdir " + adapterDir + kStoppedAtLink;
  if (Failure error = secureAdapters(platform, adapterDir)) return error;
  return platform.removeTree(scriptPath);
}

Failure secureAdapterScript(Platform& platform, const std::string& scriptPath) {
  return platform.setSecurity(scriptPath, kAdapterFileSecurity);
}

void repairDataPermissions(Platform& platform, const std::string& dataRoot) {
  platform.createFolders(dataRoot);
  // A link in the data root's place would carry every repair to its target.
  if (platform.pathKind(dataRoot) != PathKind::Folder) return;
  // Before the Users grant, so that Users never hold more than read and execute on it. A
  // missing folder or a link in its place waits for the payload writer, which makes it anew.
  const std::string adapterDir = joinPath({dataRoot, "Adapters"});
  if (platform.pathKind(adapterDir) == PathKind::Folder) secureAdapters(platform, adapterDir);
  for (const HiddenCommand& command : dataPermissionCommands(scanTree(platform, dataRoot))) {
    platform.runHiddenAndWait(command.program, command.args);
  }
}

DatabaseVerdict checkExistingDatabase(Platform& platform, const std::string& dataRoot) {
  if (!platform.pathStatusOk(joinPath({dataRoot, "Data", "zunta.db"}))) {
    return DatabaseVerdict::Absent;
  }
  std::optional<std::string> record = platform.readFile(joinPath({dataRoot, product::kInstallRecord}));
  if (!record) return DatabaseVerdict::Production;  // unreadable: ask rather than move data
  // ASCII upper-casing finds every spelling: no other character upper-cases to a letter of
  // the marker.
  for (char& c : *record) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return record->find(kMarker) != std::string::npos ? DatabaseVerdict::Production
                                                    : DatabaseVerdict::Legacy;
}

std::string legacyTimestamp(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

LegacyMove moveLegacyDataRoot(Platform& platform, const std::string& dataRoot, const std::string& pd) {
  const std::string safe =
      joinPath({pd, std::string("ZUNTA_Legacy_Backup_") + legacyTimestamp(platform.localNow())});
  if (Failure error = platform.renamePath(dataRoot, safe)) return {{}, error};
  return {safe, std::nullopt};
}

}  // namespace zunta
