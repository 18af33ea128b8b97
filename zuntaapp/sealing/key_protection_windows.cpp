/*
 * Seals secrets with the Windows data protection API in machine scope and stores the result as hex
 * after the "dpapi:" prefix. protect hands the secret to CryptProtectData and hex-encodes the
 * returned blob. unprotect checks the prefix, decodes lowercase hex itself and passes the bytes to
 * CryptUnprotectData. It returns nothing on a wrong prefix, bad hex or a failed unsealing.
 */
#include "sealing/key_protection.h"

#include <stdexcept>

#include <windows.h>
#include <dpapi.h>

#include "accounts/password_hash.h"

namespace zunta::app {
namespace {

constexpr std::string_view kPrefix = "dpapi:";

class DataProtection : public KeyProtection {
 public:
  std::string protect(std::string_view secret) override {
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    // CRYPTPROTECT_LOCAL_MACHINE binds the blob to this machine instead of the current user.
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
    if (!CryptProtectData(&in, L"ZUNTA terminal key", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
      throw std::runtime_error("the data protection API could not seal a key (error " +
                               std::to_string(GetLastError()) + ")");
    std::string sealed = std::string(kPrefix) + toHex(out.pbData, out.cbData);
    // The API allocates the output buffer, and the caller releases it with LocalFree.
    LocalFree(out.pbData);
    return sealed;
  }

  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (sealed.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view hex = sealed.substr(kPrefix.size());
    // An odd number of hex digits cannot be whole bytes, so it is refused at once.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      unsigned value = 0;
      for (char c : hex.substr(i, 2)) {
        if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
        else return std::nullopt;
      }
      bytes.push_back(static_cast<char>(value));
    }
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return std::nullopt;
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The plain secret is wiped before the buffer is freed, so it does not linger in released
    // memory. The copy in secret goes to the caller.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
  }
};

}  // namespace

std::unique_ptr<KeyProtection> makePlatformKeyProtection(const std::filesystem::path&) {
  return std::make_unique<DataProtection>();
}

}  // namespace zunta::app
