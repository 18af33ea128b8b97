#include "setup_sequence.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "fake_platform.h"
#include "fake_shell_link.h"
#include "test_payload.h"

namespace zunta {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

const std::string kDataRoot = "C:\\ProgramData\\ZUNTA";
const std::string kInstallDir = "C:\\Program Files\\ZUNTA";
const std::string kTarget = kInstallDir + "\\ZUNTA.exe";
const std::string kDesktop = "C:\\Users\\admin\\Desktop";
const std::string kPrograms = "C:\\Users\\admin\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
const char* kWelcome =
    "Install ZUNTA Time Attendance V5.10.3 (Screen Fit and Device Names Hotfix)?\n\n"
    "This setup installs the application, Desktop shortcut, Start Menu shortcut and Windows "
    "uninstall entry.\n\nOperational data is stored separately in C:\\ProgramData\\ZUNTA.";
const char* kStartupCheckText =
    "ZUNTA files were installed, but V5.10.3 did not start correctly.\n\nThe installer will NOT "
    "report success until the local service answers with the expected version.\n\n"
    "Logs: C:\\ProgramData\\ZUNTA\\Logs";

std::string successText(bool shortcutNote) {
  return std::string(
             "ZUNTA V5.10.3 installed and started successfully.\n\nLocal database: "
             "C:\\ProgramData\\ZUNTA\\Data\\zunta.db\n\nFirst login:\nUsername: admin\nPassword: ") +
         build::kInitialAdminPassword +
         (shortcutNote ? "\n\nNote: ZUNTA is installed correctly, but Windows could not create one "
                         "or more shortcuts. You can run ZUNTA.exe from C:\\Program Files\\ZUNTA."
                       : "") +
         "\n\nZKTeco SDK compatibility is checked when you connect or test a biometric device.";
}

// A machine where the run goes through: administrator, both shortcut folders, no earlier copy
// answering, and an application that answers with its version once it was started.
class SetupRun : public ::testing::Test {
 protected:
  SetupRun() {
    platform.shellFolders = {{16, kDesktop}, {2, kPrograms}};
    platform.http = [this](const std::string&, milliseconds, bool readBody) {
      if (!appStarted() || !readBody) return earlierCopyAnswers ? HttpResult{true, 200, ""} : HttpResult{};
      return HttpResult{true, 200, appBody};
    };
  }
  bool appStarted() const {
    for (const auto& r : platform.runs) {
      if (!r.waited && r.program == kTarget) return true;
    }
    return false;
  }
  void run() { runSetup(platform, shellLink, testing::kTestPayload); }
  const testing::Box& lastBox() const { return platform.boxes.back(); }

