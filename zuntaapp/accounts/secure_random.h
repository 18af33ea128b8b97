// Bytes from the operating system's secure random source (salts, later session tokens).
#pragma once

#include <cstddef>
#include <string>

namespace zunta::app {

// Throws std::runtime_error when the source fails; never falls back to a weaker one.
std::string secureRandomBytes(std::size_t count);

}  // namespace zunta::app
