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

// The checked bytes of the file entry "payload/<name>", or the error that tells why there
// are none (no such entry, a folder entry, a damaged entry).
std::string readEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                         Failure& error);

// The name a file is written under beside `dest` before it takes its place.
std::string stagingPath(const std::string& dest);

// Puts `bytes` at `dest` so that a failure leaves the file that was there: creates the
// destination's folders, writes everything beside it under a temporary name, then replaces
// `dest` with that file in one step. Whatever a failed attempt left of the temporary file is
// removed. Returns the first error, or none.
Failure placeFile(Platform& platform, const std::string& dest, const std::string& bytes);

// readEmbedded, then placeFile.
Failure writeEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                      const std::string& dest);

}  // namespace zunta
