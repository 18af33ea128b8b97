// Salted, slow password hashes for the application's accounts (PBKDF2-HMAC-SHA256).
// The stored text is "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>", so a later version can
// raise the iteration count and still verify what earlier versions stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunta::app {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);
std::vector<std::uint8_t> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                           std::uint32_t iterations, std::size_t keyLength);

std::string toHex(const std::uint8_t* bytes, std::size_t count);

// Iterations for new hashes; a login is rare, so the cost may be a fraction of a second.
inline constexpr std::uint32_t kPasswordIterations = 310000;

// `salt` must come from a secure random source (see secure_random.h).
std::string hashPassword(std::string_view password, std::string_view salt,
                         std::uint32_t iterations = kPasswordIterations);
// False for a wrong password and for any stored text that is not a hash of this form.
bool verifyPassword(std::string_view password, std::string_view stored);

}  // namespace zunta::app
