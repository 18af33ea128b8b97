/*
 * Runs runSetup end to end against FakePlatform, FakeShellLink and the test payload, and checks
 * the boxes it shows, the order of its log, the files it leaves and the processes it starts. The
 * SetupRun fixture builds a machine where everything goes through. Each test changes one
 * condition, often on a fresh platform, and checks where the run stops and what it leaves.
 * Together the tests pin the order of the run: rights check, welcome question, stop of an earlier
 * copy, handling of an existing database, file writes through .setup-new names, reg.exe runs, the
 * INSTALL_INFO record, the start of ZUNTA.exe and the version check.
 */
#include "setup_sequence.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "fake_platform.h"
#include "access_rules.h"
#include "fake_shell_link.h"
#include "test_payload.h"

namespace zunta {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

// Paths the run uses while the environment keeps its defaults; the message texts below name these
// folders even when ProgramData or ProgramFiles point elsewhere.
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

// Expected final text. With shortcutNote true, the one note about failed shortcuts sits between
// the login lines and the SDK line. The password comes from build::kInitialAdminPassword, so the
// text follows that build setting.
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
    // Stop probes ask for no body and the app probe does, so readBody tells them apart. Before the
    // application starts, and for every stop probe, earlierCopyAnswers decides the reply: a
    // bodiless 200 means an earlier copy still holds the port, and a refused request means it is
    // gone. After the start, body probes get appBody.
    platform.http = [this](const std::string&, milliseconds, bool readBody) {
      if (!appStarted() || !readBody) return earlierCopyAnswers ? HttpResult{true, 200, ""} : HttpResult{};
      return HttpResult{true, 200, appBody};
    };
  }
  // The setup awaits its own helper runs and leaves only the application running, so a not-awaited
  // run of kTarget means it was started, whatever route was used.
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
    // A fresh platform per answer keeps boxes and log apart. The log must end at the welcome box,
    // so nothing is stopped or written before the user agrees; the other tests go on by answering
    // 6.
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
  // No database and no record exist here, so the welcome box is the only question and the second
  // box is the success message.
  platform.boxAnswers = {6};
  run();

  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(lastBox().title, "ZUNTA Setup");
  EXPECT_EQ(lastBox().style, 64u);
  EXPECT_EQ(lastBox().text, successText(false));

  // Child processes in their order; only the application is left running.
  Strings programs;
  // Awaited runs go in by name and the one left running gets a "start " prefix. Expected: one
  // taskkill, because the first stop probe is refused, then eight reg.exe runs, then the
  // application last with --open.
  for (const auto& r : platform.runs) programs.push_back((r.waited ? "" : "start ") + r.program);
  Strings expected = {"taskkill.exe"};
  expected.insert(expected.end(), 8, "reg.exe");
  expected.insert(expected.end(), {"start " + kTarget});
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
  // Only ZUNTA_Uninstall.exe may exist; the swapped name Uninstall_ZUNTA.exe must not be created.
  EXPECT_EQ(platform.files.count(kInstallDir + "\\Uninstall_ZUNTA.exe"), 0u);
  EXPECT_EQ(platform.files.at(kDataRoot + "\\INSTALL_INFO.txt").rfind("ZUNTA V5.10.3\r\n", 0), 0u);
  EXPECT_EQ(shellLink.savedPaths, (Strings{kDesktop + "\\ZUNTA.lnk", kPrograms + "\\ZUNTA.lnk"}));
  EXPECT_EQ(shellLink.texts["setArguments"], u"--open");

  // The record is written after the second repair, the application started after the record.
  EXPECT_LT(platform.logIndex("run reg.exe"), platform.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt"));
  EXPECT_LT(platform.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt"),
            platform.logIndex("startWithShellToken "));
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "mkdir " + kInstallDir), 4);  // once, then per program file
}

