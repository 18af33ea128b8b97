// Where the application keeps its state: the data root and the folders inside it.
#pragma once

#include <filesystem>
#include <string>

namespace zunta::app {

// The Windows data root: "ZUNTA" under the ProgramData folder, or under "C:\ProgramData" when
// the variable is empty. Joined with one backslash whatever the value ends with.
std::string windowsDataRoot(const std::string& programDataValue);

struct DataRootLayout {
  std::filesystem::path root;
  std::filesystem::path data, logs, backups, config, attachments, adapters;
  std::filesystem::path database;  // Data/zunta.db
  std::filesystem::path logFile;   // Logs/zunta.log

  explicit DataRootLayout(const std::string& rootUtf8);
};

// Creates every folder of the layout (existing ones are fine). Throws
// std::filesystem::filesystem_error naming the folder that could not be made.
void createDataRootLayout(const DataRootLayout& layout);

// Why nothing can be written in `folder` (a file could not be made there), empty when a file
// can be. The database needs this of its folder: its journal is a file beside it.
std::string folderWriteProblem(const std::filesystem::path& folder);

// UTF-8 text of a path, for logs and JSON.
std::string pathText(const std::filesystem::path& path);

}  // namespace zunta::app
