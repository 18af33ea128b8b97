// A Platform that records every call and answers from scripted results, with a fake clock
// and an in-memory file system.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform.h"

namespace zunta::testing {

// Paths compare as Windows compares names: without regard to letter case (ASCII is enough for
// the names the tests use). The first spelling stored is the one listed.
struct CaseLess {
  // Compares lower-cased characters one by one, so "Logs" and "LOGS" are one key and any map or
  // set built on this order keeps only one of them.
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};
// Two paths are the same when neither orders before the other; for example D:\A\b and d:\a\B.
inline bool samePath(const std::string& a, const std::string& b) {
  return !CaseLess{}(a, b) && !CaseLess{}(b, a);
}
template <typename V>
using PathMap = std::map<std::string, V, CaseLess>;
using PathSet = std::set<std::string, CaseLess>;

// An earlier release let Users modify everything and left files owned by whoever made them.
inline const std::string kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

struct ProcessRun {
  std::string program;
  std::vector<std::string> args;
  // True for runHiddenAndWait; false for startHidden and both shell routes.
  bool waited = false;
  bool operator==(const ProcessRun& o) const {
    return program == o.program && args == o.args && waited == o.waited;
  }
};

struct Box {
  std::string text;
  std::string title;
  unsigned style = 0;
};

class FakePlatform : public Platform {
 public:
  // ---- scripted answers ----
  std::map<std::string, std::string> environment;
  std::string ownExe;
  // isAdmin answers this; elevate only counts its calls and changes nothing.
  bool admin = true;
  std::deque<int> boxAnswers;  // answers in order; an unscripted box answers 1 (OK)
  // shellFolder looks the number up here and answers an empty string when it is unscripted.
  std::map<int, std::string> shellFolders;
  LocalTime localTime{2024, 5, 1, 9, 30, 0, 120};
  // Answers a probe; the default never answers (a refused connection).
  std::function<HttpResult(const std::string& url, std::chrono::milliseconds limit, bool readBody)>
      http = [](const std::string&, std::chrono::milliseconds, bool) { return HttpResult{}; };
  // httpGet moves the fake clock on by this much before answering, so deadlines measured with
  // monotonicNow see time pass although nothing waits.
  std::chrono::milliseconds httpDuration{5};  // fake time one request takes
  PathMap<std::string> failWrite;    // path -> error text
  PathMap<std::string> failFolder;   // path -> error text
  PathMap<std::string> failRename;   // from -> error text
  PathMap<std::string> failRemove;   // path -> error text
  std::map<std::string, std::string> failRun;      // program -> error text
  PathMap<std::string> failListing;  // folder -> error text
  PathSet unreadable;                // files whose read fails

  // ---- scripted answers: payload check and the uninstaller's folder choice ----
  std::map<std::string, std::string> longForms;  // path as given -> its long full form
  // Looked up by the exact (key, value name) pair; a missing pair answers nullopt.
  std::map<std::pair<std::string, std::string>, std::string> machineRegistry;  // (key, value)
  // When set, sha256 returns an empty string instead of a digest.
  bool sha256Fails = false;

  // ---- in-memory file system (paths as given) ----
  PathMap<std::string> files;
  PathSet folders;

  // ---- recorded calls ----
  std::vector<std::string> log;  // every call, one line each, in order
  std::vector<ProcessRun> runs;
  std::vector<Box> boxes;
  std::vector<std::string> scheduled;
  std::vector<std::string> removed;  // successful removeTree/removeFile paths
  int elevations = 0;
  std::vector<std::chrono::milliseconds> httpLimits;
  std::chrono::steady_clock::time_point now{};  // the fake monotonic clock

  std::string environmentVariable(const std::string& name) override {
    auto found = environment.find(name);
    return found == environment.end() ? "" : found->second;
  }
  std::string ownExecutablePath() override { return ownExe; }

