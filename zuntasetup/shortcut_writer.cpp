/*
 * Creates one Windows shortcut through ShellLinkApi. It initialises COM, creates a shell link,
 * sets the target, arguments and working directory, sets the description and icon when they are
 * given, then obtains the persist-file interface and saves to linkPath. OnExit guards undo each
 * acquisition as the scope unwinds, in reverse order: the persist file first, then the link, then
 * COM. The first failing step returns a Failure carrying its HRESULT text, and the steps after it
 * are skipped.
 */
#include "shortcut_writer.h"

#include "hresult.h"
#include "paths.h"
#include "text.h"

namespace zunta {

namespace {

// This value is COINIT_APARTMENTTHREADED.
constexpr unsigned kCoinitApartmentThreaded = 2;

// Runs `undo` when the scope is left, however it is left.
template <typename Undo>
class OnExit {
 public:
  explicit OnExit(Undo undo) : undo_(std::move(undo)) {}
  // Destructors run in reverse order of declaration, so guards declared later undo first.
  ~OnExit() { undo_(); }
  // Copying is deleted so that each undo runs exactly once.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  Undo undo_;
};

Failure failedWith(const char* lead, int32_t hr) { return std::string(lead) + hresultText(hr); }

Failure callString(ShellLinkApi& api, ShellLinkApi::Handle link, ShellLinkApi::Text which,
                   const std::string& value) {
  // When the conversion gives no value, the failure is kTextHoldsNul and setText is never called.
  const std::optional<std::u16string> wide = w(value);
  if (!wide) return std::string(kTextHoldsNul);
  const int32_t hr = api.setText(link, which, *wide);
  if (hresultFailed(hr)) return failedWith("shortcut COM call failed: ", hr);
  return std::nullopt;
}

Failure writeThroughLink(Platform& platform, ShellLinkApi& api, ShellLinkApi::Handle link,
                         const std::string& linkPath, const std::string& target,
                         const std::string& args, const std::string& workDir,
                         const std::string& icon, const std::string& description) {
  using Text = ShellLinkApi::Text;
  // Path, arguments and working directory are always set, even when empty; the description and
  // icon are set only when given.
  if (Failure error = callString(api, link, Text::Path, target)) return error;
  if (Failure error = callString(api, link, Text::Arguments, args)) return error;
  if (Failure error = callString(api, link, Text::WorkingDirectory, workDir)) return error;
  if (!description.empty()) {
    if (Failure error = callString(api, link, Text::Description, description)) return error;
  }
  if (!icon.empty()) {
    const std::optional<std::u16string> wideIcon = w(icon);
    if (!wideIcon) return std::string(kTextHoldsNul);
    // Index 0 takes the first icon in the icon file.
    const int32_t hr = api.setIconLocation(link, *wideIcon, 0);
    if (hresultFailed(hr)) return failedWith("SetIconLocation failed: ", hr);
  }

  ShellLinkApi::Handle persistFile = nullptr;
  const int32_t queried = api.queryPersistFile(link, persistFile);
  // A null handle returned with a success code is also refused, and the message then shows that
  // success code.
  if (hresultFailed(queried) || persistFile == nullptr) {
    return failedWith("IPersistFile unavailable: ", queried);
  }
  // This is declared inside writeThroughLink, so it is released before the caller's releaseLink
  // guard runs.
  OnExit releasePersistFile([&] { api.releasePersistFile(persistFile); });

  const std::string folder = parentFolder(linkPath);
  // The result is ignored; a missing folder makes save fail, and that error is the one reported.
  if (!folder.empty()) platform.createFolders(folder);  // a failure surfaces as the save error
  const std::optional<std::u16string> wideLinkPath = w(linkPath);
  if (!wideLinkPath) return std::string(kTextHoldsNul);
  const int32_t saved = api.save(persistFile, *wideLinkPath, true);
  if (hresultFailed(saved)) return failedWith("shortcut save failed: ", saved);
  return std::nullopt;
}

}  // namespace

Failure createShellShortcut(Platform& platform, ShellLinkApi& api, const std::string& linkPath,
                            const std::string& target, const std::string& args,
                            const std::string& workDir, const std::string& icon,
                            const std::string& description) {
  // A thread already in another apartment fails here; the shortcut is still attempted, but
  // that initialisation is not ours to undo.
  const bool initialised = !hresultFailed(api.coInitializeEx(kCoinitApartmentThreaded));
  // This guard is declared first, so it runs last, after every COM object has been released.
  OnExit uninitialise([&] {
    if (initialised) api.coUninitialize();
  });

  ShellLinkApi::Handle link = nullptr;
  const int32_t created = api.createShellLink(link);
  // A null link returned with a success code is treated as a failure, so releaseLink never
  // receives a null handle.
  if (hresultFailed(created) || link == nullptr) {
    return failedWith("CoCreateInstance failed: ", created);
  }
  OnExit releaseLink([&] { api.releaseShellLink(link); });
  return writeThroughLink(platform, api, link, linkPath, target, args, workDir, icon, description);
}

}  // namespace zunta
