// The handful of COM calls a shortcut needs, as a seam: the portable shortcut writer decides
// their order, the release order and the error texts; the Windows side only makes each call.
#pragma once

#include <cstdint>
#include <string>

namespace zunta {

class ShellLinkApi {
 public:
  using Handle = void*;
  enum class Text { Path, Arguments, WorkingDirectory, Description };

  virtual ~ShellLinkApi() = default;
  virtual int32_t coInitializeEx(unsigned coinit) = 0;  // null reserved pointer
  virtual void coUninitialize() = 0;
  // CoCreateInstance(CLSID_ShellLink, null, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &link)
  virtual int32_t createShellLink(Handle& link) = 0;
  virtual int32_t setText(Handle link, Text which, const std::u16string& nulTerminatedFree) = 0;
  virtual int32_t setIconLocation(Handle link, const std::u16string& icon, int index) = 0;
  virtual int32_t queryPersistFile(Handle link, Handle& persistFile) = 0;
  virtual int32_t save(Handle persistFile, const std::u16string& path, bool remember) = 0;
  virtual void releaseShellLink(Handle link) = 0;
  virtual void releasePersistFile(Handle persistFile) = 0;
};

}  // namespace zunta