  // A failFolder entry refuses the call after it is logged and before anything is made.
  Failure createFolders(const std::string& path) override {
    log.push_back("mkdir " + path);
    if (auto f = failFolder.find(path); f != failFolder.end()) return f->second;
    // Walks up from the deepest missing step to the first one that exists, or until parentOf gives
    // an empty string; made records a security for a step only when its parent already has one
    // recorded.
    for (std::string step = path; !step.empty() && pathKind(step) == PathKind::Missing;
         step = parentOf(step)) {
      made(step, true);
    }
    // The deepest folder is recorded explicitly; the steps above it are only implied by it.
    folders.insert(path);
    return std::nullopt;
  }
  Failure writeFile(const std::string& path, const std::string& bytes, bool readOnly) override {
    log.push_back("write " + path + (readOnly ? " readonly" : ""));
    if (auto f = failWrite.find(path); f != failWrite.end()) return f->second;
    // Writing through a link, or through either name of a hard-linked file, is refused with the
    // error an open that stops at links gives.
    if (links.count(path) || hardLinks.count(path) || isTargetOfHardLink(path)) {
      return "open " + path + ": The create operation stopped after reaching a symbolic link.";
    }
    // Only a new file inherits from its parent; overwriting keeps whatever security is already
    // recorded.
    if (!files.count(path)) made(path, false);
    files[path] = bytes;
    return std::nullopt;
  }
  std::optional<std::string> readFile(const std::string& path) override {
    log.push_back("read " + path);
    auto found = files.find(path);
    // An unreadable file answers nullopt just as a missing one does, but the read is still logged.
    if (unreadable.count(path) || found == files.end()) return std::nullopt;
    return found->second;
  }
  bool pathStatusOk(const std::string& path) override {
    log.push_back("stat " + path);
    // Only explicit files and folders count here, so a link or a folder implied by a file below it
    // reports false, unlike pathKind.
    return files.count(path) > 0 || folders.count(path) > 0;
  }
  Failure renamePath(const std::string& from, const std::string& to) override {
    log.push_back("rename " + from + " " + to);
    if (auto f = failRename.find(from); f != failRename.end()) return f->second;
    // A rename is refused while anything at or below the source is held, which the hold tests rely
    // on.
    if (isHeldAtOrBelow(from)) return "rename " + from + " " + to + ": " + kInUse;
    // moveTree carries files and folders only; links, hard links, securities and read-only marks
    // stay under the old names.
    moveTree(from, to);
    return std::nullopt;
  }
  PathMap<std::string> failReplace;  // destination -> error text
  Failure replaceFile(const std::string& from, const std::string& to) override {
    log.push_back("replace " + from + " " + to);
    if (auto f = failReplace.find(to); f != failReplace.end()) return f->second;
    // The source must be a stored file, and the destination must be neither a folder nor held;
    // then the destination takes on every trait of the source.
    if (!files.count(from) || folders.count(to) || isHeldAtOrBelow(to)) {
      return "rename " + from + " " + to + ": Access is denied.";
    }
    // The name `to` now names the file that was `from`: its bytes, attribute and access list.
    files[to] = files.at(from);
    links.erase(to);
    hardLinks.erase(to);
    // The attribute follows the file: set on the destination if the source had it, cleared
    // otherwise.
    if (readOnly.count(from)) readOnly.insert(to); else readOnly.erase(to);
    // The access list moves with the file; if the source had none recorded, the destination's is
    // dropped too, so securityOf falls back to the default.
    if (auto found = securities.find(from); found != securities.end()) {
      securities[to] = found->second;
      securities.erase(found);
    } else {
      securities.erase(to);
    }
    files.erase(from);
    return std::nullopt;
  }
  std::vector<std::string> listFolder(const std::string& path, Failure& error) override {
    log.push_back("list " + path);
    PathSet names;
    // Names come from folders, files and links alike; each path below contributes only its first
    // component, and the case-insensitive set keeps one spelling per name.
    for (const auto* set : {&folders}) {
      for (const auto& p : *set) addChildName(path, p, names);
    }
    for (const auto& [p, bytes] : files) addChildName(path, p, names);
    for (const auto& [p, target] : links) addChildName(path, p, names);
    std::vector<std::string> out(names.begin(), names.end());
    // On a scripted failure the error is set and only the first name in sorted order is returned.
    if (auto f = failListing.find(path); f != failListing.end()) {
      error = f->second;
      if (!out.empty()) out.resize(1);  // what was read before the error
    }
    return out;
  }
  Failure removeTree(const std::string& path) override {
    log.push_back("removeTree " + path);
    if (auto f = failRemove.find(path); f != failRemove.end()) return f->second;
    // Removing is refused while the path or anything under it is held.
    if (isHeldAtOrBelow(path)) return "remove " + path + ": " + kInUse;
    links.erase(path);  // the link itself, never what it points to
    // Links below the path stay recorded; eraseTree only clears files and folders.
    eraseTree(path);
    removed.push_back(path);
    return std::nullopt;
  }
  Failure removeFile(const std::string& path) override {
    log.push_back("removeFile " + path);
    if (auto f = failRemove.find(path); f != failRemove.end()) return f->second;
    // Only stored files can be removed; a folder or link path fails with the not-found text.
    if (files.erase(path) == 0) return "remove " + path + ": The system cannot find the file specified.";
    removed.push_back(path);
    return std::nullopt;
  }

