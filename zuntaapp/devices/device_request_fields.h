// Turns the body of a device request from the page into what the bridge receives. Only the
// fields each request knows are taken over, each checked for its type and size; they reach the
// bridge inside the payload file, never on its command line. Names go in the ASCII form the
// terminal holds (devices/terminal_name.h).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_requests.h"
#include "http/request_fields.h"

namespace zunta::app {

inline constexpr std::size_t kMaxListEntries = 20000;

struct PreparedRequest {
  DeviceRequestKind kind = DeviceRequestKind::DeviceTest;
  std::string kindName;
  std::optional<nlohmann::json> payload;  // every kind but upsert-users
  std::vector<nlohmann::json> batches;    // upsert-users: at most kMaxUpsertBatch records each
  int captureSeconds = 0;                 // capture-card
};

// One form per terminal address, so one terminal is never listed twice nor asked twice at
// once: IPv4 without leading zeros, IPv4-mapped IPv6 as IPv4, IPv6 and host names in lower
// case (IPv6 also with its zeros compressed).
std::string canonicalTerminalAddress(const std::string& address);

std::variant<PreparedRequest, FieldProblem> prepareDeviceRequest(const nlohmann::json& body);

}  // namespace zunta::app
