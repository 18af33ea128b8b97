// The Windows side of the platform seam: each call performs one system operation and reports
// what happened; every decision stays in the portable code that calls it.
#pragma once

#include "platform.h"

namespace zunta::win32 {

class Win32Platform final : public Platform {
 public:
  using HttpGetFunction = HttpResult (*)(const std::string& url, std::chrono::milliseconds limit,
                                         bool readBody);

  // `httpGet` serves the probes; a program that makes none passes nothing, so that the HTTP
  // client is not linked into it, and each of its requests fails as unreachable.
  // Also restricts the process's DLL search to the System folder before any other call, so a
  // DLL planted beside the program (Downloads) is never loaded by what the shell or COM pull in.
  explicit Win32Platform(HttpGetFunction httpGet = nullptr) : httpGet_(httpGet) { restrictDllSearch(); }

  std::string environmentVariable(const std::string& name) override;
  std::string ownExecutablePath() override;

  Failure createFolders(const std::string& path) override;
  Failure writeFile(const std::string& path, const std::string& bytes, bool readOnly) override;
  std::optional<std::string> readFile(const std::string& path) override;
  bool pathStatusOk(const std::string& path) override;
  Failure renamePath(const std::string& from, const std::string& to) override;
  Failure replaceFile(const std::string& from, const std::string& to) override;
  std::vector<std::string> listFolder(const std::string& path, Failure& error) override;
  Failure removeTree(const std::string& path) override;
  Failure removeFile(const std::string& path) override;

  Failure runHiddenAndWait(const std::string& program, const std::vector<std::string>& args) override;
  Failure startHidden(const std::string& program, const std::vector<std::string>& args) override;

  int messageBox(const std::string& text, const std::string& title, unsigned style) override;
  bool isAdmin() override;
  void elevate() override;
  std::string shellFolder(int csidl) override;
  void scheduleDeleteOnReboot(const std::string& path) override;

  std::chrono::steady_clock::time_point monotonicNow() override;
  void sleepFor(std::chrono::milliseconds duration) override;
  LocalTime localNow() override;

  HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) override;

  // ---- Payload check and the uninstaller's folder choice (win32_install_lookup.cpp) ----
  std::string sha256(std::string_view bytes) override;
  std::string longFullPath(const std::string& path) override;
  std::optional<std::string> machineRegistryText(const std::string& key,
                                                 const std::string& valueName) override;
  // ---- Setup hardening: links, ownership, the desktop user ----
  PathKind pathKind(const std::string& path) override;
  std::unique_ptr<HeldEntry> holdEntry(const std::string& path, Failure& error) override;
  Failure createFolderWithSecurity(const std::string& path, const Security& security) override;
  bool desktopShellRuns() override;
  Failure startWithShellToken(const std::string& program, const std::vector<std::string>& args) override;
  Failure startThroughShell(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workFolder) override;
  // ---- end of setup hardening ----

 private:
  static void restrictDllSearch();
  HttpGetFunction httpGet_;
};

}  // namespace zunta::win32
