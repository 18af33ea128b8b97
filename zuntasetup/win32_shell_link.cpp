// IShellLinkW and IPersistFile are called through method tables declared here in the layout of
// the Windows SDK; ole32 is bound by name, so it appears in no import table.
#include "win32_shell_link.h"

#include <windows.h>

#include <cstddef>

#include "system_bindings.h"

namespace zunta::win32 {

namespace {

// Identifiers handed to CoCreateInstance and QueryInterface below; each must match the shell's
// registration exactly, or creation and the query return an error HRESULT.
const GUID clsidShellLink = {0x00021401, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidIShellLinkW = {0x000214F9, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID iidIPersistFile = {0x0000010B, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using Entry = void*;  // a method the shortcut writer never calls

struct iShellLinkW;
// Slots follow the interface's declaration order, so every method the writer skips still takes one
// pointer-sized Entry; dropping or reordering one shifts the later slots and a call would land on
// the wrong method.
struct iShellLinkWVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(iShellLinkW*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(iShellLinkW*);
  ULONG(STDMETHODCALLTYPE* Release)(iShellLinkW*);
  Entry GetPath, GetIDList, SetIDList, GetDescription;
  HRESULT(STDMETHODCALLTYPE* SetDescription)(iShellLinkW*, LPCWSTR);
  Entry GetWorkingDirectory;
  HRESULT(STDMETHODCALLTYPE* SetWorkingDirectory)(iShellLinkW*, LPCWSTR);
  Entry GetArguments;
  HRESULT(STDMETHODCALLTYPE* SetArguments)(iShellLinkW*, LPCWSTR);
  Entry GetHotkey, SetHotkey, GetShowCmd, SetShowCmd, GetIconLocation;
  HRESULT(STDMETHODCALLTYPE* SetIconLocation)(iShellLinkW*, LPCWSTR, int);
  Entry SetRelativePath, Resolve;
  HRESULT(STDMETHODCALLTYPE* SetPath)(iShellLinkW*, LPCWSTR);
};
// A COM interface pointer points at a struct whose first member is the method table pointer, so an
// opaque handle can be read as this.
struct iShellLinkW {
  const iShellLinkWVtbl* lpVtbl;
};

struct iPersistFile;
struct iPersistFileVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(iPersistFile*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(iPersistFile*);
  ULONG(STDMETHODCALLTYPE* Release)(iPersistFile*);
  Entry GetClassID, IsDirty, Load;
  HRESULT(STDMETHODCALLTYPE* Save)(iPersistFile*, LPCWSTR, BOOL);
  Entry SaveCompleted, GetCurFile;
};
struct iPersistFile {
  const iPersistFileVtbl* lpVtbl;
};

// Three IUnknown slots plus seventeen before it put SetPath at 20; three plus GetClassID, IsDirty
// and Load put Save at 6. The build stops if a slot is added or lost.
static_assert(offsetof(iShellLinkWVtbl, SetPath) == 20 * sizeof(void*), "IShellLinkW layout");
static_assert(offsetof(iPersistFileVtbl, Save) == 6 * sizeof(void*), "IPersistFile layout");

constexpr DWORD kInprocServer = 1;  // CLSCTX_INPROC_SERVER

// The answer when ole32 or one of its procedures cannot be found.
constexpr int32_t kUnavailable = static_cast<int32_t>(0x80004005);  // E_FAIL

// The handle carries no type; pass only one that createShellLink filled (asLink) or
// queryPersistFile filled (asPersist).
iShellLinkW* asLink(ShellLinkApi::Handle handle) { return static_cast<iShellLinkW*>(handle); }
iPersistFile* asPersist(ShellLinkApi::Handle handle) { return static_cast<iPersistFile*>(handle); }
// char16_t and wchar_t are both UTF-16 units on Windows, so the buffer is passed unchanged; it
// stays valid only while `value` lives, which covers each call.
LPCWSTR text(const std::u16string& value) { return reinterpret_cast<LPCWSTR>(value.c_str()); }

}  // namespace

// A procedure that could not be bound yields kUnavailable, so callers see an ordinary failed
// HRESULT instead of a crash.
int32_t Win32ShellLink::coInitializeEx(unsigned coinit) {
  CoInitializeExProc initialize = pCoInitializeEx.get();
  return initialize ? initialize(nullptr, coinit) : kUnavailable;
}

void Win32ShellLink::coUninitialize() {
  if (CoUninitializeProc uninitialize = pCoUninitialize.get()) uninitialize();
}

int32_t Win32ShellLink::createShellLink(Handle& link) {
  // Cleared first, so on any failure the caller holds no stale pointer to release.
  link = nullptr;
  CoCreateInstanceProc create = pCoCreateInstance.get();
  if (!create) return kUnavailable;
  return create(clsidShellLink, nullptr, kInprocServer, iidIShellLinkW, &link);
}

int32_t Win32ShellLink::setText(Handle link, Text which, const std::u16string& value) {
  iShellLinkW* shellLink = asLink(link);
  const iShellLinkWVtbl& methods = *shellLink->lpVtbl;
  switch (which) {
    case Text::Path: return methods.SetPath(shellLink, text(value));
    case Text::Arguments: return methods.SetArguments(shellLink, text(value));
    case Text::WorkingDirectory: return methods.SetWorkingDirectory(shellLink, text(value));
    case Text::Description: return methods.SetDescription(shellLink, text(value));
  }
  // Reached only by a Text value outside the four cases.
  return kUnavailable;
}

int32_t Win32ShellLink::setIconLocation(Handle link, const std::u16string& icon, int index) {
  iShellLinkW* shellLink = asLink(link);
  return shellLink->lpVtbl->SetIconLocation(shellLink, text(icon), index);
}

// A successful query hands back its own reference, released with releasePersistFile apart from the
// link's.
int32_t Win32ShellLink::queryPersistFile(Handle link, Handle& persistFile) {
  persistFile = nullptr;
  iShellLinkW* shellLink = asLink(link);
  return shellLink->lpVtbl->QueryInterface(shellLink, iidIPersistFile, &persistFile);
}

int32_t Win32ShellLink::save(Handle persistFile, const std::u16string& path, bool remember) {
  iPersistFile* persist = asPersist(persistFile);
  // TRUE also makes the saved file the object's current file.
  return persist->lpVtbl->Save(persist, text(path), remember ? TRUE : FALSE);
}

void Win32ShellLink::releaseShellLink(Handle link) {
  iShellLinkW* shellLink = asLink(link);
  // Drops the reference CoCreateInstance returned; the handle must not be used afterwards.
  shellLink->lpVtbl->Release(shellLink);
}

void Win32ShellLink::releasePersistFile(Handle persistFile) {
  iPersistFile* persist = asPersist(persistFile);
  persist->lpVtbl->Release(persist);
}

}  // namespace zunta::win32
