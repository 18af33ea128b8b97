// Salted, slow password hashes for the application's accounts (PBKDF2-HMAC-SHA256 from the
// system's crypto library: Windows CNG, OpenSSL elsewhere).
// The stored text is "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>", so a later version can
// raise the iteration count and still verify what earlier versions stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunta::app {

// Throws std::runtime_error when the crypto library fails.
std::vector<std::uint8_t> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                           std::uint32_t iterations, std::size_t keyLength);

std::string toHex(const std::uint8_t* bytes, std::size_t count);

// Iterations for new hashes (the OWASP figure for PBKDF2-HMAC-SHA256); a sign-in is rare, so
// the cost may be a fraction of a second. Hashes stored with fewer are upgraded at sign-in.
inline constexpr std::uint32_t kPasswordIterations = 600000;

// `salt` must come from a secure random source (see secure_random.h).
std::string hashPassword(std::string_view password, std::string_view salt,
                         std::uint32_t iterations = kPasswordIterations);
// A fresh salt and the current iteration count.
std::string hashNewPassword(std::string_view password, std::uint32_t iterations = kPasswordIterations);
// False for a wrong password and for any stored text that is not a hash of this form.
bool verifyPassword(std::string_view password, std::string_view stored);
// True when a verified hash was made with weaker settings than new hashes get.
bool hashNeedsUpgrade(std::string_view stored, std::uint32_t iterations = kPasswordIterations);

// Constant time for texts of equal length: the time does not tell how much of a guess was right.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace zunta::app
