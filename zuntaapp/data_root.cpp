/*
 * Derives every folder and file of the data root from one UTF-8 root path, creates the folders,
 * and checks that a folder accepts new files. The Windows root is built from the ProgramData
 * value, and folderWriteProblem tests a folder by creating and then removing a fresh probe file.
 */
#include "data_root.h"

#include <chrono>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace zunta::app {

// Trailing separators are stripped, but a one-character base is kept. For example, "D:\Data\"
// gives "D:\Data\ZUNTA".
std::string windowsDataRoot(const std::string& programDataValue) {
  std::string base = programDataValue.empty() ? std::string("C:\\ProgramData") : programDataValue;
  while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\ZUNTA";
}

// The members are initialised in declaration order, so data and logs are set before database and
// logFile are built from them.
DataRootLayout::DataRootLayout(const std::string& rootUtf8)
    : root(std::filesystem::u8path(rootUtf8)),
      data(root / "Data"),
      logs(root / "Logs"),
      backups(root / "Backups"),
      config(root / "Config"),
      attachments(root / "Attachments"),
      adapters(root / "Adapters"),
      database(data / "zunta.db"),
      logFile(logs / "zunta.log") {}

void createDataRootLayout(const DataRootLayout& layout) {
  for (const auto* folder : {&layout.data, &layout.logs, &layout.backups, &layout.config,
                             &layout.attachments, &layout.adapters}) {
    // Makes missing parent folders too, and leaves folders that already exist as they are.
    std::filesystem::create_directories(*folder);
  }
}

std::string folderWriteProblem(const std::filesystem::path& folder) {
  // A new name, made only if it does not exist: whatever another account placed in the shared
  // folder (a link to some file) is never opened, let alone emptied.
  const std::filesystem::path probe =
      folder / (".write-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
#ifdef _WIN32
  int handle = _wopen(probe.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (handle < 0) return "no file can be made in " + pathText(folder);
  _close(handle);
#else
  int handle = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (handle < 0) return "no file can be made in " + pathText(folder);
  ::close(handle);
#endif
  // Failing to remove the probe also counts as a problem. An empty result means the file was both
  // created and removed.
  std::error_code removed;
  std::filesystem::remove(probe, removed);
  if (removed) return "a file in " + pathText(folder) + " cannot be removed: " + removed.message();
  return {};
}

std::string pathText(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace zunta::app