TEST_F(SetupRun, AnEarlierCopyStillAnsweringAfterBothStopsEndsBeforeTheDataRoot) {
  platform.boxAnswers = {6};
  // Every stop probe answers, so the setup kills and waits twice. The fake clock must advance at
  // least 13 s and at most 13.6 s. The run then gives up without making any folder, and no run
  // follows the two taskkills.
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
  // Answers only until the second taskkill has run, then refuses until the application starts, so
  // the second stop wait sees the port freed and the run finishes normally.
  platform.http = [this](const std::string&, milliseconds, bool readBody) {
    if (platform.runsOf("taskkill.exe").size() < 2) return HttpResult{true, 200, ""};
    return readBody && appStarted() ? HttpResult{true, 200, appBody} : HttpResult{};
  };
  run();
  EXPECT_EQ(platform.runsOf("taskkill.exe").size(), 2u);
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, ProductionDatabaseOnlyGoesOnAfterOk) {
  // Only 1 goes on at this question; 2 and 0 cancel. It takes different answers than the welcome
  // box, which went on with 6.
  for (int answer : {2, 0, 1}) {
    testing::FakePlatform fresh;
    fresh.shellFolders = platform.shellFolders;
    fresh.http = [&](const std::string&, milliseconds, bool readBody) {
      const bool started = !fresh.runsOf(kTarget).empty();
      return started && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
    };
    // Here a database whose record begins with ZUNTA V5.10.2 brings the production question. The
    // legacy tests below, with a record of "test build" or an empty one, get a move aside instead.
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
    // Whatever the answer, the database is neither renamed nor rewritten.
    EXPECT_EQ(fresh.countLog("rename"), 0u);
    EXPECT_EQ(fresh.files.at(kDataRoot + "\\Data\\zunta.db"), "db");
    if (answer == 1) {
      EXPECT_EQ(fresh.boxes.size(), 3u);
      EXPECT_EQ(fresh.boxes.back().text, successText(false));
      // MZapp is the payload's application bytes as text, so the old exe was replaced.
      EXPECT_EQ(fresh.files.at(kTarget), "MZapp");
    } else {
      // On cancel, the earlier copy has already been killed, yet nothing is written or restarted
      // and the old exe keeps its bytes.
      EXPECT_EQ(fresh.boxes.size(), 2u) << answer;
      EXPECT_EQ(fresh.files.at(kTarget), "old app") << answer;
      EXPECT_EQ(fresh.countLog("write"), 0u) << answer;
      EXPECT_EQ(fresh.runsOf(kTarget).size(), 0u) << answer;  // stays stopped
    }
  }
}

