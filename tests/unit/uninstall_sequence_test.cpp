#include "uninstall_sequence.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "paths.h"
#include "text.h"

namespace zunta {
namespace {

using Strings = std::vector<std::string>;

const std::string kInstallDir = "C:\\Program Files\\ZUNTA";
const std::string kExe = kInstallDir + "\\ZUNTA_Uninstall.exe";
const std::string kDataRoot = "C:\\ProgramData\\ZUNTA";
const std::string kDesktop = "C:\\Users\\admin\\Desktop";
const std::string kPrograms = "C:\\Users\\admin\\Start Menu\\Programs";
const char* kRemoveQuestion =
    "Remove ZUNTA Time Attendance from this computer?\n\nThe next prompt lets you keep or delete "
    "the local database and backups.";
const char* kKeepQuestion =
    "Keep ZUNTA local data, database and backups?\n\nYES = keep data (recommended)\nNO = "
    "permanently delete local data";

// An installed machine; the uninstaller runs from the program folder.
testing::FakePlatform installedMachine() {
  testing::FakePlatform platform;
  platform.ownExe = kExe;
  platform.shellFolders = {{16, kDesktop}, {2, kPrograms}};
  platform.files = {
      {kInstallDir + "\\ZUNTA.exe", "app"},
      {kExe, "uninstaller"},
      {kInstallDir + "\\zunta.ico", "icon"},
      {kInstallDir + "\\Uninstall_ZUNTA.exe", "second name"},
      {kInstallDir + "\\runtime\\lib\\a.dll", "dll"},
      {kDataRoot + "\\Data\\zunta.db", "db"},
      {kDataRoot + "\\INSTALL_INFO.txt", "ZUNTA V5.10.3\r\n"},
      {kDesktop + "\\ZUNTA.lnk", "lnk"},
      {kDesktop + "\\Other.lnk", "other"},
      {kPrograms + "\\ZUNTA.lnk", "lnk"},
  };
  return platform;
}

class Uninstall : public ::testing::Test {
 protected:
  void run(std::deque<int> answers) {
    platform.boxAnswers = std::move(answers);
    runUninstall(platform);
  }
  bool exists(const std::string& path) const { return platform.files.count(path) > 0; }
  bool anyBelow(const std::string& folder) const {
    for (const auto& [path, bytes] : platform.files) {
      if (path.rfind(folder + "\\", 0) == 0) return true;
    }
    return false;
  }

