// Windows path joining and the product's folders, built from the environment.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform.h"

namespace zunta {

// Cleans a Windows path: "/" read as "\", doubled separators, "." and ".." elements resolved,
// no trailing separator except at a root. A drive ("C:") or UNC share ("\\server\share") prefix
// is kept; ".." never climbs above a root. An empty path stays empty.
std::string normalizePath(std::string_view path);

// One backslash between the non-empty elements, then normalised.
std::string joinPath(std::initializer_list<std::string_view> elements);

// The folder that holds `path` (normalised); empty when `path` has no folder part.
std::string parentFolder(std::string_view path);

// The value of an environment variable, or `fallback` only when that value is empty. A set
// value is used as it stands, without checking that the folder exists.
std::string environmentOr(Platform& platform, const std::string& name, const std::string& fallback);

// Every path the setup and the uninstaller work with.
struct InstallPaths {
  std::string pd;          // ProgramData
  std::string dataRoot;    // pd\ZUNTA
  std::string dbPath;      // dataRoot\Data\zunta.db
  std::string infoPath;    // dataRoot\INSTALL_INFO.txt
  std::string adapterDir;  // dataRoot\Adapters
  std::string pf;          // ProgramFiles
  std::string installDir;  // pf\ZUNTA
  std::string target;      // installDir\ZUNTA.exe
  std::string icon;        // installDir\zunta.ico
  std::string uninst;      // installDir\ZUNTA_Uninstall.exe
};

InstallPaths installPaths(Platform& platform);

}  // namespace zunta
