/*
 * Tests repairDataPermissions, prepareAdapters, checkExistingDatabase and moveLegacyDataRoot
 * against a FakePlatform whose in-memory files, folders, links, hard links and access lists are
 * planted first and inspected afterwards. Most repair cases start from plantEarlierRoot, where
 * every entry still answers the fake's default security. They run the repair, then compare each
 * entry's security with the expected sets from access_rules.h, or read what Users get on it
 * through usersRights. The fake's log and securityWrites record every call in order, so tests also
 * check what was not done: no process run, no mkdir, no write to an entry outside the root.
 */
#include "data_root.h"

#include <gtest/gtest.h>

#include "access_rules.h"
#include "fake_platform.h"

namespace zunta {
namespace {

using testing::FakePlatform;

const std::string kRoot = "D:\\Shared Data\\ZUNTA";
const std::string kDb = kRoot + "\\Data\\zunta.db";
const std::string kInfo = kRoot + "\\INSTALL_INFO.txt";
const std::string kAdapters = kRoot + "\\Adapters";
const std::string kScript = kAdapters + "\\zk_bridge.ps1";
// A file outside the root; hard links and junctions planted inside the root point at it or its
// folder, and it must come out with its security and read-only mark untouched.
const std::string kOutside = "C:\\Windows\\System32\\drivers\\etc\\hosts";

// What Users may do on the entry itself (inherit-only rules give nothing there).
unsigned usersRights(const Security& security) {
  // Only allow rules for Users without the inherit-only flag count, ORed together; deny rules and
  // other SIDs are skipped, so the mask is what Users are granted on the entry itself.
  unsigned mask = 0;
  for (const AccessRule& rule : security.rules) {
    if (rule.allow && rule.sid == access::kUsers && !(rule.flags & kInheritOnly)) mask |= rule.mask;
  }
  return mask;
}

// A data root as an earlier release left it: every entry owned by whoever made it, Users
// allowed to modify and delete everything, the adapters included.
void plantEarlierRoot(FakePlatform& platform) {
  // No security is recorded for any planted entry, so securityOf answers the fake's default for
  // each: owned by the user SID, not protected, one allow rule.
  platform.files[kDb] = "SQLite format 3";
  platform.files[kInfo] = "ZUNTA V5.10.2\r\n";
  // Logs exists only as an empty folder, with nothing below it.
  platform.folders.insert(kRoot + "\\Logs");
  platform.files[kScript] = "old bridge";
  platform.files[kRoot + "\\Backups\\old.zip"] = "zip";
  // A read-only backup; the first test expects readOnly to end empty, so the repair must clear
  // this mark.
  platform.readOnly.insert(kRoot + "\\Backups\\old.zip");
  // Sixty files in one nested folder give the walk a wide subtree; scan0, scan7 and scan59 are
  // picked out by later tests.
  for (int i = 0; i < 60; ++i) {
    platform.files[kRoot + "\\Attachments\\2024\\scan" + std::to_string(i) + ".pdf"] = "pdf";
  }
}

TEST(RepairDataPermissions, EachFolderEndsWithItsRightsAndNoProcessRuns) {
  FakePlatform platform;
  plantEarlierRoot(platform);
  // The default layout mode creates missing layout folders, as the kWritableFolders loop below
  // checks.
  repairDataPermissions(platform, kRoot);

  // runs records every started process, so an empty list means the repair did all its work through
  // Platform calls and started no child program.
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot), access::dataRootSecurity()));
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kAdapters), access::adaptersSecurity()));
  for (const char* name : access::kWritableFolders) {
    const std::string folder = kRoot + "\\" + name;
    EXPECT_EQ(platform.pathKind(folder), PathKind::Folder) << name;  // made when missing
    EXPECT_TRUE(access::sameSecurity(platform.securityOf(folder), access::writableFolderSecurity())) << name;
  }
  // Nobody but the Administrators may delete or rename the root, a layout folder, or what the
  // application runs; Users read them all.
  for (const std::string& path : {kRoot, kAdapters, kScript, kInfo, kRoot + "\\Data", kRoot + "\\Logs",
                                  kRoot + "\\Backups", kRoot + "\\Config", kRoot + "\\Attachments"}) {
    const unsigned users = usersRights(platform.securityOf(path));
    EXPECT_EQ(users & access::kDelete, 0u) << path;
    EXPECT_EQ(users & access::kReadAndExecute, access::kReadAndExecute) << path;
  }
  // The bridge script gets exactly read-and-execute for Users, with no extra bits.
  EXPECT_EQ(usersRights(platform.securityOf(kScript)), access::kReadAndExecute);
  EXPECT_EQ(platform.securityOf(kScript).owner, access::kAdministrators);
  EXPECT_EQ(platform.securityOf(kInfo).owner, access::kAdministrators);
  // What the application writes as the user stays the user's to change.
  for (const std::string& path : {kDb, kRoot + "\\Backups\\old.zip", kRoot + "\\Attachments\\2024",
                                  kRoot + "\\Attachments\\2024\\scan59.pdf"}) {
    // Entries below the writable folders, pre-existing files and nested folders alike, keep at
    // least modify for Users.
    EXPECT_EQ(usersRights(platform.securityOf(path)) & access::kModify, access::kModify) << path;
  }
  // held is empty only when every FakeHeld has been destroyed, so no hold outlives the repair.
  EXPECT_TRUE(platform.readOnly.empty());
  EXPECT_TRUE(platform.held.empty());
}

