// The file set the setup carries inside itself: a table of entries sorted by name
// ("payload/" and "payload/<file>"), looked up by exact, case-sensitive name. Names that share
// contents point at one stored copy of the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform.h"

namespace zunta {

struct PayloadEntry {
  std::string_view name;        // "payload/" for the folder entry
  const unsigned char* bytes;   // null for the folder entry
  std::size_t size;
};

struct PayloadSet {
  const PayloadEntry* entries;  // sorted by name (byte order)
  std::size_t count;
};

// The build generates this table from zuntasetup/payload/ and the programs of the same build.
extern const PayloadSet kEmbeddedPayload;

}  // namespace zunta
