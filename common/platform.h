// The seam between the portable decisions of the setup and the uninstaller and the operating
// system. Everything behind it is thin: it performs one system operation and reports what
// happened, it never decides. Tests stand in a fake; Windows builds use common/win32.
//
// Texts are UTF-8. A failure is the text a user would be shown, already in the form
// "<operation> <path>: <system message>" for file and folder operations.
#pragma once

#include <chrono>
#include <memory>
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
// What a path itself is. Only name surrogates (junctions, symbolic links, mount points) are a
// Link; other reparse points (deduplicated, compressed or cloud files) are what they hold.
enum class PathKind { Missing, File, Folder, Link };

// ACE flags as Windows stores them.
inline constexpr unsigned kObjectInherit = 0x1, kContainerInherit = 0x2, kNoPropagate = 0x4,
                          kInheritOnly = 0x8, kInherited = 0x10;

// One entry of an access list.
struct AccessRule {
  bool allow = true;   // false: deny
  unsigned flags = 0;  // the ACE flags above
  unsigned mask = 0;   // access mask
  std::string sid;     // "S-1-5-32-545"
  bool operator==(const AccessRule& o) const {
    return allow == o.allow && flags == o.flags && mask == o.mask && sid == o.sid;
  }
};

// Owner and access list of one file or folder.
struct Security {
  std::string owner;         // SID text; empty when setting: the owner is left as it is
  bool isProtected = false;  // nothing is inherited from the parent
  std::vector<AccessRule> rules;
};

// What an opened entry is, read on its handle.
struct EntryFacts {
  PathKind kind = PathKind::Missing;
  unsigned names = 1;  // hard links: a file with more than one name
  bool readOnly = false;
};

// A file or folder held open without following a link at its last element, and without
// delete sharing: while it is held, neither it nor any folder above it can be renamed or
// replaced, so a child reached through it is really below it. Every change goes through the
// handle and touches this entry only: nothing is ever propagated to what lies below.
class HeldEntry {
 public:
  virtual ~HeldEntry() = default;
  virtual EntryFacts facts() = 0;
  virtual std::optional<Security> security() = 0;  // none when it cannot be read
  virtual Failure setSecurity(const Security& security) = 0;
  virtual Failure clearReadOnly() = 0;
  // Entry names of a held folder (not paths); a listing error comes with what was read.
  virtual std::vector<std::string> childNames(Failure& error) = 0;
};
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
  // Puts the file `from` in the place of `to` in one step (a file already there is replaced,
  // never written through); on failure `to` is as it was. Error form: "rename <from> <to>: ...".
  virtual Failure replaceFile(const std::string& from, const std::string& to) = 0;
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
  // Holds `path` itself open (see HeldEntry); null with `error` when it cannot be opened.
  virtual std::unique_ptr<HeldEntry> holdEntry(const std::string& path, Failure& error) = 0;
  // Creates the folder `path` (its parent exists) with `security` from its first moment; an
  // existing entry of that name is an error.
  virtual Failure createFolderWithSecurity(const std::string& path, const Security& security) = 0;
  // The desktop user's programs. True when a desktop shell runs (a window that Explorer or
  // another shell owns); without one there is no desktop user to start anything as.
  virtual bool desktopShellRuns() = 0;
  // Starts a hidden child, not awaited, with the token of the desktop shell's user
  // (CreateProcessWithTokenW, which needs the Secondary Logon service).
  virtual Failure startWithShellToken(const std::string& program, const std::vector<std::string>& args) = 0;
  // Asks the desktop shell to start the program itself, not awaited, through the ShellExecute
  // of its own dispatch object: the shell starts it with its user's rights, needing no service.
  virtual Failure startThroughShell(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& workFolder) = 0;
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