  testing::FakePlatform platform;
  testing::FakeShellLink shellLink;
  bool earlierCopyAnswers = false;
  std::string appBody = R"({"ok":true,"version":"5.10.3"})";
};

TEST_F(SetupRun, WithoutAdministrativeRightsRequestsElevationAndShowsNoBox) {
  platform.admin = false;
  run();
  EXPECT_EQ(platform.log, (Strings{"isAdmin", "elevate"}));
}

TEST_F(SetupRun, OnlyYesToTheWelcomeQuestionGoesOn) {
  for (int answer : {7, 2, 0}) {  // No, closed, box not shown
    testing::FakePlatform fresh;
    fresh.boxAnswers = {answer};
    runSetup(fresh, shellLink, testing::kTestPayload);
    ASSERT_EQ(fresh.boxes.size(), 1u) << answer;
    EXPECT_EQ(fresh.boxes[0].text, kWelcome);
    EXPECT_EQ(fresh.boxes[0].title, "ZUNTA Setup");
    EXPECT_EQ(fresh.boxes[0].style, 36u);
    EXPECT_EQ(fresh.log, (Strings{"isAdmin", "box ZUNTA Setup"})) << answer;
  }
}

TEST_F(SetupRun, FirstInstallationAsksNothingMoreAndWritesEverything) {
  platform.boxAnswers = {6};
  run();

  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(lastBox().title, "ZUNTA Setup");
  EXPECT_EQ(lastBox().style, 64u);
  EXPECT_EQ(lastBox().text, successText(false));

  // Child processes in their order; only the application is left running.
  Strings programs;
  for (const auto& r : platform.runs) programs.push_back((r.waited ? "" : "start ") + r.program);
  Strings expected = {"taskkill.exe", "attrib.exe", "icacls.exe"};
  expected.insert(expected.end(), 8, "reg.exe");
  expected.insert(expected.end(), {"attrib.exe", "icacls.exe", "start " + kTarget});
  EXPECT_EQ(programs, expected);
  EXPECT_EQ(platform.runs.back().args, Strings{"--open"});

  using testing::bytesOf;
  EXPECT_EQ(platform.files.at(kTarget), bytesOf(testing::kAppBytes, sizeof testing::kAppBytes));
  EXPECT_EQ(platform.files.at(kInstallDir + "\\ZUNTA_Uninstall.exe"),
            bytesOf(testing::kUninstallerBytes, sizeof testing::kUninstallerBytes));
  EXPECT_EQ(platform.files.at(kInstallDir + "\\zunta.ico"),
            bytesOf(testing::kIconBytes, sizeof testing::kIconBytes));
  EXPECT_EQ(platform.files.at(kDataRoot + "\\Adapters\\zk_bridge.ps1"),
            bytesOf(testing::kBridgeBytes, sizeof testing::kBridgeBytes));
  EXPECT_EQ(platform.files.at(kDataRoot + "\\Adapters\\zk_admin_bridge.ps1"),
            bytesOf(testing::kAdminBridgeBytes, sizeof testing::kAdminBridgeBytes));
  EXPECT_EQ(platform.files.count(kInstallDir + "\\Uninstall_ZUNTA.exe"), 0u);
  EXPECT_EQ(platform.files.at(kDataRoot + "\\INSTALL_INFO.txt").rfind("ZUNTA V5.10.3\r\n", 0), 0u);
  EXPECT_EQ(shellLink.savedPaths, (Strings{kDesktop + "\\ZUNTA.lnk", kPrograms + "\\ZUNTA.lnk"}));
  EXPECT_EQ(shellLink.texts["setArguments"], u"--open");

  // The record is written after the second repair, the application started after the record.
  EXPECT_LT(platform.logIndex("run reg.exe"), platform.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt"));
  EXPECT_LT(platform.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt"),
            platform.logIndex("startAsDesktopUser "));
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "mkdir " + kInstallDir), 4);  // once, then per program file
}

TEST_F(SetupRun, AnEarlierCopyStillAnsweringAfterBothStopsEndsBeforeTheDataRoot) {
  platform.boxAnswers = {6};
  earlierCopyAnswers = true;
  const auto start = platform.now;
  run();
  EXPECT_EQ(platform.runsOf("taskkill.exe").size(), 2u);
  EXPECT_GE(platform.now - start, seconds(13));
  EXPECT_LE(platform.now - start, seconds(13) + milliseconds(600));
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(lastBox().title, "ZUNTA Setup - Previous Version Still Running");
  EXPECT_EQ(lastBox().text,
            "The previous ZUNTA local service is still using port 61777.\n\nPlease close ZUNTA "
            "completely and run Setup again.");
  EXPECT_EQ(lastBox().style, 16u);
  EXPECT_EQ(platform.countLog("mkdir"), 0u);
  EXPECT_EQ(platform.runs.size(), 2u);
}

