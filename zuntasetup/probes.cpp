#include "probes.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace zunta {

void stopPreviousInstance(Platform& platform) {
  platform.runHiddenAndWait("taskkill.exe", {"/IM", product::kAppImage, "/F"});
}

bool waitForLocalStop(Platform& platform, std::chrono::milliseconds timeout,
                      const std::string& url) {
  const auto deadline = platform.monotonicNow() + timeout;
  while (platform.monotonicNow() < deadline) {
    if (!platform.httpGet(url, kStopRequestLimit, false).transportOk) return true;
    platform.sleepFor(kProbePause);  // any status means something still listens
  }
  return false;
}

std::optional<std::string> versionText(const std::string& body) {
  nlohmann::json answer;
  try {
    // operator>> reads the first JSON value only; what follows it is left unread.
    std::istringstream stream(body);
    stream >> answer;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!answer.is_object()) return std::nullopt;
  const auto member = answer.find("version");
  if (member == answer.end()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  if (member->is_number() || member->is_boolean()) return member->dump();
  return std::nullopt;
}

bool waitForApp(Platform& platform, const std::string& expected, std::chrono::milliseconds timeout,
                const std::string& url) {
  const auto deadline = platform.monotonicNow() + timeout;
  while (platform.monotonicNow() < deadline) {
    const HttpResult answer = platform.httpGet(url, kVersionRequestLimit, true);
    if (answer.transportOk && answer.status == 200) {
      const std::optional<std::string> version = versionText(answer.body);
      if (version && *version == expected) return true;
    }
    platform.sleepFor(kProbePause);
  }
  return false;
}

}  // namespace zunta
