// Files and folders of the platform seam. Errors read "<operation> <path>: <system message>".
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

bool isLinkAttributes(DWORD attributes, DWORD names) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && names > 1);
}

bool isLink(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(file, &information) &&
         isLinkAttributes(information.dwFileAttributes, information.nNumberOfLinks);
}

// Restore and take-ownership rights let the administrator's setup replace the owner and access
// list of what a standard user made, whatever that user allowed.
void enableOwnershipPrivileges() {
  static bool done = false;
  if (done) return;
  done = true;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  for (const wchar_t* name : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  CloseHandle(token);
}

struct SecurityText {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  explicit SecurityText(const std::string& sddl) {
    const std::optional<std::wstring> text = wide(sddl);
    if (!text || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      error = text ? GetLastError() : ERROR_INVALID_PARAMETER;
      descriptor = nullptr;
    }
  }
  ~SecurityText() { LocalFree(descriptor); }
  SecurityText(const SecurityText&) = delete;
  SecurityText& operator=(const SecurityText&) = delete;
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
  error.reset();
  std::vector<std::string> names;
  const std::optional<std::wstring> folder = wide(path);
  if (!folder) {
    error = conversionError("list", path);
    return names;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((*folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    error = operationError("list", path, GetLastError());
    return names;
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &entry));
  const DWORD last = GetLastError();
  if (last != ERROR_NO_MORE_FILES) error = operationError("list", path, last);
  FindClose(find);
  return names;
}

Failure Win32Platform::removeTree(const std::string& path) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("remove", path);
  return removeEntry(*target, path);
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
  HANDLE entry = CreateFileW(target->c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  DWORD names = 1;
  if (entry != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(entry, &information)) {
      attributes = information.dwFileAttributes;
      names = information.nNumberOfLinks;
    }
    CloseHandle(entry);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    attributes = GetFileAttributesW(target->c_str());  // the link's own, never its target's
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
      return PathKind::Link;  // there but unknown: treated as what must never be entered
    }
  }
  if (isLinkAttributes(attributes, names)) return PathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

Failure Win32Platform::setSecurity(const std::string& path, const std::string& sddl) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("secure", path);
  const SecurityText security(sddl);
  if (!security.descriptor) return operationError("secure", path, security.error);
  PSID owner = nullptr;
  PACL access = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  GetSecurityDescriptorOwner(security.descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(security.descriptor, &present, &access, &defaulted);
  enableOwnershipPrivileges();
  // The object itself: with the reparse-point flag a link is opened, never its target.
  HANDLE entry = CreateFileW(target->c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
  if (entry == INVALID_HANDLE_VALUE) return operationError("secure", path, GetLastError());
  const DWORD result = SetSecurityInfo(
      entry, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, access, nullptr);
  CloseHandle(entry);
  if (result != ERROR_SUCCESS) return operationError("secure", path, result);
  return {};
}

Failure Win32Platform::createFolderWithSecurity(const std::string& path, const std::string& sddl) {
  const std::optional<std::wstring> target = wide(path);
  if (!target) return conversionError("mkdir", path);
  const SecurityText security(sddl);
  if (!security.descriptor) return operationError("mkdir", path, security.error);
  enableOwnershipPrivileges();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security.descriptor, FALSE};
  if (!CreateDirectoryW(target->c_str(), &attributes)) {
    return operationError("mkdir", path, GetLastError());
  }
  return {};
}
// ---- end of setup hardening ----

}  // namespace zunta::win32
