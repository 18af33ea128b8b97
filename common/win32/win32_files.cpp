// Files and folders of the platform seam. Errors read "<operation> <path>: <system message>".
#include <windows.h>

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

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string conversionError(std::string_view operation, const std::string& path) {
  return std::string(operation) + " " + path + ": text holds a NUL character";
}

Failure removeEntry(const std::wstring& path, const std::string& pathText);

Failure removeFolderContents(const std::wstring& folder, const std::string& folderText) {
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
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Failure contents;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) contents = removeFolderContents(path, pathText);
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
                            readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return operationError("open", path, GetLastError());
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

}  // namespace zunta::win32
