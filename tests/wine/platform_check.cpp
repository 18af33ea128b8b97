// Checks of the Windows side of the platform seam, run under Wine by test_platform.py. Each
// check prints "ok <name>" or "FAIL <name>: <detail>"; the run ends with "done".
//
//   zunta_win32_check.exe WORK-FOLDER     runs every check inside WORK-FOLDER (must not exist)
//   zunta_win32_check.exe --child OUT ... writes what a child process sees to OUT
//   run under the name attrib.exe         leaves a marker: a planted copy must never run
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wide_text.h"
#include "win32_platform.h"

namespace {

using zunta::Failure;
using zunta::win32::narrow;

int failures = 0;

void report(const std::string& name, bool ok, const std::string& detail = "") {
  if (!ok) ++failures;
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", name.c_str(), ok ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
}

std::string show(const Failure& failure) { return failure ? "\"" + *failure + "\"" : "no error"; }

// "<operation> <subject>: <system message>" with a message and no trailing line break.
bool hasErrorForm(const Failure& failure, const std::string& head) {
  if (!failure || failure->rfind(head + ": ", 0) != 0) return false;
  const std::string message = failure->substr(head.size() + 2);
  return !message.empty() && message.back() != '\n' && message.back() != '\r';
}

std::wstring ownPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

int childMain(int argc, wchar_t** argv) {
  // What a hidden child sees: its arguments, its show command and where its streams go.
  const bool slow = std::wstring(argv[2]) == L"--slow";
  const int outIndex = slow ? 3 : 2;
  if (outIndex >= argc) return 64;
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  std::wstring seen;
  for (int i = outIndex + 1; i < argc; ++i) seen += L"arg[" + std::wstring(argv[i]) + L"]\n";
  seen += L"showwindow=" +
          std::to_wstring((startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1) + L"\n";
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    seen += L"stream=" + std::to_wstring(GetFileType(GetStdHandle(id))) + L"\n";
  }
  if (slow) Sleep(1500);
  const std::string bytes = narrow(seen);
  HANDLE out = CreateFileW(argv[outIndex], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring self = ownPath();
  const std::wstring base = self.substr(self.find_last_of(L'\\') + 1);
  if (_wcsicmp(base.c_str(), L"attrib.exe") == 0) {
    HANDLE marker = CreateFileW((self + L".ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(marker);
    return 0;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"--child") return childMain(argc, argv);
  if (argc != 2) return 64;

  zunta::win32::Win32Platform platform;
  const std::string work = narrow(argv[1]);
  const std::string selfPath = narrow(self);

  // Folders: every missing parent is made; an existing folder is fine; a file in the way is not.
  const std::string nested = work + "\\a b\\c\\d";
  Failure made = platform.createFolders(nested);
  report("createFolders makes every parent", !made && platform.pathStatusOk(nested), show(made));
  made = platform.createFolders(nested + "\\");
  report("createFolders accepts an existing folder", !made, show(made));
  const std::string blocker = work + "\\file";
  platform.writeFile(blocker, "x", false);
  made = platform.createFolders(blocker + "\\below");
  report("createFolders names the path a file blocks", hasErrorForm(made, "mkdir " + blocker), show(made));

  // Files: created, truncated in place, read back; the read-only attribute follows the flag.
  const std::string file = nested + "\\data.bin";
  Failure wrote = platform.writeFile(file, std::string("first, longer content\0with NUL", 30), false);
  wrote = wrote ? wrote : platform.writeFile(file, "short", false);
  std::optional<std::string> back = platform.readFile(file);
  report("writeFile replaces the whole content", !wrote && back && *back == "short",
         show(wrote) + " read " + (back ? *back : "nothing"));
  const std::string readOnly = nested + "\\ro.txt";
  platform.writeFile(readOnly, "ro", true);
  const DWORD attributes = GetFileAttributesW(zunta::win32::wide(readOnly)->c_str());
  report("writeFile sets the read-only attribute on request",
         attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
  const std::string lost = work + "\\missing\\x.txt";
  wrote = platform.writeFile(lost, "x", false);
  report("writeFile error names the operation and path", hasErrorForm(wrote, "open " + lost), show(wrote));
  report("readFile of a missing file gives nothing", !platform.readFile(lost));
  report("pathStatusOk tells present from missing",
         platform.pathStatusOk(file) && platform.pathStatusOk(nested) && !platform.pathStatusOk(lost));

  // Rename: a whole folder moves; a failure names both paths.
  const std::string moved = work + "\\moved folder";
  Failure renamed = platform.renamePath(work + "\\a b", moved);
  report("renamePath moves a folder with its contents",
         !renamed && platform.readFile(moved + "\\c\\d\\data.bin") == std::optional<std::string>("short"),
         show(renamed));
  renamed = platform.renamePath(lost, work + "\\y");
  report("renamePath error names both paths", hasErrorForm(renamed, "rename " + lost + " " + work + "\\y"),
         show(renamed));

  // Listing and removal.
  Failure listed;
  std::vector<std::string> names = platform.listFolder(work, listed);
  std::string joined;
  for (const std::string& name : names) joined += name + "|";
  report("listFolder gives entry names", !listed && names.size() == 2 &&
         ((names[0] == "file" && names[1] == "moved folder") || (names[1] == "file" && names[0] == "moved folder")),
         joined + show(listed));
  platform.listFolder(lost, listed);
  report("listFolder reports a missing folder", listed.has_value());
  Failure removed = platform.removeTree(moved);
  report("removeTree removes folders, read-only files included", !removed && !platform.pathStatusOk(moved),
         show(removed));
  removed = platform.removeTree(moved);
  report("removeTree of an absent path is no error", !removed, show(removed));
  removed = platform.removeFile(lost);
  report("removeFile error names the path", hasErrorForm(removed, "remove " + lost), show(removed));

  // Hidden children: arguments arrive unchanged, the window is hidden, streams on the null device.
  const std::string childOut = work + "\\child.txt";
  const std::vector<std::string> args = {"--child", childOut, "two words", "quote\"inside",
                                         "trailing\\", "", "C:\\Program Files\\x y\\"};
  Failure ran = platform.runHiddenAndWait(selfPath, args);
  std::optional<std::string> seen = platform.readFile(childOut);
  const std::string expected =
      "arg[two words]\narg[quote\"inside]\narg[trailing\\]\narg[]\narg[C:\\Program Files\\x y\\]\n"
      "showwindow=0\nstream=2\nstream=2\nstream=2\n";
  report("runHiddenAndWait: awaited, arguments intact, hidden, null streams",
         !ran && seen && *seen == expected, show(ran) + " saw [" + (seen ? *seen : "nothing") + "]");

  const std::string slowOut = work + "\\slow.txt";
  ran = platform.startHidden(selfPath, {"--child", "--slow", slowOut});
  const bool notYet = !platform.pathStatusOk(slowOut);
  bool appeared = false;
  for (int i = 0; i < 200 && !appeared; ++i) {
    Sleep(50);
    appeared = platform.readFile(slowOut).has_value() && !platform.readFile(slowOut)->empty();
  }
  report("startHidden starts without waiting", !ran && notYet && appeared, show(ran));

  ran = platform.runHiddenAndWait("cmd.exe", {"/c", "exit", "3"});
  report("a bare name is found in the System folder", !ran, show(ran));
  ran = platform.runHiddenAndWait("no-such-tool.exe", {});
  report("a program that cannot be found is an error", hasErrorForm(ran, "start no-such-tool.exe"), show(ran));

  // A copy named like a system tool beside the program must not be taken for the tool.
  const std::string folder = selfPath.substr(0, selfPath.find_last_of('\\'));
  const std::string planted = folder + "\\attrib.exe";
  CopyFileW(self.c_str(), zunta::win32::wide(planted)->c_str(), FALSE);
  SetCurrentDirectoryW(zunta::win32::wide(folder)->c_str());
  ran = platform.runHiddenAndWait("attrib.exe", {"-R", work + "\\*"});
  report("a planted tool beside the program is not run", !ran && !platform.pathStatusOk(planted + ".ran"),
         show(ran));
  DeleteFileW(zunta::win32::wide(planted)->c_str());

  // A tool of the same name in a PATH folder is not taken either: only the System folder is.
  const std::string pathFolder = work + "\\on path";
  platform.createFolders(pathFolder);
  CopyFileW(self.c_str(), zunta::win32::wide(pathFolder + "\\attrib.exe")->c_str(), FALSE);
  const std::wstring oldPath = zunta::win32::wide(platform.environmentVariable("PATH")).value_or(L"");
  SetEnvironmentVariableW(L"PATH", (*zunta::win32::wide(pathFolder) + L";" + oldPath).c_str());
  ran = platform.runHiddenAndWait("attrib.exe", {"-R", work + "\\*"});
  SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  report("a tool planted in a PATH folder is not run",
         !ran && !platform.pathStatusOk(pathFolder + "\\attrib.exe.ran"), show(ran));

  // Links: told apart without following them; a write never goes through one.
  const std::string linkWork = work + "\\links";
  platform.createFolders(linkWork);
  const std::string original = linkWork + "\\original.txt";
  const std::string secondName = linkWork + "\\second name.txt";
  platform.writeFile(original, "kept", false);
  const bool hardLinked = CreateHardLinkW(zunta::win32::wide(secondName)->c_str(),
                                          zunta::win32::wide(original)->c_str(), nullptr);
  report("pathKind: folder, missing", platform.pathKind(linkWork) == zunta::PathKind::Folder &&
         platform.pathKind(linkWork + "\\none") == zunta::PathKind::Missing);
  report("pathKind: a file with a second name is a link",
         hardLinked && platform.pathKind(secondName) == zunta::PathKind::Link,
         hardLinked ? "kind " + std::to_string(static_cast<int>(platform.pathKind(secondName))) : "no hard link made");
  wrote = platform.writeFile(secondName, "replaced", false);
  report("writeFile refuses a second name and leaves the file",
         hasErrorForm(wrote, "open " + secondName) && platform.readFile(original) == std::optional<std::string>("kept"),
         show(wrote));
  const std::wstring originalWide = *zunta::win32::wide(original);
  SetFileAttributesW(originalWide.c_str(), FILE_ATTRIBUTE_READONLY);
  Failure unlinked = platform.removeTree(secondName);
  const DWORD left = GetFileAttributesW(originalWide.c_str());
  report("removeTree of a read-only second name leaves the file read-only",
         !unlinked && platform.pathKind(secondName) == zunta::PathKind::Missing &&
             left != INVALID_FILE_ATTRIBUTES && (left & FILE_ATTRIBUTE_READONLY),
         show(unlinked) + " attributes " + std::to_string(left));
  SetFileAttributesW(originalWide.c_str(), FILE_ATTRIBUTE_NORMAL);

  // Symbolic links and junctions: Wine 8 does not report them as reparse points, so the
  // decisions about them are shown by the unit tests over the platform seam instead.

  // Security: a folder made with its security, and the security set again on it and a file.
  const std::string sddl = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
  const std::string secured = work + "\\secured";
  Failure securedError = platform.createFolderWithSecurity(secured, sddl);
  report("createFolderWithSecurity makes the folder",
         !securedError && platform.pathKind(secured) == zunta::PathKind::Folder, show(securedError));
  securedError = platform.createFolderWithSecurity(secured, sddl);
  report("createFolderWithSecurity refuses an existing entry", hasErrorForm(securedError, "mkdir " + secured),
         show(securedError));
  platform.writeFile(secured + "\\script.ps1", "x", false);
  securedError = platform.setSecurity(secured, sddl);
  securedError = securedError ? securedError
                              : platform.setSecurity(secured + "\\script.ps1",
                                                     "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)");
  report("setSecurity on a folder and a file", !securedError, show(securedError));
  securedError = platform.setSecurity(lost, sddl);
  report("setSecurity error names the path", hasErrorForm(securedError, "secure " + lost), show(securedError));

  // Start as the desktop user: hidden, arguments intact, not awaited; or no shell at all.
  const std::string userOut = work + "\\as user.txt";
  bool noShell = false;
  ran = platform.startHiddenAsDesktopUser(selfPath, {"--child", userOut, "two words"}, noShell);
  bool userChildRan = false;
  for (int i = 0; i < 200 && !noShell && !ran && !userChildRan; ++i) {
    Sleep(50);
    userChildRan = platform.readFile(userOut).has_value() && !platform.readFile(userOut)->empty();
  }
  std::printf("note desktop shell %s\n", noShell ? "absent" : "present");
  report("startHiddenAsDesktopUser starts the child hidden, or finds no shell",
         !ran && (noShell || (userChildRan && platform.readFile(userOut)->find("arg[two words]\nshowwindow=0\n") == 0)),
         show(ran) + " saw [" + platform.readFile(userOut).value_or("nothing") + "]");

  // Environment, identity, clocks, known folders.
  SetEnvironmentVariableW(L"ZUNTA_CHECK", L"gr\u00fc\u00dfe \u20ac");
  report("environmentVariable is UTF-8",
         platform.environmentVariable("ZUNTA_CHECK") == "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" &&
         platform.environmentVariable("ZUNTA_CHECK_UNSET").empty());
  report("ownExecutablePath", platform.ownExecutablePath() == selfPath, platform.ownExecutablePath());
  const auto before = platform.monotonicNow();
  platform.sleepFor(std::chrono::milliseconds(60));
  report("sleepFor and monotonicNow", platform.monotonicNow() - before >= std::chrono::milliseconds(55));
  const zunta::LocalTime now = platform.localNow();
  const std::string expectedOffset = platform.environmentVariable("ZUNTA_EXPECT_OFFSET");
  report("localNow carries the zone's offset",
         now.year >= 2024 && now.month >= 1 && now.month <= 12 &&
         (expectedOffset.empty() || std::to_string(now.utcOffsetMinutes) == expectedOffset),
         "offset " + std::to_string(now.utcOffsetMinutes));
  const std::string desktop = platform.shellFolder(16);
  report("shellFolder finds the Desktop", !desktop.empty() && platform.pathStatusOk(desktop), desktop);
  report("shellFolder gives an empty text for an unknown folder", platform.shellFolder(0x7e).empty());
  report("isAdmin under Wine", platform.isAdmin());

  // ---- Payload check and the uninstaller's folder choice ----
  auto hex = [](const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  };
  report("sha256 of known texts",
         hex(platform.sha256("abc")) ==
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
             hex(platform.sha256("")) ==
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         hex(platform.sha256("abc")));
  wchar_t shortSelf[MAX_PATH] = L"";
  GetShortPathNameW(self.c_str(), shortSelf, MAX_PATH);
  const std::string longSelf = platform.longFullPath(narrow(shortSelf));
  report("longFullPath turns a short 8.3 path into the long one",
         std::wstring(shortSelf) != self && longSelf == selfPath, narrow(shortSelf) + " -> " + longSelf);
  report("longFullPath gives the full form of a relative or missing path",
         platform.longFullPath("sub\\..\\not here.txt") == folder + "\\not here.txt",
         platform.longFullPath("sub\\..\\not here.txt"));
  const std::string checkKey = "HKLM\\Software\\ZUNTA platform check";
  platform.runHiddenAndWait("reg.exe", {"add", checkKey, "/v", "Where", "/t", "REG_SZ", "/d",
                                        "D:\\\xC3\x9C" "ber Apps\\ZUNTA", "/f"});
  platform.runHiddenAndWait("reg.exe", {"add", checkKey, "/v", "Number", "/t", "REG_DWORD", "/d",
                                        "1", "/f"});
  const std::optional<std::string> where = platform.machineRegistryText(checkKey, "Where");
  report("machineRegistryText reads a text value",
         where == std::optional<std::string>("D:\\\xC3\x9C" "ber Apps\\ZUNTA"), where.value_or("none"));
  report("machineRegistryText: none for a missing value, a number or another hive",
         !platform.machineRegistryText(checkKey, "Absent") &&
             !platform.machineRegistryText(checkKey, "Number") &&
             !platform.machineRegistryText(checkKey + " missing", "Where") &&
             !platform.machineRegistryText("HKCU\\Software\\ZUNTA platform check", "Where"));

  // Delete-at-restart registrations; the test reads them back from the registry.
  platform.scheduleDeleteOnReboot(work + "\\reboot-first");
  platform.scheduleDeleteOnReboot(std::string("C:\\nul\0inside", 13));
  platform.scheduleDeleteOnReboot(work + "\\reboot-second");

  std::printf("done %d\n", failures);
  return failures ? 1 : 0;
}
