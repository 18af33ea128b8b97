/*
 * Exercises runUninstall and chooseProgramFolder against a FakePlatform that holds files in a map,
 * answers message boxes from a queue and records each platform call as a log line. The Uninstall
 * fixture builds a fresh installed machine for every test; its helpers filter that log down to
 * actions, test whether a file exists and scan below a folder. The tests pin the order of the
 * steps (admin check, confirmation, stopping the app, keep question, shortcuts, registry entry,
 * listing and removal, scheduled deletes, final box), which files survive, and how the program
 * folder is taken from the uninstall entry and the running uninstaller's own path.
 */
#include "uninstall_sequence.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "fake_platform.h"
#include "paths.h"
#include "text.h"

namespace zunta {
namespace {

using Strings = std::vector<std::string>;

const std::string kInstallDir = "C:\\Program Files\\ZUNTA";
// The default uninstaller lies inside the folder it removes, so a normal run must skip its own
// file and schedule it for deletion instead.
const std::string kExe = kInstallDir + "\\ZUNTA_Uninstall.exe";
const std::string kDataRoot = "C:\\ProgramData\\ZUNTA";
const std::string kDesktop = "C:\\Users\\admin\\Desktop";
const std::string kPrograms = "C:\\Users\\admin\\Start Menu\\Programs";
// Its InstallLocation value is where the program folder is looked up; the ordered test expects
// reg.exe to delete this same key.
const std::string kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZUNTA";
// The warning box text is this lead followed directly by the folder path, with nothing in between,
// as the tests compare it.
const char* kFilesRemainLead =
    "ZUNTA was uninstalled, but some of its program files could not be removed.\n\nClose any "
    "program that still uses them, then delete this folder:\n";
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
  // Shell folder ids 16 and 2 resolve to the desktop and Start-menu programs folders; a test
  // erases 16 to make one known folder missing.
  platform.shellFolders = {{16, kDesktop}, {2, kPrograms}};
  platform.machineRegistry[{kUninstallKey, "InstallLocation"}] = kInstallDir;
  platform.folders = {kInstallDir};
  // Other.lnk must survive, runtime\lib gives removeTree a nested folder, and the two data-root
  // files test the keep answer; after a keep run four entries remain: those two, Other.lnk and the
  // running uninstaller.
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
  // Answers are Win32 dialog ids: 6 yes, 7 no, 2 cancel, 1 OK; 0 stands for no answer at all.
  void run(std::deque<int> answers) {
    platform.boxAnswers = std::move(answers);
    runUninstall(platform);
  }
  bool exists(const std::string& path) const { return platform.files.count(path) > 0; }
  // What the run did, without the path and registry look-ups of the folder choice.
  Strings actions() const {
    Strings out;
    for (const auto& line : platform.log) {
      // rfind(prefix, 0) == 0 is a starts-with test; path and registry look-ups are dropped
      // because their number depends on how the folder was chosen, not on what was removed.
      if (line.rfind("longFullPath ", 0) != 0 && line.rfind("registry ", 0) != 0) out.push_back(line);
    }
    return out;
  }
  bool anyBelow(const std::string& folder) const {
    for (const auto& [path, bytes] : platform.files) {
      // The trailing backslash keeps a sibling such as "C:\Program Files\ZUNTA2" from matching
      // "C:\Program Files\ZUNTA".
      if (path.rfind(folder + "\\", 0) == 0) return true;
    }
    return false;
  }

  // gtest builds a new fixture for each TEST_F, so every test starts from an untouched installed
  // machine.
  testing::FakePlatform platform = installedMachine();
};

TEST_F(Uninstall, WithoutAdministrativeRightsRequestsElevationAndShowsNoBox) {
  platform.admin = false;
  run({});
  // Without rights the run must stop right after elevating, before any box is shown.
  EXPECT_EQ(platform.log, (Strings{"isAdmin", "elevate"}));
}

TEST_F(Uninstall, AnythingButYesToTheFirstQuestionChangesNothing) {
  for (int answer : {7, 2, 0}) {
    // The platform persists across iterations, so the log and boxes are cleared; files need no
    // reset because nothing is removed.
    platform.log.clear();
    platform.boxes.clear();
    run({answer});
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kRemoveQuestion);
    EXPECT_EQ(platform.boxes[0].title, "ZUNTA Uninstall");
    // 36 is MB_YESNO (4) plus MB_ICONQUESTION (32).
    EXPECT_EQ(platform.boxes[0].style, 36u);
    EXPECT_EQ(actions(), (Strings{"isAdmin", "box ZUNTA Uninstall"})) << answer;
  }
}

