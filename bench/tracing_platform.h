// A platform that passes every call on and records how long the calls that make up an
// installation took, for the setup figures. Only the benchmark build uses it.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform.h"

namespace zunta::bench {

// Forwards every Platform call to inner_. The calls passed through traced also write one JSON line
// with the operation, a subject and start and end microseconds counted from construction. Queries,
// removals, elevation and the clocks are forwarded with no record.
class TracingPlatform final : public Platform {
 public:
  // Neither inner nor out is owned; both must outlive this object, and out must be open for
  // writing.
  TracingPlatform(Platform& inner, std::FILE* out) : inner_(inner), out_(out) {}

  std::string environmentVariable(const std::string& name) override {
    return inner_.environmentVariable(name);
  }
  std::string ownExecutablePath() override { return inner_.ownExecutablePath(); }

  Failure createFolders(const std::string& path) override {
    // For file operations the subject is the path the call works on.
    return traced("createFolders", path, [&] { return inner_.createFolders(path); });
  }
  Failure writeFile(const std::string& path, const std::string& bytes, bool readOnly) override {
    return traced("writeFile", path, [&] { return inner_.writeFile(path, bytes, readOnly); });
  }
  std::optional<std::string> readFile(const std::string& path) override {
    return traced("readFile", path, [&] { return inner_.readFile(path); });
  }
  bool pathStatusOk(const std::string& path) override { return inner_.pathStatusOk(path); }
  Failure renamePath(const std::string& from, const std::string& to) override {
    return traced("renamePath", from, [&] { return inner_.renamePath(from, to); });
  }
  std::vector<std::string> listFolder(const std::string& path, Failure& error) override {
    return inner_.listFolder(path, error);
  }
  Failure replaceFile(const std::string& from, const std::string& to) override {
    // The subject is the destination, the file being replaced, not the source.
    return traced("replaceFile", to, [&] { return inner_.replaceFile(from, to); });
  }
  Failure removeTree(const std::string& path) override { return inner_.removeTree(path); }
  Failure removeFile(const std::string& path) override { return inner_.removeFile(path); }

  Failure runHiddenAndWait(const std::string& program, const std::vector<std::string>& args) override {
    return traced("runHiddenAndWait", program, [&] { return inner_.runHiddenAndWait(program, args); });
  }
  Failure startHidden(const std::string& program, const std::vector<std::string>& args) override {
    return traced("startHidden", program, [&] { return inner_.startHidden(program, args); });
  }

  int messageBox(const std::string& text, const std::string& title, unsigned style) override {
    return traced("messageBox", title, [&] { return inner_.messageBox(text, title, style); });
  }
  bool isAdmin() override { return inner_.isAdmin(); }
  void elevate() override { inner_.elevate(); }
  std::string shellFolder(int csidl) override {
    // The subject is the folder number as decimal text.
    return traced("shellFolder", std::to_string(csidl), [&] { return inner_.shellFolder(csidl); });
  }
  void scheduleDeleteOnReboot(const std::string& path) override { inner_.scheduleDeleteOnReboot(path); }

  std::chrono::steady_clock::time_point monotonicNow() override { return inner_.monotonicNow(); }
  void sleepFor(std::chrono::milliseconds duration) override {
    // sleepFor returns nothing, so the lambda returns 0 to give traced a value to pass back; that
    // value is then dropped.
    traced("sleepFor", std::to_string(duration.count()), [&] {
      inner_.sleepFor(duration);
      return 0;
    });
  }
  LocalTime localNow() override { return inner_.localNow(); }

  HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) override {
    // The subject is the time limit in milliseconds; the URL is not recorded.
    return traced("httpGet", std::to_string(limit.count()),
                  [&] { return inner_.httpGet(url, limit, readBody); });
  }

  std::string sha256(std::string_view bytes) override {
    // The subject is the input length in bytes, not its content.
    return traced("sha256", std::to_string(bytes.size()), [&] { return inner_.sha256(bytes); });
  }
  std::string longFullPath(const std::string& path) override { return inner_.longFullPath(path); }
  std::optional<std::string> machineRegistryText(const std::string& key,
                                                 const std::string& valueName) override {
    return inner_.machineRegistryText(key, valueName);
  }
  // ---- Setup hardening: links, ownership, the desktop user ----
  PathKind pathKind(const std::string& path) override { return inner_.pathKind(path); }
  // Passes every call on; access-list writes are traced, the rest only counted by holdEntry.
  class TracedEntry final : public HeldEntry {
   public:
    // path_ is kept only to serve as the subject of setSecurity records.
    TracedEntry(TracingPlatform& owner, std::unique_ptr<HeldEntry> inner, std::string path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}
    EntryFacts facts() override { return inner_->facts(); }
    std::optional<Security> security() override { return inner_->security(); }
    Failure setSecurity(const Security& security) override {
      // Recorded through the owning TracingPlatform, so the line goes to the same file and uses
      // the same time origin.
      return owner_.traced("setSecurity", path_, [&] { return inner_->setSecurity(security); });
    }
    Failure clearReadOnly() override { return inner_->clearReadOnly(); }
    std::vector<std::string> childNames(Failure& error) override { return inner_->childNames(error); }

   private:
    TracingPlatform& owner_;
    std::unique_ptr<HeldEntry> inner_;
    std::string path_;
  };
  std::unique_ptr<HeldEntry> holdEntry(const std::string& path, Failure& error) override {
    std::unique_ptr<HeldEntry> held;
    // The lambda stores the held entry and returns error, so the Failure gives traced its result
    // type; the timed span covers only the open.
    traced("holdEntry", path, [&] {
      held = inner_.holdEntry(path, error);
      return error;
    });
    // When the open fails, the null entry is returned as is, with error already set by inner_.
    if (!held) return held;
    // The wrapper keeps a reference to this TracingPlatform, so it must not outlive it.
    return std::make_unique<TracedEntry>(*this, std::move(held), path);
  }
  Failure createFolderWithSecurity(const std::string& path, const Security& security) override {
    return traced("createFolderWithSecurity", path,
                  [&] { return inner_.createFolderWithSecurity(path, security); });
  }
  bool desktopShellRuns() override { return inner_.desktopShellRuns(); }
  Failure startWithShellToken(const std::string& program, const std::vector<std::string>& args) override {
    // Both ways of starting as the desktop user are written under the operation name startHidden,
    // so they appear as startHidden lines in the trace.
    return traced("startHidden", program, [&] { return inner_.startWithShellToken(program, args); });
  }
  Failure startThroughShell(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workFolder) override {
    return traced("startHidden", program,
                  [&] { return inner_.startThroughShell(program, args, workFolder); });
  }
  // ---- end of setup hardening ----

 private:
  template <typename Call>
  decltype(std::declval<Call>()()) traced(const char* operation, const std::string& subject, Call call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const auto end = std::chrono::steady_clock::now();
    std::string escaped;
    for (char c : subject) {
      // A backslash or quote gets a backslash in front, so C:\a"b is written as C:\\a\"b inside
      // the JSON string.
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    std::fprintf(out_, "{\"op\":\"%s\",\"subject\":\"%s\",\"start_us\":%lld,\"end_us\":%lld}\n",
                 operation, escaped.c_str(), micros(start), micros(end));
    // Flushing after each line keeps every record written so far in the file, even if the process
    // ends before the trace is closed.
    std::fflush(out_);
    return result;
  }

  // Microseconds since origin_, truncated toward zero.
  long long micros(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - origin_).count();
  }

  Platform& inner_;
  std::FILE* out_;
  // Set when the object is built, so the first traced call starts near zero.
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace zunta::bench