  // run logs and records the call before checking failRun, so a failed start still appears in
  // runs.
  Failure runHiddenAndWait(const std::string& program, const std::vector<std::string>& args) override {
    return run(program, args, true);
  }
  Failure startHidden(const std::string& program, const std::vector<std::string>& args) override {
    return run(program, args, false);
  }

  int messageBox(const std::string& text, const std::string& title, unsigned style) override {
    log.push_back("box " + title);
    boxes.push_back({text, title, style});
    if (boxAnswers.empty()) return 1;
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
  }
  bool isAdmin() override {
    log.push_back("isAdmin");
    return admin;
  }
  void elevate() override {
    log.push_back("elevate");
    ++elevations;
  }
  std::string shellFolder(int csidl) override {
    log.push_back("shellFolder " + std::to_string(csidl));
    auto found = shellFolders.find(csidl);
    return found == shellFolders.end() ? "" : found->second;
  }
  void scheduleDeleteOnReboot(const std::string& path) override {
    log.push_back("scheduleDelete " + path);
    scheduled.push_back(path);
  }

  std::chrono::steady_clock::time_point monotonicNow() override { return now; }
  void sleepFor(std::chrono::milliseconds duration) override {
    log.push_back("sleep " + std::to_string(duration.count()));
    // Only advances now; nothing waits, so a loop that sleeps until a deadline ends at once in
    // test time.
    now += duration;
  }
  LocalTime localNow() override { return localTime; }

  HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) override {
    log.push_back("http " + url);
    httpLimits.push_back(limit);
    // The limit is recorded and the clock moved before the scripted answer is computed, so the
    // callback already sees the later time.
    now += httpDuration;
    return http(url, limit, readBody);
  }