  testing::FakePlatform platform = installedMachine();
};

TEST_F(Uninstall, WithoutAdministrativeRightsRequestsElevationAndShowsNoBox) {
  platform.admin = false;
  run({});
  EXPECT_EQ(platform.log, (Strings{"isAdmin", "elevate"}));
}

TEST_F(Uninstall, AnythingButYesToTheFirstQuestionChangesNothing) {
  for (int answer : {7, 2, 0}) {
    platform.log.clear();
    platform.boxes.clear();
    run({answer});
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kRemoveQuestion);
    EXPECT_EQ(platform.boxes[0].title, "ZUNTA Uninstall");
    EXPECT_EQ(platform.boxes[0].style, 36u);
    EXPECT_EQ(platform.log, (Strings{"isAdmin", "box ZUNTA Uninstall"})) << answer;
  }
}

TEST_F(Uninstall, CancelAtTheKeepQuestionOnlyStopsTheApplication) {
  run({6, 2});
  EXPECT_EQ(platform.log,
            (Strings{"isAdmin", "box ZUNTA Uninstall", "run taskkill.exe [/IM] [ZUNTA.exe] [/F]",
                     "sleep 400", "box ZUNTA Uninstall"}));
  EXPECT_EQ(platform.boxes[1].text, kKeepQuestion);
  EXPECT_EQ(platform.boxes[1].style, 35u);
}

TEST_F(Uninstall, YesKeepsTheDataRootAndRemovesTheRestInOrder) {
  run({6, 6});
  EXPECT_EQ(platform.log,
            (Strings{"isAdmin", "box ZUNTA Uninstall", "run taskkill.exe [/IM] [ZUNTA.exe] [/F]",
                     "sleep 400", "box ZUNTA Uninstall", "shellFolder 16",
                     "removeFile " + kDesktop + "\\ZUNTA.lnk", "shellFolder 2",
                     "removeFile " + kPrograms + "\\ZUNTA.lnk",
                     "run reg.exe [delete] "
                     "[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZUNTA] [/f]",
                     "list " + kInstallDir, "removeTree " + kInstallDir + "\\Uninstall_ZUNTA.exe",
                     "removeTree " + kInstallDir + "\\ZUNTA.exe",
                     "removeTree " + kInstallDir + "\\runtime",
                     "removeTree " + kInstallDir + "\\zunta.ico",
                     "scheduleDelete " + kExe, "scheduleDelete " + kInstallDir, "box ZUNTA"}));
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
  EXPECT_EQ(platform.boxes.back().style, 64u);
  EXPECT_EQ(platform.files.at(kDataRoot + "\\Data\\zunta.db"), "db");
  EXPECT_TRUE(exists(kDesktop + "\\Other.lnk"));
  EXPECT_EQ(platform.files.size(), 4u);  // the data root's two, the other shortcut, itself
}

TEST_F(Uninstall, TheDataRootGoesOnlyOnNo) {
  struct Case {
    int answer;
    bool dataRemoved;
  } cases[] = {{7, true}, {6, false}, {0, false}, {1, false}};
  for (const Case& c : cases) {
    platform = installedMachine();
    run({6, c.answer});
    EXPECT_EQ(anyBelow(kDataRoot), !c.dataRemoved) << c.answer;
    EXPECT_EQ(platform.countLog("removeTree " + kDataRoot), c.dataRemoved ? 1u : 0u);
    EXPECT_FALSE(exists(kInstallDir + "\\ZUNTA.exe")) << c.answer;
    EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
  }
}

TEST_F(Uninstall, AMissingKnownFolderSkipsOnlyThatShortcut) {
  platform.shellFolders.erase(16);
  run({6, 6});
  EXPECT_TRUE(exists(kDesktop + "\\ZUNTA.lnk"));
  EXPECT_FALSE(exists(kPrograms + "\\ZUNTA.lnk"));
  EXPECT_EQ(platform.countLog("removeFile"), 1u);
  EXPECT_EQ(platform.boxes.back().title, "ZUNTA");
}

TEST_F(Uninstall, FailuresOfChildProcessesRemovalsAndTheListingArePassedOver) {
  platform.failRun["taskkill.exe"] = "cannot start";
  platform.failRun["reg.exe"] = "access denied";
  platform.files.erase(kPrograms + "\\ZUNTA.lnk");  // a missing shortcut is no error
  platform.failRemove[kInstallDir + "\\ZUNTA.exe"] = "remove ...: in use";
  platform.failRemove[kDataRoot] = "remove ...: in use";
  run({6, 7});
  EXPECT_TRUE(exists(kInstallDir + "\\ZUNTA.exe"));  // stays; not retried at restart
  EXPECT_FALSE(exists(kInstallDir + "\\zunta.ico"));  // the entries after it still go
  EXPECT_EQ(platform.scheduled, (Strings{kExe, kInstallDir}));
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
}

TEST_F(Uninstall, AListingErrorUsesWhatWasRead) {
  platform.failListing[kInstallDir] = "read ...: device error";  // the fake returns one name
  run({6, 6});
  EXPECT_EQ(platform.countLog("removeTree " + kInstallDir), 1u);
  EXPECT_EQ(platform.scheduled, (Strings{kExe, kInstallDir}));
  EXPECT_EQ(platform.boxes.back().title, "ZUNTA");
}

TEST_F(Uninstall, ItsOwnFileIsSkippedInAnyLetterCase) {
  struct Case {
    const char* name;
    std::string programFiles;  // the environment's ProgramFiles
    std::string listedFolder;  // the folder as the file system spells it
    std::string ownExe;        // the running uninstaller as Windows reports it
  } cases[] = {
      {"same spelling", "C:\\Program Files", kInstallDir, kExe},
      {"ASCII case", "C:\\Program Files", kInstallDir,
       "c:\\PROGRAM FILES\\zunta\\zunta_uninstall.EXE"},
      {"forward slashes and doubled separators", "C:\\Program Files", kInstallDir,
       "C:/Program Files//ZUNTA/ZUNTA_Uninstall.exe"},
      {"non-ASCII letters", "D:\\\xC3\x9C" "BER \xCE\xA3\xD0\x96",  // ÜBER ΣЖ
       "D:\\\xC3\x9C" "BER \xCE\xA3\xD0\x96\\ZUNTA",
       "d:\\\xC3\xBC" "ber \xCF\x83\xD0\xB6\\zunta\\zunta_uninstall.exe"},
  };
  for (const Case& c : cases) {
    testing::FakePlatform p;
    p.environment["ProgramFiles"] = c.programFiles;
    p.ownExe = c.ownExe;
    p.files[c.listedFolder + "\\ZUNTA_Uninstall.exe"] = "uninstaller";
    p.files[c.listedFolder + "\\ZUNTA.exe"] = "app";
    p.boxAnswers = {6, 6};
    runUninstall(p);
    EXPECT_EQ(p.files.count(c.listedFolder + "\\ZUNTA_Uninstall.exe"), 1u) << c.name;
    EXPECT_EQ(p.files.count(c.listedFolder + "\\ZUNTA.exe"), 0u) << c.name;
    ASSERT_EQ(p.scheduled.size(), 2u) << c.name;  // in the program folder: file, then folder
    EXPECT_TRUE(equalIgnoringCase(p.scheduled[0], normalizePath(c.ownExe))) << c.name;
  }
}

TEST_F(Uninstall, AnotherFileWithASimilarNameIsNotSkipped) {
  platform.files[kInstallDir + "\\ZUNTA_Uninstall.exe.old"] = "x";
  platform.files[kInstallDir + "\\ZUNTA_Uninstal.exe"] = "x";
  run({6, 6});
  EXPECT_FALSE(exists(kInstallDir + "\\ZUNTA_Uninstall.exe.old"));
  EXPECT_FALSE(exists(kInstallDir + "\\ZUNTA_Uninstal.exe"));
  EXPECT_TRUE(exists(kExe));
}

TEST_F(Uninstall, StartedFromAForeignFolderRemovesTheInstallationButNothingOfThatFolder) {
  const std::string downloads = "C:\\Users\\admin\\Downloads";
  platform.ownExe = downloads + "\\ZUNTA_Uninstall.exe";
  platform.files[downloads + "\\ZUNTA_Uninstall.exe"] = "copy";
  platform.files[downloads + "\\tax return.pdf"] = "precious";
  platform.files[downloads + "\\photos\\1.jpg"] = "precious";
  run({6, 6});

  EXPECT_EQ(platform.countLog("list "), 1u);
  EXPECT_EQ(platform.logIndex("list " + downloads), -1);
  EXPECT_EQ(platform.files.at(downloads + "\\tax return.pdf"), "precious");
  EXPECT_EQ(platform.files.at(downloads + "\\photos\\1.jpg"), "precious");
  EXPECT_TRUE(exists(downloads + "\\ZUNTA_Uninstall.exe"));
  EXPECT_FALSE(anyBelow(kInstallDir));  // the installed uninstaller is not running: removed too
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});  // never the foreign file or folder
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
}

TEST_F(Uninstall, AForeignFolderBelowTheProgramFolderIsNotTakenForIt) {
  platform.ownExe = kInstallDir + "\\runtime\\ZUNTA_Uninstall.exe";
  run({6, 6});
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});
  EXPECT_EQ(platform.logIndex("list " + kInstallDir + "\\runtime"), -1);
}

TEST_F(Uninstall, AnUnknownOwnPathRemovesOnlyTheInstallation) {
  platform.ownExe = "";
  platform.files[".\\notes.txt"] = "cwd file";
  run({6, 6});
  EXPECT_EQ(platform.countLog("list "), 1u);
  EXPECT_EQ(platform.logIndex("list " + kInstallDir), platform.logIndex("list "));
  EXPECT_TRUE(exists(".\\notes.txt"));
  EXPECT_FALSE(anyBelow(kInstallDir));
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});
}

}  // namespace
}  // namespace zunta
