/*
 * Checks deviceRequestRule, which maps a request kind, a capture time and a batch size to the
 * bridge script, action name, payload flag and time limit for that request. It also checks
 * upsertBatches, which splits an employee array into ordered batches of at most 200.
 */
#include "devices/device_requests.h"

#include <gtest/gtest.h>

namespace zunta::app {
namespace {

using std::chrono::seconds;

TEST(DeviceRequestRule, LimitsThatDependOnTheRequest) {
  struct Case {
    DeviceRequestKind kind;
    int captureSeconds;
    std::size_t batchSize;
    seconds expected;
  };
  // Capture 30 s gives 50 s, and 0 or -5 both give 20 s. Pushing 1 record gives 36 s and 200
  // records give 235 s. These fit 35 s plus one second per record, and 5000 records are limited
  // like 200.
  const Case cases[] = {
      {DeviceRequestKind::CaptureCard, 30, 0, seconds(50)},
      {DeviceRequestKind::CaptureCard, 0, 0, seconds(20)},
      {DeviceRequestKind::CaptureCard, -5, 0, seconds(20)},
      {DeviceRequestKind::PushEmployees, 0, 1, seconds(36)},
      {DeviceRequestKind::PushEmployees, 0, 200, seconds(235)},
      {DeviceRequestKind::PushEmployees, 0, 5000, seconds(235)},  // a batch never holds more than 200
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceRequestRule(c.kind, c.captureSeconds, c.batchSize).timeLimit, c.expected)
        << c.captureSeconds << " s, " << c.batchSize << " records";
  }
}

TEST(DeviceRequestRule, WipeRequestsGoToTheWipeBridgeWithoutPayload) {
  // Both wipe kinds share the Wipe script, send no payload and get 120 s. Only their action name
  // tells them apart.
  for (auto kind : {DeviceRequestKind::ClearLogs, DeviceRequestKind::ClearAll}) {
    DeviceRequestRule rule = deviceRequestRule(kind);
    EXPECT_EQ(rule.script, BridgeScript::Wipe);
    EXPECT_FALSE(rule.sendsPayload);
    EXPECT_EQ(rule.timeLimit, seconds(120));
  }
  EXPECT_STREQ(deviceRequestRule(DeviceRequestKind::ClearAll).action, "clear-all");
  EXPECT_STREQ(deviceRequestRule(DeviceRequestKind::ClearLogs).action, "clear-logs");
}

TEST(UpsertBatches, SplitIntoBatchesOfAtMost200InOrder) {
  struct Case {
    std::size_t records;
    std::vector<std::size_t> sizes;
  };
  // Edge sizes: empty, one, exactly full, full plus one, and two full plus one.
  const Case cases[] = {{0, {}}, {1, {1}}, {200, {200}}, {201, {200, 1}}, {401, {200, 200, 1}}};
  for (const auto& c : cases) {
    nlohmann::json employees = nlohmann::json::array();
    for (std::size_t i = 0; i < c.records; ++i) employees.push_back({{"device_user_id", std::to_string(i + 1)}});
    auto batches = upsertBatches(employees);
    std::vector<std::size_t> sizes;
    std::size_t next = 1;
    for (const auto& batch : batches) {
      sizes.push_back(batch.size());
      // Checks that records keep their input order across batch boundaries.
      for (const auto& record : batch) EXPECT_EQ(record["device_user_id"], std::to_string(next++));
    }
    EXPECT_EQ(sizes, c.sizes) << c.records << " records";
  }
  // An object instead of an array yields no batches.
  EXPECT_TRUE(upsertBatches(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace zunta::app