TEST_F(SetupRun, AnEarlierCopyThatStopsAfterTheSecondKillLetsTheRunGoOn) {
  platform.boxAnswers = {6};
  earlierCopyAnswers = true;
  platform.http = [this](const std::string&, milliseconds, bool readBody) {
    if (platform.runsOf("taskkill.exe").size() < 2) return HttpResult{true, 200, ""};
    return readBody && appStarted() ? HttpResult{true, 200, appBody} : HttpResult{};
  };
  run();
  EXPECT_EQ(platform.runsOf("taskkill.exe").size(), 2u);
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, ProductionDatabaseOnlyGoesOnAfterOk) {
  for (int answer : {2, 0, 1}) {
    testing::FakePlatform fresh;
    fresh.shellFolders = platform.shellFolders;
    fresh.http = [&](const std::string&, milliseconds, bool readBody) {
      const bool started = !fresh.runsOf(kTarget).empty();
      return started && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
    };
    fresh.files[kDataRoot + "\\Data\\zunta.db"] = "db";
    fresh.files[kDataRoot + "\\INSTALL_INFO.txt"] = "ZUNTA V5.10.2\r\n";
    fresh.files[kTarget] = "old app";
    fresh.boxAnswers = {6, answer};
    runSetup(fresh, shellLink, testing::kTestPayload);

    ASSERT_GE(fresh.boxes.size(), 2u);
    const testing::Box& question = fresh.boxes[1];
    EXPECT_EQ(question.title, "ZUNTA Setup - Safe Production Update");
    EXPECT_EQ(question.style, 33u);
    EXPECT_EQ(question.text.rfind("An existing ZUNTA Production database was found.\n\n", 0), 0u);
    EXPECT_NE(question.text.find(" KEEP "), std::string::npos);
    EXPECT_NE(question.text.find("Historical attendance and operational data remain preserved. "
                                 "Database migration stays in-place and does not delete "
                                 "operational history.\n\nContinue?"),
              std::string::npos);
    EXPECT_EQ(fresh.countLog("rename"), 0u);
    EXPECT_EQ(fresh.files.at(kDataRoot + "\\Data\\zunta.db"), "db");
    if (answer == 1) {
      EXPECT_EQ(fresh.boxes.size(), 3u);
      EXPECT_EQ(fresh.boxes.back().text, successText(false));
      EXPECT_EQ(fresh.files.at(kTarget), "MZapp");
    } else {
      EXPECT_EQ(fresh.boxes.size(), 2u) << answer;
      EXPECT_EQ(fresh.files.at(kTarget), "old app") << answer;
      EXPECT_EQ(fresh.countLog("write"), 0u) << answer;
      EXPECT_EQ(fresh.runsOf(kTarget).size(), 0u) << answer;  // stays stopped
    }
  }
}

TEST_F(SetupRun, ALegacyDataRootIsMovedAsideAndANewOneMade) {
  platform.boxAnswers = {6};
  platform.files[kDataRoot + "\\Data\\zunta.db"] = "old db";
  platform.files[kDataRoot + "\\INSTALL_INFO.txt"] = "test build";
  platform.localTime = {2024, 5, 1, 9, 30, 0, 120};
  run();

  const std::string safe = "C:\\ProgramData\\ZUNTA_Legacy_Backup_20240501_093000";
  ASSERT_EQ(platform.boxes.size(), 3u);
  EXPECT_EQ(platform.boxes[1].title, "ZUNTA Setup - Clean Production Database");
  EXPECT_EQ(platform.boxes[1].style, 64u);
  EXPECT_EQ(platform.boxes[1].text,
            "A previous/legacy ZUNTA database was detected.\n\nIt was preserved safely at:\n" + safe +
                "\n\nZUNTA V5 will now start with a clean production database so old test data "
                "cannot appear in the customer installation.");
  EXPECT_EQ(platform.files.at(safe + "\\Data\\zunta.db"), "old db");
  EXPECT_EQ(platform.files.count(kDataRoot + "\\Data\\zunta.db"), 0u);
  for (const std::string& removed : platform.removed) {  // only the scripts' names, made free
    EXPECT_EQ(removed.rfind(kDataRoot + "\\Adapters\\zk_", 0), 0u) << removed;
  }
  // The new data root is made before the adapters go into it, and repaired once more.
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "mkdir " + kDataRoot), 3);
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, AFailedLegacyMoveShowsItsErrorAndEnds) {
  platform.boxAnswers = {6};
  platform.files[kDataRoot + "\\Data\\zunta.db"] = "old db";
  platform.files[kDataRoot + "\\INSTALL_INFO.txt"] = "";
  platform.failRename[kDataRoot] = "rename C:\\ProgramData\\ZUNTA C:\\ProgramData\\"
                                   "ZUNTA_Legacy_Backup_20240501_093000: Access is denied.";
  run();
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(lastBox().title, "ZUNTA Setup");
  EXPECT_EQ(lastBox().style, 16u);
  EXPECT_EQ(lastBox().text,
            "A legacy ZUNTA database was found, but Setup could not move it to a safety folder:\n" +
                platform.failRename[kDataRoot]);
  EXPECT_EQ(platform.files.at(kDataRoot + "\\Data\\zunta.db"), "old db");
  EXPECT_EQ(platform.countLog("write"), 0u);
}

