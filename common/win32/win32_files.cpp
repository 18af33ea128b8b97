// Files and folders of the platform seam. Errors read "<operation> <path>: <system message>".
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

// Characters of the root that a folder walk must not try to create: "C:\" or "\\server\share\".
size_t rootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
  if (path.rfind(L"\\\\", 0) == 0) {
    size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path.size();
    size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share + 1;
  }
  return path.rfind(L"\\", 0) == 0 ? 1 : 0;
}

// ---- Setup hardening: links and security ----
// "The create operation stopped after reaching a symbolic link."; older headers lack the name.
constexpr DWORD kStoppedOnSymlink = 681;

// Only name surrogates (junctions, symbolic links, mount points) lead elsewhere; deduplicated,
// compressed (WOF) or cloud files are reparse points too but hold their own data. A tag that
// cannot be read counts as a link.
constexpr DWORD kNameSurrogateBit = 0x20000000;

bool isNameSurrogate(DWORD attributes, std::optional<DWORD> tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (!tag || (*tag & kNameSurrogateBit));
}

std::optional<DWORD> reparseTag(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO information{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &information, sizeof information)) {
    return std::nullopt;
  }
  return information.ReparseTag;
}

// A link, or a second name of a file: never written through.
bool isLink(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return true;
  return isNameSurrogate(information.dwFileAttributes, reparseTag(file)) ||
         (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && information.nNumberOfLinks > 1);
}

// The "\\?\" form of a full path, so that paths of any length reach the file system unchanged.
std::wstring extendedPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

// Restore and take-ownership rights let the administrator's setup replace the owner and access
// list of what a standard user made, whatever that user allowed.
void enableOwnershipPrivileges() {
  static bool done = false;
  if (done) return;
  done = true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  for (const wchar_t* name : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege", L"SeBackupPrivilege"}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  CloseHandle(token);
}

// An absolute security descriptor built from a Security; `error` tells why it could not be.

// The names in a folder, without "." and ".."; `error` is set when listing stopped early.
std::vector<std::string> namesInFolder(const std::wstring& folder, const std::string& shownPath, Failure& error) {
  error.reset();
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    error = operationError("list", shownPath, GetLastError());
    return names;
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &entry));
  const DWORD last = GetLastError();
  if (last != ERROR_NO_MORE_FILES) error = operationError("list", shownPath, last);
  FindClose(find);
  return names;
}

class BuiltSecurity {
 public:
  explicit BuiltSecurity(const Security& security) {
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) {
      error = GetLastError();
      return;
    }
    if (!security.owner.empty()) {
      owner_ = sid(security.owner);
      if (!owner_ || !SetSecurityDescriptorOwner(&descriptor_, owner_, FALSE)) {
        if (error == ERROR_SUCCESS) error = GetLastError();
        return;
      }
    }
    // Windows' order: explicit before inherited, deny before allow within each.
    std::vector<const AccessRule*> ordered;
    for (int pass = 0; pass < 4; ++pass) {
      const bool inherited = pass >= 2;
      const bool allow = pass % 2 == 1;
      for (const AccessRule& rule : security.rules) {
        if (((rule.flags & kInherited) != 0) == inherited && rule.allow == allow) ordered.push_back(&rule);
      }
    }
    DWORD size = sizeof(ACL);
    std::vector<PSID> sids;
    for (const AccessRule* rule : ordered) {
      PSID ruleSid = sid(rule->sid);
      if (!ruleSid) return;
      sids.push_back(ruleSid);
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(ruleSid);
    }
    acl_.resize(size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) {
      error = GetLastError();
      return;
    }
    for (size_t i = 0; i < ordered.size(); ++i) {
      const AccessRule& rule = *ordered[i];
      const BOOL added = rule.allow ? AddAccessAllowedAceEx(acl, ACL_REVISION, rule.flags, rule.mask, sids[i])
                                    : AddAccessDeniedAceEx(acl, ACL_REVISION, rule.flags, rule.mask, sids[i]);
      if (!added) {
        error = GetLastError();
        return;
      }
    }
    const SECURITY_DESCRIPTOR_CONTROL bits = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, bits,
                                      security.isProtected ? SE_DACL_PROTECTED : SE_DACL_AUTO_INHERITED)) {
      error = GetLastError();
      return;
    }
    ready_ = true;
  }
  ~BuiltSecurity() {
    for (PSID s : made_) LocalFree(s);
  }
  BuiltSecurity(const BuiltSecurity&) = delete;
  BuiltSecurity& operator=(const BuiltSecurity&) = delete;

  PSECURITY_DESCRIPTOR descriptor() { return ready_ ? &descriptor_ : nullptr; }
  bool hasOwner() const { return owner_ != nullptr; }
  DWORD error = ERROR_SUCCESS;

 private:
  PSID sid(const std::string& text) {
    PSID result = nullptr;
    const std::optional<std::wstring> wideText = wide(text);
    if (!wideText || !ConvertStringSidToSidW(wideText->c_str(), &result)) {
      error = wideText ? GetLastError() : ERROR_INVALID_SID;
      return nullptr;
    }
    made_.push_back(result);
    return result;
  }
  SECURITY_DESCRIPTOR descriptor_{};
  PSID owner_ = nullptr;
  std::vector<unsigned char> acl_;
  std::vector<PSID> made_;
  bool ready_ = false;
};

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string result = narrow(text);
  LocalFree(text);
  return result;
}