TEST(RepairDataPermissions, TheFirstRepairOfARunMakesNoLayoutFolder) {
  FakePlatform platform;
  platform.files[kDb] = "SQLite format 3";
  // Neither the root nor Data is recorded as a folder, but the planted database makes both implied
  // folders in the fake, so both still get their rights without any folder being made.
  repairDataPermissions(platform, kRoot, LayoutFolders::LeaveMissing);
  // countLog is a prefix match, so this zero also rules out mkdirSecured lines.
  EXPECT_EQ(platform.countLog("mkdir"), 0u);
  EXPECT_EQ(platform.pathKind(kAdapters), PathKind::Missing);
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot + "\\Data"), access::writableFolderSecurity()));
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot), access::dataRootSecurity()));
}

TEST(RepairDataPermissions, ASecondRepairChangesNothing) {
  FakePlatform platform;
  plantEarlierRoot(platform);
  repairDataPermissions(platform, kRoot);
  // Clearing both records isolates the second run, so any entry it still changes shows up below.
  platform.log.clear();
  platform.securityWrites.clear();
  repairDataPermissions(platform, kRoot);
  EXPECT_TRUE(platform.securityWrites.empty());
  EXPECT_EQ(platform.countLog("mkdir"), 0u);
  EXPECT_EQ(platform.countLog("clearReadOnly"), 0u);
  EXPECT_EQ(platform.countLog("removeTree"), 0u);
}

TEST(RepairDataPermissions, LayoutNamesCompareWithoutCase) {
  FakePlatform platform;
  // The layout folders exist under other letter cases; the repair must treat them as its own
  // rather than make a second spelling beside them.
  platform.folders.insert(kRoot);
  platform.files[kRoot + "\\adapters\\zk_bridge.ps1"] = "renamed by a user";
  platform.folders.insert(kRoot + "\\LOGS");
  repairDataPermissions(platform, kRoot);

  // The fake would refuse this mkdirSecured anyway, since pathKind matches without case; the zero
  // count shows it was not even tried.
  EXPECT_EQ(platform.countLog("mkdirSecured " + kAdapters), 0u);
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot + "\\adapters"), access::adaptersSecurity()));
  EXPECT_EQ(usersRights(platform.securityOf(kRoot + "\\adapters\\zk_bridge.ps1")), access::kReadAndExecute);
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot + "\\LOGS"), access::writableFolderSecurity()));
  EXPECT_EQ(platform.countLog("mkdirSecured " + kRoot + "\\Logs"), 0u);
}

