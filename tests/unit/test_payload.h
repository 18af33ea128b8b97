// A small payload set shaped like the embedded one: sorted by name, one folder entry, one
// shared stored copy for the uninstaller's two names, each content zlib-compressed with the
// SHA-256 of its bytes, as tools/embed_payload.py lays them in.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <deque>
#include <string>
#include <vector>

#include "payload.h"

namespace zunta::testing {

inline const unsigned char kAppBytes[] = {'M', 'Z', 'a', 'p', 'p'};
inline const unsigned char kUninstallerBytes[] = {'M', 'Z', 'u', 'n'};
inline const unsigned char kIconBytes[] = {0, 0, 1, 0};
inline const unsigned char kAdminBridgeBytes[] = {0xEF, 0xBB, 0xBF, '#', '\n'};
inline const unsigned char kBridgeBytes[] = {'#', ' ', 'b', '\n'};

inline std::string bytesOf(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

inline std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

inline std::string zlibCompressed(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string stored(size, '\0');
  compress2(reinterpret_cast<Bytef*>(stored.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  stored.resize(size);
  return stored;
}

// Owns the stored streams and digests that its entries point at.
class TestPayloadSet {
 public:
  struct File {
    const char* name;
    std::string bytes;
    int sharedWith = -1;  // index of an earlier file whose stored copy this name shares
  };

  explicit TestPayloadSet(const std::vector<File>& files) {
    entries_.push_back({"payload/", nullptr, 0, 0, nullptr});
    std::vector<std::size_t> blobOf;
    for (const File& file : files) {
      if (file.sharedWith >= 0) {
        blobOf.push_back(blobOf[file.sharedWith]);
      } else {
        blobOf.push_back(stored_.size());
        stored_.push_back(zlibCompressed(file.bytes));
        digests_.push_back(sha256Of(file.bytes));
        sizes_.push_back(file.bytes.size());
      }
      const std::size_t blob = blobOf.back();
      entries_.push_back({file.name, reinterpret_cast<const unsigned char*>(stored_[blob].data()),
                          stored_[blob].size(), sizes_[blob],
                          reinterpret_cast<const unsigned char*>(digests_[blob].data())});
    }
  }
  TestPayloadSet(const TestPayloadSet&) = delete;
  TestPayloadSet& operator=(const TestPayloadSet&) = delete;

  PayloadSet set() const { return PayloadSet{entries_.data(), entries_.size()}; }
  std::vector<PayloadEntry>& entries() { return entries_; }  // to damage one in a test

 private:
  std::deque<std::string> stored_;  // a deque keeps the pointers of earlier blobs valid
  std::deque<std::string> digests_;
  std::vector<std::size_t> sizes_;
  std::vector<PayloadEntry> entries_;
};

// In name order (byte order), as the generator sorts them.
inline std::vector<TestPayloadSet::File> testPayloadFiles() {
  return {
      {"payload/Uninstall_ZUNTA.exe", bytesOf(kUninstallerBytes, sizeof kUninstallerBytes)},
      {"payload/ZUNTA.exe", bytesOf(kAppBytes, sizeof kAppBytes)},
      {"payload/ZUNTA_Uninstall.exe", "", 0},
      {"payload/zk_admin_bridge.ps1", bytesOf(kAdminBridgeBytes, sizeof kAdminBridgeBytes)},
      {"payload/zk_bridge.ps1", bytesOf(kBridgeBytes, sizeof kBridgeBytes)},
      {"payload/zunta.ico", bytesOf(kIconBytes, sizeof kIconBytes)},
  };
}

inline const TestPayloadSet kTestPayloadStore(testPayloadFiles());
inline const PayloadSet kTestPayload = kTestPayloadStore.set();

}  // namespace zunta::testing
