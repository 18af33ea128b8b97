/*
 * Maps each request kind to the bridge script, action name, payload flag and time limit the runner
 * uses, and splits an employee list into upsert batches. Most limits are fixed; capture-card and
 * upsert-users derive theirs from the wait and the batch size they are given.
 */
#include "devices/device_requests.h"

#include <algorithm>

namespace zunta::app {

using std::chrono::seconds;

DeviceRequestRule deviceRequestRule(DeviceRequestKind kind, int captureSeconds, std::size_t batchSize) {
  const auto device = BridgeScript::Device;
  switch (kind) {
    case DeviceRequestKind::DeviceTest: return {device, "status", false, seconds(20)};
    case DeviceRequestKind::DiscoveryProbe: return {device, "status", false, seconds(6)};
    case DeviceRequestKind::SetClock: return {device, "set-time", true, seconds(18)};
    case DeviceRequestKind::ReadUsersFast: return {device, "users-fast", true, seconds(75)};
    case DeviceRequestKind::ReadUsersSeeded: return {device, "users-seeded", true, seconds(90)};
    case DeviceRequestKind::PullLogs: return {device, "logs", false, seconds(180)};
    case DeviceRequestKind::UserBiometrics: return {device, "user-biometrics", true, seconds(55)};
    case DeviceRequestKind::CaptureCard:
      // A negative wait from a caller must not shorten the limit below the bridge's own work.
      return {device, "capture-card", true, seconds(std::max(captureSeconds, 0) + 20)};
    case DeviceRequestKind::PushEmployees:
      // 35 seconds plus one per record, with the count capped at kMaxUpsertBatch: 50 records give
      // 85 s, 200 or more give 235 s, and the default 0 gives 35 s.
      return {device, "upsert-users", true, seconds(35 + static_cast<long long>(std::min(batchSize, kMaxUpsertBatch)))};
    case DeviceRequestKind::ClearCard: return {device, "clear-card", true, seconds(30)};
    case DeviceRequestKind::EnrollFinger: return {device, "enroll-finger", true, seconds(75)};
    case DeviceRequestKind::BiometricsBatch: return {device, "biometrics-batch", true, seconds(180)};
    case DeviceRequestKind::BiometricStats: return {device, "biometric-stats", true, seconds(75)};
    case DeviceRequestKind::ClearCards: return {device, "clear-cards", true, seconds(120)};
    // Both wipe actions run the Wipe script and send no payload.
    case DeviceRequestKind::ClearLogs: return {BridgeScript::Wipe, "clear-logs", false, seconds(120)};
    case DeviceRequestKind::ClearAll: return {BridgeScript::Wipe, "clear-all", false, seconds(120)};
  }
  // Reached only for a value outside the enumerators, since every enumerator has a case above; it
  // falls back to the DeviceTest rule.
  return {device, "status", false, seconds(20)};
}

std::vector<nlohmann::json> upsertBatches(const nlohmann::json& employees) {
  std::vector<nlohmann::json> batches;
  // A non-array gives no batches, and so does an empty array.
  if (!employees.is_array()) return batches;
  for (std::size_t start = 0; start < employees.size(); start += kMaxUpsertBatch) {
    nlohmann::json batch = nlohmann::json::array();
    // The inner bound clips the last batch: for 450 records start is 0, 200 and 400, and the last
    // batch holds 50.
    for (std::size_t i = start; i < std::min(employees.size(), start + kMaxUpsertBatch); ++i) batch.push_back(employees[i]);
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace zunta::app