// What a standard user may have planted while Users could change everything.
struct PlantCase {
  const char* name;
  std::string path;
  bool hardLink;  // else a junction
};

TEST(RepairDataPermissions, LinksAreNeverEnteredAndFilesWithTwoNamesNeverChanged) {
  const PlantCase cases[] = {
      {"hard link in Data", kRoot + "\\Data\\hosts", true},
      {"hard link deep in Attachments", kRoot + "\\Attachments\\2024\\hosts", true},
      {"hard link in Adapters", kAdapters + "\\hosts", true},
      {"hard link beside the record", kRoot + "\\hosts", true},
      {"junction in Backups", kRoot + "\\Backups\\sys", false},
      {"junction in Adapters", kAdapters + "\\sys", false},
  };
  for (const PlantCase& c : cases) {
    FakePlatform platform;
    plantEarlierRoot(platform);
    // A protected security owned by another SID, unlike the fake's default, so any write reaching
    // this file makes sameSecurity fail.
    const Security outsideSecurity{"S-1-5-80-956008885", true, {{true, 0, 0x1200a9, access::kUsers}}};
    platform.files[kOutside] = "system file";
    platform.securities[kOutside] = outsideSecurity;
    platform.readOnly.insert(kOutside);
    if (c.hardLink) {
      platform.files[c.path] = "system file";
      // The planted name is a second name of kOutside, so the fake gives both names one access
      // list and one read-only mark, and reports two names for each.
      platform.hardLinks[c.path] = kOutside;
    } else {
      // A links entry stands for a junction; the fake lists its name but never enters it.
      platform.links[c.path] = "C:\\Windows\\System32";
    }
    repairDataPermissions(platform, kRoot);

    EXPECT_TRUE(platform.runs.empty()) << c.name;
    EXPECT_TRUE(access::sameSecurity(platform.securityOf(kOutside), outsideSecurity)) << c.name;
    EXPECT_EQ(platform.readOnly.count(kOutside), 1u) << c.name;
    for (const std::string& line : platform.log) {
      EXPECT_NE(line, "security " + c.path) << c.name;
      // rfind with position 0 is a prefix test: no hold of anything below the planted path may
      // appear, which shows the link was not walked into.
      EXPECT_NE(line.rfind("hold " + c.path + "\\", 0), 0u) << c.name << ": entered " << line;
    }
    // A junction stays in place; only the tree around it is repaired.
    if (!c.hardLink) EXPECT_EQ(platform.links.count(c.path), 1u) << c.name;
    // The rest of the tree still got its repair.
    EXPECT_EQ(usersRights(platform.securityOf(kRoot + "\\Attachments\\2024\\scan0.pdf")) & access::kModify,
              access::kModify) << c.name;
    EXPECT_EQ(usersRights(platform.securityOf(kScript)), access::kReadAndExecute) << c.name;
  }
}

TEST(RepairDataPermissions, AFolderThatCannotBeListedKeepsItsOwnRepairAndNothingElseChanges) {
  FakePlatform platform;
  plantEarlierRoot(platform);
  // With failListing, listFolder sets this error and returns at most the first name, like a
  // listing that stopped partway.
  platform.failListing[kRoot + "\\Attachments\\2024"] = "list: Access is denied.";
  repairDataPermissions(platform, kRoot);
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_EQ(usersRights(platform.securityOf(kRoot + "\\Attachments\\2024")) & access::kModify, access::kModify);
  EXPECT_EQ(usersRights(platform.securityOf(kRoot + "\\Backups\\old.zip")) & access::kModify, access::kModify);
  EXPECT_EQ(usersRights(platform.securityOf(kScript)), access::kReadAndExecute);
}

