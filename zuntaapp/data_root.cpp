#include "data_root.h"

namespace zunta::app {

std::string windowsDataRoot(const std::string& programDataValue) {
  std::string base = programDataValue.empty() ? std::string("C:\\ProgramData") : programDataValue;
  while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\ZUNTA";
}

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
    std::filesystem::create_directories(*folder);
  }
}

std::string pathText(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace zunta::app
