/*
 * Tests path handling and install-path derivation. joinPath joins elements with single backslashes
 * and resolves dot segments, parentFolder drops the last element, and installPaths builds every
 * install and data path from the ProgramData and ProgramFiles environment values, with C: defaults
 * when a value is unset or empty.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace zunta {
namespace {

// The cases cover forward slashes turned into backslashes, doubled and edge separators collapsed,
// "." dropped, ".." stopping at a drive root but kept when the path is relative, the UNC prefix
// kept, and trailing spaces inside an element kept.
TEST(PathJoin, OneBackslashBetweenElementsAndNormalised) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* expected;
  } cases[] = {
      {{"C:\\ProgramData", "ZUNTA"}, "C:\\ProgramData\\ZUNTA"},
      {{"C:\\ProgramData\\", "ZUNTA"}, "C:\\ProgramData\\ZUNTA"},
      {{"C:\\ProgramData\\\\", "\\ZUNTA\\"}, "C:\\ProgramData\\ZUNTA"},
      {{"D:/Data/Shared", "ZUNTA"}, "D:\\Data\\Shared\\ZUNTA"},
      {{"C:\\a\\.\\b", "..", "c"}, "C:\\a\\c"},
      {{"C:\\", "..", "..", "x"}, "C:\\x"},  // never above the root
      {{"C:\\", "ZUNTA"}, "C:\\ZUNTA"},
      {{"", "ZUNTA"}, "ZUNTA"},
      {{"..\\a", "..", "..", "b"}, "..\\..\\b"},
      {{"\\\\server\\share", "ZUNTA", "Data"}, "\\\\server\\share\\ZUNTA\\Data"},
      {{"\\\\server\\share\\x", "..", ".."}, "\\\\server\\share\\"},
      {{"E:\\My Programs ", "ZUNTA"}, "E:\\My Programs \\ZUNTA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.elements), c.expected);
  }
}

// A drive root keeps its backslash, trailing and doubled separators are ignored, and a bare file
// name has an empty parent.
TEST(PathJoin, ParentFolder) {
  EXPECT_EQ(parentFolder("C:\\Program Files\\ZUNTA\\ZUNTA.exe"), "C:\\Program Files\\ZUNTA");
  EXPECT_EQ(parentFolder("C:\\ZUNTA.exe"), "C:\\");
  EXPECT_EQ(parentFolder("C:/a//b/"), "C:\\a");
  EXPECT_EQ(parentFolder("ZUNTA.exe"), "");
}

struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* dataRoot;
  const char* installDir;
};

// Unset and empty values both fall back to the C: defaults, while any non-empty value, even
// blanks, is taken as is.
TEST(InstallPaths, EnvironmentFallbackOnlyForEmptyValues) {
  const EnvironmentCase cases[] = {
      {"both unset", {}, "C:\\ProgramData\\ZUNTA", "C:\\Program Files\\ZUNTA"},
      {"both empty", {{"ProgramData", ""}, {"ProgramFiles", ""}}, "C:\\ProgramData\\ZUNTA",
       "C:\\Program Files\\ZUNTA"},
      {"other drives with blanks",
       {{"ProgramData", "D:\\Shared Data"}, {"ProgramFiles", "E:\\My Programs"}},
       "D:\\Shared Data\\ZUNTA", "E:\\My Programs\\ZUNTA"},
      // A value of blanks is set, so it is used as it stands (no trimming, no existence check).
      {"blank values", {{"ProgramData", " "}, {"ProgramFiles", "  "}}, " \\ZUNTA", "  \\ZUNTA"},
      {"trailing separator", {{"ProgramData", "D:\\PD\\"}}, "D:\\PD\\ZUNTA",
       "C:\\Program Files\\ZUNTA"},
  };
  for (const EnvironmentCase& c : cases) {
    testing::FakePlatform platform;
    platform.environment = c.environment;
    const InstallPaths paths = installPaths(platform);
    EXPECT_EQ(paths.dataRoot, c.dataRoot) << c.name;
    EXPECT_EQ(paths.installDir, c.installDir) << c.name;
  }
}

// pd and pf are the raw roots; every other path adds the ZUNTA folder under one of them.
TEST(InstallPaths, EveryPathHangsOffTheTwoRoots) {
  testing::FakePlatform platform;
  platform.environment = {{"ProgramData", "D:\\PD"}, {"ProgramFiles", "E:\\PF"}};
  const InstallPaths p = installPaths(platform);
  // A trailing folder added to the environment root would break every expectation below, since
  // each is compared as an exact string.
  EXPECT_EQ(p.pd, "D:\\PD");
  EXPECT_EQ(p.dbPath, "D:\\PD\\ZUNTA\\Data\\zunta.db");
  EXPECT_EQ(p.infoPath, "D:\\PD\\ZUNTA\\INSTALL_INFO.txt");
  EXPECT_EQ(p.adapterDir, "D:\\PD\\ZUNTA\\Adapters");
  EXPECT_EQ(p.pf, "E:\\PF");
  EXPECT_EQ(p.target, "E:\\PF\\ZUNTA\\ZUNTA.exe");
  EXPECT_EQ(p.icon, "E:\\PF\\ZUNTA\\zunta.ico");
  EXPECT_EQ(p.uninst, "E:\\PF\\ZUNTA\\ZUNTA_Uninstall.exe");
}

}  // namespace
}  // namespace zunta
