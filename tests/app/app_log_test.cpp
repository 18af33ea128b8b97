/*
 * Checks the application log in three ways. logLine() turns a timestamp, a level and outside text
 * into exactly one line, with control characters becoming spaces. AppLog appends across separate
 * openings of one file, and on opening moves a file past kRotateBytes aside to a ".1" sibling. A
 * log whose folder is missing never stops its caller.
 */
#include "app_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_folder.h"

namespace zunta::app {
namespace {

TEST(AppLogLine, OutsideTextCannotStartASecondLine) {
  // "\r\n" becomes two spaces, and the tab and the 0x7f byte become one space each, so only the
  // final "\n" ends the line.
  EXPECT_EQ(logLine("2026-01-02T03:04:05.006Z", "error", "bad\r\nhost\tX\x7f"),
            "2026-01-02T03:04:05.006Z error bad  host X \n");
}

TEST(AppLog, AppendsAcrossStartsAndMovesAnOversizedLogAside) {
  TestFolder folder;
  auto file = folder.path() / "zunta.log";
  { AppLog log(file); log.info("first start"); }
  { AppLog log(file); log.error("second start"); }
  std::string text = readWholeFile(file);
  EXPECT_NE(text.find(" info first start\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" error second start\n"), std::string::npos) << text;

  // One byte past kRotateBytes is enough for the next opening to move the file aside whole, as the
  // size check on "zunta.log.1" shows.
  std::filesystem::resize_file(file, AppLog::kRotateBytes + 1);
  { AppLog log(file); log.info("after rotation"); }
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "zunta.log.1"), AppLog::kRotateBytes + 1);
  EXPECT_NE(readWholeFile(file).find("after rotation"), std::string::npos);
  // The fresh file holds only the one new line.
  EXPECT_LT(std::filesystem::file_size(file), 200u);
}

TEST(AppLog, AnUnwritableLogDoesNotStopTheCaller) {
  TestFolder folder;
  AppLog log(folder.path() / "missing folder" / "zunta.log");
  log.info("goes nowhere");
  log.error("goes nowhere either");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing folder"));
}

}  // namespace
}  // namespace zunta::app