class Win32HeldEntry final : public HeldEntry {
 public:
  Win32HeldEntry(HANDLE handle, std::wstring path, std::string pathText)
      : handle_(handle), path_(std::move(path)), pathText_(std::move(pathText)) {}
  ~Win32HeldEntry() override { CloseHandle(handle_); }

  EntryFacts facts() override {
    EntryFacts facts;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_, &information)) return facts;
    const DWORD attributes = information.dwFileAttributes;
    facts.names = information.nNumberOfLinks;
    facts.readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    if (isNameSurrogate(attributes, reparseTag(handle_))) {
      facts.kind = PathKind::Link;
    } else {
      facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
    }
    return facts;
  }

  std::optional<Security> security() override {
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle_, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    Security security;
    security.owner = sidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      security.isProtected = control & SE_DACL_PROTECTED;
    }
    bool readable = true;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(acl, i, &ace)) {
        readable = false;
        break;
      }
      const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
        readable = false;  // a kind of entry this program does not write: never equal to a wanted list
        continue;
      }
      const ACCESS_ALLOWED_ACE* rule = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      security.rules.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE, header->AceFlags, rule->Mask,
                                sidText(const_cast<DWORD*>(&rule->SidStart))});
    }
    LocalFree(descriptor);
    if (!readable) security.rules.push_back({false, 0, 0, "unknown"});
    return security;
  }

  Failure setSecurity(const Security& security) override {
    BuiltSecurity built(security);
    if (!built.descriptor()) return operationError("secure", pathText_, built.error);
    SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
    if (built.hasOwner()) parts |= OWNER_SECURITY_INFORMATION;
    // The object only: unlike SetSecurityInfo, this hands nothing down to what lies below.
    if (!SetKernelObjectSecurity(handle_, parts, built.descriptor())) {
      return operationError("secure", pathText_, GetLastError());
    }
    return {};
  }

  Failure clearReadOnly() override {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return operationError("attrib", pathText_, GetLastError());
    }
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return operationError("attrib", pathText_, GetLastError());
    }
    return {};
  }

  std::vector<std::string> childNames(Failure& error) override {
    return namesInFolder(path_, pathText_, error);
  }

 private:
  HANDLE handle_;
  std::wstring path_;
  std::string pathText_;
};
// ---- end of setup hardening ----

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string conversionError(std::string_view operation, const std::string& path) {
  return std::string(operation) + " " + path + ": text holds a NUL character";
}

Failure removeEntry(const std::wstring& path, const std::string& pathText);

