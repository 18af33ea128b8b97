/*
 * Turns payload table entries into verified bytes and puts them on disk. findPayloadEntry
 * binary-searches the sorted table. readEmbedded adds the "payload/" prefix, rejects names that
 * are missing or that name the folder entry, and hands file entries to unpackPayloadEntry. That
 * function inflates the entry with zlib and compares its SHA-256 with the one the build recorded.
 * placeFile writes through a staging name and then replaces the destination in one step. Errors
 * travel as Failure values, which are empty on success.
 */
#include "payload_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "paths.h"

namespace zunta {

const PayloadEntry* findPayloadEntry(const PayloadSet& payload, std::string_view name) {
  const PayloadEntry* end = payload.entries + payload.count;
  // lower_bound is only correct because the entries are sorted in the same byte order that
  // string_view's operator< uses.
  const PayloadEntry* found = std::lower_bound(
      payload.entries, end, name,
      [](const PayloadEntry& entry, std::string_view wanted) { return entry.name < wanted; });
  // lower_bound returns the first entry that is not less than the name. The equality test rejects
  // a nearest larger name: looking up "payload/a" when only "payload/ab" exists gives null.
  return (found != end && found->name == name) ? found : nullptr;
}

std::string unpackPayloadEntry(Platform& platform, const PayloadEntry& entry, Failure& error) {
  // Every failing path below assigns error and returns an empty string, so the caller must test
  // error, not the bytes.
  error.reset();
  const std::string name(entry.name);
  const std::string damaged = ": the setup file is damaged";
  // zlib counts in uLong, which is 32 bits on Windows.
  if (entry.size > 0xFFFFFFFFu || entry.storedSize > 0xFFFFFFFFu) {
    error = "unpack " + name + ": entry too large";
    return {};
  }
  std::string bytes(entry.size, '\0');
  // inflated carries the buffer capacity in and the produced length out; consumed carries the
  // available input in and the input used out.
  uLongf inflated = static_cast<uLongf>(entry.size);
  uLong consumed = static_cast<uLong>(entry.storedSize);
  // uncompress2 also checks the stream's own Adler-32 and that it ends where the entry ends.
  const int result = uncompress2(reinterpret_cast<Bytef*>(bytes.data()), &inflated, entry.stored,
                                 &consumed);
  // Example: a stream that inflates to 90 bytes when 100 were recorded returns Z_OK with inflated
  // 90, which reports "size differs". A stream that is longer than recorded makes zlib itself
  // fail, and its zError text is shown instead.
  if (result != Z_OK || inflated != entry.size || consumed != entry.storedSize) {
    error = "unpack " + name + damaged + " (" +
            (result == Z_OK ? std::string("size differs") : std::string(zError(result))) + ")";
    return {};
  }
  const std::string digest = platform.sha256(bytes);
  // A digest of any other length is refused before memcmp, which reads exactly kSha256Size bytes
  // from it.
  if (digest.size() != kSha256Size) {
    error = "check " + name + ": SHA-256 could not be computed";
    return {};
  }
  if (std::memcmp(digest.data(), entry.sha256, kSha256Size) != 0) {
    error = "check " + name + damaged + " (SHA-256 differs from the build's)";
    return {};
  }
  return bytes;
}

std::string readEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                         Failure& error) {
  error.reset();
  const std::string entryName = "payload/" + name;
  const PayloadEntry* entry = findPayloadEntry(payload, entryName);
  if (entry == nullptr) {
    error = "open " + entryName + ": file does not exist";
    return {};
  }
  if (entry->stored == nullptr) {
    error = "read " + entryName + ": is a directory";
    return {};
  }
  return unpackPayloadEntry(platform, *entry, error);
}

// Example: "...\ZUNTA.exe" is staged as "...\ZUNTA.exe.setup-new", in the same folder as the
// destination.
std::string stagingPath(const std::string& dest) { return dest + ".setup-new"; }

Failure placeFile(Platform& platform, const std::string& dest, const std::string& bytes) {
  const std::string folder = parentFolder(dest);
  if (!folder.empty()) {
    if (Failure error = platform.createFolders(folder)) return error;
  }
  const std::string staged = stagingPath(dest);
  // Left by an interrupted run, or put there by someone else: its name only, never its target.
  platform.removeTree(staged);
  Failure error = platform.writeFile(staged, bytes, false);
  // The replace runs only after the whole write succeeded, so dest never holds a partly written
  // file.
  if (!error) error = platform.replaceFile(staged, dest);
  if (error) platform.removeTree(staged);
  return error;
}

Failure writeEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                      const std::string& dest) {
  Failure error;
  const std::string bytes = readEmbedded(platform, payload, name, error);
  if (error) return error;
  return placeFile(platform, dest, bytes);
}

}  // namespace zunta
