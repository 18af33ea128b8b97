// Protection of secrets at rest (the terminals' communication keys). On Windows the data
// protection API in machine scope seals them: any process of this machine can open them, no
// other machine can, so a copied database or backup does not give the keys away. Elsewhere
// (development and tests) they are sealed with AES-256-GCM under a key file in the data root's
// Config folder, readable by its owner only: that protects a copied database, not the folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zunta::app {

class KeyProtection {
 public:
  virtual ~KeyProtection() = default;
  // A printable text that names its form; throws std::runtime_error when sealing fails.
  virtual std::string protect(std::string_view secret) = 0;
  // Nothing when the text was not sealed here or was altered.
  virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

// `configFolder`: where the native form keeps its key file (unused on Windows).
std::unique_ptr<KeyProtection> makePlatformKeyProtection(const std::filesystem::path& configFolder);

}  // namespace zunta::app