  // ---- payload check and the uninstaller's folder choice ----
  std::string sha256(std::string_view bytes) override {
    if (sha256Fails) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL's one-shot digest; the result is the raw digest bytes, not hex text.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
  }
  std::string longFullPath(const std::string& path) override {
    log.push_back("longFullPath " + path);
    auto found = longForms.find(path);
    // A path with no scripted long form comes back exactly as given.
    return found == longForms.end() ? path : found->second;
  }
  std::optional<std::string> machineRegistryText(const std::string& key,
                                                 const std::string& valueName) override {
    log.push_back("registry " + key + " " + valueName);
    auto found = machineRegistry.find({key, valueName});
    if (found == machineRegistry.end()) return std::nullopt;
    return found->second;
  }
  // ---- setup hardening: links, ownership, the desktop user ----
  PathMap<std::string> links;      // link path -> where it points (never entered)
  // A second name of a file: name -> the file's first name. Both share one access list and
  // one read-only attribute, as on Windows.
  PathMap<std::string> hardLinks;
  PathSet reparseFiles;            // deduplicated, compressed or cloud files: no links
  PathSet readOnly;                // files and folders with the read-only attribute
  PathMap<Security> securities;    // by a file's first name; unrecorded: as an earlier release left it
  PathMap<std::string> failSecurity;  // path -> error text
  std::vector<std::string> securityWrites;  // every access list written, in order
  std::function<void(const std::string&)> onHold;  // called when an entry is held
  bool shellRuns = true;                            // a desktop shell to take the user from
  std::string tokenStartError;                      // non-empty: the token route fails with it
  std::string shellStartError;                      // non-empty: the shell's start fails with it

  // A link wins over a file or folder recorded at the same path, then a stored file, then a stored
  // folder; failing those, any recorded path below it makes it an implied folder.
  PathKind pathKind(const std::string& path) override {
    if (links.count(path)) return PathKind::Link;
    if (files.count(path)) return PathKind::File;
    if (folders.count(path)) return PathKind::Folder;
    for (const auto& p : folders) if (isBelow(path, p)) return PathKind::Folder;
    for (const auto& [p, bytes] : files) if (isBelow(path, p)) return PathKind::Folder;
    for (const auto& [p, target] : links) if (isBelow(path, p)) return PathKind::Folder;
    return PathKind::Missing;
  }
  // The security an entry has now: what was set, else what an earlier release left.
  Security securityOf(const std::string& path) const {
    const std::string key = identity(path);
    if (auto found = securities.find(key); found != securities.end()) return found->second;
    // With nothing recorded, a path not among files is taken for a folder, and its default rule
    // gets flags 0x3 where a file's gets 0.
    const bool folder = !files.count(path);
    return Security{kUserSid, false, {{true, folder ? 0x3u : 0u, 0x1301bf, "S-1-5-32-545"}}};
  }
  unsigned namesOf(const std::string& path) const {
    // Either name of a hard link reports two names; every other path reports one.
    return hardLinks.count(path) || isTargetOfHardLink(path) ? 2 : 1;
  }

  class FakeHeld : public HeldEntry {
   public:
    // Construction adds one copy of the path to held and destruction removes one copy, so repeated
    // holds of one path each count until they end.
    FakeHeld(FakePlatform& platform, std::string path) : platform_(platform), path_(std::move(path)) {
      platform_.held.insert(path_);
    }
    ~FakeHeld() override { platform_.held.erase(platform_.held.find(path_)); }
    EntryFacts facts() override {
      EntryFacts facts;
      facts.kind = platform_.pathKind(path_);
      facts.names = platform_.namesOf(path_);
      // The read-only mark is looked up by the file's first name, so both names of a hard link
      // share it.
      facts.readOnly = platform_.readOnly.count(platform_.identity(path_)) > 0;
      return facts;
    }
    std::optional<Security> security() override { return platform_.securityOf(path_); }
    Failure setSecurity(const Security& security) override {
      platform_.log.push_back("security " + path_);
      platform_.securityWrites.push_back(path_);
      if (auto f = platform_.failSecurity.find(path_); f != platform_.failSecurity.end()) return f->second;
      Security stored = security;
      // An empty owner in the written security keeps the current one, so callers can rewrite the
      // rules without naming an owner.
      if (stored.owner.empty()) stored.owner = platform_.securityOf(path_).owner;
      // Keyed by the first name, so a write through either name of a hard link changes the list
      // both names share.
      platform_.securities[platform_.identity(path_)] = stored;  // this entry only
      return std::nullopt;
    }
    Failure clearReadOnly() override {
      platform_.log.push_back("clearReadOnly " + path_);
      // Clears the mark on the first name, which covers both names of a hard link.
      platform_.readOnly.erase(platform_.identity(path_));
      return std::nullopt;
    }
    std::vector<std::string> childNames(Failure& error) override {
      // Listing goes through listFolder, so failListing and its log line apply here as well.
      return platform_.listFolder(path_, error);
    }