TEST_F(Uninstall, CancelAtTheKeepQuestionOnlyStopsTheApplication) {
  // The app is stopped before the keep question, so a cancel there leaves it stopped but removes
  // nothing.
  run({6, 2});
  EXPECT_EQ(actions(),
            (Strings{"isAdmin", "box ZUNTA Uninstall", "run taskkill.exe [/IM] [ZUNTA.exe] [/F]",
                     "sleep 400", "box ZUNTA Uninstall"}));
  EXPECT_EQ(platform.boxes[1].text, kKeepQuestion);
  // 35 is MB_YESNOCANCEL (3) plus MB_ICONQUESTION (32).
  EXPECT_EQ(platform.boxes[1].style, 35u);
}

TEST_F(Uninstall, YesKeepsTheDataRootAndRemovesTheRestInOrder) {
  run({6, 6});
  // The listing is handled in byte order, so uppercase names come before "runtime" and
  // "zunta.ico"; the uninstaller's own file is not removed but scheduled, then the folder, and a
  // second listing checks what is left.
  EXPECT_EQ(actions(),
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
                     "scheduleDelete " + kExe, "scheduleDelete " + kInstallDir,
                     "list " + kInstallDir, "box ZUNTA"}));
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
  // 64 is MB_ICONINFORMATION.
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
    // Each case needs a fresh machine because the previous run removed files.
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
  // countLog matches lines by their beginning, so this counts every removeFile call.
  EXPECT_EQ(platform.countLog("removeFile"), 1u);
  EXPECT_EQ(platform.boxes.back().title, "ZUNTA");
}

TEST_F(Uninstall, FailuresOfChildProcessesAndRemovalsArePassedOverButNotHidden) {
  // Child processes that cannot start and removals that fail must not stop the run, but must
  // change the final message.
  platform.failRun["taskkill.exe"] = "cannot start";
  platform.failRun["reg.exe"] = "access denied";
  // Erasing the shortcut checks that a file already gone is not reported as a failure.
  platform.files.erase(kPrograms + "\\ZUNTA.lnk");  // a missing shortcut is no error
  platform.failRemove[kInstallDir + "\\ZUNTA.exe"] = "remove ...: in use";
  platform.failRemove[kDataRoot] = "remove ...: in use";
  run({6, 7});
  EXPECT_TRUE(exists(kInstallDir + "\\ZUNTA.exe"));  // stays; not retried at restart
  EXPECT_FALSE(exists(kInstallDir + "\\zunta.ico"));  // the entries after it still go
  // Only the running uninstaller and the folder are scheduled; the file that failed to go is not.
  EXPECT_EQ(platform.scheduled, (Strings{kExe, kInstallDir}));
  // A file left behind is said plainly, never reported as a successful removal.
  EXPECT_EQ(platform.boxes.back().text, kFilesRemainLead + kInstallDir);
  EXPECT_EQ(platform.boxes.back().title, "ZUNTA");
  // 48 is MB_ICONWARNING.
  EXPECT_EQ(platform.boxes.back().style, 48u);
}

TEST_F(Uninstall, AListingErrorUsesWhatWasRead) {
  platform.failListing[kInstallDir] = "read ...: device error";  // the fake returns one name
  run({6, 6});
  // One removeTree below the folder: only the single name the failing listing returned.
  EXPECT_EQ(platform.countLog("removeTree " + kInstallDir), 1u);
  EXPECT_EQ(platform.scheduled, (Strings{kExe, kInstallDir}));
  // What could not be listed may still be there.
  EXPECT_EQ(platform.boxes.back().text, kFilesRemainLead + kInstallDir);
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
    // A bare platform with no uninstall entry, so the folder comes from ProgramFiles plus ZUNTA,
    // accepted only because the uninstaller runs from there.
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
    // The scheduled path is the normalized form, so it is compared ignoring case with
    // normalizePath of the reported path.
    EXPECT_TRUE(equalIgnoringCase(p.scheduled[0], normalizePath(c.ownExe))) << c.name;
  }
}

TEST_F(Uninstall, AnotherFileWithASimilarNameIsNotSkipped) {
  // A longer or shorter name must be removed, since the skip compares the whole path, not a
  // prefix.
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

  // Every listing is of the program folder; logIndex -1 means Downloads was never listed.
  EXPECT_EQ(platform.countLog("list " + kInstallDir), platform.countLog("list "));
  EXPECT_EQ(platform.logIndex("list " + downloads), -1);
  EXPECT_EQ(platform.files.at(downloads + "\\tax return.pdf"), "precious");
  EXPECT_EQ(platform.files.at(downloads + "\\photos\\1.jpg"), "precious");
  EXPECT_TRUE(exists(downloads + "\\ZUNTA_Uninstall.exe"));
  EXPECT_FALSE(anyBelow(kInstallDir));  // the installed uninstaller is not running: removed too
  // The running copy lies outside the program folder, so only the folder is scheduled and the
  // foreign copy stays.
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});  // never the foreign file or folder
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
}

