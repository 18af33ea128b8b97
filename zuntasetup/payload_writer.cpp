#include "payload_writer.h"

#include <algorithm>

#include "paths.h"

namespace zunta {

const PayloadEntry* findPayloadEntry(const PayloadSet& payload, std::string_view name) {
  const PayloadEntry* end = payload.entries + payload.count;
  const PayloadEntry* found = std::lower_bound(
      payload.entries, end, name,
      [](const PayloadEntry& entry, std::string_view wanted) { return entry.name < wanted; });
  return (found != end && found->name == name) ? found : nullptr;
}

Failure writeEmbedded(Platform& platform, const PayloadSet& payload, const std::string& name,
                      const std::string& dest) {
  const std::string entryName = "payload/" + name;
  const PayloadEntry* entry = findPayloadEntry(payload, entryName);
  if (entry == nullptr) return "open " + entryName + ": file does not exist";
  if (entry->bytes == nullptr) return "read " + entryName + ": is a directory";
  const std::string bytes(reinterpret_cast<const char*>(entry->bytes), entry->size);

  const std::string folder = parentFolder(dest);
  if (!folder.empty()) {
    if (Failure error = platform.createFolders(folder)) return error;
  }
  return platform.writeFile(dest, bytes, false);
}

}  // namespace zunta