TEST_F(SetupRun, ALegacyDataRootIsMovedAsideAndANewOneMade) {
  platform.boxAnswers = {6};
  // A database whose record is not a ZUNTA V line is moved aside whole, with an information box in
  // place of the production question.
  platform.files[kDataRoot + "\\Data\\zunta.db"] = "old db";
  platform.files[kDataRoot + "\\INSTALL_INFO.txt"] = "test build";
  // The local time becomes the backup folder's suffix: year, month and day, an underscore, then
  // hours, minutes and seconds, each zero padded. The seventh field does not appear in the name.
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
  for (const std::string& removed : platform.removed) {  // only left-over temporary names
    EXPECT_EQ(removed.substr(removed.size() - 10), ".setup-new") << removed;
  }
  // The new data root is made, with its rights, before the adapters go into it.
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), "mkdirSecured " + kDataRoot), 1);
  EXPECT_LT(platform.logIndex("mkdirSecured " + kDataRoot), platform.logIndex("write " + kDataRoot));
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, AFailedLegacyMoveShowsItsErrorAndEnds) {
  platform.boxAnswers = {6};
  platform.files[kDataRoot + "\\Data\\zunta.db"] = "old db";
  platform.files[kDataRoot + "\\INSTALL_INFO.txt"] = "";
  // The rename of the whole data root fails. The box repeats that error after a fixed lead, the
  // database stays, and nothing is written, so the run ends before any file changes.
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

// An upgrade that fails at any file leaves the earlier installation whole: the file it failed
// on and every file after it keep their old bytes, and no temporary file is left.
TEST_F(SetupRun, AFailureAtAnyFileLeavesThatFileAndTheRestAsTheyWere) {
  struct File {
    std::string dest;
    const char* lead;
  };
  const File files[] = {
      {kTarget, "Installation failed while writing ZUNTA.exe:\n"},
      {kInstallDir + "\\ZUNTA_Uninstall.exe", "Installation failed while writing uninstaller:\n"},
      {kInstallDir + "\\zunta.ico", nullptr},
      {kDataRoot + "\\Adapters\\zk_bridge.ps1", "Installation failed while writing the ZKTeco adapter:\n"},
      {kDataRoot + "\\Adapters\\zk_admin_bridge.ps1",
       "Installation failed while writing the ZKTeco admin adapter:\n"},
  };
  // Makes every file the failing one twice: once failing while writing its .setup-new copy, once
  // failing at the rename over the old name. Each case starts from a complete earlier install, so
  // kept and replaced bytes can be told apart.
  for (std::size_t failing = 0; failing < std::size(files); ++failing) {
    for (const bool atReplace : {false, true}) {
      testing::FakePlatform fresh;
      fresh.shellFolders = platform.shellFolders;
      fresh.http = [&fresh, this](const std::string&, milliseconds, bool readBody) {
        return !fresh.runsOf(kTarget).empty() && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
      };
      fresh.boxAnswers = {6, 1};
      fresh.files[kDataRoot + "\\Data\\zunta.db"] = "db";
      fresh.files[kDataRoot + "\\INSTALL_INFO.txt"] = "ZUNTA V5.10.2\r\n";
      for (const File& file : files) fresh.files[file.dest] = "old " + file.dest;
      const std::string dest = files[failing].dest;
      std::string error;
      if (atReplace) {
        error = "rename " + dest + ".setup-new " + dest + ": Access is denied.";
        fresh.failReplace[dest] = error;
      } else {
        error = "write " + dest + ".setup-new: There is not enough space on the disk.";
        fresh.failWrite[dest + ".setup-new"] = error;
      }
      runSetup(fresh, shellLink, testing::kTestPayload);
      const std::string name = dest + (atReplace ? " at the replace" : " at the write");

      for (std::size_t i = 0; i < std::size(files); ++i) {
        // Files before the failing one are replaced and the failing one keeps its old bytes. Later
        // ones keep theirs too, unless the failure was the icon, whose null lead marks it as
        // passed over. Example: failing = 1 (uninstaller) leaves index 0 new and 1 to 4 old;
        // failing = 2 (icon) leaves only index 2 old, with 3 and 4 new.
        const bool stays = i == failing || (files[failing].lead != nullptr && i > failing);
        EXPECT_EQ(fresh.files.at(files[i].dest) == "old " + files[i].dest, stays) << name << ": " << files[i].dest;
        // No .setup-new copy may be left for any file, whether the failure came at the write or at
        // the replace.
        EXPECT_EQ(fresh.files.count(files[i].dest + ".setup-new"), 0u) << name;
      }
      if (files[failing].lead == nullptr) {  // the icon: passed over, the run goes on
        EXPECT_EQ(fresh.boxes.back().text, successText(false)) << name;
        continue;
      }
      ASSERT_EQ(fresh.boxes.size(), 3u) << name;
      EXPECT_EQ(fresh.boxes[2].text, files[failing].lead + error) << name;
      EXPECT_EQ(fresh.boxes[2].style, 16u);
      // A file failure ends the run before any reg.exe run and before any shell folder is looked
      // up.
      EXPECT_EQ(fresh.runsOf("reg.exe").size(), 0u) << name;
      EXPECT_EQ(fresh.countLog("shellFolder"), 0u) << name;
    }
  }
}

TEST_F(SetupRun, AnIconThatCannotBeWrittenIsPassedOverWithoutANote) {
  platform.boxAnswers = {6};
  platform.failWrite[kInstallDir + "\\zunta.ico"] = "open ...: Access is denied.";
  run();
  // The icon's failed write adds no shortcut note, yet the shortcut and the eighth argument of the
  // fifth reg.exe run still name zunta.ico, whether or not it was written.
  EXPECT_EQ(lastBox().text, successText(false));
  EXPECT_EQ(shellLink.texts["setIconLocation"], u"C:\\Program Files\\ZUNTA\\zunta.ico");
  EXPECT_EQ(platform.runsOf("reg.exe").at(4).args.at(7), kInstallDir + "\\zunta.ico");
}

TEST_F(SetupRun, AnUncreatableProgramFolderShowsAsTheApplicationWriteError) {
  platform.boxAnswers = {6};
  platform.failFolder[kInstallDir] = "mkdir C:\\Program Files\\ZUNTA: Access is denied.";
  // The install folder is made before the first program file, so its failure is reported under the
  // ZUNTA.exe lead, with the mkdir error as the detail.
  run();
  EXPECT_EQ(lastBox().text,
            "Installation failed while writing ZUNTA.exe:\nmkdir C:\\Program Files\\ZUNTA: Access is denied.");
}

TEST_F(SetupRun, ShortcutFailuresAreOnlyCountedIntoOneNote) {
  // A missing shell folder is not a failure: no folders gives no note and no save, and a missing
  // desktop gives one save and no note. Only failed saves, one or both, produce the single note.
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
    // savedPaths records each save attempt, failed ones included, which is why both failing cases
    // still count 2.
    EXPECT_EQ(link.savedPaths.size(), c.saves) << c.name;
    EXPECT_EQ(fresh.boxes.size(), 2u) << c.name;  // shortcut errors are never shown
  }
}

