// Starting a program as the desktop user: with the shell's token, or by asking the shell
// itself to start it through the ShellExecute of its own dispatch object.
#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>

#include <cstdio>

#include "command_line.h"
#include "system_bindings.h"
#include "wide_text.h"
#include "win32_platform.h"

namespace zunta::win32 {

namespace {

// {9BA05972-F6A8-11CF-A442-00A0C90A8F39}: the shell's window list.
constexpr CLSID kShellWindows = {0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
// {4C96BE40-915C-11CF-99D3-00AA004AE837}: SID_STopLevelBrowser.
constexpr GUID kTopLevelBrowser = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
// Values for FindWindowSW: the first asks for the desktop window rather than a folder window, the
// second makes the call hand back that window's dispatch object.
constexpr int kShellWindowDesktop = 8;     // SWC_DESKTOP
constexpr int kFindWindowNeedDispatch = 1;  // SWFO_NEEDDISPATCH
// The shell's window list lives in the running shell process, so it is created there rather than
// in this process.
constexpr DWORD kLocalServer = CLSCTX_LOCAL_SERVER;

using SysAllocStringProc = BSTR(WINAPI*)(const OLECHAR*);
using SysFreeStringProc = void(WINAPI*)(BSTR);
// Resolved at run time; each get() below may yield null, and every caller checks for that before
// calling.
DllBinding oleaut32(L"oleaut32.dll");
ProcBinding<SysAllocStringProc> pSysAllocString(oleaut32, "SysAllocString");
ProcBinding<SysFreeStringProc> pSysFreeString(oleaut32, "SysFreeString");

// Owns one COM interface pointer and releases it when the holder leaves scope, so every early
// return in shellExecuteInShell drops what it has obtained so far, in reverse order of
// declaration. out() exposes the pointer's address for calls that fill it.
template <typename Interface>
struct Held {
  Interface* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// A text variant owning its string.
struct TextVariant {
  // value{} zeroes the variant before vt is set; bstrVal stays null when the allocator is
  // unavailable or the allocation fails, which ok() reports.
  VARIANT value;
  explicit TextVariant(const std::wstring& text) : value{} {
    value.vt = VT_BSTR;
    SysAllocStringProc allocate = pSysAllocString.get();
    value.bstrVal = allocate ? allocate(text.c_str()) : nullptr;
  }
  ~TextVariant() {
    if (SysFreeStringProc release = pSysFreeString.get()) release(value.bstrVal);
  }
  bool ok() const { return value.bstrVal != nullptr; }
};

// Formats a COM result as 0x and eight upper-case hex digits, e.g. 5 becomes 0x00000005; those 10
// characters and the terminator fit the 16-byte buffer.
std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The documented way to run something in the desktop shell's context: the desktop's shell
// view hands out the shell's Application object, whose ShellExecute the shell performs.
HRESULT shellExecuteInShell(const std::wstring& file, const std::wstring& arguments,
                            const std::wstring& folder) {
  CoCreateInstanceProc create = pCoCreateInstance.get();
  if (!create) return E_FAIL;
  Held<IShellWindows> windows;
  HRESULT result = create(kShellWindows, nullptr, kLocalServer, __uuidof(IShellWindows), windows.out());
  if (FAILED(result)) return result;
  VARIANT desktopLocation{};  // empty: the desktop's own location
  desktopLocation.vt = VT_EMPTY;
  VARIANT none{};
  none.vt = VT_EMPTY;
  long window = 0;
  Held<IDispatch> desktop;
  // S_FALSE with no object means no desktop window was found, so only S_OK goes on, and a success
  // without a dispatch object becomes E_FAIL.
  result = windows.p->FindWindowSW(&desktopLocation, &none, kShellWindowDesktop, &window,
                                   kFindWindowNeedDispatch, &desktop.p);
  if (result != S_OK || !desktop.p) return FAILED(result) ? result : E_FAIL;
  Held<IServiceProvider> services;
  result = desktop.p->QueryInterface(__uuidof(IServiceProvider), services.out());
  if (FAILED(result)) return result;
  Held<IShellBrowser> browser;
  // The desktop window's service provider hands out its top-level browser, whose active view is
  // the desktop's folder view.
  result = services.p->QueryService(kTopLevelBrowser, __uuidof(IShellBrowser), browser.out());
  if (FAILED(result)) return result;
  Held<IShellView> view;
  result = browser.p->QueryActiveShellView(&view.p);
  if (FAILED(result) || !view.p) return FAILED(result) ? result : E_FAIL;
  Held<IDispatch> background;
  // The view's background object is the dispatch of the folder view itself; its Application
  // property below is the shell's own Application object.
  result = view.p->GetItemObject(SVGIO_BACKGROUND, __uuidof(IDispatch), background.out());
  if (FAILED(result)) return result;
  Held<IShellFolderViewDual> folderView;
  result = background.p->QueryInterface(__uuidof(IShellFolderViewDual), folderView.out());
  if (FAILED(result)) return result;
  Held<IDispatch> application;
  result = folderView.p->get_Application(&application.p);
  if (FAILED(result) || !application.p) return FAILED(result) ? result : E_FAIL;
  Held<IShellDispatch2> shell;
  result = application.p->QueryInterface(__uuidof(IShellDispatch2), shell.out());
  if (FAILED(result)) return result;

  // Needed here because the file name is passed as a bare BSTR, not as a TextVariant.
  SysAllocStringProc allocate = pSysAllocString.get();
  SysFreeStringProc release = pSysFreeString.get();
  if (!allocate || !release) return E_FAIL;
  BSTR fileText = allocate(file.c_str());
  TextVariant argumentsText(arguments), folderText(folder), verb(L"open");
  VARIANT show{};
  show.vt = VT_I4;
  // The started program is asked to show no window.
  show.lVal = SW_HIDE;
  // Only fileText is freed by hand; the TextVariants free their strings in their destructors on
  // either path.
  if (!fileText || !argumentsText.ok() || !folderText.ok() || !verb.ok()) {
    release(fileText);
    return E_OUTOFMEMORY;
  }
  // The shell process, not this one, performs the start with the verb open, so the program runs in
  // the shell's context.
  result = shell.p->ShellExecute(fileText, argumentsText.value, folderText.value, verb.value, show);
  release(fileText);
  return result;
}

}  // namespace

// True only when a shell window exists and its owning process id could be read; a missing function
// or window leaves the id at 0 and gives false.
bool Win32Platform::desktopShellRuns() {
  GetShellWindowProc getShellWindow = pGetShellWindow.get();
  GetWindowThreadProcessIdProc getWindowProcess = pGetWindowThreadProcessId.get();
  const HWND shell = getShellWindow ? getShellWindow() : nullptr;
  DWORD shellProcessId = 0;
  if (shell && getWindowProcess) getWindowProcess(shell, &shellProcessId);
  return shellProcessId != 0;
}

Failure Win32Platform::startThroughShell(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& workFolder) {
  std::string arguments;
  // Each argument goes through quoteArgument and the results are joined by single spaces with none
  // leading: arguments a and b give "a b" when neither needs quoting.
  for (const std::string& arg : args) arguments += (arguments.empty() ? "" : " ") + quoteArgument(arg);
  const std::optional<std::wstring> file = wide(program);
  const std::optional<std::wstring> argumentText = wide(arguments);
  const std::optional<std::wstring> folder = wide(workFolder);
  // Every text must convert to wide text; a failed conversion ends here, before COM is touched.
  if (!file || !argumentText || !folder) return "start " + program + ": text holds a NUL character";
  CoInitializeExProc initialize = pCoInitializeEx.get();
  CoUninitializeProc uninitialize = pCoUninitialize.get();
  if (!initialize || !uninitialize) return operationError("start", program, ERROR_PROC_NOT_FOUND);
  // S_FALSE, when COM is already initialized on this thread, is not FAILED, so it is still
  // balanced by the uninitialize below; a failed initialize returns before it and is never
  // balanced.
  const HRESULT initialized = initialize(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(initialized)) return "start " + program + ": COM could not be started (" + hresultText(initialized) + ").";
  const HRESULT result = shellExecuteInShell(*file, *argumentText, *folder);
  // Every interface held inside shellExecuteInShell has been released by the time it returns, so
  // COM can be shut down here.
  uninitialize();
  if (FAILED(result)) {
    return "start " + program + ": the desktop shell did not start it (" + hresultText(result) + ").";
  }
  // The error paths all return text; an empty Failure is returned once the shell accepted the
  // start.
  return {};
}

}  // namespace zunta::win32
