#include "accounts/password_hash.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zunta::app {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Sha256 {
 public:
  void update(const std::uint8_t* data, std::size_t size) {
    totalBytes_ += size;
    while (size > 0) {
      std::size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        compress(block_);
        used_ = 0;
      }
    }
  }
  void update(std::string_view text) {
    update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  Sha256Digest finish() {
    std::uint64_t bitLength = totalBytes_ * 8;
    std::uint8_t pad = 0x80;
    update(&pad, 1);
    pad = 0;
    while (used_ != 56) update(&pad, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
    update(length, 8);
    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
  }

 private:
  void compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
             std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                         kRoundConstants[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g; g = f; f = e; e = d + t1;
      d = c; c = b; b = a; a = t1 + t2;
    }
    state_[0] += a; state_[1] += b; state_[2] += c; state_[3] += d;
    state_[4] += e; state_[5] += f; state_[6] += g; state_[7] += h;
  }

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// HMAC with the key's inner and outer states computed once, as PBKDF2 needs them per block.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key) {
    std::uint8_t keyBlock[64] = {};
    if (key.size() > sizeof keyBlock) {
      Sha256Digest hashed = sha256(key);
      std::memcpy(keyBlock, hashed.data(), hashed.size());
    } else {
      std::memcpy(keyBlock, key.data(), key.size());
    }
    std::uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x36;
    inner_.update(pad, sizeof pad);
    for (int i = 0; i < 64; ++i) pad[i] = keyBlock[i] ^ 0x5c;
    outer_.update(pad, sizeof pad);
  }

  Sha256Digest mac(const std::uint8_t* data, std::size_t size) const {
    Sha256 inner = inner_;
    inner.update(data, size);
    Sha256Digest innerDigest = inner.finish();
    Sha256 outer = outer_;
    outer.update(innerDigest.data(), innerDigest.size());
    return outer.finish();
  }

 private:
  Sha256 inner_;
  Sha256 outer_;
};

constexpr std::string_view kScheme = "pbkdf2-sha256";

bool fromHex(std::string_view hex, std::string& bytes) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
  return HmacSha256(key).mac(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
}

std::vector<std::uint8_t> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                           std::uint32_t iterations, std::size_t keyLength) {
  if (iterations == 0) throw std::invalid_argument("PBKDF2 needs at least one iteration");
  HmacSha256 prf(password);
  std::vector<std::uint8_t> key;
  key.reserve(keyLength);
  std::vector<std::uint8_t> saltAndIndex(salt.begin(), salt.end());
  saltAndIndex.resize(salt.size() + 4);
  for (std::uint32_t blockIndex = 1; key.size() < keyLength; ++blockIndex) {
    for (int i = 0; i < 4; ++i)
      saltAndIndex[salt.size() + i] = static_cast<std::uint8_t>(blockIndex >> (24 - 8 * i));
    Sha256Digest u = prf.mac(saltAndIndex.data(), saltAndIndex.size());
    Sha256Digest block = u;
    for (std::uint32_t round = 1; round < iterations; ++round) {
      u = prf.mac(u.data(), u.size());
      for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= u[i];
    }
    std::size_t take = std::min(block.size(), keyLength - key.size());
    key.insert(key.end(), block.begin(), block.begin() + take);
  }
  return key;
}

std::string toHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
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

bool verifyPassword(std::string_view password, std::string_view stored) {
  // scheme$iterations$salt$key
  std::string_view parts[4];
  std::string_view rest = stored;
  for (int i = 0; i < 3; ++i) {
    std::size_t dollar = rest.find('$');
    if (dollar == std::string_view::npos) return false;
    parts[i] = rest.substr(0, dollar);
    rest.remove_prefix(dollar + 1);
  }
  parts[3] = rest;
  if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 9) return false;
  std::uint32_t iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
  }
  std::string salt, expected;
  if (iterations == 0 || !fromHex(parts[2], salt) || !fromHex(parts[3], expected)) return false;
  if (expected.size() < 16 || expected.size() > 64) return false;
  std::vector<std::uint8_t> key = pbkdf2HmacSha256(password, salt, iterations, expected.size());
  // Constant time: the comparison must not tell how many leading bytes matched.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    difference |= static_cast<std::uint8_t>(key[i] ^ static_cast<std::uint8_t>(expected[i]));
  return difference == 0;
}

}  // namespace zunta::app