TEST(RepairDataPermissions, AUsersLinkInALayoutFolderPlaceIsReplacedAnAdministratorsStays) {
  // Runs twice: a Logs link owned by a user ends as a real folder, while one whose recorded owner
  // is the Administrators stays a link.
  for (const bool byAdministrator : {false, true}) {
    FakePlatform platform;
    platform.folders.insert(kRoot);
    const std::string logs = kRoot + "\\Logs";
    platform.links[logs] = "C:\\Windows\\System32";
    // Recording a security for the link path is what makes securityOf answer the Administrators as
    // its owner.
    if (byAdministrator) platform.securities[logs] = Security{access::kAdministrators, false, {}};
    repairDataPermissions(platform, kRoot);
    EXPECT_EQ(platform.links.count(logs), byAdministrator ? 1u : 0u) << byAdministrator;
    EXPECT_EQ(platform.pathKind(logs), byAdministrator ? PathKind::Link : PathKind::Folder);
    // No security write lands on Logs in either case, so the replacement folder must carry its
    // rights from the moment it is made.
    EXPECT_EQ(platform.countLog("security " + logs), 0u) << byAdministrator;
    if (!byAdministrator) {
      EXPECT_TRUE(access::sameSecurity(platform.securityOf(logs), access::writableFolderSecurity()));
    }
  }
}

TEST(RepairDataPermissions, EachFolderIsHeldWhileWhatLiesInItIsHandled) {
  FakePlatform platform;
  plantEarlierRoot(platform);
  std::vector<std::string> swapErrors;
  bool swapped = false;
  // onHold fires inside holdEntry after the entry is registered, so during this call scan7.pdf
  // counts as held.
  platform.onHold = [&](const std::string& path) {
    if (path != kRoot + "\\Attachments\\2024\\scan7.pdf") return;
    // A user renames a folder away to put a link in its place, mid-walk.
    for (const std::string& folder : {kRoot, kRoot + "\\Attachments", kRoot + "\\Attachments\\2024"}) {
      // renamePath fails with the in-use text while any held entry lies at or below the folder
      // being renamed.
      if (Failure error = platform.renamePath(folder, folder + ".old")) {
        swapErrors.push_back(*error);
      } else {
        swapped = true;
      }
    }
  };
  repairDataPermissions(platform, kRoot);
  // All three renames must fail, so no swap happens while the walk is inside these folders.
  EXPECT_FALSE(swapped);
  EXPECT_EQ(swapErrors.size(), 3u);
}

TEST(RepairDataPermissions, InTheUsersFoldersOnlyMissingRightsAreWritten) {
  FakePlatform platform;
  platform.folders.insert(kRoot);
  const std::string kept = kRoot + "\\Data\\kept.db";
  const std::string shut = kRoot + "\\Attachments\\shut.pdf";
  platform.files[kept] = "x";
  platform.files[shut] = "y";
  // An allow rule of the user's own with no inheritance flags, used to show the repair adds rights
  // rather than replacing the list.
  const AccessRule own{true, 0, 0x1f01ff, testing::kUserSid};
  // Already holds what Data hands down, with a rule of its own besides.
  Security keptSecurity{testing::kUserSid, false, access::inheritedRules(access::writableFolderSecurity().rules, false)};
  keptSecurity.rules.push_back(own);
  platform.securities[kept] = keptSecurity;
  // Shut off by its owner: protected, only its own rule.
  platform.securities[shut] = Security{testing::kUserSid, true, {own}};
  // The folders already have their rights, so only the files are looked at.
  platform.folders.insert(kRoot + "\\Data");
  platform.folders.insert(kRoot + "\\Attachments");
  repairDataPermissions(platform, kRoot);
  // kept already holds what Data hands down, so it is not written; shut lacks those rules and gets
  // exactly one write.
  EXPECT_EQ(platform.countLog("security " + kept), 0u);
  EXPECT_EQ(platform.countLog("security " + shut), 1u);
  const Security after = platform.securityOf(shut);
  // The single write lifts protection so inherited rules apply again, and keeps both the owner and
  // the user's own rule.
  EXPECT_FALSE(after.isProtected);
  EXPECT_EQ(after.owner, testing::kUserSid);
  EXPECT_TRUE(access::holdsEvery(after, {own}));
  EXPECT_EQ(usersRights(after) & access::kModify, access::kModify);
}