TEST_F(Uninstall, AForeignFolderBelowTheProgramFolderIsNotTakenForIt) {
  // Below the program folder but not directly in it, the uninstaller does not count as running
  // from it.
  platform.ownExe = kInstallDir + "\\runtime\\ZUNTA_Uninstall.exe";
  run({6, 6});
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});
  EXPECT_EQ(platform.logIndex("list " + kInstallDir + "\\runtime"), -1);
}

TEST_F(Uninstall, AnUnknownOwnPathRemovesOnlyTheInstallation) {
  // An empty own path must not fall back to the current folder, so the relative notes.txt stays.
  platform.ownExe = "";
  platform.files[".\\notes.txt"] = "cwd file";
  run({6, 6});
  EXPECT_EQ(platform.countLog("list " + kInstallDir), platform.countLog("list "));
  EXPECT_TRUE(exists(".\\notes.txt"));
  EXPECT_FALSE(anyBelow(kInstallDir));
  EXPECT_EQ(platform.scheduled, Strings{kInstallDir});
}

// Where the program folder comes from. The environment's ProgramFiles is "C:\Program Files"
// throughout; the installation may be elsewhere.
TEST(ProgramFolderChoice, FromTheInstallationItselfNeverFromAGuess) {
  const std::string custom = "D:\\Apps\\ZUNTA";
  const std::string downloads = "C:\\Users\\admin\\Downloads\\ZUNTA_Uninstall.exe";
  struct Case {
    const char* name;
    std::optional<std::string> installLocation;  // the uninstall entry's value
    std::string ownExe;
    std::map<std::string, std::string> longForms;
    // An empty folder means the choice failed; the run then removes nothing.
    std::string folder;  // expected; empty: cannot be determined
    bool runsFromIt;
    std::string exe;     // expected long form of the running uninstaller
  } cases[] = {
      {"installed uninstaller in a custom folder", custom, custom + "\\ZUNTA_Uninstall.exe", {},
       custom, true, custom + "\\ZUNTA_Uninstall.exe"},
      {"started through its short 8.3 path", kInstallDir, "C:\\PROGRA~1\\ZUNTA\\ZUNTA_~1.EXE",
       {{"C:\\PROGRA~1\\ZUNTA\\ZUNTA_~1.EXE", kExe}}, kInstallDir, true, kExe},
      {"started through its \\\\?\\ form", kInstallDir, "\\\\?\\" + kExe, {}, kInstallDir, true, kExe},
      {"entry and own path in the \\\\?\\UNC\\ form", std::string("\\\\?\\UNC\\server\\apps\\ZUNTA"),
       "\\\\?\\UNC\\server\\apps\\ZUNTA\\ZUNTA_Uninstall.exe", {}, "\\\\server\\apps\\ZUNTA", true,
       "\\\\server\\apps\\ZUNTA\\ZUNTA_Uninstall.exe"},
      {"entry written in short form", "D:\\APPS~1\\ZUNTA", custom + "\\ZUNTA_Uninstall.exe",
       {{"D:\\APPS~1\\ZUNTA", custom}}, custom, true, custom + "\\ZUNTA_Uninstall.exe"},
      {"copy elsewhere removes the registered folder", custom, downloads, {}, custom, false,
       downloads},
      {"entry wins over the folder the setup would use", custom, kExe, {}, custom, false, kExe},
      {"no entry: the setup's folder when it runs from there", std::nullopt, kExe, {},
       kInstallDir, true, kExe},
      {"no entry, run from elsewhere", std::nullopt, downloads, {}, "", false, downloads},
      {"no entry, own path unknown", std::nullopt, "", {}, "", false, ""},
      {"entry naming a drive root", std::string("C:\\"), downloads, {}, "", false, downloads},
      {"entry naming a system folder", std::string("C:\\Windows\\System32"), downloads, {}, "",
       false, downloads},
      {"relative entry", std::string("ZUNTA"), downloads, {}, "", false, downloads},
      {"empty entry", std::string(""), downloads, {}, "", false, downloads},
  };
  for (const Case& c : cases) {
    testing::FakePlatform platform;
    platform.environment["ProgramFiles"] = "C:\\Program Files";
    platform.ownExe = c.ownExe;
    platform.longForms = c.longForms;
    // nullopt leaves the value absent, which differs from the empty-string case.
    if (c.installLocation) platform.machineRegistry[{kUninstallKey, "InstallLocation"}] = *c.installLocation;
    const ProgramFolder choice = chooseProgramFolder(platform);
    EXPECT_EQ(choice.folder, c.folder) << c.name;
    EXPECT_EQ(choice.runsFromIt, c.runsFromIt) << c.name;
    EXPECT_EQ(choice.exe, c.exe) << c.name;
  }
}

