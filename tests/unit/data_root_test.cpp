#include "data_root.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace zunta {
namespace {

using testing::FakePlatform;
using testing::ProcessRun;

const std::string kRoot = "D:\\Shared Data\\ZUNTA";
const std::string kDb = kRoot + "\\Data\\zunta.db";
const std::string kInfo = kRoot + "\\INSTALL_INFO.txt";

TEST(RepairDataPermissions, CreatesTheRootThenRunsTheCommandsInOrder) {
  FakePlatform platform;
  platform.failFolder[kRoot] = "mkdir " + kRoot + ": Access is denied.";  // passed over
  platform.failRun["attrib.exe"] = "cannot start";                       // passed over
  repairDataPermissions(platform, kRoot);

  EXPECT_EQ(platform.log.front(), "mkdir " + kRoot);
  const std::vector<ProcessRun> expected = {
      {"attrib.exe", {"-R", kRoot + "\\*", "/S", "/D"}, true},
      {"icacls.exe",
       {kRoot, "/inheritance:e", "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/C", "/Q"},
       true},
      // Adapters: the scripts the elevated application runs stay out of reach of Users.
      {"icacls.exe",
       {kRoot + "\\Adapters", "/inheritance:r", "/grant:r", "*S-1-5-32-544:(OI)(CI)F",
        "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-545:(OI)(CI)RX", "/T", "/C", "/Q"},
       true},
  };
  EXPECT_EQ(platform.runs, expected);
}

struct VerdictCase {
  const char* name;
  bool database;
  std::optional<std::string> record;  // nullopt: no record file
  bool recordUnreadable;
  DatabaseVerdict verdict;
};

TEST(ExistingDatabase, Verdicts) {
  const VerdictCase cases[] = {
      {"no database, no record", false, std::nullopt, false, DatabaseVerdict::Absent},
      {"record without database", false, "ZUNTA V5.10.3\r\n", false, DatabaseVerdict::Absent},
      {"database without record", true, std::nullopt, false, DatabaseVerdict::Production},
      {"record locked", true, "ZUNTA V5.10.3\r\n", true, DatabaseVerdict::Production},
      {"record of this setup", true, "ZUNTA V5.10.3\r\nInstalled: x\r\n", false,
       DatabaseVerdict::Production},
      {"marker in lower case, later in the text", true, "installed by zunta v4\r\n", false,
       DatabaseVerdict::Production},
      {"marker in mixed case", true, "Zunta v", false, DatabaseVerdict::Production},
      {"empty record", true, "", false, DatabaseVerdict::Legacy},
      {"record without the marker", true, "ZUNTA 4.2 test build\r\nZUNTAV5", false,
       DatabaseVerdict::Legacy},
  };
  for (const VerdictCase& c : cases) {
    FakePlatform platform;
    if (c.database) platform.files[kDb] = "SQLite format 3";
    if (c.record) platform.files[kInfo] = *c.record;
    if (c.recordUnreadable) platform.unreadable.insert(kInfo);
    EXPECT_EQ(checkExistingDatabase(platform, kRoot), c.verdict) << c.name;
    if (!c.database) EXPECT_EQ(platform.countLog("read "), 0u) << c.name << ": record was read";
  }
}

TEST(LegacyMove, RenamesTheWholeRootBesideItWithTheLocalTime) {
  FakePlatform platform;
  platform.files[kDb] = "db bytes";
  platform.files[kRoot + "\\Logs\\a.log"] = "log";
  platform.localTime = {2024, 5, 1, 9, 30, 0, 120};
  const LegacyMove move = moveLegacyDataRoot(platform, kRoot, "D:\\Shared Data");
  ASSERT_FALSE(move.error);
  EXPECT_EQ(move.safe, "D:\\Shared Data\\ZUNTA_Legacy_Backup_20240501_093000");
  EXPECT_EQ(platform.countLog("rename "), 1u);
  EXPECT_EQ(platform.countLog("removeTree"), 0u);
  EXPECT_EQ(platform.files.at(move.safe + "\\Data\\zunta.db"), "db bytes");
  EXPECT_EQ(platform.files.at(move.safe + "\\Logs\\a.log"), "log");
  EXPECT_EQ(platform.files.count(kDb), 0u);
}

TEST(LegacyMove, TimeStampUsesTwentyFourHoursAndZeroPadding) {
  EXPECT_EQ(legacyTimestamp({2031, 12, 9, 23, 5, 7, -300}), "20311209_230507");
  EXPECT_EQ(legacyTimestamp({2024, 1, 2, 0, 0, 0, 0}), "20240102_000000");
}

TEST(LegacyMove, AFailedRenameGivesItsErrorAndLeavesTheRoot) {
  FakePlatform platform;
  platform.files[kDb] = "db bytes";
  const std::string error = "rename " + kRoot + " D:\\x: Access is denied.";
  platform.failRename[kRoot] = error;
  const LegacyMove move = moveLegacyDataRoot(platform, kRoot, "D:\\Shared Data");
  EXPECT_EQ(move.error, error);
  EXPECT_TRUE(move.safe.empty());
  EXPECT_EQ(platform.files.at(kDb), "db bytes");
}

}  // namespace
}  // namespace zunta
