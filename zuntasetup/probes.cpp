#include "probes.h"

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
  // A non-strict parse reads the first JSON value only and leaves what follows it unread.
  // (Parsing from a stream would do the same but pulls the whole iostream and locale machinery
  // into the setup, about 0.7 MB.)
  nlohmann::json answer;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(answer, false);
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &builder,
                                 nlohmann::json::input_format_t::json, /*strict=*/false) ||
      answer.is_discarded()) {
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
