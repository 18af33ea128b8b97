// A ShellLinkApi that records its calls in order and fails the ones it is told to.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell_link_api.h"

namespace zunta::testing {

class FakeShellLink : public ShellLinkApi {
 public:
  // Results by call name ("coInitializeEx", "createShellLink", "setPath", "setArguments",
  // "setWorkingDirectory", "setDescription", "setIconLocation", "queryPersistFile", "save");
  // a missing name answers S_OK (0).
  std::map<std::string, int32_t> results;
  bool nullLink = false;         // createShellLink succeeds but gives no object
  bool nullPersistFile = false;  // queryPersistFile succeeds but gives no object
  std::set<std::string> failSaveFor;  // link paths whose save fails with E_ACCESSDENIED
  std::vector<std::string> calls;
  std::map<std::string, std::u16string> texts;  // last text per call name
  std::vector<std::string> savedPaths;           // UTF-8 of every saved link path (ASCII in tests)

  int32_t coInitializeEx(unsigned coinit) override {
    calls.push_back("coInitializeEx(" + std::to_string(coinit) + ")");
    return result("coInitializeEx");
  }
  void coUninitialize() override { calls.push_back("coUninitialize"); }
  int32_t createShellLink(Handle& link) override {
    calls.push_back("createShellLink");
    link = nullLink ? nullptr : &linkObject_;
    return result("createShellLink");
  }
  int32_t setText(Handle link, Text which, const std::u16string& text) override {
    static const char* names[] = {"setPath", "setArguments", "setWorkingDirectory", "setDescription"};
    const std::string name = names[static_cast<int>(which)];
    calls.push_back(name);
    checkLink(link);
    texts[name] = text;
    return result(name);
  }
  int32_t setIconLocation(Handle link, const std::u16string& icon, int index) override {
    calls.push_back("setIconLocation(" + std::to_string(index) + ")");
    checkLink(link);
    texts["setIconLocation"] = icon;
    return result("setIconLocation");
  }
  int32_t queryPersistFile(Handle link, Handle& persistFile) override {
    calls.push_back("queryPersistFile");
    checkLink(link);
    persistFile = nullPersistFile ? nullptr : &persistObject_;
    return result("queryPersistFile");
  }
  int32_t save(Handle persistFile, const std::u16string& path, bool remember) override {
    calls.push_back(std::string("save(") + (remember ? "remember" : "forget") + ")");
    if (persistFile != &persistObject_) calls.push_back("!save on a wrong object");
    savedPaths.push_back(std::string(path.begin(), path.end()));
    if (failSaveFor.count(savedPaths.back())) return static_cast<int32_t>(0x80070005);
    return result("save");
  }
  void releaseShellLink(Handle link) override {
    calls.push_back("releaseShellLink");
    checkLink(link);
  }
  void releasePersistFile(Handle persistFile) override {
    calls.push_back("releasePersistFile");
    if (persistFile != &persistObject_) calls.push_back("!release of a wrong object");
  }

 private:
  int32_t result(const std::string& name) const {
    auto found = results.find(name);
    return found == results.end() ? 0 : found->second;
  }
  void checkLink(Handle link) {
    if (link != &linkObject_) calls.push_back("!call on a wrong object");
  }
  int linkObject_ = 0;
  int persistObject_ = 0;
};

}  // namespace zunta::testing
