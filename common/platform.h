// The seam between the portable decisions of the setup and the uninstaller and the operating
// system. Everything behind it is thin: it performs one system operation and reports what
// happened, it never decides. Tests stand in a fake; Windows builds use common/win32.
//
// Texts are UTF-8. A failure is the text a user would be shown, already in the form
// "<operation> <path>: <system message>" for file and folder operations.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunta {

// Empty on success; otherwise the error text.
using Failure = std::optional<std::string>;

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int utcOffsetMinutes = 0;  // local time minus UTC
};

// One plain HTTP GET, bounded as a whole (connect to last byte) by `limit`, never via a proxy.
struct HttpResult {
  bool transportOk = false;  // false: refused, unreachable, timed out, cut off
  int status = 0;
  std::string body;          // only when the body was asked for
};

// ---- Setup hardening: links, ownership, the desktop user (types) ----
// What a path itself is. Any reparse point (junction, symbolic link, mount point) is a Link.
enum class PathKind { Missing, File, Folder, Link };
// ---- end of setup hardening types ----

class Platform {
 public:
  virtual ~Platform() = default;

  // Environment and identity.
  virtual std::string environmentVariable(const std::string& name) = 0;
  virtual std::string ownExecutablePath() = 0;  // empty when unknown

  // Files and folders.
  virtual Failure createFolders(const std::string& path) = 0;  // mkdir -p; existing is fine
  // Creates or truncates in place, writes everything, closes. `readOnly` sets that attribute.
  virtual Failure writeFile(const std::string& path, const std::string& bytes, bool readOnly) = 0;
  virtual std::optional<std::string> readFile(const std::string& path) = 0;
  virtual bool pathStatusOk(const std::string& path) = 0;  // the status query succeeded
  virtual Failure renamePath(const std::string& from, const std::string& to) = 0;
  // Entry names of a folder (not paths). A listing error is reported in `error` together with
  // whatever was read before it.
  virtual std::vector<std::string> listFolder(const std::string& path, Failure& error) = 0;
  virtual Failure removeTree(const std::string& path) = 0;  // file or folder with everything below
  virtual Failure removeFile(const std::string& path) = 0;

  // Child processes with hidden window, CREATE_NO_WINDOW and standard streams on the null device.
  virtual Failure runHiddenAndWait(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual Failure startHidden(const std::string& program, const std::vector<std::string>& args) = 0;

  // Shell: dialogs, rights, known folders.
  virtual int messageBox(const std::string& text, const std::string& title, unsigned style) = 0;
  virtual bool isAdmin() = 0;
  virtual void elevate() = 0;                        // "runas" self with "--elevated"; no wait
  virtual std::string shellFolder(int csidl) = 0;    // empty when unavailable
  virtual void scheduleDeleteOnReboot(const std::string& path) = 0;

  // Clocks.
  virtual std::chrono::steady_clock::time_point monotonicNow() = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
  virtual LocalTime localNow() = 0;

  // HTTP probes of the local service.
  virtual HttpResult httpGet(const std::string& url, std::chrono::milliseconds limit, bool readBody) = 0;

  // ---- Setup hardening: links, ownership, the desktop user ----
  // What `path` itself is, found without following a link at its last element.
  virtual PathKind pathKind(const std::string& path) = 0;
  // Gives `path` itself (a link is never followed) the owner and access list of `sddl`
  // ("O:..D:P(...)"), replacing every entry it had.
  virtual Failure setSecurity(const std::string& path, const std::string& sddl) = 0;
  // Creates the folder `path` (its parent exists) with the security of `sddl` from its first
  // moment; an existing entry of that name is an error.
  virtual Failure createFolderWithSecurity(const std::string& path, const std::string& sddl) = 0;
  // Starts a hidden child, not awaited, with the rights of the desktop shell's user instead of
  // this process's. Sets `noShell` and starts nothing when no shell runs to take the user from.
  virtual Failure startHiddenAsDesktopUser(const std::string& program,
                                           const std::vector<std::string>& args, bool& noShell) = 0;
  // ---- end of setup hardening ----

  // One shortcut file through the shell's ShellLink object. The portable writer in
  // zuntasetup/shortcut_writer decides the order of calls and the messages; this only
  // provides the calls (see ShellLinkApi there).

  // ---- Payload check and the uninstaller's folder choice ----
  // SHA-256 of `bytes`, 32 raw bytes; empty when the system cannot compute it.
  virtual std::string sha256(std::string_view bytes) = 0;
  // The full, long form of a path ("C:\PROGRA~1" read as "C:\Program Files"); for a path that
  // does not exist, its full form; empty when the system cannot tell.
  virtual std::string longFullPath(const std::string& path) = 0;
  // A text value of the machine-wide registry ("HKLM\..." key), as stored; none when the key or
  // the value is missing or not a text.
  virtual std::optional<std::string> machineRegistryText(const std::string& key,
                                                         const std::string& valueName) = 0;
};

}  // namespace zunta