// The routes to start the application, in order, and where each falls back.
TEST_F(SetupRun, TheApplicationStartsAsTheDesktopUserAndElevatedOnlyWithoutAShell) {
  // Log lines of the three start routes. The errors below are fed to the fake as the results of
  // the token start and the shell start.
  const std::string tokenLine = "startWithShellToken " + kTarget + " [--open]";
  const std::string shellLine = "startThroughShell " + kInstallDir + " " + kTarget + " [--open]";
  const std::string ownLine = "start " + kTarget + " [--open]";
  const std::string noLogon = "start " + kTarget + ": The service cannot be started, either because it is disabled "
                              "or because it has no enabled devices associated with it.";
  const std::string shellRefused = "start " + kTarget + ": The shell refused the start (0x80004005).";
  struct Case {
    const char* name;
    bool shellRuns;
    std::string tokenError, shellError;
    Strings routes;        // the start lines, in order
    std::string launchError;  // empty: the run succeeds
  } cases[] = {
      {"shell's token", true, "", "", {tokenLine}, ""},
      {"Secondary Logon disabled: the shell starts it", true, noLogon, "", {tokenLine, shellLine}, ""},
      {"both refused: reported, never started elevated", true, noLogon, shellRefused, {tokenLine, shellLine},
       shellRefused},
      {"no shell: the setup's own start", false, "", "", {ownLine}, ""},
  };
  // The token start as the desktop user comes first, and its failure falls back to the shell
  // start. With no shell running, only the setup's own start is used. When both shell routes fail,
  // the shell's error is reported and the own start is never tried.
  for (const Case& c : cases) {
    testing::FakePlatform fresh;
    fresh.shellFolders = platform.shellFolders;
    fresh.shellRuns = c.shellRuns;
    fresh.tokenStartError = c.tokenError;
    fresh.shellStartError = c.shellError;
    fresh.boxAnswers = {6};
    fresh.http = [&](const std::string&, milliseconds, bool readBody) {
      return !fresh.runsOf(kTarget).empty() && readBody ? HttpResult{true, 200, appBody} : HttpResult{};
    };
    runSetup(fresh, shellLink, testing::kTestPayload);

    Strings routes;
    for (const std::string& line : fresh.log) {
      // Picks out start lines by prefix; "start " with its space matches the setup's own start but
      // not the startWith or startThrough lines.
      if (line.rfind("startWith", 0) == 0 || line.rfind("startThrough", 0) == 0 || line.rfind("start ", 0) == 0) {
        routes.push_back(line);
      }
    }
    EXPECT_EQ(routes, c.routes) << c.name;
    // Started after the record, not awaited.
    EXPECT_LT(fresh.logIndex("write " + kDataRoot + "\\INSTALL_INFO.txt"), fresh.logIndex(c.routes.front())) << c.name;
    if (c.launchError.empty()) {
      EXPECT_FALSE(fresh.runsOf(kTarget).at(0).waited) << c.name;
      EXPECT_EQ(fresh.boxes.back().text, successText(false)) << c.name;
    } else {
      EXPECT_EQ(fresh.boxes.back().text,
                "ZUNTA files were installed, but Windows could not launch ZUNTA.exe:\n" + c.launchError);
      EXPECT_EQ(fresh.boxes.back().style, 16u);
      EXPECT_EQ(fresh.countLog("http"), 1u) << c.name;  // only the stop-wait's probe
    }
  }
}

