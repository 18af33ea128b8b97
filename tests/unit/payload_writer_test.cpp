/*
 * Tests the embedded payload: lookup by exact entry name, and writeEmbedded, which returns an
 * empty Failure on success and a message otherwise. A write is checked first (inflation and
 * SHA-256 against the recorded digest), then staged: make the folder, clear and write a
 * ".setup-new" file beside the target, and replace the target in one step. Damaged entries are
 * built by changing one field of a writable copy of the test set, and the last test shows runSetup
 * stopping on such an entry before any file changes.
 */
#include "payload_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fake_platform.h"
#include "fake_shell_link.h"
#include "setup_sequence.h"
#include "test_payload.h"

namespace zunta {
namespace {

using testing::bytesOf;
using testing::kTestPayload;

// Names carry the "payload/" prefix and must match exactly: case, a trailing space, a missing
// prefix or a shorter name all miss, while "payload/" itself is a directory entry.
TEST(PayloadLookup, ExactCaseSensitiveNames) {
  ASSERT_NE(findPayloadEntry(kTestPayload, "payload/ZUNTA.exe"), nullptr);
  EXPECT_EQ(findPayloadEntry(kTestPayload, "payload/ZUNTA.exe")->size, sizeof testing::kAppBytes);
  EXPECT_NE(findPayloadEntry(kTestPayload, "payload/zunta.ico"), nullptr);
  EXPECT_NE(findPayloadEntry(kTestPayload, "payload/"), nullptr);
  for (const char* wrong : {"payload/zunta.exe", "payload/ZUNTA.ICO", "payload/ZUNTA.ex",
                            "ZUNTA.exe", "payload/ZUNTA.exe ", "payload"}) {
    EXPECT_EQ(findPayloadEntry(kTestPayload, wrong), nullptr) << wrong;
  }
  // An empty set with a null pointer and zero count finds nothing.
  EXPECT_EQ(findPayloadEntry(PayloadSet{nullptr, 0}, "payload/ZUNTA.exe"), nullptr);
}

TEST(WriteEmbedded, CreatesMissingParentsThenWritesEveryInflatedByte) {
  testing::FakePlatform platform;
  // writeEmbedded adds the "payload/" prefix to the short name; a single mkdir of the deepest
  // folder is expected to create every missing parent.
  EXPECT_FALSE(writeEmbedded(platform, kTestPayload, "zk_admin_bridge.ps1",
                             "D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1"));
  const std::string dest = "D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1";
  // Written beside its place under a temporary name, then put in place in one step.
  EXPECT_EQ(platform.log, (std::vector<std::string>{
                              "mkdir D:\\New\\Deep\\ZUNTA\\Adapters",
                              "removeTree " + dest + ".setup-new",
                              "write " + dest + ".setup-new",
                              "replace " + dest + ".setup-new " + dest}));
  // After the replace, the staged file no longer exists under its temporary name.
  EXPECT_EQ(platform.files.count(dest + ".setup-new"), 0u);
  EXPECT_EQ(platform.files.at("D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1"),
            bytesOf(testing::kAdminBridgeBytes, sizeof testing::kAdminBridgeBytes));
}

// Both uninstaller names point at the same stored bytes, so writing either gives the uninstaller
// content.
TEST(WriteEmbedded, TheUninstallersTwoNamesShareOneStoredCopy) {
  const PayloadEntry* first = findPayloadEntry(kTestPayload, "payload/ZUNTA_Uninstall.exe");
  const PayloadEntry* second = findPayloadEntry(kTestPayload, "payload/Uninstall_ZUNTA.exe");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->stored, second->stored);
  testing::FakePlatform platform;
  EXPECT_FALSE(writeEmbedded(platform, kTestPayload, "ZUNTA_Uninstall.exe", "C:\\P\\u.exe"));
  EXPECT_EQ(platform.files.at("C:\\P\\u.exe"),
            bytesOf(testing::kUninstallerBytes, sizeof testing::kUninstallerBytes));
}

TEST(WriteEmbedded, AShorterFileReplacesTheWholeOldContent) {
  testing::FakePlatform platform;
  // The 1000-byte old file is longer than the icon, so a partial overwrite would leave a tail that
  // this test would catch.
  platform.files["C:\\PF\\ZUNTA\\zunta.ico"] = std::string(1000, 'x');
  EXPECT_FALSE(writeEmbedded(platform, kTestPayload, "zunta.ico", "C:\\PF\\ZUNTA\\zunta.ico"));
  EXPECT_EQ(platform.files.at("C:\\PF\\ZUNTA\\zunta.ico"),
            bytesOf(testing::kIconBytes, sizeof testing::kIconBytes));
}

// A failed lookup returns before any platform call; the empty name becomes "payload/", the
// directory entry, hence "is a directory" rather than "does not exist".
TEST(WriteEmbedded, ReportsAndWritesNothingForAMissingEntry) {
  testing::FakePlatform platform;
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "zunta.exe", "C:\\PF\\ZUNTA\\ZUNTA.exe"),
            "open payload/zunta.exe: file does not exist");
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "", "C:\\PF\\ZUNTA\\x"),
            "read payload/: is a directory");
  EXPECT_TRUE(platform.log.empty());
}

