// The application's device requests: which bridge action each runs, whether it sends a
// payload, and how long it may take before the bridge process is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/bridge_runner.h"

namespace zunta::app {

enum class DeviceRequestKind {
  DeviceTest,       // status
  DiscoveryProbe,   // status with machine number 1 and no communication key
  SetClock,         // set-time
  ReadUsersFast,    // users-fast
  ReadUsersSeeded,  // users-seeded
  PullLogs,         // logs
  UserBiometrics,   // user-biometrics
  CaptureCard,      // capture-card
  PushEmployees,    // upsert-users, one batch
  ClearCard,        // clear-card
  EnrollFinger,     // enroll-finger
  BiometricsBatch,  // biometrics-batch
  BiometricStats,   // biometric-stats
  ClearCards,       // clear-cards
  ClearLogs,        // wipe bridge: clear-logs
  ClearAll,         // wipe bridge: clear-all
};

struct DeviceRequestRule {
  BridgeScript script;
  const char* action;
  bool sendsPayload;
  std::chrono::milliseconds timeLimit;
};

inline constexpr std::size_t kMaxUpsertBatch = 200;

// `captureSeconds` counts for CaptureCard (the wait the user asked for), `batchSize` for
// PushEmployees (the records in this batch); both are ignored by every other kind.
DeviceRequestRule deviceRequestRule(DeviceRequestKind kind, int captureSeconds = 0, std::size_t batchSize = 0);

// The employees to push, in batches of at most kMaxUpsertBatch records, order kept.
std::vector<nlohmann::json> upsertBatches(const nlohmann::json& employees);

}  // namespace zunta::app
