#include "payload_writer.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "test_payload.h"

namespace zunta {
namespace {

using testing::bytesOf;
using testing::kTestPayload;

TEST(PayloadLookup, ExactCaseSensitiveNames) {
  ASSERT_NE(findPayloadEntry(kTestPayload, "payload/ZUNTA.exe"), nullptr);
  EXPECT_EQ(findPayloadEntry(kTestPayload, "payload/ZUNTA.exe")->bytes, testing::kAppBytes);
  EXPECT_NE(findPayloadEntry(kTestPayload, "payload/zunta.ico"), nullptr);
  EXPECT_NE(findPayloadEntry(kTestPayload, "payload/"), nullptr);
  for (const char* wrong : {"payload/zunta.exe", "payload/ZUNTA.ICO", "payload/ZUNTA.ex",
                            "ZUNTA.exe", "payload/ZUNTA.exe ", "payload"}) {
    EXPECT_EQ(findPayloadEntry(kTestPayload, wrong), nullptr) << wrong;
  }
  EXPECT_EQ(findPayloadEntry(PayloadSet{nullptr, 0}, "payload/ZUNTA.exe"), nullptr);
}

TEST(WriteEmbedded, CreatesMissingParentsThenWritesEveryByte) {
  testing::FakePlatform platform;
  EXPECT_FALSE(writeEmbedded(platform, kTestPayload, "zk_admin_bridge.ps1",
                             "D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1"));
  EXPECT_EQ(platform.log, (std::vector<std::string>{
                              "mkdir D:\\New\\Deep\\ZUNTA\\Adapters",
                              "write D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1"}));
  EXPECT_EQ(platform.files.at("D:\\New\\Deep\\ZUNTA\\Adapters\\zk_admin_bridge.ps1"),
            bytesOf(testing::kAdminBridgeBytes, sizeof testing::kAdminBridgeBytes));
}

TEST(WriteEmbedded, AShorterFileReplacesTheWholeOldContent) {
  testing::FakePlatform platform;
  platform.files["C:\\PF\\ZUNTA\\zunta.ico"] = std::string(1000, 'x');
  EXPECT_FALSE(writeEmbedded(platform, kTestPayload, "zunta.ico", "C:\\PF\\ZUNTA\\zunta.ico"));
  EXPECT_EQ(platform.files.at("C:\\PF\\ZUNTA\\zunta.ico"),
            bytesOf(testing::kIconBytes, sizeof testing::kIconBytes));
}

TEST(WriteEmbedded, ReportsAndWritesNothingForAMissingEntry) {
  testing::FakePlatform platform;
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "zunta.exe", "C:\\PF\\ZUNTA\\ZUNTA.exe"),
            "open payload/zunta.exe: file does not exist");
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "", "C:\\PF\\ZUNTA\\x"),
            "read payload/: is a directory");
  EXPECT_TRUE(platform.log.empty());
}

TEST(WriteEmbedded, ReportsTheFolderOrWriteError) {
  testing::FakePlatform platform;
  platform.failFolder["C:\\PF\\ZUNTA"] = "mkdir C:\\PF\\ZUNTA: Access is denied.";
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "ZUNTA.exe", "C:\\PF\\ZUNTA\\ZUNTA.exe"),
            "mkdir C:\\PF\\ZUNTA: Access is denied.");
  EXPECT_EQ(platform.countLog("write "), 0u);

  platform.failFolder.clear();
  platform.failWrite["C:\\PF\\ZUNTA\\ZUNTA.exe"] =
      "open C:\\PF\\ZUNTA\\ZUNTA.exe: The process cannot access the file because it is being "
      "used by another process.";
  EXPECT_EQ(writeEmbedded(platform, kTestPayload, "ZUNTA.exe", "C:\\PF\\ZUNTA\\ZUNTA.exe"),
            platform.failWrite.at("C:\\PF\\ZUNTA\\ZUNTA.exe"));
}

}  // namespace
}  // namespace zunta