// ---- Setup hardening: a read-only name removed without changing the file it names ----
// The attribute belongs to the file, not the name: a second name (hard link) of another file
// is removed through one handle that clears the attribute, marks the name for deletion and puts
// the attribute back, so the file's other names keep it.
Failure removeReadOnlyFile(const std::wstring& path, const std::string& pathText) {
  HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return operationError("remove", pathText, GetLastError());
  FILE_BASIC_INFO original{};
  DWORD error = ERROR_SUCCESS;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &original, sizeof original)) {
    FILE_BASIC_INFO writable = original;
    writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file, FileBasicInfo, &writable, sizeof writable) ||
        !SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
      error = GetLastError();
    }
    SetFileInformationByHandle(file, FileBasicInfo, &original, sizeof original);
  } else {
    error = GetLastError();
  }
  CloseHandle(file);
  if (error != ERROR_SUCCESS) return operationError("remove", pathText, error);
  return {};
}
// ---- end of setup hardening ----

// A folder is held open while it is emptied: without delete sharing it cannot be renamed or
// replaced meanwhile, so every child path still leads into it. A user who may change it could
// still make it a junction in place once it is empty; that shows on the handle, asked before
// each removal. Null when the folder cannot be held.
HANDLE holdFolder(const std::wstring& path) {
  HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return folder == INVALID_HANDLE_VALUE ? nullptr : folder;
}

bool isRealFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(folder, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Failure removeFolderContents(const std::wstring& folder, const std::string& folderText, HANDLE held) {
  Failure first;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Failure{} : operationError("remove", folderText, error);
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!isRealFolder(held)) {
      if (!first) first = operationError("remove", folderText, kStoppedOnSymlink);
      break;
    }
    const std::wstring child = folder + L"\\" + name;
    Failure failure = removeEntry(child, folderText + "\\" + narrow(name));
    if (failure && !first) first = failure;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return first;
}

// Removes a file, a link or a folder with everything below it; an absent path is no error.
// A link to a folder (junction, symbolic link) is removed itself, never followed.
Failure removeEntry(const std::wstring& path, const std::string& pathText) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return operationError("remove", pathText, error);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return removeReadOnlyFile(path, pathText);
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Failure contents;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Entered only while held and found a real folder on the handle; a link found there now
      // is removed itself below, like any other.
      if (HANDLE held = holdFolder(path)) {
        if (isRealFolder(held)) contents = removeFolderContents(path, pathText, held);
        CloseHandle(held);
      } else {
        contents = operationError("remove", pathText, GetLastError());
      }
    }
    if (!RemoveDirectoryW(path.c_str())) {
      return contents ? contents : operationError("remove", pathText, GetLastError());
    }
    return {};
  }
  if (!DeleteFileW(path.c_str())) return operationError("remove", pathText, GetLastError());
  return {};
}

}  // namespace

Failure Win32Platform::createFolders(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("mkdir", path);
  std::wstring folder = *target;
  while (folder.size() > rootLength(folder) && folder.back() == L'\\') folder.pop_back();
  for (size_t end = rootLength(folder); end <= folder.size(); ++end) {
    if (end != folder.size() && folder[end] != L'\\') continue;
    const std::wstring step = folder.substr(0, end);
    if (step.size() <= rootLength(folder) || isFolder(step)) continue;
    if (!CreateDirectoryW(step.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (!isFolder(step)) return operationError("mkdir", narrow(step), error);
    }
  }
  return {};
}

Failure Win32Platform::writeFile(const std::string& path, const std::string& bytes, bool readOnly) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("open", path);
  // Opened and truncated in place: an existing file keeps its identity and its rights.
  HANDLE file = CreateFileW(target->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS,
                            (readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) |
                                FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return operationError("open", path, GetLastError());
  // A link (or a second name of another file) is never written through: it would change its
  // target, possibly far outside the folder the path names. Checked before truncating.
  if (isLink(file)) {
    CloseHandle(file);
    return operationError("open", path, kStoppedOnSymlink);
  }
  if (!SetEndOfFile(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return operationError("open", path, error);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 24));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr) || done == 0) {
      const DWORD error = done == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT
                                                                       : GetLastError();
      CloseHandle(file);
      return operationError("write", path, error);
    }
    written += done;
  }
  if (!CloseHandle(file)) return operationError("close", path, GetLastError());
  return {};
}

