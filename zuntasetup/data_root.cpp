#include "data_root.h"

#include <cctype>
#include <cstdio>

#include "paths.h"
#include "product.h"

namespace zunta {

namespace {

constexpr const char* kUsersSid = "*S-1-5-32-545";
constexpr const char* kAdministratorsSid = "*S-1-5-32-544";
constexpr const char* kSystemSid = "*S-1-5-18";
constexpr const char* kMarker = "ZUNTA V";

}  // namespace

std::vector<HiddenCommand> dataPermissionCommands(const std::string& dataRoot) {
  const std::string adapterDir = joinPath({dataRoot, "Adapters"});
  return {
      {"attrib.exe", {"-R", joinPath({dataRoot, "*"}), "/S", "/D"}},
      {"icacls.exe",
       {dataRoot, "/inheritance:e", "/grant", std::string(kUsersSid) + ":(OI)(CI)M", "/T", "/C",
        "/Q"}},
      // /inheritance:r drops the Modify right inherited from the data root; /grant:r replaces
      // the explicit one that the tree-wide grant above has just set on every child.
      {"icacls.exe",
       {adapterDir, "/inheritance:r", "/grant:r", std::string(kAdministratorsSid) + ":(OI)(CI)F",
        std::string(kSystemSid) + ":(OI)(CI)F", std::string(kUsersSid) + ":(OI)(CI)RX", "/T",
        "/C", "/Q"}},
  };
}

void repairDataPermissions(Platform& platform, const std::string& dataRoot) {
  platform.createFolders(dataRoot);
  for (const HiddenCommand& command : dataPermissionCommands(dataRoot)) {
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
