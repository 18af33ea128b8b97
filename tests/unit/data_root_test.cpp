#include "data_root.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"

namespace zunta {
namespace {

using testing::FakePlatform;
using testing::ProcessRun;

const std::string kRoot = "D:\\Shared Data\\ZUNTA";
const std::string kDb = kRoot + "\\Data\\zunta.db";
const std::string kInfo = kRoot + "\\INSTALL_INFO.txt";

const std::string kAdapters = kRoot + "\\Adapters";
const char* kAdapterFolderSecurity = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
const char* kAdapterFileSecurity = "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

std::vector<std::string> grantArgs(const std::string& path, bool tree) {
  std::vector<std::string> args = {path, "/inheritance:e", "/grant", "*S-1-5-32-545:(OI)(CI)M"};
  if (tree) args.push_back("/T");
  args.insert(args.end(), {"/C", "/Q", "/L"});
  return args;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "\\", 0) == 0;
}

// A data root as an earlier release left it, with the adapters still writable by Users.
void plantUsualRoot(FakePlatform& platform) {
  platform.files[kDb] = "SQLite format 3";
  platform.files[kInfo] = "ZUNTA V5.10.2\r\n";
  platform.folders.insert(kRoot + "\\Logs");
  platform.files[kAdapters + "\\zk_bridge.ps1"] = "old bridge";
}

TEST(RepairDataPermissions, AUsualRootGetsTheUsersGrantEverywhereButOnTheAdapters) {
  FakePlatform platform;
  plantUsualRoot(platform);
  repairDataPermissions(platform, kRoot);

  EXPECT_EQ(platform.log.front(), "mkdir " + kRoot);
  const std::vector<ProcessRun> expected = {
      {"attrib.exe", {"-R", kRoot + "\\*", "/S", "/D", "/L"}, true},
      // The root without /T: the sweep would reach the adapters; every other entry with it.
      {"icacls.exe", grantArgs(kRoot, false), true},
      {"icacls.exe", grantArgs(kRoot + "\\Data", true), true},
      {"icacls.exe", grantArgs(kInfo, false), true},
      {"icacls.exe", grantArgs(kRoot + "\\Logs", true), true},
  };
  EXPECT_EQ(platform.runs, expected);
  // The adapters are under the Administrators before the first command runs.
  EXPECT_LT(platform.logIndex("security " + kAdapters + " "), platform.logIndex("run "));
  EXPECT_EQ(platform.security.at(kAdapters), kAdapterFolderSecurity);
  EXPECT_EQ(platform.security.at(kAdapters + "\\zk_bridge.ps1"), kAdapterFileSecurity);
}

// A standard user may plant links anywhere in the data root; the repairs run as administrator.
struct LinkCase {
  const char* name;
  std::vector<std::string> links;
};

TEST(RepairDataPermissions, NoCommandEverReachesALinkYetTheRealTreeIsCovered) {
  const LinkCase cases[] = {
      {"junction in Backups", {kRoot + "\\Backups\\x"}},
      {"junction deep in Attachments", {kRoot + "\\Attachments\\2024\\05\\evil"}},
      {"hard link as a top file", {kRoot + "\\hosts"}},
      {"two links", {kRoot + "\\Backups\\x", kRoot + "\\Data\\y"}},
  };
  for (const LinkCase& c : cases) {
    FakePlatform platform;
    plantUsualRoot(platform);
    platform.files[kRoot + "\\Backups\\old.zip"] = "zip";
    platform.files[kRoot + "\\Attachments\\2024\\05\\photo.jpg"] = "jpg";
    platform.files[kRoot + "\\Attachments\\2024\\06\\scan.pdf"] = "pdf";
    for (const std::string& link : c.links) platform.links[link] = "C:\\Windows\\System32";
    repairDataPermissions(platform, kRoot);

    for (const ProcessRun& run : platform.runs) {
      const bool attrib = run.program == "attrib.exe";
      std::string target = attrib ? run.args.at(1) : run.args.at(0);
      const bool recursive =
          std::find(run.args.begin(), run.args.end(), attrib ? "/S" : "/T") != run.args.end();
      if (recursive && attrib) target = target.substr(0, target.size() - 2);  // "\*"
      EXPECT_EQ(run.args.back(), "/L") << c.name;
      for (const std::string& link : c.links) {
        EXPECT_FALSE(isAtOrBelow(target, link)) << c.name << ": " << target;
        if (recursive) EXPECT_FALSE(isAtOrBelow(link, target)) << c.name << ": sweeps " << target;
      }
    }
    // Every real entry keeps both repairs: covered by a command on itself or a sweep above it.
    auto covered = [&](const std::string& entry, const char* program) {
      for (const ProcessRun& run : platform.runsOf(program)) {
        const bool attrib = run.args.at(0) == "-R";
        const std::string target = attrib ? run.args.at(1) : run.args.at(0);
        const bool recursive = std::find(run.args.begin(), run.args.end(), attrib ? "/S" : "/T") !=
                               run.args.end();
        if (target == entry) return true;
        if (recursive && attrib && isAtOrBelow(entry, target.substr(0, target.size() - 2)) &&
            entry != target.substr(0, target.size() - 2)) return true;
        if (recursive && !attrib && isAtOrBelow(entry, target)) return true;
      }
      return false;
    };
    for (const std::string& entry :
         {kDb, kInfo, kRoot + "\\Logs", kRoot + "\\Backups\\old.zip",
          kRoot + "\\Attachments\\2024\\05\\photo.jpg", kRoot + "\\Attachments\\2024\\06\\scan.pdf",
          kAdapters + "\\zk_bridge.ps1"}) {
      EXPECT_TRUE(covered(entry, "attrib.exe")) << c.name << ": read-only stays on " << entry;
      if (!isAtOrBelow(entry, kAdapters)) {
        EXPECT_TRUE(covered(entry, "icacls.exe")) << c.name << ": no Users grant on " << entry;
      } else {
        EXPECT_FALSE(covered(entry, "icacls.exe")) << c.name << ": Users grant on " << entry;
      }
    }
    for (const std::string& link : c.links) EXPECT_EQ(platform.links.count(link), 1u) << c.name;
  }
}

TEST(RepairDataPermissions, ADataRootThatIsALinkIsLeftAlone) {
  FakePlatform platform;
  platform.links[kRoot] = "C:\\Windows\\System32";
  repairDataPermissions(platform, kRoot);
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_EQ(platform.countLog("security"), 0u);
  EXPECT_EQ(platform.countLog("mkdirSecured"), 0u);
  EXPECT_EQ(platform.countLog("removeTree"), 0u);
}

TEST(SecureAdapters, FolderFirstThenEverythingInItButLinks) {
  FakePlatform platform;
  platform.files[kAdapters + "\\zk_bridge.ps1"] = "owned by a user";
  platform.files[kAdapters + "\\tools\\helper.ps1"] = "x";
  platform.links[kAdapters + "\\out"] = "C:\\Windows";  // never followed, never changed
  EXPECT_FALSE(secureAdapters(platform, kAdapters));

  EXPECT_EQ(platform.logIndex("security "), platform.logIndex("security " + kAdapters + " "));
  EXPECT_EQ(platform.security.at(kAdapters), kAdapterFolderSecurity);
  EXPECT_EQ(platform.security.at(kAdapters + "\\tools"), kAdapterFolderSecurity);
  EXPECT_EQ(platform.security.at(kAdapters + "\\zk_bridge.ps1"), kAdapterFileSecurity);
  EXPECT_EQ(platform.security.at(kAdapters + "\\tools\\helper.ps1"), kAdapterFileSecurity);
  EXPECT_EQ(platform.security.count(kAdapters + "\\out"), 0u);
  EXPECT_EQ(platform.links.count(kAdapters + "\\out"), 1u);
  EXPECT_EQ(platform.countLog("mkdirSecured"), 0u);
}

TEST(SecureAdapters, MissingOrALinkInItsPlaceIsMadeWithItsSecurityFromTheStart) {
  for (bool planted : {false, true}) {
    FakePlatform platform;
    platform.folders.insert(kRoot);
    if (planted) platform.links[kAdapters] = "C:\\Windows\\System32";
    EXPECT_FALSE(secureAdapters(platform, kAdapters)) << planted;
    EXPECT_EQ(platform.log.back(), "mkdirSecured " + kAdapters + " " + kAdapterFolderSecurity) << planted;
    EXPECT_EQ(platform.countLog("security"), 0u) << planted;  // nothing through the link
    EXPECT_EQ(platform.pathKind(kAdapters), PathKind::Folder) << planted;
    EXPECT_EQ(platform.countLog("removeTree"), planted ? 1u : 0u);  // the link itself
  }
}

// Until a folder is secured, a user who could change it (as every user could in an earlier
// release) may empty it and turn it into a junction in place, just before the setup secures it.
class SwappingPlatform : public FakePlatform {
 public:
  std::string swapAt;
  Failure setSecurity(const std::string& path, const std::string& sddl) override {
    if (path == swapAt) {
      for (auto it = files.begin(); it != files.end();) {
        it = isAtOrBelow(it->first, path) ? files.erase(it) : std::next(it);
      }
      for (auto it = folders.begin(); it != folders.end();) {
        it = isAtOrBelow(*it, path) ? folders.erase(it) : std::next(it);
      }
      links[path] = "C:\\Windows\\System32";
      files[path + "\\kernel32.dll"] = "seen through the junction";
    }
    return FakePlatform::setSecurity(path, sddl);
  }
};

TEST(SecureAdapters, AFolderTurnedIntoALinkWhileBeingSecuredIsNeverEntered) {
  for (const std::string& swapped : {kAdapters, kAdapters + "\\tools"}) {
    SwappingPlatform platform;
    platform.files[kAdapters + "\\tools\\helper.ps1"] = "x";
    platform.swapAt = swapped;
    const Failure error = secureAdapters(platform, kAdapters);
    EXPECT_EQ(platform.security.count(swapped + "\\kernel32.dll"), 0u) << swapped;
    if (swapped == kAdapters) {
      EXPECT_EQ(error, "mkdir " + kAdapters + ": The create operation stopped after reaching a symbolic link.");
    } else {
      EXPECT_FALSE(error) << swapped;
    }
  }
}

TEST(SecureAdapters, AScriptIsReplacedNeverWrittenThrough) {
  FakePlatform platform;
  plantUsualRoot(platform);
  const std::string script = kAdapters + "\\zk_bridge.ps1";
  EXPECT_FALSE(prepareAdapterScript(platform, kRoot, kAdapters, script));
  EXPECT_EQ(platform.log.back(), "removeTree " + script);
  EXPECT_EQ(platform.files.count(script), 0u);

  // Held open by its owner: no reuse, the error says why.
  platform.files[script] = "still open";
  const std::string busy = "remove " + script + ": The process cannot access the file because it is being used by another process.";
  platform.failRemove[script] = busy;
  EXPECT_EQ(prepareAdapterScript(platform, kRoot, kAdapters, script), busy);

  // A data root that is a link: nothing is made through it.
  FakePlatform linked;
  linked.links[kRoot] = "C:\\Windows\\System32";
  EXPECT_EQ(prepareAdapterScript(linked, kRoot, kAdapters, script),
            "mkdir " + kAdapters + ": The create operation stopped after reaching a symbolic link.");
  EXPECT_EQ(linked.countLog("mkdir"), 0u);
  EXPECT_EQ(linked.countLog("removeTree"), 0u);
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
