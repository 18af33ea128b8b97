/*
 * Tests the uninstall registration and the install record against a FakePlatform that records
 * process runs, file writes and message boxes instead of touching the system. One test pins the
 * exact reg.exe command list, one the byte-exact record text for several time-zone offsets, and
 * two how writing the record into the data root behaves over an older file and on a failed write.
 */
#include "install_record.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace zunta {
namespace {

const std::string kKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZUNTA";

TEST(UninstallRegistration, EightRegCommandsInOrderEachAwaited) {
  testing::FakePlatform platform;
  // Every reg.exe run fails here, yet all eight commands are still expected, so one failed value
  // must not stop the ones after it.
  platform.failRun["reg.exe"] = "access denied";  // every one still runs
  registerUninstall(platform, "E:\\My Programs\\ZUNTA");

  // /f makes reg.exe overwrite an existing value without prompting, which a reinstall needs.
  auto reg = [](const char* name, const char* type, const std::string& data) {
    return testing::ProcessRun{"reg.exe", {"add", kKey, "/v", name, "/t", type, "/d", data, "/f"}, true};
  };
  // EXPECT_EQ compares the vectors element by element, so the order is part of the contract;
  // UninstallString is quoted because the install path has a space, and the DWORD data is passed
  // as the text "1".
  const std::vector<testing::ProcessRun> expected = {
      reg("DisplayName", "REG_SZ", "ZUNTA Time Attendance"),
      reg("DisplayVersion", "REG_SZ", "5.10.3"),
      reg("Publisher", "REG_SZ", "ZUNTA"),
      reg("InstallLocation", "REG_SZ", "E:\\My Programs\\ZUNTA"),
      reg("DisplayIcon", "REG_SZ", "E:\\My Programs\\ZUNTA\\zunta.ico"),
      reg("UninstallString", "REG_SZ", "\"E:\\My Programs\\ZUNTA\\ZUNTA_Uninstall.exe\""),
      reg("NoModify", "REG_DWORD", "1"),
      reg("NoRepair", "REG_DWORD", "1"),
  };
  EXPECT_EQ(platform.runs, expected);
}

// The last LocalTime field is the offset in minutes: 120 gives +02:00, 0 gives Z, -300 gives
// -05:00, 330 gives +05:30, and -30 gives -00:30, keeping the minus sign although the hours are
// zero.
TEST(InstallRecord, ExactBytesForEachKindOfOffset) {
  struct Case {
    LocalTime time;
    const char* installed;
  } cases[] = {
      {{2024, 5, 1, 9, 30, 0, 120}, "2024-05-01T09:30:00+02:00"},
      {{2024, 5, 1, 9, 30, 0, 0}, "2024-05-01T09:30:00Z"},
      {{2023, 12, 31, 23, 59, 59, -300}, "2023-12-31T23:59:59-05:00"},
      {{2024, 1, 2, 3, 4, 5, 330}, "2024-01-02T03:04:05+05:30"},
      {{2024, 1, 2, 3, 4, 5, -30}, "2024-01-02T03:04:05-00:30"},
  };
  for (const Case& c : cases) {
    // Every record line ends in CRLF, including the last, and the version line comes first.
    EXPECT_EQ(installRecordText(c.time, "C:\\Program Files\\ZUNTA", "C:\\ProgramData\\ZUNTA"),
              std::string("ZUNTA V5.10.3\r\nInstalled: ") + c.installed +
                  "\r\nProgram: C:\\Program Files\\ZUNTA\r\nData: C:\\ProgramData\\ZUNTA\r\n");
  }
}

TEST(InstallRecord, WrittenWritableIntoTheDataRootReplacingAnOlderOne) {
  testing::FakePlatform platform;
  // The old content is longer than the new record, so any leftover tail would show up in the
  // comparison below.
  platform.files["D:\\PD\\ZUNTA\\INSTALL_INFO.txt"] = "older and longer record text ...........";
  platform.localTime = {2024, 5, 1, 9, 30, 0, 0};
  writeInstallRecord(platform, "E:\\PF\\ZUNTA", "D:\\PD\\ZUNTA");
  EXPECT_EQ(platform.log.back(), "write D:\\PD\\ZUNTA\\INSTALL_INFO.txt");  // not read-only
  EXPECT_EQ(platform.files.at("D:\\PD\\ZUNTA\\INSTALL_INFO.txt"),
            "ZUNTA V5.10.3\r\nInstalled: 2024-05-01T09:30:00Z\r\nProgram: E:\\PF\\ZUNTA\r\n"
            "Data: D:\\PD\\ZUNTA\r\n");
}

TEST(InstallRecord, AFailedWriteIsPassedOver) {
  testing::FakePlatform platform;
  platform.failWrite["D:\\PD\\ZUNTA\\INSTALL_INFO.txt"] = "open ...: Access is denied.";
  writeInstallRecord(platform, "E:\\PF\\ZUNTA", "D:\\PD\\ZUNTA");
  // The failed write leaves no file and shows no message box, so a missing record does not
  // interrupt setup.
  EXPECT_TRUE(platform.files.empty());
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace zunta
