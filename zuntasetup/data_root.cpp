#include "data_root.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "access_rules.h"
#include "paths.h"
#include "product.h"
#include "text.h"

namespace zunta {

namespace {

constexpr const char* kMarker = "ZUNTA V";

// Windows' own text for ERROR_STOPPED_ON_SYMLINK, so the box reads like every other error.
constexpr const char* kStoppedAtLink = ": The create operation stopped after reaching a symbolic link.";

// Whose rules apply below a folder: the user's area hands Users Modify down, every other part
// of the data root belongs to the Administrators.
enum class Area { Administrators, Users };

bool isAdministrative(const std::string& sid) {
  return sid == access::kAdministrators || sid == access::kSystem;
}

// Writes `wanted` unless the entry already has exactly it; gives what the entry ends with.
Security settle(HeldEntry& entry, const Security& wanted) {
  const std::optional<Security> current = entry.security();
  if (current && access::sameSecurity(*current, wanted)) return *current;
  if (entry.setSecurity(wanted) && current) return *current;
  return wanted;
}

void repairBelow(Platform& platform, HeldEntry& folder, const std::string& path,
                 const std::vector<AccessRule>& folderRules, Area area);

// One entry below a layout folder (or a stray entry of the root), then what lies in it.
void repairEntry(Platform& platform, const std::string& path,
                 const std::vector<AccessRule>& parentRules, Area area) {
  Failure error;
  std::unique_ptr<HeldEntry> entry = platform.holdEntry(path, error);
  if (!entry) return;
  const EntryFacts facts = entry->facts();
  if (facts.kind != PathKind::File && facts.kind != PathKind::Folder) return;  // links: never
  // One access list and one read-only attribute serve all names of a file: changing them here
  // would change a file elsewhere that the user may not write.
  if (facts.kind == PathKind::File && facts.names > 1) return;
  if (facts.readOnly) entry->clearReadOnly();
  const bool isFolder = facts.kind == PathKind::Folder;
  const std::vector<AccessRule> handed = access::inheritedRules(parentRules, isFolder);
  Security ends;
  if (area == Area::Administrators) {
    ends = settle(*entry, Security{access::kAdministrators, false, handed});
  } else {
    const std::optional<Security> current = entry->security();
    if (current && !current->isProtected && access::holdsEvery(*current, handed)) {
      ends = *current;
    } else {
      // The entry's own rules stay; the handed-down ones are put back. Its owner stays.
      Security wanted{{}, false, current ? access::explicitRules(*current) : std::vector<AccessRule>{}};
      wanted.rules.insert(wanted.rules.end(), handed.begin(), handed.end());
      if (!entry->setSecurity(wanted) || !current) ends = wanted; else ends = *current;
    }
  }
  if (isFolder) repairBelow(platform, *entry, path, ends.rules, area);
}

void repairBelow(Platform& platform, HeldEntry& folder, const std::string& path,
                 const std::vector<AccessRule>& folderRules, Area area) {
  Failure listingError;  // what could not be listed is left as it is
  for (const std::string& name : folder.childNames(listingError)) {
    repairEntry(platform, joinPath({path, name}), folderRules, area);
  }
}

bool isLayoutName(const std::string& name) {
  if (equalIgnoringCase(name, access::kAdaptersFolder)) return true;
  for (const char* folder : access::kWritableFolders) {
    if (equalIgnoringCase(name, folder)) return true;
  }
  return false;
}

// One layout folder of the held root: made when missing, a user's link in its place replaced,
// its own rights set exactly, then what lies in it. Gives an error when it is no real folder.
Failure repairLayoutFolder(Platform& platform, const std::string& path, const Security& wanted,
                           Area area, LayoutFolders layout) {
  PathKind kind = platform.pathKind(path);
  if (kind == PathKind::Link) {
    // A link an administrator made (a folder moved to another drive) stays; one a user made
    // would lead the application's writes, and an administrator's, wherever that user chose.
    Failure error;
    std::unique_ptr<HeldEntry> link = platform.holdEntry(path, error);
    const std::optional<Security> security = link ? link->security() : std::nullopt;
    link.reset();
    if (security && isAdministrative(security->owner)) return "mkdir " + path + kStoppedAtLink;
    if (Failure removed = platform.removeTree(path)) return removed;
    kind = PathKind::Missing;
  }
  if (kind == PathKind::Missing) {
    if (layout == LayoutFolders::LeaveMissing) return std::nullopt;
    if (Failure created = platform.createFolderWithSecurity(path, wanted)) return created;
  }
  Failure error;
  std::unique_ptr<HeldEntry> folder = platform.holdEntry(path, error);
  if (!folder) return error;
  const EntryFacts facts = folder->facts();
  if (facts.kind != PathKind::Folder) return "mkdir " + path + kStoppedAtLink;
  if (facts.readOnly) folder->clearReadOnly();
  const Security ends = settle(*folder, wanted);
  repairBelow(platform, *folder, path, ends.rules, area);
  return std::nullopt;
}

// The held data root and what is asked of it: everything, or only the Adapters folder.
Failure repairRoot(Platform& platform, const std::string& dataRoot, bool onlyAdapters,
                   LayoutFolders layout) {
  if (platform.pathKind(dataRoot) == PathKind::Missing) {
    const std::string parent = parentFolder(dataRoot);
    if (!parent.empty()) platform.createFolders(parent);
    platform.createFolderWithSecurity(dataRoot, access::dataRootSecurity());
  }
  Failure error;
  std::unique_ptr<HeldEntry> root = platform.holdEntry(dataRoot, error);
  if (!root) return error ? error : Failure("mkdir " + dataRoot + kStoppedAtLink);
  const EntryFacts facts = root->facts();
  // A link in the data root's place would carry every repair to its target.
  if (facts.kind != PathKind::Folder) return "mkdir " + dataRoot + kStoppedAtLink;
  if (facts.readOnly) root->clearReadOnly();
  const Security rootEnds = settle(*root, access::dataRootSecurity());

  Failure listingError;
  const std::vector<std::string> names = root->childNames(listingError);
  // The layout folders under the names they already have ("adapters" is Adapters).
  auto present = [&](const char* layoutName) {
    for (const std::string& name : names) {
      if (equalIgnoringCase(name, layoutName)) return joinPath({dataRoot, name});
    }
    return joinPath({dataRoot, layoutName});
  };
  const Failure adapters = repairLayoutFolder(platform, present(access::kAdaptersFolder),
                                              access::adaptersSecurity(), Area::Administrators, layout);
  if (onlyAdapters) return adapters;
  for (const char* folder : access::kWritableFolders) {
    repairLayoutFolder(platform, present(folder), access::writableFolderSecurity(), Area::Users, layout);
  }
  for (const std::string& name : names) {
    if (!isLayoutName(name)) {
      repairEntry(platform, joinPath({dataRoot, name}), rootEnds.rules, Area::Administrators);
    }
  }
  return std::nullopt;
}

}  // namespace

void repairDataPermissions(Platform& platform, const std::string& dataRoot, LayoutFolders layout) {
  repairRoot(platform, dataRoot, false, layout);
}

Failure prepareAdapters(Platform& platform, const std::string& dataRoot) {
  return repairRoot(platform, dataRoot, true, LayoutFolders::Make);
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