// Each case fails one step: the folder, the staged write, or the final replace. In every case the
// old file must survive and the staged file must be gone, so a written but unplaced file is
// removed.
TEST(WriteEmbedded, AFailedWriteOrReplaceLeavesTheOldFileAndNoTemporaryOne) {
  const std::string dest = "C:\\PF\\ZUNTA\\ZUNTA.exe";
  const std::string staged = dest + ".setup-new";
  struct Case {
    const char* name;
    std::function<void(testing::FakePlatform&)> fail;
    std::string error;
  } cases[] = {
      {"folder", [&](testing::FakePlatform& p) { p.failFolder["C:\\PF\\ZUNTA"] = "mkdir C:\\PF\\ZUNTA: Access is denied."; },
       "mkdir C:\\PF\\ZUNTA: Access is denied."},
      {"write", [&](testing::FakePlatform& p) { p.failWrite[staged] = "write " + staged + ": There is not enough space on the disk."; },
       "write " + staged + ": There is not enough space on the disk."},
      {"replace", [&](testing::FakePlatform& p) { p.failReplace[dest] = "rename " + staged + " " + dest + ": Access is denied."; },
       "rename " + staged + " " + dest + ": Access is denied."},
  };
  for (const Case& c : cases) {
    testing::FakePlatform platform;
    platform.files[dest] = "MZ an earlier build";
    c.fail(platform);
    // The returned Failure is expected to be exactly the platform's message, with nothing added.
    EXPECT_EQ(writeEmbedded(platform, kTestPayload, "ZUNTA.exe", dest), c.error) << c.name;
    EXPECT_EQ(platform.files.at(dest), "MZ an earlier build") << c.name;
    EXPECT_EQ(platform.files.count(staged), 0u) << c.name;
  }
}

// A setup whose stored copy of "payload/zk_bridge.ps1" (its fifth stored content) is damaged.
struct Damage {
  // Label printed with a failing assertion.
  const char* what;
  // Changes one field of the bridge entry in place.
  std::function<void(PayloadEntry&)> apply;
  std::string error;  // the start of the error
};

// The replacement stream and digest are static because the lambdas store pointers into them in the
// entry, and those pointers must outlive this call.
std::vector<Damage> bridgeDamages() {
  static const std::string other = "# a different, longer script\n";
  static const std::string otherStream = testing::zlibCompressed(other);
  static const std::string otherDigest = testing::sha256Of(other);
  // The first three damages are caught while inflating and the last two by the digest check, so
  // each error is matched only by its prefix.
  const std::string unpack = "unpack payload/zk_bridge.ps1: the setup file is damaged (";
  const std::string check =
      "check payload/zk_bridge.ps1: the setup file is damaged (SHA-256 differs from the build's)";
  return {
      {"a flipped byte in the stream",
       [](PayloadEntry& e) {
         // Changes one byte of the compressed stream so that inflation fails.
         const_cast<unsigned char*>(e.stored)[4] ^= 0x40;  // the set owns a writable copy
       },
       unpack},
      {"a stream cut short", [](PayloadEntry& e) { e.storedSize -= 3; },
       unpack},
      {"a stream that inflates to another size",
       [](PayloadEntry& e) { e.size += 1; }, unpack},
      {"a sound stream of other bytes under the recorded digest",
       [](PayloadEntry& e) {
         // A valid stream whose size matches the new size field, so only the SHA-256 check can
         // reject it.
         e.stored = reinterpret_cast<const unsigned char*>(otherStream.data());
         e.storedSize = otherStream.size();
         e.size = other.size();
       },
       check},
      {"a recorded digest that the sound stream does not match",
       [](PayloadEntry& e) {
         // The stream is untouched, but the recorded digest now belongs to other text.
         e.sha256 = reinterpret_cast<const unsigned char*>(otherDigest.data());
       },
       check},
  };
}

