// The file set the setup carries inside itself: a table of entries sorted by name
// ("payload/" and "payload/<file>"), looked up by exact, case-sensitive name. Each content is
// stored once, zlib-compressed, with the SHA-256 that the build recorded for its inflated
// bytes; names that share contents point at one stored copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform.h"

namespace zunta {

inline constexpr std::size_t kSha256Size = 32;

struct PayloadEntry {
  std::string_view name;         // "payload/" for the folder entry
  const unsigned char* stored;   // zlib stream; null for the folder entry
  std::size_t storedSize;
  std::size_t size;              // bytes after inflating
  const unsigned char* sha256;   // kSha256Size bytes of the inflated content; null for the folder
};

struct PayloadSet {
  const PayloadEntry* entries;  // sorted by name (byte order)
  std::size_t count;
};

// The build generates this table from zuntasetup/payload/ and the programs of the same build.
extern const PayloadSet kEmbeddedPayload;

}  // namespace zunta
