// Checks of the Windows side of the platform seam, run under Wine by test_platform.py. Each
// check prints "ok <name>" or "FAIL <name>: <detail>"; the run ends with "done".
//
//   zunta_win32_check.exe WORK-FOLDER     runs every check inside WORK-FOLDER (must not exist)
//   zunta_win32_check.exe --child OUT ... writes what a child process sees to OUT
//   run under the name attrib.exe         leaves a marker: a planted copy must never run
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace {

using zunta::Failure;
using zunta::win32::narrow;

int failures = 0;

// Prints one line per check in the "ok <name>" or "FAIL <name>: <detail>" form, and prints the
// detail only on failure. The flush keeps each line in order when stdout is a pipe, even if the
// process dies at a later check.
void report(const std::string& name, bool ok, const std::string& detail = "") {
  if (!ok) ++failures;
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", name.c_str(), ok ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
}

// Failure is tested like an optional text. An empty one shows as "no error"; otherwise the message
// is quoted, so trailing spaces or line breaks are visible in a FAIL detail.
std::string show(const Failure& failure) { return failure ? "\"" + *failure + "\"" : "no error"; }

// "<operation> <subject>: <system message>" with a message and no trailing line break.
bool hasErrorForm(const Failure& failure, const std::string& head) {
  // rfind with position 0 is a prefix test. For head "open C:\w\x" and failure "open C:\w\x: Path
  // not found" the message starts at head.size() + 2, after ": ". The message must be non-empty
  // and must not end in CR or LF.
  if (!failure || failure->rfind(head + ": ", 0) != 0) return false;
  const std::string message = failure->substr(head.size() + 2);
  return !message.empty() && message.back() != '\n' && message.back() != '\r';
}

// The same path serves three purposes: the attrib.exe name test in wmain, the program started for
// child checks, and the source of the planted copies.
std::wstring ownPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// argv[1] is "--child". With "--slow" the output file is argv[3], otherwise argv[2]. Every later
// argument is echoed as "arg[...]". For the call at 147, outIndex is 2 and "two words" becomes
// "arg[two words]".
int childMain(int argc, wchar_t** argv) {
  // What a hidden child sees: its arguments, its show command and where its streams go.
  const bool slow = std::wstring(argv[2]) == L"--slow";
  const int outIndex = slow ? 3 : 2;
  // Returns 64 when no output path follows, for example "--child --slow" on its own.
  if (outIndex >= argc) return 64;
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  std::wstring seen;
  for (int i = outIndex + 1; i < argc; ++i) seen += L"arg[" + std::wstring(argv[i]) + L"]\n";
  // Gives -1 when the parent set no STARTF_USESHOWWINDOW. The expected "showwindow=0" means the
  // flag was set with SW_HIDE.
  seen += L"showwindow=" +
          std::to_wstring((startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1) + L"\n";
  // One line per standard handle. The parent expects type 2 (FILE_TYPE_CHAR) for all three, which
  // is what handles on the null device report.
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    seen += L"stream=" + std::to_wstring(GetFileType(GetStdHandle(id))) + L"\n";
  }
  // The 1.5 s pause lets the parent see the output file still absent right after startHidden
  // returns.
  if (slow) Sleep(1500);
  const std::string bytes = narrow(seen);
  // The file is created only at the end, in one write, so the parent's polls treat a non-empty
  // file as a finished child.
  HANDLE out = CreateFileW(argv[outIndex], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}

}  // namespace

// The dispatch order matters. The attrib.exe name test comes first, so a planted copy leaves only
// its marker. Next comes the child mode. Otherwise exactly one argument, the work folder, is
// accepted.
int wmain(int argc, wchar_t** argv) {
  const std::wstring self = ownPath();
  const std::wstring base = self.substr(self.find_last_of(L'\\') + 1);
  if (_wcsicmp(base.c_str(), L"attrib.exe") == 0) {
    // The marker is "<copy>.ran" beside the copy. The checks at 178 and 190 pass only if it is
    // absent.
    HANDLE marker = CreateFileW((self + L".ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(marker);
    return 0;
  }
  // argc >= 3 guarantees that argv[2], which childMain reads, exists.
  if (argc >= 3 && std::wstring(argv[1]) == L"--child") return childMain(argc, argv);
  if (argc != 2) return 64;

  // The checks share state and run in order. Later ones reuse paths made earlier, such as "moved
  // folder" from 119 in the listing at 129, and "file" from 94.
  zunta::win32::Win32Platform platform;
  const std::string work = narrow(argv[1]);
  const std::string selfPath = narrow(self);

  // Folders: every missing parent is made; an existing folder is fine; a file in the way is not.
  const std::string nested = work + "\\a b\\c\\d";
  // Three levels are missing below work, and one folder name contains a space.
  Failure made = platform.createFolders(nested);
  report("createFolders makes every parent", !made && platform.pathStatusOk(nested), show(made));
  // The trailing backslash also exercises a path that ends in a separator.
  made = platform.createFolders(nested + "\\");
  report("createFolders accepts an existing folder", !made, show(made));
  const std::string blocker = work + "\\file";
  // A plain file named "file" sits where a folder is needed. The expected error names the blocking
  // path, not the deeper one asked for.
  platform.writeFile(blocker, "x", false);
  made = platform.createFolders(blocker + "\\below");
  report("createFolders names the path a file blocks", hasErrorForm(made, "mkdir " + blocker), show(made));

  // Files: created, truncated in place, read back; the read-only attribute follows the flag.
  const std::string file = nested + "\\data.bin";
  // The length 30 keeps the embedded NUL. The second, shorter write runs only if the first
  // succeeded. It must leave exactly "short", which shows truncation rather than an overwrite of
  // the first five bytes.
  Failure wrote = platform.writeFile(file, std::string("first, longer content\0with NUL", 30), false);
  wrote = wrote ? wrote : platform.writeFile(file, "short", false);
  std::optional<std::string> back = platform.readFile(file);
  report("writeFile replaces the whole content", !wrote && back && *back == "short",
         show(wrote) + " read " + (back ? *back : "nothing"));
  const std::string readOnly = nested + "\\ro.txt";
  platform.writeFile(readOnly, "ro", true);
  // wide returns an optional, dereferenced here because the path is plain text.
  const DWORD attributes = GetFileAttributesW(zunta::win32::wide(readOnly)->c_str());
  report("writeFile sets the read-only attribute on request",
         attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
  // The parent "missing" does not exist, so opening fails. The same path serves as the missing
  // path in the read, rename, list, remove and hold checks below.
  const std::string lost = work + "\\missing\\x.txt";
  wrote = platform.writeFile(lost, "x", false);
  report("writeFile error names the operation and path", hasErrorForm(wrote, "open " + lost), show(wrote));
  report("readFile of a missing file gives nothing", !platform.readFile(lost));
  report("pathStatusOk tells present from missing",
         platform.pathStatusOk(file) && platform.pathStatusOk(nested) && !platform.pathStatusOk(lost));

  // Rename: a whole folder moves; a failure names both paths.
  const std::string moved = work + "\\moved folder";
  // "a b" holds nested, data.bin and the read-only ro.txt, so the whole tree must move.
  Failure renamed = platform.renamePath(work + "\\a b", moved);
  report("renamePath moves a folder with its contents",
         !renamed && platform.readFile(moved + "\\c\\d\\data.bin") == std::optional<std::string>("short"),
         show(renamed));
  // The expected text names the source and then the target, separated by a single space.
  renamed = platform.renamePath(lost, work + "\\y");
  report("renamePath error names both paths", hasErrorForm(renamed, "rename " + lost + " " + work + "\\y"),
         show(renamed));

  // Listing and removal.
  Failure listed;
  // Errors come back through the out parameter. At this point work holds only "file" and "moved
  // folder", and either order is accepted.
  std::vector<std::string> names = platform.listFolder(work, listed);
  std::string joined;
  for (const std::string& name : names) joined += name + "|";
  report("listFolder gives entry names", !listed && names.size() == 2 &&
         ((names[0] == "file" && names[1] == "moved folder") || (names[1] == "file" && names[0] == "moved folder")),
         joined + show(listed));
  platform.listFolder(lost, listed);
  report("listFolder reports a missing folder", listed.has_value());
  // moved still contains ro.txt, made read-only at 106.
  Failure removed = platform.removeTree(moved);
  report("removeTree removes folders, read-only files included", !removed && !platform.pathStatusOk(moved),
         show(removed));
  // Run again on the same path, now gone. It must report no error.
  removed = platform.removeTree(moved);
  report("removeTree of an absent path is no error", !removed, show(removed));
  removed = platform.removeFile(lost);
  report("removeFile error names the path", hasErrorForm(removed, "remove " + lost), show(removed));

  // Hidden children: arguments arrive unchanged, the window is hidden, streams on the null device.
  const std::string childOut = work + "\\child.txt";
  // The arguments cover the cases that command-line quoting must keep: spaces, an embedded quote,
  // a trailing backslash, an empty argument (echoed as "arg[]") and a quoted-looking path ending
  // in a backslash.
  const std::vector<std::string> args = {"--child", childOut, "two words", "quote\"inside",
                                         "trailing\\", "", "C:\\Program Files\\x y\\"};
  Failure ran = platform.runHiddenAndWait(selfPath, args);
  std::optional<std::string> seen = platform.readFile(childOut);
  // Five echoed arguments, a hidden window and three null-device streams, in the child's write
  // order.
  const std::string expected =
      "arg[two words]\narg[quote\"inside]\narg[trailing\\]\narg[]\narg[C:\\Program Files\\x y\\]\n"
      "showwindow=0\nstream=2\nstream=2\nstream=2\n";
  report("runHiddenAndWait: awaited, arguments intact, hidden, null streams",
         !ran && seen && *seen == expected, show(ran) + " saw [" + (seen ? *seen : "nothing") + "]");

  const std::string slowOut = work + "\\slow.txt";
  ran = platform.startHidden(selfPath, {"--child", "--slow", slowOut});
  // Checked at once after startHidden returns, so it holds only if the call did not wait for the
  // child.
  const bool notYet = !platform.pathStatusOk(slowOut);
  bool appeared = false;
  // Polls for up to 200 × 50 ms = 10 s for non-empty output.
  for (int i = 0; i < 200 && !appeared; ++i) {
    Sleep(50);
    appeared = platform.readFile(slowOut).has_value() && !platform.readFile(slowOut)->empty();
  }
  report("startHidden starts without waiting", !ran && notYet && appeared, show(ran));

  // The program exits with status 3 and the check still expects no Failure, so only a failed start
  // counts as an error.
  ran = platform.runHiddenAndWait("cmd.exe", {"/c", "exit", "3"});
  report("a bare name is found in the System folder", !ran, show(ran));
  ran = platform.runHiddenAndWait("no-such-tool.exe", {});
  report("a program that cannot be found is an error", hasErrorForm(ran, "start no-such-tool.exe"), show(ran));

  // A copy named like a system tool beside the program must not be taken for the tool.
  const std::string folder = selfPath.substr(0, selfPath.find_last_of('\\'));
  const std::string planted = folder + "\\attrib.exe";
  // If the copy were run, wmain would see its own name as attrib.exe and leave the .ran marker.
  CopyFileW(self.c_str(), zunta::win32::wide(planted)->c_str(), FALSE);
  SetCurrentDirectoryW(zunta::win32::wide(folder)->c_str());
  // !ran also requires that some attrib.exe did start. The marker shows it was not the copy.
  ran = platform.runHiddenAndWait("attrib.exe", {"-R", work + "\\*"});
  report("a planted tool beside the program is not run", !ran && !platform.pathStatusOk(planted + ".ran"),
         show(ran));
  DeleteFileW(zunta::win32::wide(planted)->c_str());

  // A tool of the same name in a PATH folder is not taken either: only the System folder is.
  const std::string pathFolder = work + "\\on path";
  platform.createFolders(pathFolder);
  CopyFileW(self.c_str(), zunta::win32::wide(pathFolder + "\\attrib.exe")->c_str(), FALSE);
  // PATH is read, prepended with the folder holding the copy, and restored straight after the run
  // so later starts see the old value.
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
  // The result is kept so the report can tell a missing hard link apart from a wrong answer.
  const bool hardLinked = CreateHardLinkW(zunta::win32::wide(secondName)->c_str(),
                                          zunta::win32::wide(original)->c_str(), nullptr);
  report("pathKind: folder, missing", platform.pathKind(linkWork) == zunta::PathKind::Folder &&
         platform.pathKind(linkWork + "\\none") == zunta::PathKind::Missing);
  {
    Failure held;
    std::unique_ptr<zunta::HeldEntry> entry = platform.holdEntry(secondName, held);
    // A default EntryFacts stands in when holdEntry failed, so the report can still print kind and
    // names.
    const zunta::EntryFacts facts = entry ? entry->facts() : zunta::EntryFacts{};
    report("a file with a second name is a file with two names",
           hardLinked && platform.pathKind(secondName) == zunta::PathKind::File &&
               facts.kind == zunta::PathKind::File && facts.names == 2,
           hardLinked ? "kind " + std::to_string(static_cast<int>(facts.kind)) + " names " +
                            std::to_string(facts.names) + " " + show(held)
                      : "no hard link made");
  }
  // The second name must be refused with the "open" error form. The content seen through the first
  // name must stay "kept".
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

  // Security through handles: a folder made with its security, held, read and set again.
  using zunta::AccessRule;
  // The same value is used to create the folder and again in setSecurity at 260.
  const zunta::Security folderSecurity{"S-1-5-32-544", true,
                                       {{true, 3, 0x1f01ff, "S-1-5-32-544"}, {true, 3, 0x1f01ff, "S-1-5-18"},
                                        {true, 3, 0x1200a9, "S-1-5-32-545"}}};
  const std::string secured = work + "\\secured";
  Failure securedError = platform.createFolderWithSecurity(secured, folderSecurity);
  report("createFolderWithSecurity makes the folder",
         !securedError && platform.pathKind(secured) == zunta::PathKind::Folder, show(securedError));
  // A second call on the now-existing folder must fail with the "mkdir" form.
  securedError = platform.createFolderWithSecurity(secured, folderSecurity);
  report("createFolderWithSecurity refuses an existing entry", hasErrorForm(securedError, "mkdir " + secured),
         show(securedError));
  platform.writeFile(secured + "\\script.ps1", "x", false);
  // Made read-only so that clearReadOnly at 269 has something to clear.
  SetFileAttributesW(zunta::win32::wide(secured + "\\script.ps1")->c_str(), FILE_ATTRIBUTE_READONLY);
  {
    Failure held;
    // The Failure out parameter is shared by both holdEntry calls in this block.
    std::unique_ptr<zunta::HeldEntry> folderEntry = platform.holdEntry(secured, held);
    report("holdEntry opens a folder", folderEntry && folderEntry->facts().kind == zunta::PathKind::Folder,
           show(held));
    if (folderEntry) {
      Failure listed;
      const std::vector<std::string> names = folderEntry->childNames(listed);
      report("a held folder lists its children", !listed && names == std::vector<std::string>{"script.ps1"},
             show(listed));
      // Windows refuses to rename a folder held without delete sharing; Wine 8 lets it go, so
      // this is a note here and the unit tests show the rule over the platform seam.
      const Failure renamed = platform.renamePath(secured, secured + " moved");
      // Printed as a note, not a check, so either outcome passes.
      std::printf("note a held folder's rename is %s\n", renamed ? "refused" : "let through (Wine)");
      // Undoes a rename Wine let through, so the later paths under secured stay valid.
      if (!renamed) platform.renamePath(secured + " moved", secured);
      securedError = folderEntry->setSecurity(folderSecurity);
      report("setSecurity on a held folder", !securedError, show(securedError));
      const std::optional<zunta::Security> read = folderEntry->security();
      // Wine 8 keeps no access lists: what is read back is its default, shown as a note.
      std::printf("note security read back: %s owner %s, %zu rules, protected %d\n", read ? "yes" : "no",
                  read ? read->owner.c_str() : "-", read ? read->rules.size() : 0u, read ? read->isProtected : 0);
    }
    std::unique_ptr<zunta::HeldEntry> fileEntry = platform.holdEntry(secured + "\\script.ps1", held);
    // False when no entry could be held, which fails the check at 270.
    const bool wasReadOnly = fileEntry && fileEntry->facts().readOnly;
    // Without an entry, holdEntry's own Failure is reported in its place.
    const Failure cleared = fileEntry ? fileEntry->clearReadOnly() : held;
    report("clearReadOnly through the handle", wasReadOnly && !cleared && !fileEntry->facts().readOnly, show(cleared));
    const Failure fileSecured = fileEntry ? fileEntry->setSecurity({"", false, {{true, 0x10, 0x1200a9, "S-1-5-32-545"}}})
                                          : held;
    report("setSecurity on a held file, owner kept", !fileSecured, show(fileSecured));
  }
  Failure missing;
  // The check requires both a null entry and an "open <path>" error.
  report("holdEntry error names the path", !platform.holdEntry(lost, missing) && hasErrorForm(missing, "open " + lost),
         show(missing));

  // Replacing a file: one step, a second name swapped out, never written through.
  const std::string replaced = linkWork + "\\replaced.txt";
  // original is reset to "kept" and replaced.txt becomes its second name. The swap must replace
  // only that name: original stays "kept" and new.txt disappears.
  platform.writeFile(original, "kept", false);
  CreateHardLinkW(zunta::win32::wide(replaced)->c_str(), zunta::win32::wide(original)->c_str(), nullptr);
  platform.writeFile(linkWork + "\\new.txt", "new", false);
  const Failure swapped = platform.replaceFile(linkWork + "\\new.txt", replaced);
  report("replaceFile puts a new file in place of a second name",
         !swapped && platform.readFile(replaced) == std::optional<std::string>("new") &&
             platform.readFile(original) == std::optional<std::string>("kept") &&
             platform.pathKind(linkWork + "\\new.txt") == zunta::PathKind::Missing,
         show(swapped));
  platform.writeFile(linkWork + "\\new.txt", "newer", false);
  // Opened with read sharing only, so the rename inside replaceFile cannot proceed. The target
  // must keep "new" from the earlier swap.
  HANDLE busy = CreateFileW(zunta::win32::wide(replaced)->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  const Failure refused = platform.replaceFile(linkWork + "\\new.txt", replaced);
  CloseHandle(busy);
  report("replaceFile onto a file held open fails and leaves it",
         hasErrorForm(refused, "rename " + linkWork + "\\new.txt " + replaced) &&
             platform.readFile(replaced) == std::optional<std::string>("new"),
         show(refused));

  // Paths longer than 260 characters.
  std::string deep = work + "\\long";
  while (deep.size() < 300) deep += "\\a folder name of some length";
  // Made with the "\\\\?\\" form directly: the setup itself never makes such a tree.
  for (size_t end = work.size() + 1; end <= deep.size(); ++end) {
    // Starting past work, each prefix that ends at a backslash, and finally the full path, is
    // created. This makes every level below work, beginning with work + "\long".
    if (end == deep.size() || deep[end] == '\\') {
      // The "\\?\" prefix lifts the 260-character limit for these direct calls.
      CreateDirectoryW((L"\\\\?\\" + *zunta::win32::wide(deep.substr(0, end))).c_str(), nullptr);
    }
  }
  HANDLE deepFile = CreateFileW((L"\\\\?\\" + *zunta::win32::wide(deep + "\\file.txt")).c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, 0, nullptr);
  if (deepFile != INVALID_HANDLE_VALUE) CloseHandle(deepFile);
  {
    Failure held;
    std::unique_ptr<zunta::HeldEntry> deepEntry = platform.holdEntry(deep, held);
    report("holdEntry and pathKind reach a path over 260 characters",
           deepEntry && deepEntry->facts().kind == zunta::PathKind::Folder &&
               platform.pathKind(deep + "\\file.txt") == zunta::PathKind::File,
           show(held));
  }
  // The top folder of the deep tree is passed, so the whole tree beneath it must go.
  const Failure deepRemoved = platform.removeTree(work + "\\long");
  report("removeTree removes a tree deeper than 260 characters",
         !deepRemoved && platform.pathKind(work + "\\long") == zunta::PathKind::Missing, show(deepRemoved));

  // Start as the desktop user. Wine has no shell window (GetShellWindow), so the token route
  // fails and says why; its Explorer does serve the desktop's dispatch object, so the shell's
  // own start is shown here: hidden, arguments intact, not awaited.
  const bool shellRuns = platform.desktopShellRuns();
  std::printf("note desktop shell window %s\n", shellRuns ? "present" : "absent");
  if (!shellRuns) {
    // Checked only when no shell window exists. The token route must fail in the "start" form and
    // never run the child, so token.txt must stay absent.
    const Failure token = platform.startWithShellToken(selfPath, {"--child", work + "\\token.txt"});
    report("without a shell window the token route fails and says so",
           hasErrorForm(token, "start " + selfPath) && !platform.pathStatusOk(work + "\\token.txt"), show(token));
  }
  const std::string shellOut = work + "\\through shell.txt";
  const Failure shell = platform.startThroughShell(selfPath, {"--child", shellOut, "two words"}, work);
  bool shellChildRan = false;
  // The loop stops at once when startThroughShell itself failed.
  for (int i = 0; i < 200 && !shell && !shellChildRan; ++i) {
    Sleep(50);
    shellChildRan = platform.readFile(shellOut).has_value() && !platform.readFile(shellOut)->empty();
  }
  std::printf("note the shell's own start %s\n", shell ? shell->c_str() : "ran");
  // On failure only the error's form is checked. On success the output must start with the single
  // extra argument followed directly by "showwindow=0".
  report("startThroughShell has the shell start the program hidden with its arguments, or says why not",
         shell ? hasErrorForm(shell, "start " + selfPath)
               : shellChildRan && platform.readFile(shellOut)->find("arg[two words]\nshowwindow=0\n") == 0,
         show(shell) + " saw [" + platform.readFile(shellOut).value_or("nothing") + "]");

  // Systems without the DLL search update: the DLLs loaded later come from the System folder.
  {
    // Each library in kLibrariesLoadedLater that is loaded after the preload must come from the
    // System folder. Unloaded ones are skipped, but at least one must be loaded.
    zunta::win32::preloadSystemLibraries();
    wchar_t systemFolder[MAX_PATH];
    // GetSystemDirectoryW returns the length, which sizes the string.
    const std::wstring system(systemFolder, GetSystemDirectoryW(systemFolder, MAX_PATH));
    int loaded = 0;
    std::string stray;
    for (const wchar_t* name : zunta::win32::kLibrariesLoadedLater) {
      HMODULE module = GetModuleHandleW(name);
      if (!module) continue;
      ++loaded;
      wchar_t where[MAX_PATH];
      const std::wstring path(where, GetModuleFileNameW(module, where, MAX_PATH));
      // A case-insensitive prefix test on "<system>\". Any library found elsewhere is collected
      // into the failure detail.
      if (_wcsnicmp(path.c_str(), (system + L"\\").c_str(), system.size() + 1) != 0) stray += narrow(path) + " ";
    }
    report("preloadSystemLibraries loads from the System folder", loaded > 0 && stray.empty(),
           std::to_string(loaded) + " loaded; elsewhere: " + stray);
  }

  // Environment, identity, clocks, known folders.
  SetEnvironmentVariableW(L"ZUNTA_CHECK", L"gr\u00fc\u00dfe \u20ac");
  // The expected bytes are the UTF-8 form of the wide text set just before. An unset variable
  // yields empty text.
  report("environmentVariable is UTF-8",
         platform.environmentVariable("ZUNTA_CHECK") == "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" &&
         platform.environmentVariable("ZUNTA_CHECK_UNSET").empty());
  report("ownExecutablePath", platform.ownExecutablePath() == selfPath, platform.ownExecutablePath());
  const auto before = platform.monotonicNow();
  platform.sleepFor(std::chrono::milliseconds(60));
  // A 5 ms margin below the requested 60 ms.
  report("sleepFor and monotonicNow", platform.monotonicNow() - before >= std::chrono::milliseconds(55));
  const zunta::LocalTime now = platform.localNow();
  // The offset is compared only when ZUNTA_EXPECT_OFFSET is set. The year and month bounds are
  // plain sanity checks.
  const std::string expectedOffset = platform.environmentVariable("ZUNTA_EXPECT_OFFSET");
  report("localNow carries the zone's offset",
         now.year >= 2024 && now.month >= 1 && now.month <= 12 &&
         (expectedOffset.empty() || std::to_string(now.utcOffsetMinutes) == expectedOffset),
         "offset " + std::to_string(now.utcOffsetMinutes));
  const std::string desktop = platform.shellFolder(16);
  report("shellFolder finds the Desktop", !desktop.empty() && platform.pathStatusOk(desktop), desktop);
  // 0x7e is an id the check expects to have no folder behind it.
  report("shellFolder gives an empty text for an unknown folder", platform.shellFolder(0x7e).empty());
  // The check expects the Wine prefix to run the program as an administrator.
  report("isAdmin under Wine", platform.isAdmin());

  // ---- Payload check and the uninstaller's folder choice ----
  auto hex = [](const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
      // Each byte becomes two lowercase hex digits. The third char holds snprintf's terminating
      // NUL.
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  };
  // The digests of "abc" and of empty input are compared with fixed hex texts. The failure detail
  // shows the "abc" result.
  report("sha256 of known texts",
         hex(platform.sha256("abc")) ==
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
             hex(platform.sha256("")) ==
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         hex(platform.sha256("abc")));
  wchar_t shortSelf[MAX_PATH] = L"";
  // The check also requires the short form to differ from self, so it fails where no 8.3 name
  // exists.
  GetShortPathNameW(self.c_str(), shortSelf, MAX_PATH);
  const std::string longSelf = platform.longFullPath(narrow(shortSelf));
  report("longFullPath turns a short 8.3 path into the long one",
         std::wstring(shortSelf) != self && longSelf == selfPath, narrow(shortSelf) + " -> " + longSelf);
  // The relative path is resolved against the current directory, set to folder at 176. "sub\.."
  // collapses, and the file need not exist.
  report("longFullPath gives the full form of a relative or missing path",
         platform.longFullPath("sub\\..\\not here.txt") == folder + "\\not here.txt",
         platform.longFullPath("sub\\..\\not here.txt"));
  const std::string checkKey = "HKLM\\Software\\ZUNTA platform check";
  // reg.exe writes one text value with non-ASCII UTF-8 and one DWORD. Only the text value may be
  // read back.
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
  // The length 13 keeps the embedded NUL when the path reaches scheduleDeleteOnReboot. The
  // registration sits between two ordinary ones, which the test reads back.
  platform.scheduleDeleteOnReboot(std::string("C:\\nul\0inside", 13));
  platform.scheduleDeleteOnReboot(work + "\\reboot-second");

  // The final "done" line carries the failure count. The exit status is 1 when any check failed.
  std::printf("done %d\n", failures);
  return failures ? 1 : 0;
}
