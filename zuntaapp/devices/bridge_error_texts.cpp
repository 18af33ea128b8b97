/*
 * Maps a device failure text to an explanation for people by searching a fixed table in order,
 * where the first matching entry wins. An entry matches either the whole text or, when marked as a
 * prefix, only its beginning. This lets failure texts with extra detail appended still find their
 * explanation.
 */
#include "devices/bridge_error_texts.h"

namespace zunta::app {
namespace {

struct Explanation {
  // A string_view over a literal, so the table can be constexpr.
  std::string_view text;  // the failure text, or its beginning when `prefix`
  bool prefix;
  // A string literal, copied into the returned std::string.
  const char* explanation;
};

// Prefix entries cover texts that carry detail after a fixed start. For example, the runner's
// "ZK_SDK_NO_VALID_RESPONSE: exit status 1" matches the ZK_SDK_NO_VALID_RESPONSE entry.
// "connect_failed" is also the text failureText gives when an answer has no usable error.
constexpr Explanation kExplanations[] = {
    {"ZK_BRIDGE_MISSING", false,
     "The device bridge script is missing from the Adapters folder of the data root. Repair the installation by running the setup again."},
    {"ZK_SDK_TIMEOUT", false,
     "The request did not finish within its time limit and was stopped. Check that the terminal is switched on and reachable, then try again."},
    {"ZK_INVALID_RESPONSE", false, "The bridge ended without a readable answer."},
    {"ZK_SDK_NO_VALID_RESPONSE", true,
     "The bridge failed before it could answer. Usually the ZKTeco SDK is not registered on this computer, or PowerShell could not start."},
    {"ZKTeco Standalone SDK (zkemkeeper) is not registered", true,
     "The ZKTeco Standalone SDK is not registered on this computer. Install or register the vendor SDK."},
    {"SDK_CONNECT_FAILED", false,
     "The terminal did not accept the connection. Check its address, port and communication key, and that it is reachable from this computer."},
    {"connect_failed", false,
     "The terminal did not accept the connection. Check its address, port and communication key."},
    {"TARGET_TIME_INVALID", false, "The time must be written as yyyy-MM-dd HH:mm:ss and name a real date."},
    {"SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED", false, "The terminal refused to set its clock."},
    {"DEVICE_USER_ID_REQUIRED", false, "A valid user id is needed for this request (digits only for cards and fingers)."},
    {"DEVICE_USER_NOT_FOUND", false, "The terminal has no user with this id."},
    {"CREATE_DEVICE_USER_FAILED", false, "The terminal refused to create the user."},
    {"CARD_ASSIGN_FAILED", false, "A card was read but could not be assigned to the user."},
    {"FINGER_INDEX_INVALID", false, "The finger number must be 0 to 9."},
    {"FINGER_ENROLL_START_FAILED", false, "The terminal refused to start the finger enrolment."},
    {"FINGER_ENROLL_TIMEOUT", false, "No finger was enrolled within the time allowed."},
    {"CLEAR_ATTENDANCE_LOG_FAILED", false, "The terminal refused to clear its attendance log."},
    {"NOT_VERIFIED", false,
     "The terminal answered, but not every change could be verified afterwards; the answer lists the ids that failed."},
    {"CLEAR_ALL_INCOMPLETE", false,
     "Users are still on the terminal after clearing; the answer says how many remain. Run the clearing again."},
    {"CLEAR_ALL_UNCONFIRMED", false,
     "Clearing was sent, but the terminal could not be read back to confirm it is empty. Read its users before relying on it."},
    {"PAYLOAD_MISSING", false, "The request's data did not reach the bridge."},
    {"UNKNOWN_ACTION", false, "The bridge does not know this request; the bridge and the application may be of different versions."},
};

}  // namespace

// A linear scan that returns a copy of the first match, or an empty string. For a prefix entry,
// substr clips to the error's own length, so a shorter error never matches. An exact entry needs
// identical bytes, so a trailing space is enough to find nothing.
std::string bridgeErrorExplanation(std::string_view error) {
  for (const auto& entry : kExplanations) {
    bool matches = entry.prefix ? error.substr(0, entry.text.size()) == entry.text : error == entry.text;
    if (matches) return entry.explanation;
  }
  return {};
}

}  // namespace zunta::app