TEST_F(SetupRun, EachPayloadWriteFailureEndsWithItsOwnBox) {
  struct Case {
    std::string dest;
    std::string lead;
  } cases[] = {
      {kTarget, "Installation failed while writing ZUNTA.exe:\n"},
      {kInstallDir + "\\ZUNTA_Uninstall.exe", "Installation failed while writing uninstaller:\n"},
      {kDataRoot + "\\Adapters\\zk_bridge.ps1", "Installation failed while writing the ZKTeco adapter:\n"},
      {kDataRoot + "\\Adapters\\zk_admin_bridge.ps1",
       "Installation failed while writing the ZKTeco admin adapter:\n"},
  };
  for (const Case& c : cases) {
    testing::FakePlatform fresh;
    fresh.shellFolders = platform.shellFolders;
    fresh.boxAnswers = {6};
    const std::string error = "open " + c.dest + ": The process cannot access the file because it "
                              "is being used by another process.";
    fresh.failWrite[c.dest] = error;
    runSetup(fresh, shellLink, testing::kTestPayload);
    ASSERT_EQ(fresh.boxes.size(), 2u) << c.dest;
    EXPECT_EQ(fresh.boxes[1].text, c.lead + error);
    EXPECT_EQ(fresh.boxes[1].title, "ZUNTA Setup");
    EXPECT_EQ(fresh.boxes[1].style, 16u);
    EXPECT_EQ(fresh.runsOf("reg.exe").size(), 0u) << c.dest;
    EXPECT_EQ(fresh.countLog("shellFolder"), 0u) << c.dest;
  }
}

TEST_F(SetupRun, AnIconThatCannotBeWrittenIsPassedOverWithoutANote) {
  platform.boxAnswers = {6};
  platform.failWrite[kInstallDir + "\\zunta.ico"] = "open ...: Access is denied.";
  run();
  EXPECT_EQ(lastBox().text, successText(false));
  EXPECT_EQ(shellLink.texts["setIconLocation"], u"C:\\Program Files\\ZUNTA\\zunta.ico");
  EXPECT_EQ(platform.runsOf("reg.exe").at(4).args.at(7), kInstallDir + "\\zunta.ico");
}

TEST_F(SetupRun, AnUncreatableProgramFolderShowsAsTheApplicationWriteError) {
  platform.boxAnswers = {6};
  platform.failFolder[kInstallDir] = "mkdir C:\\Program Files\\ZUNTA: Access is denied.";
  run();
  EXPECT_EQ(lastBox().text,
            "Installation failed while writing ZUNTA.exe:\nmkdir C:\\Program Files\\ZUNTA: Access is denied.");
}

TEST_F(SetupRun, ShortcutFailuresAreOnlyCountedIntoOneNote) {
  struct Case {
    const char* name;
    std::map<int, std::string> folders;
    Strings failing;
    bool note;
    std::size_t saves;
  } cases[] = {
      {"desktop fails", {{16, kDesktop}, {2, kPrograms}}, {kDesktop + "\\ZUNTA.lnk"}, true, 2},
      {"both fail", {{16, kDesktop}, {2, kPrograms}},
       {kDesktop + "\\ZUNTA.lnk", kPrograms + "\\ZUNTA.lnk"}, true, 2},
      {"no folders", {}, {}, false, 0},
      {"no desktop folder", {{2, kPrograms}}, {}, false, 1},
  };
  for (const Case& c : cases) {
    testing::FakePlatform fresh;
    testing::FakeShellLink link;
    fresh.shellFolders = c.folders;
    fresh.boxAnswers = {6};
    fresh.http = [&](const std::string&, milliseconds, bool readBody) {
      return !fresh.runsOf(kTarget).empty() && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
    };
    link.failSaveFor.insert(c.failing.begin(), c.failing.end());
    runSetup(fresh, link, testing::kTestPayload);
    EXPECT_EQ(fresh.boxes.back().text, successText(c.note)) << c.name;
    EXPECT_EQ(link.savedPaths.size(), c.saves) << c.name;
    EXPECT_EQ(fresh.boxes.size(), 2u) << c.name;  // shortcut errors are never shown
  }
}

