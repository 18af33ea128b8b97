// Writing files of the embedded payload to disk.
#pragma once

#include <string>
#include <string_view>

#include "payload.h"
#include "platform.h"

namespace zunta {

// The entry with exactly this name (byte order, case-sensitive), or null.
const PayloadEntry* findPayloadEntry(const PayloadSet& payload, std::string_view name);

// Writes "payload/<name>" to `dest`: creates the destination's folders, then creates or
// truncates the file in place and writes every byte. Returns the first error, or none.
Failure writeEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                      const std::string& dest);

}  // namespace zunta