// Returns a mutable reference so a damage applies to the set in place; throws so that a renamed
// entry fails the test instead of damaging nothing.
PayloadEntry& bridgeEntry(testing::TestPayloadSet& set) {
  for (PayloadEntry& entry : set.entries()) {
    if (entry.name == "payload/zk_bridge.ps1") return entry;
  }
  throw std::logic_error("no bridge entry");
}

TEST(WriteEmbedded, ADamagedEntryIsReportedBeforeAnythingIsWritten) {
  for (const Damage& damage : bridgeDamages()) {
    // A fresh set for each damage keeps the damages from adding up.
    testing::TestPayloadSet set(testing::testPayloadFiles());
    damage.apply(bridgeEntry(set));
    testing::FakePlatform platform;
    platform.files["C:\\Data\\Adapters\\zk_bridge.ps1"] = "the working old bridge";
    const Failure error =
        writeEmbedded(platform, set.set(), "zk_bridge.ps1", "C:\\Data\\Adapters\\zk_bridge.ps1");
    ASSERT_TRUE(error) << damage.what;
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(error->rfind(damage.error, 0), 0u) << damage.what << ": " << *error;
    EXPECT_TRUE(platform.log.empty()) << damage.what;  // no folder made, no byte written
    // The old bridge keeps its content because the check runs before any folder or file operation.
    EXPECT_EQ(platform.files.at("C:\\Data\\Adapters\\zk_bridge.ps1"), "the working old bridge");
    // The other entries stay sound.
    EXPECT_FALSE(writeEmbedded(platform, set.set(), "zk_admin_bridge.ps1", "C:\\A\\a.ps1"));
  }
}

// If the hash cannot be computed, the entry counts as unchecked and nothing is written.
TEST(WriteEmbedded, AHashThatCannotBeComputedWritesNothing) {
  testing::FakePlatform platform;
  platform.sha256Fails = true;
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "ZUNTA.exe", "C:\\PF\\ZUNTA\\ZUNTA.exe"),
            "check payload/ZUNTA.exe: SHA-256 could not be computed");
  EXPECT_TRUE(platform.log.empty());
}

TEST(WriteEmbedded, ADamagedSetupShowsThatEntrysWriteErrorAndGoesNoFurther) {
  testing::TestPayloadSet set(testing::testPayloadFiles());
  bridgeDamages()[0].apply(bridgeEntry(set));
  testing::FakePlatform platform;
  testing::FakeShellLink shellLink;
  // The first box is answered with IDYES (6) so that setup goes on; the second box is the error,
  // shown with MB_ICONERROR (16).
  platform.boxAnswers = {6};
  const std::string script = "C:\\ProgramData\\ZUNTA\\Adapters\\zk_bridge.ps1";
  platform.files[script] = "the installed bridge";
  runSetup(platform, shellLink, set.set());
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[1].text.rfind(
                "Installation failed while writing the ZKTeco adapter:\n"
                "unpack payload/zk_bridge.ps1: the setup file is damaged (",
                0),
            0u)
      << platform.boxes[1].text;
  EXPECT_EQ(platform.boxes[1].style, 16u);
  // Every entry is checked before the first file changes: nothing at all was written.
  EXPECT_EQ(platform.countLog("write "), 0u);
  EXPECT_EQ(platform.countLog("replace "), 0u);
  EXPECT_EQ(platform.files.at(script), "the installed bridge");
  // Setup stops before the uninstall registration, so no reg.exe command runs.
  EXPECT_EQ(platform.runsOf("reg.exe").size(), 0u);
}

}  // namespace
}  // namespace zunta
