// Stopping an earlier copy of the application and watching its local HTTP service.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform.h"
#include "product.h"

namespace zunta {

inline constexpr std::chrono::milliseconds kStopRequestLimit{700};
inline constexpr std::chrono::milliseconds kVersionRequestLimit{1200};
inline constexpr std::chrono::milliseconds kProbePause{250};

// Ends every process named ZUNTA.exe ("taskkill.exe /IM ZUNTA.exe /F") and waits for it; with
// no copy running taskkill fails, which is expected and not examined.
void stopPreviousInstance(Platform& platform);

// True as soon as one request to `url` fails in any way (refused, 700 ms passed, cut off);
// false when the service kept answering until `timeout` passed. The deadline is tested before
// each request, on the monotonic clock.
bool waitForLocalStop(Platform& platform, std::chrono::milliseconds timeout,
                      const std::string& url = product::kProbeUrl);

// The text of the "version" member of an answer body: the first JSON value of the body must
// be an object; a string member stays as it is, a number takes its shortest decimal form,
// true/false those words. Empty optional when the body is no such object or the member is
// missing, null, an array or an object.
std::optional<std::string> versionText(const std::string& body);

// True as soon as `url` answers status 200 with a version text equal to `expected`, byte for
// byte; false when `timeout` passed without such an answer.
bool waitForApp(Platform& platform, const std::string& expected, std::chrono::milliseconds timeout,
                const std::string& url = product::kProbeUrl);

}  // namespace zunta
