/*
 * Builds the Windows uninstall entry as a list of reg.exe argument lists and runs them through the
 * platform, then composes a plain-text installation record and writes it into the data root. Each
 * registry value starts as a name, type and data triple and becomes one "add" command.
 * iso8601WithOffset formats the local time that installRecordText puts into the record, and
 * writeInstallRecord reads the clock only at the moment it writes.
 */
#include "install_record.h"

#include <cstdio>
#include <cstdlib>

#include "paths.h"
#include "product.h"

namespace zunta {

std::vector<std::vector<std::string>> uninstallRegistrationCommands(const std::string& installDir) {
  // data is a std::string, unlike name and type, so that paths computed from installDir can sit
  // beside the product constants.
  struct Value {
    const char* name;
    const char* type;
    std::string data;
  };
  const Value values[] = {
      {"DisplayName", "REG_SZ", product::kDisplayName},
      {"DisplayVersion", "REG_SZ", product::kVersion},
      {"Publisher", "REG_SZ", product::kWord},
      {"InstallLocation", "REG_SZ", installDir},
      {"DisplayIcon", "REG_SZ", joinPath({installDir, product::kIconFile})},
      // Quoted: Windows runs this text as a command line, and an unquoted path with blanks
      // ("C:\Program Files\...") would first be tried as "C:\Program.exe".
      {"UninstallString", "REG_SZ",
       "\"" + joinPath({installDir, product::kUninstallerImage}) + "\""},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
  std::vector<std::vector<std::string>> commands;
  for (const Value& value : values) {
    // Each list reads add <key> /v <name> /t <type> /d <data> /f. The /f switch overwrites an
    // existing value without asking, and a hidden run could not answer a prompt.
    commands.push_back({"add", product::kUninstallKey, "/v", value.name, "/t", value.type, "/d",
                        value.data, "/f"});
  }
  return commands;
}

void registerUninstall(Platform& platform, const std::string& installDir) {
  for (const auto& args : uninstallRegistrationCommands(installDir)) {
    platform.runHiddenAndWait("reg.exe", args);
  }
}

std::string iso8601WithOffset(const LocalTime& time) {
  // The fixed date-time part is 19 characters plus the terminator; the offset part that reuses
  // this buffer is 6 plus the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  std::string out = text;
  if (time.utcOffsetMinutes == 0) return out + "Z";
  // Worked example: an offset of -330 gives minutes 330, sign '-', 330/60 = 5 and 330%60 = 30, so
  // the result is "-05:30".
  const int minutes = std::abs(time.utcOffsetMinutes);
  std::snprintf(text, sizeof text, "%c%02d:%02d", time.utcOffsetMinutes < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return out + text;
}

std::string installRecordText(const LocalTime& time, const std::string& installDir,
                              const std::string& dataRoot) {
  // The record has four lines: "ZUNTA V<version>", "Installed: <time>", "Program: <installDir>"
  // and "Data: <dataRoot>", each ended by CRLF.
  return std::string("ZUNTA V") + product::kVersion + "\r\nInstalled: " + iso8601WithOffset(time) +
         "\r\nProgram: " + installDir + "\r\nData: " + dataRoot + "\r\n";
}

void writeInstallRecord(Platform& platform, const std::string& installDir, const std::string& dataRoot) {
  platform.writeFile(joinPath({dataRoot, product::kInstallRecord}),
                     installRecordText(platform.localNow(), installDir, dataRoot), false);
}

}  // namespace zunta
