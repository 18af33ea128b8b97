// A small payload set shaped like the embedded one: sorted by name, one folder entry, one
// shared copy of bytes for the uninstaller's two names.
#pragma once

#include "payload.h"

namespace zunta::testing {

inline const unsigned char kAppBytes[] = {'M', 'Z', 'a', 'p', 'p'};
inline const unsigned char kUninstallerBytes[] = {'M', 'Z', 'u', 'n'};
inline const unsigned char kIconBytes[] = {0, 0, 1, 0};
inline const unsigned char kAdminBridgeBytes[] = {0xEF, 0xBB, 0xBF, '#', '\n'};
inline const unsigned char kBridgeBytes[] = {'#', ' ', 'b', '\n'};

inline const PayloadEntry kTestEntries[] = {
    {"payload/", nullptr, 0},
    {"payload/Uninstall_ZUNTA.exe", kUninstallerBytes, sizeof kUninstallerBytes},
    {"payload/ZUNTA.exe", kAppBytes, sizeof kAppBytes},
    {"payload/ZUNTA_Uninstall.exe", kUninstallerBytes, sizeof kUninstallerBytes},
    {"payload/zk_admin_bridge.ps1", kAdminBridgeBytes, sizeof kAdminBridgeBytes},
    {"payload/zk_bridge.ps1", kBridgeBytes, sizeof kBridgeBytes},
    {"payload/zunta.ico", kIconBytes, sizeof kIconBytes},
};

inline const PayloadSet kTestPayload{kTestEntries, sizeof kTestEntries / sizeof kTestEntries[0]};

inline std::string bytesOf(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace zunta::testing