TEST_F(SetupRun, ALaunchFailureShowsTheLaunchError) {
  platform.boxAnswers = {6};
  platform.desktopStartError = "The system cannot find the file specified.";
  run();
  EXPECT_EQ(lastBox().text,
            "ZUNTA files were installed, but Windows could not launch ZUNTA.exe:\nThe system "
            "cannot find the file specified.");
  EXPECT_EQ(lastBox().style, 16u);
  EXPECT_EQ(platform.countLog("http"), 1u);  // only the stop-wait's probe
  EXPECT_EQ(platform.countLog("start "), 0u);  // never retried with the setup's own rights
}

TEST_F(SetupRun, TheApplicationRunsAsTheDesktopUserAndAsAdministratorOnlyWithoutAShell) {
  for (bool shell : {true, false}) {
    testing::FakePlatform fresh;
    fresh.shellFolders = platform.shellFolders;
    fresh.shellRuns = shell;
    fresh.boxAnswers = {6};
    fresh.http = [&](const std::string&, milliseconds, bool readBody) {
      return !fresh.runsOf(kTarget).empty() && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
    };
    runSetup(fresh, shellLink, testing::kTestPayload);
    const long recordWritten = fresh.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt");
    if (shell) {
      EXPECT_EQ(fresh.countLog("startAsDesktopUser " + kTarget + " [--open]"), 1u);
      EXPECT_EQ(fresh.countLog("start "), 0u);
      EXPECT_LT(recordWritten, fresh.logIndex("startAsDesktopUser "));
    } else {
      EXPECT_EQ(fresh.logIndex("start " + kTarget + " [--open]"), fresh.logIndex("no shell") + 1);
      EXPECT_LT(recordWritten, fresh.logIndex("no shell"));
    }
    EXPECT_FALSE(fresh.runsOf(kTarget).at(0).waited) << shell;
    EXPECT_EQ(fresh.boxes.back().text, successText(false)) << shell;  // the version wait as before
  }
}

// An earlier release let Users modify the adapters; a user may have made or replaced them.
TEST_F(SetupRun, TheAdaptersStayWithTheAdministratorsThroughoutTheRun) {
  const std::string adapters = kDataRoot + "\\Adapters";
  platform.boxAnswers = {6};
  platform.files[adapters + "\\zk_bridge.ps1"] = "a user's bridge";
  platform.files[adapters + "\\zk_admin_bridge.ps1"] = "a user's wipe bridge";
  run();

  // Locked before the first command of the first repair, never swept by the Users grant.
  EXPECT_LT(platform.logIndex("security " + adapters + " "), platform.logIndex("run attrib.exe"));
  for (const auto& r : platform.runsOf("icacls.exe")) {
    const bool holdsTree = std::count(r.args.begin(), r.args.end(), "/T") > 0;
    EXPECT_NE(r.args.at(0).rfind(adapters, 0), 0u) << r.args.at(0);
    if (holdsTree) EXPECT_NE(adapters.rfind(r.args.at(0), 0), 0u) << "sweeps " << r.args.at(0);
  }
  // Each script: its old file removed, a new one written, then given the owner explicitly.
  for (const char* name : {"zk_bridge.ps1", "zk_admin_bridge.ps1"}) {
    const std::string script = adapters + "\\" + name;
    const long removed = platform.logIndex("removeTree " + script);
    ASSERT_GE(removed, 0) << name;
    EXPECT_LT(removed, platform.logIndex("write " + script)) << name;
    const auto written = std::find(platform.log.begin(), platform.log.end(), "write " + script);
    ASSERT_NE(written, platform.log.end()) << name;
    EXPECT_NE(std::find_if(written, platform.log.end(),
                           [&](const std::string& line) { return line.rfind("security " + script, 0) == 0; }),
              platform.log.end())
        << name;
    EXPECT_EQ(platform.security.at(script).rfind("O:BA", 0), 0u) << name;
  }
  EXPECT_EQ(platform.security.at(adapters).rfind("O:BAD:P(", 0), 0u);
  EXPECT_EQ(platform.files.at(adapters + "\\zk_bridge.ps1"),
            testing::bytesOf(testing::kBridgeBytes, sizeof testing::kBridgeBytes));
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, AScriptThatCannotBeGivenItsOwnerEndsWithItsWriteError) {
  const std::string script = kDataRoot + "\\Adapters\\zk_admin_bridge.ps1";
  platform.boxAnswers = {6};
  platform.failSecurity[script] = "secure " + script + ": Access is denied.";
  run();
  EXPECT_EQ(lastBox().text, "Installation failed while writing the ZKTeco admin adapter:\n" +
                                platform.failSecurity[script]);
  EXPECT_EQ(platform.runsOf(kTarget).size(), 0u);
}