TEST(RepairDataPermissions, ADataRootThatIsALinkIsLeftAlone) {
  FakePlatform platform;
  // The root itself is a link: nothing may be written, made or removed anywhere.
  platform.links[kRoot] = "C:\\Windows\\System32";
  repairDataPermissions(platform, kRoot);
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_TRUE(platform.securityWrites.empty());
  EXPECT_EQ(platform.countLog("mkdir"), 0u);
  EXPECT_EQ(platform.countLog("removeTree"), 0u);
}

TEST(PrepareAdapters, MakesTheRootAndAdaptersWithTheirRightsFromTheStart) {
  FakePlatform platform;
  // prepareAdapters returns a Failure; an empty one means it succeeded.
  EXPECT_FALSE(prepareAdapters(platform, kRoot));
  EXPECT_EQ(platform.pathKind(kAdapters), PathKind::Folder);
  EXPECT_TRUE(platform.securityWrites.empty());  // made secured, nothing to correct afterwards
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kRoot), access::dataRootSecurity()));
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(kAdapters), access::adaptersSecurity()));

  FakePlatform linked;
  linked.links[kRoot] = "C:\\Windows\\System32";
  // No mkdir line is logged, so this error is produced before any folder call, once the root is
  // seen to be a link.
  EXPECT_EQ(prepareAdapters(linked, kRoot),
            "mkdir " + kRoot + ": The create operation stopped after reaching a symbolic link.");
  EXPECT_EQ(linked.countLog("mkdir"), 0u);
}

struct VerdictCase {
  const char* name;
  bool database;
  std::optional<std::string> record;  // nullopt: no record file
  // The record file exists, but readFile fails on it.
  bool recordUnreadable;
  DatabaseVerdict verdict;
};

TEST(ExistingDatabase, Verdicts) {
  // A database with no record, or with an unreadable one, is Production. A readable record is
  // Production only if it contains "zunta v" in any case: "ZUNTA V5" matches, "ZUNTAV5" does not,
  // and an empty record is Legacy.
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
    // Without a database the record is never read at all.
    if (!c.database) EXPECT_EQ(platform.countLog("read "), 0u) << c.name << ": record was read";
  }
}

TEST(LegacyMove, RenamesTheWholeRootBesideItWithTheLocalTime) {
  FakePlatform platform;
  platform.files[kDb] = "db bytes";
  platform.files[kRoot + "\\Logs\\a.log"] = "log";
  platform.localTime = {2024, 5, 1, 9, 30, 0, 120};
  // The stamp comes from localNow, and one rename moves the whole root into the given parent under
  // the ZUNTA_Legacy_Backup_ name; nothing is removed.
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
  // 23:05:07 becomes 230507, each field padded to two digits and the year to four; the last field,
  // here -300 or 0, never appears in the stamp.
  EXPECT_EQ(legacyTimestamp({2031, 12, 9, 23, 5, 7, -300}), "20311209_230507");
  EXPECT_EQ(legacyTimestamp({2024, 1, 2, 0, 0, 0, 0}), "20240102_000000");
}

TEST(LegacyMove, AFailedRenameGivesItsErrorAndLeavesTheRoot) {
  FakePlatform platform;
  platform.files[kDb] = "db bytes";
  const std::string error = "rename " + kRoot + " D:\\x: Access is denied.";
  // failRename is keyed by the source, so renaming the root fails with this exact text, which the
  // move hands back unchanged.
  platform.failRename[kRoot] = error;
  const LegacyMove move = moveLegacyDataRoot(platform, kRoot, "D:\\Shared Data");
  EXPECT_EQ(move.error, error);
  EXPECT_TRUE(move.safe.empty());
  EXPECT_EQ(platform.files.at(kDb), "db bytes");
}

}  // namespace
}  // namespace zunta
