/*
 * Derives PBKDF2-HMAC-SHA256 keys through the platform crypto library and packs each key, its salt
 * and its iteration count into the stored text that verifyPassword later splits apart again.
 * hashPassword writes the four dollar-separated parts, and parse reads them back and checks each
 * one. verifyPassword then rederives a key of the stored length with the stored salt and count,
 * and compares the two byte for byte in constant time. hashNeedsUpgrade uses the same parse, so
 * text that fails it is never reported as needing an upgrade.
 */
#include "accounts/password_hash.h"

#include <stdexcept>

#include "accounts/secure_random.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace zunta::app {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

// Accepts only lowercase hex, the form toHex writes. An empty or odd-length text, or any uppercase
// or other character, fails. For example "0aff" gives the two bytes 0x0a and 0xff.
bool fromHex(std::string_view hex, std::string& bytes) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

struct StoredHash {
  std::uint32_t iterations = 0;
  std::string salt, key;
};

bool parse(std::string_view stored, StoredHash& hash) {
  // scheme$iterations$salt$key
  std::string_view parts[4];
  std::string_view rest = stored;
  // Splits at the first three dollars only, so everything after the third becomes the key part; a
  // key holding a further dollar is then refused by fromHex.
  for (int i = 0; i < 3; ++i) {
    std::size_t dollar = rest.find('$');
    if (dollar == std::string_view::npos) return false;
    parts[i] = rest.substr(0, dollar);
    rest.remove_prefix(dollar + 1);
  }
  parts[3] = rest;
  // Nine digits at most keeps the decimal value below 10^9, inside uint32_t, so the loop cannot
  // overflow. A count of 0 is refused after the loop.
  if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 9) return false;
  hash.iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    hash.iterations = hash.iterations * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (hash.iterations == 0 || !fromHex(parts[2], hash.salt) || !fromHex(parts[3], hash.key)) return false;
  // A 16 to 64 byte key bounds the length verifyPassword rederives; hashPassword itself always
  // writes 32.
  return hash.key.size() >= 16 && hash.key.size() <= 64;
}

}  // namespace

std::vector<std::uint8_t> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                           std::uint32_t iterations, std::size_t keyLength) {
  if (iterations == 0) throw std::invalid_argument("PBKDF2 needs at least one iteration");
  std::vector<std::uint8_t> key(keyLength);
#ifdef _WIN32
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0)
    throw std::runtime_error("the system's SHA-256 provider is not available");
  // CNG takes no null pointer for an empty password or salt; a one-byte buffer with length 0 is the same input.
  UCHAR none = 0;
  NTSTATUS status = BCryptDeriveKeyPBKDF2(
      algorithm, password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
      static_cast<ULONG>(password.size()),
      salt.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()),
      iterations, key.data(), static_cast<ULONG>(key.size()), 0);
  // The provider is closed before the status is checked, so a failed derivation still releases the
  // handle.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) throw std::runtime_error("the system's PBKDF2 failed");
#else
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("OpenSSL's PBKDF2 failed");
#endif
  return key;
}

std::string toHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High nibble first: the byte 0x3c becomes "3c".
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

std::string hashPassword(std::string_view password, std::string_view salt, std::uint32_t iterations) {
  std::vector<std::uint8_t> key = pbkdf2HmacSha256(password, salt, iterations, 32);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         toHex(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()) + "$" +
         toHex(key.data(), key.size());
}

std::string hashNewPassword(std::string_view password, std::uint32_t iterations) {
  // Each hash gets 16 fresh random bytes, the length hashNeedsUpgrade treats as the minimum.
  return hashPassword(password, secureRandomBytes(16), iterations);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  StoredHash hash;
  if (!parse(stored, hash)) return false;
  std::vector<std::uint8_t> key = pbkdf2HmacSha256(password, hash.salt, hash.iterations, hash.key.size());
  // The rederived key has the stored key's length, so sameSecret compares equal lengths over their
  // full extent.
  return sameSecret(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), hash.key);
}

bool hashNeedsUpgrade(std::string_view stored, std::uint32_t iterations) {
  StoredHash hash;
  // Unparseable text yields false here, so it is not rehashed; such text also never verifies.
  return parse(stored, hash) && (hash.iterations < iterations || hash.salt.size() < 16);
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are ORed together instead of returning at the first mismatch, so the loop visits
  // every byte.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace zunta::app
