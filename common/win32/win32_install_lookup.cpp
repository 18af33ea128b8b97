// SHA-256 through the system's CNG provider, long full paths and machine-wide registry texts.
// The procedures of bcrypt.dll and advapi32.dll are bound by name at their first call.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

// Length of a SHA-256 digest in bytes; the finish call writes exactly this many into the result
// string.
constexpr ULONG kSha256Size = 32;

// Follows the NTSTATUS rule: zero and positive informational codes count as success, and negative
// codes are errors.
bool succeeded(LONG status) { return status >= 0; }  // NT_SUCCESS

}  // namespace

std::string Win32Platform::sha256(std::string_view bytes) {
  auto open = pBCryptOpenAlgorithmProvider.get();
  auto close = pBCryptCloseAlgorithmProvider.get();
  auto getProperty = pBCryptGetProperty.get();
  auto create = pBCryptCreateHash.get();
  auto hashData = pBCryptHashData.get();
  auto finish = pBCryptFinishHash.get();
  auto destroy = pBCryptDestroyHash.get();
  // If any of the seven procedures is unbound, the result is an empty string, which is the same
  // value every later failure returns.
  if (!open || !close || !getProperty || !create || !hashData || !finish || !destroy) return {};

  void* algorithm = nullptr;
  // Once the provider opens, every path below reaches the close call at the end.
  if (!succeeded(open(&algorithm, L"SHA256", nullptr, 0))) return {};
  std::string digest;
  // Windows 7 wants the caller to provide the hash object's memory.
  DWORD objectSize = 0;
  ULONG got = 0;
  if (succeeded(getProperty(algorithm, L"ObjectLength", reinterpret_cast<PUCHAR>(&objectSize),
                            sizeof objectSize, &got, 0))) {
    // Holds the hash object's memory, sized from the reported object length. It is declared in the
    // outer block so it lives until after the hash handle is destroyed.
    std::vector<UCHAR> object(objectSize);
    void* hash = nullptr;
    if (succeeded(create(algorithm, &hash, object.data(), objectSize, nullptr, 0, 0))) {
      bool ok = true;
      // Empty input skips the loop, and finish still yields the digest of the empty message. Each
      // chunk is at most 2^30 bytes so it fits a ULONG; a 2.5 GiB input goes in as 1 GiB, 1 GiB
      // and 0.5 GiB.
      for (std::size_t done = 0; ok && done < bytes.size();) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        // The const_cast is needed only because the parameter type is a non-const pointer.
        ok = succeeded(hashData(hash,
                                reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)),
                                chunk, 0));
        done += chunk;
      }
      std::string result(kSha256Size, '\0');
      // The digest is kept only if every chunk and the finish call succeeded; otherwise the empty
      // string is returned.
      if (ok && succeeded(finish(hash, reinterpret_cast<PUCHAR>(result.data()), kSha256Size, 0))) {
        digest = std::move(result);
      }
      destroy(hash);
    }
  }
  close(algorithm, 0);
  return digest;
}

std::string Win32Platform::longFullPath(const std::string& path) {
  const std::optional<std::wstring> input = wide(path);
  // An empty path, or one holding a NUL, gives an empty string.
  if (!input || input->empty()) return {};
  std::wstring full(MAX_PATH, L'\0');
  // When the buffer is too small, the call returns the size needed including the terminator, and
  // the loop retries with that size. For example, a 300-character result in a 260-character buffer
  // returns 301; the retry then returns 300, which is less than 301, so the text is cut to 300.
  for (;;) {
    const DWORD length = GetFullPathNameW(input->c_str(), static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  // Extra room is added because expanding short 8.3 names can make the path longer than its full
  // form.
  std::wstring longer(full.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetLongPathNameW(full.c_str(), longer.data(),
                                          static_cast<DWORD>(longer.size()));
    if (length == 0) return narrow(full);  // absent (or unreadable): its full form
    if (length < longer.size()) {
      longer.resize(length);
      return narrow(longer);
    }
    longer.resize(length);
  }
}

std::optional<std::string> Win32Platform::machineRegistryText(const std::string& key,
                                                              const std::string& valueName) {
  constexpr std::string_view kMachine = "HKLM\\";
  // The prefix check is case-sensitive, so only "HKLM\\" is accepted; "HKLM\\Software\\X" opens
  // "Software\\X".
  if (key.compare(0, kMachine.size(), kMachine) != 0) return std::nullopt;
  const std::optional<std::wstring> subKey = wide(key.substr(kMachine.size()));
  const std::optional<std::wstring> name = wide(valueName);
  auto openKey = pRegOpenKeyExW.get();
  auto query = pRegQueryValueExW.get();
  auto closeKey = pRegCloseKey.get();
  if (!subKey || !name || !openKey || !query || !closeKey) return std::nullopt;

  HKEY handle = nullptr;
  // The 64-bit view, where the setup's reg.exe writes the uninstall entry.
  if (openKey(HKEY_LOCAL_MACHINE, subKey->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
              &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  DWORD type = 0;
  DWORD size = 0;
  // This first query passes no buffer and asks only for the type and byte size. Any type other
  // than REG_SZ gives nullopt.
  if (query(handle, name->c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // One character is added beyond the reported size, so a value stored without a terminating NUL
    // still ends in one. For example, 10 bytes gives 6 wide characters.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    // Goes in as the buffer's size in bytes and comes back as the number of bytes written.
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (query(handle, name->c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
              &got) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // Stored texts need not end with a NUL: cut at the first one.
      value.resize(wcsnlen(value.c_str(), std::min<std::size_t>(value.size(), got / sizeof(wchar_t))));
      text = narrow(value);
    }
  }
  // Reached on every path after a successful open. The text stays nullopt if either query fails or
  // the type is no longer REG_SZ.
  closeKey(handle);
  return text;
}

}  // namespace zunta::win32