// An earlier release let Users modify the adapters; a user may have made or replaced them.
TEST_F(SetupRun, TheAdaptersStayWithTheAdministratorsThroughoutTheRun) {
  const std::string adapters = kDataRoot + "\\Adapters";
  const std::string outside = "C:\\Windows\\System32\\drivers\\etc\\hosts";
  platform.boxAnswers = {6};
  platform.files[outside] = "system file";
  platform.files[adapters + "\\zk_bridge.ps1"] = "system file";
  platform.hardLinks[adapters + "\\zk_bridge.ps1"] = outside;  // a second name of a system file
  platform.files[adapters + "\\zk_admin_bridge.ps1"] = "a user's wipe bridge";
  run();

  // No icacls.exe run is expected, and the adapters folder's security must equal
  // access::adaptersSecurity as read back from the fake.
  EXPECT_TRUE(platform.runsOf("icacls.exe").empty());
  EXPECT_TRUE(access::sameSecurity(platform.securityOf(adapters), access::adaptersSecurity()));
  for (const char* name : {"zk_bridge.ps1", "zk_admin_bridge.ps1"}) {
    const std::string script = adapters + "\\" + name;
    // Written beside itself and put in place in one step: a name is replaced, never written through.
    EXPECT_GE(platform.logIndex("replace " + script + ".setup-new " + script), 0) << name;
    // The trailing space matches only a write to the script name itself, so writes to its
    // .setup-new name do not count.
    EXPECT_EQ(platform.countLog("write " + script + " "), 0u) << name;
    const Security security = platform.securityOf(script);
    EXPECT_EQ(security.owner, access::kAdministrators) << name;
    for (const AccessRule& rule : security.rules) {
      // The owner must be Administrators, and any rule Users hold on the scripts may grant only
      // read-and-execute.
      if (rule.sid == access::kUsers) EXPECT_EQ(rule.mask, access::kReadAndExecute) << name;
    }
  }
  EXPECT_EQ(platform.files.at(outside), "system file");
  // The hard link was replaced, not written through: the system file keeps its bytes and one name,
  // while the adapter name now holds the payload.
  EXPECT_EQ(platform.namesOf(outside), 1u);
  EXPECT_EQ(platform.files.at(adapters + "\\zk_bridge.ps1"),
            testing::bytesOf(testing::kBridgeBytes, sizeof testing::kBridgeBytes));
  EXPECT_EQ(lastBox().text, successText(false));
}

TEST_F(SetupRun, ADataRootThatIsALinkGetsNoRepairAndNoAdapters) {
  platform.boxAnswers = {6};
  // The data root is a link to a system folder. No attrib.exe or icacls.exe run may happen, and
  // making the data root fails with the symbolic-link error, reported under the adapter lead.
  platform.links[kDataRoot] = "C:\\Windows\\System32";
  run();
  EXPECT_EQ(platform.runsOf("attrib.exe").size(), 0u);
  EXPECT_EQ(platform.runsOf("icacls.exe").size(), 0u);
  EXPECT_EQ(lastBox().text, "Installation failed while writing the ZKTeco adapter:\nmkdir " + kDataRoot +
                                ": The create operation stopped after reaching a symbolic link.");
  // No write, mkdir or security line in the log may name any path under the data root.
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
  // Measured from the fake clock's zero point, at least 15 s must pass, so the app wait runs its
  // whole timeout while only the older version answers.
  EXPECT_GE(platform.now - std::chrono::steady_clock::time_point{}, seconds(15));
}

TEST_F(SetupRun, OtherDrivesAreUsedButTheMessagesNameTheStandardFolders) {
  platform.boxAnswers = {6};
  // ProgramData and ProgramFiles move to other drives. Files go to the moved paths and
  // INSTALL_INFO records them, while the welcome and success texts stay word for word the standard
  // ones.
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
  EXPECT_TRUE(access::sameSecurity(platform.securityOf("D:\\Shared Data\\ZUNTA"), access::dataRootSecurity()));
  // The eighth argument of the fourth reg.exe run carries the moved install folder.
  EXPECT_EQ(platform.runsOf("reg.exe").at(3).args.at(7), "E:\\My Programs\\ZUNTA");
}

}  // namespace
}  // namespace zunta