std::optional<std::string> Win32Platform::readFile(const std::string& path) {
  const std::optional<std::wstring> source = wide(path);
  if (!source) return std::nullopt;
  HANDLE file = CreateFileW(source->c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &done, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (done == 0) break;
    bytes.append(buffer, done);
  }
  CloseHandle(file);
  return bytes;
}

bool Win32Platform::pathStatusOk(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  return target && GetFileAttributesExW(target->c_str(), GetFileExInfoStandard, &data);
}

Failure Win32Platform::renamePath(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = wide(from);
  const std::optional<std::wstring> destination = wide(to);
  if (!source || !destination) return conversionError("rename", from + " " + to);
  if (!MoveFileW(source->c_str(), destination->c_str())) {
    return operationError("rename", from + " " + to, GetLastError());
  }
  return {};
}

std::vector<std::string> Win32Platform::listFolder(const std::string& path, Failure& error) {
  const std::optional<std::wstring> folder = wide(path);
  if (!folder) {
    error = conversionError("list", path);
    return {};
  }
  return namesInFolder(*folder, path, error);
}

Failure Win32Platform::removeTree(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("remove", path);
  return removeEntry(extendedPath(*target), path);  // trees deeper than 260 characters too
}

Failure Win32Platform::removeFile(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("remove", path);
  if (!DeleteFileW(target->c_str())) return operationError("remove", path, GetLastError());
  return {};
}

// ---- Setup hardening: links and security ----
PathKind Win32Platform::pathKind(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return PathKind::Missing;
  HANDLE entry = CreateFileW(extendedPath(*target).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  std::optional<DWORD> tag;
  if (entry != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(entry, &information)) {
      attributes = information.dwFileAttributes;
      tag = reparseTag(entry);
    }
    CloseHandle(entry);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    WIN32_FIND_DATAW found;  // the link's own attributes and tag, never its target's
    HANDLE find = FindFirstFileW(extendedPath(*target).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
      return PathKind::Link;  // there but unknown: treated as what must never be entered
    }
    FindClose(find);
    attributes = found.dwFileAttributes;
    tag = found.dwReserved0;
  }
  if (isNameSurrogate(attributes, tag)) return PathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

std::unique_ptr<HeldEntry> Win32Platform::holdEntry(const std::string& path, Failure& error) {
  error.reset();
  const std::optional<std::wstring> target = wide(path);
  if (!target) {
    error = conversionError("open", path);
    return nullptr;
  }
  enableOwnershipPrivileges();
  const std::wstring full = extendedPath(*target);
  // No delete sharing: while held, neither it nor a folder above it can be renamed away.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE entry = CreateFileW(full.c_str(),
                             READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES |
                                 FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    entry = CreateFileW(full.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (entry == INVALID_HANDLE_VALUE) {
    error = operationError("open", path, GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32HeldEntry>(entry, full, path);
}

Failure Win32Platform::replaceFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = wide(from);
  const std::optional<std::wstring> destination = wide(to);
  if (!source || !destination) return conversionError("rename", from + " " + to);
  // A name is replaced, never written through: a link or a second name in `to` is swapped out.
  MoveFileExWProc moveFileExW = pMoveFileExW.get();
  if (!moveFileExW) return operationError("rename", from + " " + to, ERROR_PROC_NOT_FOUND);
  if (!moveFileExW(source->c_str(), destination->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return operationError("rename", from + " " + to, GetLastError());
  }
  return {};
}

Failure Win32Platform::createFolderWithSecurity(const std::string& path, const Security& security) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("mkdir", path);
  BuiltSecurity built(security);
  if (!built.descriptor()) return operationError("mkdir", path, built.error);
  enableOwnershipPrivileges();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), built.descriptor(), FALSE};
  if (!CreateDirectoryW(extendedPath(*target).c_str(), &attributes)) {
    return operationError("mkdir", path, GetLastError());
  }
  return {};
}
// ---- end of setup hardening ----

}  // namespace zunta::win32
