// A Platform that records every call and answers from scripted results, with a fake clock
// and an in-memory file system.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform.h"

namespace zunta::testing {

struct ProcessRun {
  std::string program;
  std::vector<std::string> args;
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
  bool admin = true;
  std::deque<int> boxAnswers;  // answers in order; an unscripted box answers 1 (OK)
  std::map<int, std::string> shellFolders;
  LocalTime localTime{2024, 5, 1, 9, 30, 0, 120};
  // Answers a probe; the default never answers (a refused connection).
  std::function<HttpResult(const std::string& url, std::chrono::milliseconds limit, bool readBody)>
      http = [](const std::string&, std::chrono::milliseconds, bool) { return HttpResult{}; };
  std::chrono::milliseconds httpDuration{5};  // fake time one request takes
  std::map<std::string, std::string> failWrite;    // path -> error text
  std::map<std::string, std::string> failFolder;   // path -> error text
  std::map<std::string, std::string> failRename;   // from -> error text
  std::map<std::string, std::string> failRemove;   // path -> error text
  std::map<std::string, std::string> failRun;      // program -> error text
  std::map<std::string, std::string> failListing;  // folder -> error text
  std::set<std::string> unreadable;                // files whose read fails

  // ---- scripted answers: payload check and the uninstaller's folder choice ----
  std::map<std::string, std::string> longForms;  // path as given -> its long full form
  std::map<std::pair<std::string, std::string>, std::string> machineRegistry;  // (key, value)
  bool sha256Fails = false;

  // ---- in-memory file system (paths as given) ----
  std::map<std::string, std::string> files;
  std::set<std::string> folders;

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

  Failure createFolders(const std::string& path) override {
    log.push_back("mkdir " + path);
    if (auto f = failFolder.find(path); f != failFolder.end()) return f->second;
    folders.insert(path);
    return std::nullopt;
  }
  Failure writeFile(const std::string& path, const std::string& bytes, bool readOnly) override {
    log.push_back("write " + path + (readOnly ? " readonly" : ""));
    if (auto f = failWrite.find(path); f != failWrite.end()) return f->second;
    files[path] = bytes;
    return std::nullopt;
  }
  std::optional<std::string> readFile(const std::string& path) override {
    log.push_back("read " + path);
    auto found = files.find(path);
    if (unreadable.count(path) || found == files.end()) return std::nullopt;
    return found->second;
  }
  bool pathStatusOk(const std::string& path) override {
    log.push_back("stat " + path);
    return files.count(path) > 0 || folders.count(path) > 0;
  }
  Failure renamePath(const std::string& from, const std::string& to) override {
    log.push_back("rename " + from + " " + to);
    if (auto f = failRename.find(from); f != failRename.end()) return f->second;
    moveTree(from, to);
    return std::nullopt;
  }
  std::vector<std::string> listFolder(const std::string& path, Failure& error) override {
    log.push_back("list " + path);
    std::set<std::string> names;
    for (const auto* set : {&folders}) {
      for (const auto& p : *set) addChildName(path, p, names);
    }
    for (const auto& [p, bytes] : files) addChildName(path, p, names);
    for (const auto& [p, target] : links) addChildName(path, p, names);
    std::vector<std::string> out(names.begin(), names.end());
    if (auto f = failListing.find(path); f != failListing.end()) {
      error = f->second;
      if (!out.empty()) out.resize(1);  // what was read before the error
    }
    return out;
  }
  Failure removeTree(const std::string& path) override {
    log.push_back("removeTree " + path);
    if (auto f = failRemove.find(path); f != failRemove.end()) return f->second;
    links.erase(path);  // the link itself, never what it points to
    eraseTree(path);
    removed.push_back(path);
    return std::nullopt;
  }
  Failure removeFile(const std::string& path) override {
    log.push_back("removeFile " + path);
    if (auto f = failRemove.find(path); f != failRemove.end()) return f->second;
    if (files.erase(path) == 0) return "remove " + path + ": The system cannot find the file specified.";
    removed.push_back(path);
    return std::nullopt;
  }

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
    now += duration;
  }
  LocalTime localNow() override { return localTime; }

  HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) override {
    log.push_back("http " + url);
    httpLimits.push_back(limit);
    now += httpDuration;
    return http(url, limit, readBody);
  }

  // ---- payload check and the uninstaller's folder choice ----
  std::string sha256(std::string_view bytes) override {
    if (sha256Fails) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
  }
  std::string longFullPath(const std::string& path) override {
    log.push_back("longFullPath " + path);
    auto found = longForms.find(path);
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
  std::map<std::string, std::string> links;         // link path -> where it points (never entered)
  std::map<std::string, std::string> security;      // path -> the last security descriptor set
  std::map<std::string, std::string> failSecurity;  // path -> error text
  bool shellRuns = true;                            // a desktop shell to take the user from
  std::string desktopStartError;                    // non-empty: that start fails with it

  PathKind pathKind(const std::string& path) override {
    if (links.count(path)) return PathKind::Link;
    if (files.count(path)) return PathKind::File;
    if (folders.count(path)) return PathKind::Folder;
    for (const auto& p : folders) if (isBelow(path, p)) return PathKind::Folder;
    for (const auto& [p, bytes] : files) if (isBelow(path, p)) return PathKind::Folder;
    for (const auto& [p, target] : links) if (isBelow(path, p)) return PathKind::Folder;
    return PathKind::Missing;
  }
  Failure setSecurity(const std::string& path, const std::string& sddl) override {
    log.push_back("security " + path + " " + sddl);
    if (auto f = failSecurity.find(path); f != failSecurity.end()) return f->second;
    security[path] = sddl;
    return std::nullopt;
  }
  Failure createFolderWithSecurity(const std::string& path, const std::string& sddl) override {
    log.push_back("mkdirSecured " + path + " " + sddl);
    if (auto f = failFolder.find(path); f != failFolder.end()) return f->second;
    if (pathKind(path) != PathKind::Missing) return "mkdir " + path + ": Cannot create a file when that file already exists.";
    folders.insert(path);
    security[path] = sddl;
    return std::nullopt;
  }
  Failure startHiddenAsDesktopUser(const std::string& program, const std::vector<std::string>& args,
                                   bool& noShell) override {
    noShell = !shellRuns;
    if (noShell) {
      log.push_back("no shell");
      return std::nullopt;
    }
    std::string line = "startAsDesktopUser " + program;
    for (const auto& a : args) line += " [" + a + "]";
    log.push_back(line);
    if (!desktopStartError.empty()) return desktopStartError;
    runs.push_back({program, args, false});
    return std::nullopt;
  }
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
  Failure run(const std::string& program, const std::vector<std::string>& args, bool waited) {
    std::string line = (waited ? "run " : "start ") + program;
    for (const auto& a : args) line += " [" + a + "]";
    log.push_back(line);
    runs.push_back({program, args, waited});
    if (auto f = failRun.find(program); f != failRun.end()) return f->second;
    return std::nullopt;
  }
  static bool isBelow(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '\\';
  }
  static void addChildName(const std::string& folder, const std::string& path, std::set<std::string>& names) {
    if (!isBelow(folder, path)) return;
    const std::string rest = path.substr(folder.size() + 1);
    names.insert(rest.substr(0, rest.find('\\')));
  }
  void eraseTree(const std::string& path) {
    files.erase(path);
    folders.erase(path);
    for (auto it = files.begin(); it != files.end();) it = isBelow(path, it->first) ? files.erase(it) : std::next(it);
    for (auto it = folders.begin(); it != folders.end();) it = isBelow(path, *it) ? folders.erase(it) : std::next(it);
  }
  void moveTree(const std::string& from, const std::string& to) {
    std::map<std::string, std::string> movedFiles;
    std::set<std::string> movedFolders;
    for (const auto& [p, b] : files) {
      if (p == from || isBelow(from, p)) movedFiles[to + p.substr(from.size())] = b;
    }
    for (const auto& p : folders) {
      if (p == from || isBelow(from, p)) movedFolders.insert(to + p.substr(from.size()));
    }
    eraseTree(from);
    files.insert(movedFiles.begin(), movedFiles.end());
    folders.insert(movedFolders.begin(), movedFolders.end());
  }
};

}  // namespace zunta::testing