   private:
    FakePlatform& platform_;
    std::string path_;
  };

  std::unique_ptr<HeldEntry> holdEntry(const std::string& path, Failure& error) override {
    log.push_back("hold " + path);
    // Only a missing path fails; links, files and folders, implied ones included, can all be held.
    if (pathKind(path) == PathKind::Missing) {
      error = "open " + path + ": The system cannot find the file specified.";
      return nullptr;
    }
    auto entry = std::make_unique<FakeHeld>(*this, path);
    // onHold runs after the entry is registered in held, so a callback that renames or removes
    // sees the path as in use.
    if (onHold) onHold(path);
    return entry;
  }
  Failure createFolderWithSecurity(const std::string& path, const Security& security) override {
    log.push_back("mkdirSecured " + path);
    if (auto f = failFolder.find(path); f != failFolder.end()) return f->second;
    // Refused when anything, a link included, already occupies the path; no parents are made, and
    // the security is stored as given, with nothing taken from the parent.
    if (pathKind(path) != PathKind::Missing) return "mkdir " + path + ": Cannot create a file when that file already exists.";
    folders.insert(path);
    securities[path] = security;
    return std::nullopt;
  }
  bool desktopShellRuns() override {
    log.push_back(shellRuns ? "shell runs" : "no shell");
    return shellRuns;
  }
  Failure startWithShellToken(const std::string& program, const std::vector<std::string>& args) override {
    return startAs("startWithShellToken ", program, args, tokenStartError);
  }
  Failure startThroughShell(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workFolder) override {
    return startAs("startThroughShell " + workFolder + " ", program, args, shellStartError);
  }
  Failure startAs(const std::string& route, const std::string& program,
                  const std::vector<std::string>& args, const std::string& error) {
    std::string line = route + program;
    for (const auto& a : args) line += " [" + a + "]";
    log.push_back(line);
    // A failing route is logged but records no run; unlike run, the failure is checked before
    // anything is recorded.
    if (!error.empty()) return error;
    runs.push_back({program, args, false});
    return std::nullopt;
  }
  // A multiset, so a path held twice stays held until both holds end.
  std::multiset<std::string, CaseLess> held;
  // ---- end of setup hardening ----

