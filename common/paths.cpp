/*
 * Normalises Windows paths and builds the product's install paths from them. normalizePath turns
 * slashes into backslashes, splits off the volume prefix found by volumeLength, and rebuilds the
 * elements with "." dropped and ".." resolved. joinPath and parentFolder both go through it, and
 * installPaths joins environment folders with the product names.
 */
#include "paths.h"

#include <cctype>
#include <vector>

#include "product.h"

namespace zunta {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the drive ("C:") or UNC share ("\\server\share") prefix of a path whose separators
// are already backslashes.
std::size_t volumeLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return 2;
  }
  // For "\\srv\share\x", serverEnd is 5 and shareEnd is 11, so the prefix is "\\srv\share";
  // "\\srv" alone or "\\srv\\x" gives 0.
  if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
    const std::size_t serverEnd = path.find('\\', 2);
    if (serverEnd == std::string::npos || serverEnd + 1 >= path.size() ||
        path[serverEnd + 1] == '\\') {
      return 0;  // not a complete \\server\share prefix
    }
    const std::size_t shareEnd = path.find('\\', serverEnd + 1);
    return shareEnd == std::string::npos ? path.size() : shareEnd;
  }
  return 0;
}

}  // namespace

std::string normalizePath(std::string_view input) {
  if (input.empty()) return {};
  std::string path(input);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const std::size_t volume = volumeLength(path);
  // Rooted only when a backslash follows the volume: "C:\a" is rooted, "C:a" and "a" are not.
  const bool rooted = volume < path.size() && path[volume] == '\\';

  std::vector<std::string_view> kept;
  std::string_view rest(path);
  rest.remove_prefix(volume);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." removes the last kept element. With nothing to remove, it is kept in a relative
      // path ("..\a" stays) and dropped in a rooted one ("C:\..\a" gives "C:\a").
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out = path.substr(0, volume);
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  // Everything cancelled out, as in "a\..", gives "." rather than an empty string.
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += element;
  }
  return normalizePath(joined);
}

std::string parentFolder(std::string_view input) {
  const std::string path = normalizePath(input);
  const std::size_t volume = volumeLength(path);
  const std::size_t last = path.find_last_of('\\');
  // With no separator past the volume, the result is the volume: "C:x" gives "C:" and "x" gives
  // "".
  if (last == std::string::npos || last < volume) return volume > 0 ? path.substr(0, volume) : "";
  // A path directly under a root: "C:\x" gives "C:\".
  if (last == volume) return path.substr(0, volume + 1);  // the root itself
  return path.substr(0, last);
}

std::string environmentOr(Platform& platform, const std::string& name, const std::string& fallback) {
  std::string value = platform.environmentVariable(name);
  // An unset variable also reads as empty, so it gets the fallback too.
  return value.empty() ? fallback : value;
}

InstallPaths installPaths(Platform& platform) {
  InstallPaths p;
  p.pd = environmentOr(platform, "ProgramData", "C:\\ProgramData");
  p.dataRoot = joinPath({p.pd, product::kWord});
  p.dbPath = joinPath({p.dataRoot, "Data", "zunta.db"});
  p.infoPath = joinPath({p.dataRoot, product::kInstallRecord});
  p.adapterDir = joinPath({p.dataRoot, "Adapters"});
  p.pf = environmentOr(platform, "ProgramFiles", "C:\\Program Files");
  p.installDir = joinPath({p.pf, product::kWord});
  p.target = joinPath({p.installDir, product::kAppImage});
  p.icon = joinPath({p.installDir, product::kIconFile});
  p.uninst = joinPath({p.installDir, product::kUninstallerImage});
  return p;
}

}  // namespace zunta
