/*
 * Checks how the data root is named on Windows and laid out on disk. The layout tests work inside
 * a TestFolder and run createDataRootLayout twice, so a second start must find its folders in
 * place, keep existing files and not fail.
 */
#include "data_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_folder.h"

namespace zunta::app {
namespace {

TEST(WindowsDataRoot, JoinsWithOneBackslashAndFallsBackWhenEmpty) {
  struct Case {
    const char* programData;
    const char* expected;
  };
  // Separators are not doubled: both "D:\\Shared Data\\" and "D:\\Data\\\\" end up with one
  // backslash before ZUNTA. An empty value falls back to the C: program data folder.
  const Case cases[] = {
      {"", "C:\\ProgramData\\ZUNTA"},
      {"C:\\ProgramData", "C:\\ProgramData\\ZUNTA"},
      {"D:\\Shared Data\\", "D:\\Shared Data\\ZUNTA"},
      {"D:\\Data\\\\", "D:\\Data\\ZUNTA"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsDataRoot(c.programData), c.expected) << c.programData;
}

TEST(DataRootLayout, CreatesEveryFolderAndKeepsWhatIsThere) {
  TestFolder folder;
  DataRootLayout layout(pathText(folder.path() / "ZUNTA"));
  std::filesystem::create_directories(layout.config);
  std::ofstream(layout.config / "keep.txt") << "kept";

  createDataRootLayout(layout);
  createDataRootLayout(layout);  // a second start finds everything in place

  for (const char* name : {"Data", "Logs", "Backups", "Config", "Attachments", "Adapters"}) {
    EXPECT_TRUE(std::filesystem::is_directory(layout.root / name)) << name;
  }
  EXPECT_EQ(layout.database, layout.root / "Data" / "zunta.db");
  EXPECT_EQ(layout.logFile, layout.root / "Logs" / "zunta.log");
  EXPECT_TRUE(std::filesystem::exists(layout.config / "keep.txt"));
}

TEST(DataRootLayout, ReportsAFolderThatCannotBeMade) {
  TestFolder folder;
  // A plain file sits where the root folder should go, so making the folders fails. The error must
  // reach the caller as a filesystem_error and not be swallowed.
  std::ofstream(folder.path() / "ZUNTA") << "a file where the data root should be";
  DataRootLayout layout(pathText(folder.path() / "ZUNTA"));
  EXPECT_THROW(createDataRootLayout(layout), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace zunta::app
