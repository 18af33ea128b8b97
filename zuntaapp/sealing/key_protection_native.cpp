/*
 * Seals secrets with AES-256-GCM under a 32-byte key kept in a file. protect writes a fresh
 * 12-byte nonce, the ciphertext and the 16-byte tag as hex after the "aes256gcm:" prefix.
 * unprotect splits that layout apart again and lets the tag check reject altered text. Both get
 * the key through machineKey, which creates the file on first use and caches its bytes under a
 * mutex for later calls.
 */
#include "sealing/key_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>

#include "accounts/password_hash.h"
#include "accounts/secure_random.h"

namespace zunta::app {
namespace {

constexpr std::string_view kPrefix = "aes256gcm:";
constexpr std::size_t kNonce = 12, kTag = 16;

// Reads lowercase hex only. An odd length or any other character gives an empty string, which
// unprotect then rejects as too short.
std::string fromHexText(std::string_view hex) {
  std::string bytes;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (char c : hex.substr(i, 2)) {
      if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
      else return {};
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

class FileKeyProtection : public KeyProtection {
 public:
  explicit FileKeyProtection(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

  std::string protect(std::string_view secret) override {
    const std::string& key = machineKey();
    // Each sealing draws a new random nonce, since GCM must not reuse a nonce under the same key.
    std::string nonce = secureRandomBytes(kNonce);
    // GCM works as a stream, so the ciphertext has the secret's length and the final step adds no
    // bytes.
    std::string out(secret.size(), '\0');
    unsigned char tag[kTag];
    int length = 0, finalLength = 0;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    bool sealed = context &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
                  EVP_EncryptUpdate(context.get(), bytes(out), &length, bytes(secret), static_cast<int>(secret.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), bytes(out) + length, &finalLength) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    if (!sealed) throw std::runtime_error("OpenSSL could not seal a key");
    // For a 5-byte secret the layout is 12 + 5 + 16 = 33 bytes, which gives 66 hex characters
    // after the prefix.
    std::string whole = nonce + out + std::string(reinterpret_cast<char*>(tag), kTag);
    return std::string(kPrefix) + toHex(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
  }

  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (sealed.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string whole = fromHexText(sealed.substr(kPrefix.size()));
    // Anything shorter than nonce plus tag is refused. Exactly 28 bytes decodes to an empty
    // secret.
    if (whole.size() < kNonce + kTag) return std::nullopt;
    const std::string& key = machineKey();
    std::string nonce = whole.substr(0, kNonce), tag = whole.substr(whole.size() - kTag);
    std::string cipher = whole.substr(kNonce, whole.size() - kNonce - kTag);
    std::string out(cipher.size(), '\0');
    int length = 0, finalLength = 0;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    bool opened = context &&
                  EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
                  EVP_DecryptUpdate(context.get(), bytes(out), &length, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), bytes(out) + length, &finalLength) == 1;
    if (!opened) return std::nullopt;
    return out;
  }

 private:
  static unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
  static const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
  static const unsigned char* bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

  // Created on first use, owner-only; a second process racing here loses O_EXCL and reads the winner's.
  const std::string& machineKey() {
    // The mutex guards key_, so concurrent callers in this process create or read the file only
    // once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!key_.empty()) return key_;
    std::filesystem::create_directories(keyFile_.parent_path());
    // O_EXCL makes creation atomic: among processes creating the file at once, one gets a
    // descriptor (mode 0600) and writes the key.
    int fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      std::string fresh = secureRandomBytes(32);
      bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
      ::close(fd);
      if (!written) throw std::runtime_error("cannot write the key file " + keyFile_.string());
      key_ = fresh;
      return key_;
    }
    // The file existed already, or another process created it first, so it is read instead. Its
    // content must be exactly 32 bytes.
    std::ifstream in(keyFile_, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stored.size() != 32) throw std::runtime_error("the key file " + keyFile_.string() + " is unreadable");
    key_ = stored;
    return key_;
  }

  std::filesystem::path keyFile_;
  std::mutex mutex_;
  std::string key_;
};

}  // namespace

std::unique_ptr<KeyProtection> makePlatformKeyProtection(const std::filesystem::path& configFolder) {
  // The key file lives in the given config folder as "terminal-keys.key".
  return std::make_unique<FileKeyProtection>(configFolder / "terminal-keys.key");
}

}  // namespace zunta::app