TEST(ProgramFolderChoice, TheInstallationRecordNeverChoosesWhatIsDeleted) {
  // Every user may write the data root; a planted record must not aim the removal.
  const std::string downloads = "C:\\Users\\admin\\Downloads";
  testing::FakePlatform platform;
  platform.ownExe = downloads + "\\ZUNTA_Uninstall.exe";
  // The record names Downloads as the program folder, yet with no uninstall entry and the
  // uninstaller in Downloads, the expected result is still an empty folder.
  platform.files["C:\\ProgramData\\ZUNTA\\INSTALL_INFO.txt"] =
      "ZUNTA V5.10.3\r\nInstalled: 2024-05-01T09:30:00+02:00\r\nProgram: " + downloads +
      "\r\nData: C:\\ProgramData\\ZUNTA\r\n";
  EXPECT_EQ(chooseProgramFolder(platform).folder, "");
}

TEST_F(Uninstall, AnUndeterminedProgramFolderRemovesNothingAndSaysSo) {
  platform.machineRegistry.clear();
  platform.ownExe = "C:\\Users\\admin\\Downloads\\ZUNTA_Uninstall.exe";
  const auto before = platform.files;
  // Answers for a full run are queued, yet only one box must appear: the check comes before the
  // confirmation and before the app is stopped.
  run({6, 7, 1});
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text,
            "The uninstaller cannot tell where ZUNTA Time Attendance is installed, so it has "
            "removed nothing.\n\nStart ZUNTA_Uninstall.exe from the ZUNTA program folder.");
  EXPECT_EQ(platform.boxes[0].title, "ZUNTA Uninstall");
  EXPECT_EQ(platform.boxes[0].style, 48u);
  EXPECT_EQ(actions(), (Strings{"isAdmin", "box ZUNTA Uninstall"}));  // not even the stop
  // Comparing the whole file map proves nothing was touched.
  EXPECT_EQ(platform.files, before);
}

TEST_F(Uninstall, ACustomProgramFolderIsRemovedCompletelyByItsOwnUninstaller) {
  const std::string custom = "E:\\Programme\\ZUNTA";
  platform = installedMachine();
  platform.environment["ProgramFiles"] = "C:\\Program Files";  // not where it was installed
  platform.machineRegistry[{kUninstallKey, "InstallLocation"}] = custom;
  platform.ownExe = custom + "\\ZUNTA_Uninstall.exe";
  platform.files[custom + "\\ZUNTA.exe"] = "app";
  platform.files[custom + "\\ZUNTA_Uninstall.exe"] = "uninstaller";
  platform.files[custom + "\\zunta.ico"] = "icon";
  // The custom folder is registered as existing, as the program folder is in installedMachine.
  platform.folders.insert(custom);
  run({6, 6});
  for (const auto& [path, bytes] : platform.files) {
    if (path.rfind(custom + "\\", 0) == 0) EXPECT_EQ(path, custom + "\\ZUNTA_Uninstall.exe");
  }
  // ProgramFiles points elsewhere; its copy must stay because the entry alone names the folder.
  EXPECT_TRUE(exists(kInstallDir + "\\ZUNTA.exe"));  // another folder is not guessed at
  EXPECT_EQ(platform.scheduled, (Strings{custom + "\\ZUNTA_Uninstall.exe", custom}));
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
}

TEST_F(Uninstall, StartedThroughAShortPathItKeepsItselfAndSchedulesTheLongForms) {
  platform.ownExe = "C:\\PROGRA~1\\ZUNTA\\ZUNTA_~1.EXE";
  // The fake maps the short form to kExe, so the skip and the scheduled deletes must use the long
  // form.
  platform.longForms[platform.ownExe] = kExe;
  run({6, 6});
  EXPECT_TRUE(exists(kExe));
  // Zero removeTree calls on the long path show the running file was recognised despite being
  // started by its short name.
  EXPECT_EQ(platform.countLog("removeTree " + kExe), 0u);
  EXPECT_FALSE(exists(kInstallDir + "\\ZUNTA.exe"));
  EXPECT_EQ(platform.scheduled, (Strings{kExe, kInstallDir}));
  EXPECT_EQ(platform.boxes.back().text, "ZUNTA was uninstalled successfully.");
}

}  // namespace
}  // namespace zunta
