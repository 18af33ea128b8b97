// A platform that passes every call on and records how long the calls that make up an
// installation took, for the setup figures. Only the benchmark build uses it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "platform.h"

namespace zunta::bench {

class TracingPlatform final : public Platform {
 public:
  TracingPlatform(Platform& inner, std::FILE* out) : inner_(inner), out_(out) {}

  std::string environmentVariable(const std::string& name) override {
    return inner_.environmentVariable(name);
  }
  std::string ownExecutablePath() override { return inner_.ownExecutablePath(); }

  Failure createFolders(const std::string& path) override {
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
    return traced("shellFolder", std::to_string(csidl), [&] { return inner_.shellFolder(csidl); });
  }
  void scheduleDeleteOnReboot(const std::string& path) override { inner_.scheduleDeleteOnReboot(path); }

  std::chrono::steady_clock::time_point monotonicNow() override { return inner_.monotonicNow(); }
  void sleepFor(std::chrono::milliseconds duration) override {
    traced("sleepFor", std::to_string(duration.count()), [&] {
      inner_.sleepFor(duration);
      return 0;
    });
  }
  LocalTime localNow() override { return inner_.localNow(); }

  HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) override {
    return traced("httpGet", std::to_string(limit.count()),
                  [&] { return inner_.httpGet(url, limit, readBody); });
  }

  std::string sha256(std::string_view bytes) override {
    return traced("sha256", std::to_string(bytes.size()), [&] { return inner_.sha256(bytes); });
  }
  std::string longFullPath(const std::string& path) override { return inner_.longFullPath(path); }
  std::optional<std::string> machineRegistryText(const std::string& key,
                                                 const std::string& valueName) override {
    return inner_.machineRegistryText(key, valueName);
  }
  // ---- Setup hardening: links, ownership, the desktop user ----
  PathKind pathKind(const std::string& path) override { return inner_.pathKind(path); }
  Failure setSecurity(const std::string& path, const std::string& sddl) override {
    return traced("setSecurity", path, [&] { return inner_.setSecurity(path, sddl); });
  }
  Failure createFolderWithSecurity(const std::string& path, const std::string& sddl) override {
    return traced("createFolderWithSecurity", path,
                  [&] { return inner_.createFolderWithSecurity(path, sddl); });
  }
  Failure startHiddenAsDesktopUser(const std::string& program, const std::vector<std::string>& args,
                                   bool& noShell) override {
    return traced("startHidden", program,
                  [&] { return inner_.startHiddenAsDesktopUser(program, args, noShell); });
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
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    std::fprintf(out_, "{\"op\":\"%s\",\"subject\":\"%s\",\"start_us\":%lld,\"end_us\":%lld}\n",
                 operation, escaped.c_str(), micros(start), micros(end));
    std::fflush(out_);
    return result;
  }

  long long micros(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - origin_).count();
  }

  Platform& inner_;
  std::FILE* out_;
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace zunta::bench
