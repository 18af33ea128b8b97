// Writing files of the embedded payload to disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "payload.h"
#include "platform.h"

namespace zunta {

// The entry with exactly this name (byte order, case-sensitive), or null.
const PayloadEntry* findPayloadEntry(const PayloadSet& payload, std::string_view name);

// The inflated bytes of a file entry, or the error that tells why they cannot be trusted: a
// stream that does not inflate to the recorded size, or a SHA-256 that differs from the one
// the build recorded.
std::string unpackPayloadEntry(Platform& platform, const PayloadEntry& entry, Failure& error);

// Writes "payload/<name>" to `dest`: unpacks and checks the whole entry first, so a damaged
// entry writes nothing; then creates the destination's folders, then creates or truncates the
// file in place and writes every byte. Returns the first error, or none.
Failure writeEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                      const std::string& dest);

}  // namespace zunta