  // ---- helpers for tests ----
  std::vector<ProcessRun> runsOf(const std::string& program) const {
    std::vector<ProcessRun> out;
    for (const auto& r : runs) {
      if (r.program == program) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> boxTitles() const {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.title);
    return out;
  }
  std::size_t countLog(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind with position 0 is a prefix test, so "mkdir" also counts "mkdirSecured" lines.
    for (const auto& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // The position of the first log line starting with `prefix`, or -1.
  long logIndex(const std::string& prefix) const {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
  }

 private:
  static constexpr const char* kInUse =
      "The process cannot access the file because it is being used by another process.";
  // The first name of a hard-linked file, else the path itself; securities and read-only marks are
  // keyed by it.
  std::string identity(const std::string& path) const {
    auto found = hardLinks.find(path);
    return found == hardLinks.end() ? path : found->second;
  }
  bool isTargetOfHardLink(const std::string& path) const {
    for (const auto& [name, first] : hardLinks) if (samePath(first, path)) return true;
    return false;
  }
  bool isHeldAtOrBelow(const std::string& path) const {
    // True when the path itself is held or a held entry lies below it; a hold on a folder above
    // the path does not count.
    for (const auto& h : held) if (samePath(h, path) || isBelow(path, h)) return true;
    return false;
  }
  static std::string parentOf(const std::string& path) {
    const auto cut = path.find_last_of('\\');
    // Cuts at the last backslash; a cut before index 3 means a path just below a drive, such as
    // D:\x, so the result is empty and the walk in createFolders stops there.
    return cut == std::string::npos || cut < 3 ? std::string{} : path.substr(0, cut);
  }
  // A new entry gets what its parent hands down, as Windows does when it creates one; the
  // setup runs as an administrator, so the Administrators own it.
  void made(const std::string& path, bool folder) {
    // Without a recorded security on the parent, the new entry gets none, and securityOf later
    // answers the earlier release's default for it.
    const std::string parent = parentOf(path);
    if (parent.empty() || !securities.count(identity(parent))) return;
    Security security{"S-1-5-32-544", false, {}};
    for (const AccessRule& rule : securities.at(identity(parent)).rules) {
      // Bit 0x2 passes a rule on to a child folder and bit 0x1 to a child file. A folder's copy
      // keeps only 0x10 when bit 0x4 is set, else its 0x1 and 0x2 bits plus 0x10; a file's copy
      // always gets 0x10. Example: parent flags 0x3 give a folder 0x13 and a file 0x10.
      if (folder ? (rule.flags & 0x2) : (rule.flags & 0x1)) {
        AccessRule child = rule;
        child.flags = folder ? ((rule.flags & 0x4) ? 0x10 : (rule.flags & 0x3) | 0x10) : 0x10;
        security.rules.push_back(child);
      } else if (folder && (rule.flags & 0x1) && !(rule.flags & 0x4)) {
        AccessRule child = rule;
        child.flags = 0x1 | 0x8 | 0x10;
        security.rules.push_back(child);
      }
    }
    securities[path] = security;
  }
  Failure run(const std::string& program, const std::vector<std::string>& args, bool waited) {
    std::string line = (waited ? "run " : "start ") + program;
    for (const auto& a : args) line += " [" + a + "]";
    log.push_back(line);
    runs.push_back({program, args, waited});
    if (auto f = failRun.find(program); f != failRun.end()) return f->second;
    return std::nullopt;
  }
  static bool isBelow(const std::string& folder, const std::string& path) {
    // The path lies strictly below folder when folder is a case-insensitive prefix followed by a
    // backslash, so D:\A\Bc is not below D:\A\B.
    return path.size() > folder.size() && samePath(path.substr(0, folder.size()), folder) &&
           path[folder.size()] == '\\';
  }
  static void addChildName(const std::string& folder, const std::string& path, PathSet& names) {
    if (!isBelow(folder, path)) return;
    const std::string rest = path.substr(folder.size() + 1);
    // Keeps only the first component after the folder: D:\R\A\b.txt under D:\R adds A.
    names.insert(rest.substr(0, rest.find('\\')));
  }
  void eraseTree(const std::string& path) {
    files.erase(path);
    folders.erase(path);
    // erase returns the next iterator, so the loop steps on by hand only when nothing was removed.
    for (auto it = files.begin(); it != files.end();) it = isBelow(path, it->first) ? files.erase(it) : std::next(it);
    for (auto it = folders.begin(); it != folders.end();) it = isBelow(path, *it) ? folders.erase(it) : std::next(it);
  }
  void moveTree(const std::string& from, const std::string& to) {
    PathMap<std::string> movedFiles;
    PathSet movedFolders;
    for (const auto& [p, b] : files) {
      // The part after from is kept, so D:\R\Logs\a.log, renamed from D:\R to D:\R.old, becomes
      // D:\R.old\Logs\a.log.
      if (p == from || isBelow(from, p)) movedFiles[to + p.substr(from.size())] = b;
    }
    for (const auto& p : folders) {
      if (p == from || isBelow(from, p)) movedFolders.insert(to + p.substr(from.size()));
    }
    // The copies are collected before eraseTree, so the originals can still be read while the new
    // names are built.
    eraseTree(from);
    files.insert(movedFiles.begin(), movedFiles.end());
    folders.insert(movedFolders.begin(), movedFolders.end());
  }
};

}  // namespace zunta::testing