TEST_F(SetupRun, ADataRootThatIsALinkGetsNoRepairAndNoAdapters) {
  platform.boxAnswers = {6};
  platform.links[kDataRoot] = "C:\\Windows\\System32";
  run();
  EXPECT_EQ(platform.runsOf("attrib.exe").size(), 0u);
  EXPECT_EQ(platform.runsOf("icacls.exe").size(), 0u);
  EXPECT_EQ(lastBox().text, "Installation failed while writing the ZKTeco adapter:\nmkdir " + kDataRoot +
                                "\\Adapters: The create operation stopped after reaching a symbolic link.");
  for (const std::string& line : platform.log) {
    const bool write = line.rfind("write ", 0) == 0 || line.rfind("mkdir", 0) == 0 ||
                       line.rfind("security ", 0) == 0;
    if (write) EXPECT_EQ(line.find(kDataRoot + "\\"), std::string::npos) << line;
  }
}

TEST_F(SetupRun, AnotherVersionAnsweringEndsWithTheStartupCheckError) {
  platform.boxAnswers = {6};
  appBody = R"({"version":"5.10.2"})";
  run();
  EXPECT_EQ(lastBox().title, "ZUNTA Setup - Startup Check Failed");
  EXPECT_EQ(lastBox().text, kStartupCheckText);
  EXPECT_EQ(lastBox().style, 16u);
  EXPECT_GE(platform.now - std::chrono::steady_clock::time_point{}, seconds(15));
}

TEST_F(SetupRun, OtherDrivesAreUsedButTheMessagesNameTheStandardFolders) {
  platform.boxAnswers = {6};
  platform.environment = {{"ProgramData", "D:\\Shared Data"}, {"ProgramFiles", "E:\\My Programs"}};
  platform.http = [this](const std::string&, milliseconds, bool readBody) {
    return !platform.runsOf("E:\\My Programs\\ZUNTA\\ZUNTA.exe").empty() && readBody
               ? HttpResult{true, 200, appBody}
               : HttpResult{};
  };
  run();
  EXPECT_EQ(platform.boxes.front().text, kWelcome);
  EXPECT_EQ(lastBox().text, successText(false));
  EXPECT_EQ(platform.files.count("E:\\My Programs\\ZUNTA\\ZUNTA.exe"), 1u);
  EXPECT_EQ(platform.files.count("D:\\Shared Data\\ZUNTA\\Adapters\\zk_bridge.ps1"), 1u);
  EXPECT_NE(platform.files.at("D:\\Shared Data\\ZUNTA\\INSTALL_INFO.txt").find(
                "\r\nProgram: E:\\My Programs\\ZUNTA\r\nData: D:\\Shared Data\\ZUNTA\r\n"),
            std::string::npos);
  EXPECT_EQ(platform.runsOf("attrib.exe").at(0).args.at(1), "D:\\Shared Data\\ZUNTA\\*");
  EXPECT_EQ(platform.runsOf("reg.exe").at(3).args.at(7), "E:\\My Programs\\ZUNTA");
}

}  // namespace
}  // namespace zunta
