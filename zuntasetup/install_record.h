// The Windows uninstall entry and the installation record in the data root.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace zunta {

// The eight "reg.exe" argument lists, in the order they are written.
std::vector<std::vector<std::string>> uninstallRegistrationCommands(const std::string& installDir);

// Runs the eight commands one after the other, each awaited; no result is examined and a
// failing command does not stop the ones after it.
void registerUninstall(Platform& platform, const std::string& installDir);

// ISO 8601 local time with seconds and its UTC offset ("+02:00", "-05:30"), or "Z" at UTC.
std::string iso8601WithOffset(const LocalTime& time);

// The four CRLF-ended lines of INSTALL_INFO.txt.
std::string installRecordText(const LocalTime& time, const std::string& installDir,
                              const std::string& dataRoot);

// Writes the record (created or truncated, writable); a failure is passed over.
void writeInstallRecord(Platform& platform, const std::string& installDir, const std::string& dataRoot);

}  // namespace zunta
