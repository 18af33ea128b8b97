// The shell's ShellLink object behind the shortcut writer's seam: one COM call per method.
#pragma once

#include "shell_link_api.h"

namespace zunta::win32 {

class Win32ShellLink final : public ShellLinkApi {
 public:
  int32_t coInitializeEx(unsigned coinit) override;
  void coUninitialize() override;
  int32_t createShellLink(Handle& link) override;
  int32_t setText(Handle link, Text which, const std::u16string& value) override;
  int32_t setIconLocation(Handle link, const std::u16string& icon, int index) override;
  int32_t queryPersistFile(Handle link, Handle& persistFile) override;
  int32_t save(Handle persistFile, const std::u16string& path, bool remember) override;
  void releaseShellLink(Handle link) override;
  void releasePersistFile(Handle persistFile) override;
};

}  // namespace zunta::win32
