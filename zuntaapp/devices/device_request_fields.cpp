/*
 * Checks the JSON body of a device request and copies it into a PreparedRequest, or reports a
 * field found wrong as a FieldProblem. prepareDeviceRequest looks the "kind" text up in
 * kindsByName. For each kind it then reads only that kind's fields, through the id, list, flag and
 * employee helpers here and the text and integer helpers of request_fields, and builds the bridge
 * payload, or for upsert-users splits the employees into batches. Each helper writes into the
 * shared FieldProblem on failure and returns nullopt, so callers test the optional and hand the
 * problem back. canonicalTerminalAddress stands apart and maps one terminal address to a single
 * written form.
 */
#include "devices/device_request_fields.h"

#include <algorithm>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "devices/terminal_name.h"
#include "text.h"

namespace zunta::app {
namespace {

// An id as text: a JSON string, or a non-negative whole number written in decimal.
std::optional<std::string> idText(const nlohmann::json& value) {
  // A JSON string is taken as it is, even when empty; length and emptiness are left to the
  // callers.
  if (value.is_string()) return value.get<std::string>();
  // Numbers become their decimal text, so 42 and "42" give the same id; a negative integer, a
  // float or any other type gives nullopt.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

// A missing or null field yields "" when optional, or nullopt with an "is required" problem when
// required. A present value must pass idText, stay within kMaxIdField characters and hold no
// control characters; an empty string is refused only when the field is required.
std::optional<std::string> idField(const nlohmann::json& body, const char* name, bool required, FieldProblem& problem) {
  auto value = body.find(name);
  if (value == body.end() || value->is_null()) {
    if (required) problem = invalidField(name, std::string(name) + " is required");
    return required ? std::nullopt : std::optional<std::string>("");
  }
  std::optional<std::string> text = idText(*value);
  if (!text || characterCount(*text) > kMaxIdField || holdsControlCharacters(*text) || (required && text->empty())) {
    problem = invalidField(name, std::string(name) + " must be an id of 1 to 40 characters");
    return std::nullopt;
  }
  return text;
}

// A missing or null list gives an empty array, not a failure. Otherwise every entry must be a
// non-empty id, and the first bad entry fails the whole list. Entries keep their order as strings,
// so [7, "8"] becomes ["7", "8"].
std::optional<nlohmann::json> idList(const nlohmann::json& body, const char* name, FieldProblem& problem) {
  nlohmann::json ids = nlohmann::json::array();
  auto value = body.find(name);
  if (value == body.end() || value->is_null()) return ids;
  if (!value->is_array() || value->size() > kMaxListEntries) {
    problem = invalidField(name, std::string(name) + " must be a list of at most 20000 ids");
    return std::nullopt;
  }
  for (const auto& entry : *value) {
    std::optional<std::string> text = idText(entry);
    if (!text || text->empty() || characterCount(*text) > kMaxIdField || holdsControlCharacters(*text)) {
      problem = invalidField(name, std::string(name) + " must hold ids of 1 to 40 characters");
      return std::nullopt;
    }
    ids.push_back(*text);
  }
  return ids;
}

// Missing or null counts as false; only a JSON boolean is accepted, so 1 or "true" fail.
std::optional<bool> flagField(const nlohmann::json& body, const char* name, FieldProblem& problem) {
  auto value = body.find(name);
  if (value == body.end() || value->is_null()) return false;
  if (!value->is_boolean()) {
    problem = invalidField(name, std::string(name) + " must be true or false");
    return std::nullopt;
  }
  return value->get<bool>();
}

// The employee records of an upsert, with only the fields the bridge reads; names in the ASCII
// form the terminal holds (an empty one gets the bridge's "Employee <id>").
std::optional<nlohmann::json> employeeList(const nlohmann::json& body, FieldProblem& problem) {
  auto value = body.find("employees");
  // Unlike the id lists, a missing, non-array or empty value fails here: an upsert needs at least
  // one record.
  if (value == body.end() || !value->is_array() || value->empty() || value->size() > kMaxListEntries) {
    problem = invalidField("employees", "employees must be a list of 1 to 20000 records");
    return std::nullopt;
  }
  nlohmann::json employees = nlohmann::json::array();
  for (const auto& entry : *value) {
    if (!entry.is_object()) {
      problem = invalidField("employees", "every employee must be an object");
      return std::nullopt;
    }
    // All five fields are read even after one fails, so problem ends up holding the failure
    // written last for this record.
    auto id = idField(entry, "device_user_id", true, problem);
    auto code = textField(entry, "employee_code", 64, false, problem);
    auto name = textField(entry, "name", kMaxTextField, false, problem);
    auto privilege = integerField(entry, "privilege", 0, 255, 0, problem);
    std::optional<std::string> card;
    // card_no may be missing, null, a string or a non-negative integer; unlike device_user_id, an
    // empty string is accepted.
    if (auto cardValue = entry.find("card_no"); cardValue == entry.end() || cardValue->is_null()) {
      card = "";
    } else if (auto text = idText(*cardValue); text && characterCount(*text) <= kMaxIdField && !holdsControlCharacters(*text)) {
      card = text;
    } else {
      problem = invalidField("card_no", "card_no must be a card number of at most 40 characters");
    }
    if (!id || !code || !name || !privilege || !card) {
      // The 1-based position of the bad record goes in front: with two records already accepted, a
      // failure reads "employee 3: ...".
      problem.message = "employee " + std::to_string(employees.size() + 1) + ": " + problem.message;
      return std::nullopt;
    }
    // Only these five fields are copied; any other key in the record is dropped.
    employees.push_back({{"device_user_id", *id},
                         {"employee_code", *code},
                         {"name", asciiName(*name)},
                         {"privilege", *privilege},
                         {"card_no", *card}});
  }
  return employees;
}

const std::map<std::string, DeviceRequestKind>& kindsByName() {
  // Built once on first use as a function-local static; it maps the kind names the page sends to
  // the enum.
  static const std::map<std::string, DeviceRequestKind> kinds = {
      {"device-test", DeviceRequestKind::DeviceTest},
      {"set-time", DeviceRequestKind::SetClock},
      {"users-fast", DeviceRequestKind::ReadUsersFast},
      {"users-seeded", DeviceRequestKind::ReadUsersSeeded},
      {"logs", DeviceRequestKind::PullLogs},
      {"user-biometrics", DeviceRequestKind::UserBiometrics},
      {"capture-card", DeviceRequestKind::CaptureCard},
      {"upsert-users", DeviceRequestKind::PushEmployees},
      {"clear-card", DeviceRequestKind::ClearCard},
      {"enroll-finger", DeviceRequestKind::EnrollFinger},
      {"biometrics-batch", DeviceRequestKind::BiometricsBatch},
      {"biometric-stats", DeviceRequestKind::BiometricStats},
      {"clear-cards", DeviceRequestKind::ClearCards},
      {"clear-logs", DeviceRequestKind::ClearLogs},
      {"clear-all", DeviceRequestKind::ClearAll},
  };
  return kinds;
}

}  // namespace

std::string canonicalTerminalAddress(const std::string& address) {
  // IPv4 with leading zeros in its parts ("192.168.001.010"), read as decimal as people write
  // them.
  unsigned parts[4];
  // Parses at most four dot-separated parts, each 1 to 3 digits and at most 255; dotted turns
  // false at the first part that fails, and an empty address never enters the loop.
  int count = 0;
  std::size_t at = 0;
  bool dotted = !address.empty();
  while (dotted && count < 4) {
    std::size_t end = address.find('.', at);
    std::string part = address.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The && chain calls std::stoul only after digitsOnly and the 3-character bound pass, so stoul
    // never sees text it would throw on.
    dotted = !part.empty() && part.size() <= 3 && digitsOnly(part) && std::stoul(part) <= 255;
    if (dotted) parts[count++] = static_cast<unsigned>(std::stoul(part));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The dot count rejects a fifth part the loop stopped before reading: "1.2.3.4.5" fills four
  // parts but holds four dots, so it falls through to the host-name path.
  if (dotted && count == 4 && std::count(address.begin(), address.end(), '.') == 3) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
  }
  // Only text with a colon is tried as IPv6; make_address_v6 with an error_code reports failure
  // instead of throwing, and a failed parse falls through to lower-casing.
  if (address.find(':') != std::string::npos) {
    boost::system::error_code error;
    boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(address, error);
    if (!error) {
      if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
      return v6.to_string();  // lower case, zeros compressed
    }
  }
  std::string lower = address;  // a host name: letter case carries no meaning
  // Only ASCII A to Z are lowered, without regard to locale; every other byte passes unchanged.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

std::variant<PreparedRequest, FieldProblem> prepareDeviceRequest(const nlohmann::json& body) {
  FieldProblem problem;
  auto kindValue = body.find("kind");
  // A missing or non-string kind becomes "", which is not in the map and so ends as unknown_kind.
  std::string kindName = kindValue != body.end() && kindValue->is_string() ? kindValue->get<std::string>() : "";
  auto kind = kindsByName().find(kindName);
  if (kind == kindsByName().end()) return FieldProblem{"unknown_kind", "kind", "unknown request kind"};

  PreparedRequest prepared;
  prepared.kind = kind->second;
  prepared.kindName = kindName;
  // Captures problem by reference, so it returns whatever the helper that just failed wrote.
  auto failed = [&] { return std::variant<PreparedRequest, FieldProblem>(problem); };

  switch (prepared.kind) {
    // These kinds take no fields, and payload stays an empty optional.
    case DeviceRequestKind::DeviceTest:
    case DeviceRequestKind::DiscoveryProbe:
    case DeviceRequestKind::PullLogs:
    case DeviceRequestKind::ClearLogs:
    case DeviceRequestKind::ClearAll:
      break;
    case DeviceRequestKind::SetClock: {
      auto target = textField(body, "target_time", 19, true, problem);
      if (!target) return failed();
      prepared.payload = nlohmann::json{{"target_time", *target}};
      break;
    }
    case DeviceRequestKind::ReadUsersFast:
    case DeviceRequestKind::ReadUsersSeeded:
    case DeviceRequestKind::BiometricsBatch:
    case DeviceRequestKind::BiometricStats:
    // A missing list reaches the payload as [].
    case DeviceRequestKind::ClearCards: {
      auto ids = idList(body, "device_user_ids", problem);
      if (!ids) return failed();
      prepared.payload = nlohmann::json{{"device_user_ids", *ids}};
      break;
    }
    case DeviceRequestKind::UserBiometrics: {
      // Each step runs only if the one before succeeded, so problem names the first bad field and
      // a nullopt privilege means some step failed. For example, a bad device_user_id leaves
      // create, name and privilege all nullopt.
      auto id = idField(body, "device_user_id", true, problem);
      auto create = id ? flagField(body, "create_if_missing", problem) : std::nullopt;
      auto name = create ? textField(body, "name", kMaxTextField, false, problem) : std::nullopt;
      auto privilege = name ? integerField(body, "privilege", 0, 255, 0, problem) : std::nullopt;
      if (!privilege) return failed();
      prepared.payload = nlohmann::json{{"device_user_id", *id},
                                        {"create_if_missing", *create},
                                        {"name", asciiName(*name)},
                                        {"privilege", *privilege}};
      break;
    }
    case DeviceRequestKind::CaptureCard:
    case DeviceRequestKind::EnrollFinger: {
      const bool card = prepared.kind == DeviceRequestKind::CaptureCard;
      auto id = idField(body, "device_user_id", true, problem);
      // capture-card reads no finger_index: the optional is set to 0 so the chain goes on, and the
      // value is left out of its payload. enroll-finger takes 0 to 9.
      auto finger = id && !card ? integerField(body, "finger_index", 0, 9, 0, problem) : std::optional<long long>(0);
      // Card and finger differ here only in the number passed after the bounds 1 and 60: 15 for a
      // card, 45 for a finger.
      auto wait = id && finger ? integerField(body, "timeout_seconds", 1, 60, card ? 15 : 45, problem) : std::nullopt;
      auto name = wait ? textField(body, "name", kMaxTextField, false, problem) : std::nullopt;
      auto privilege = name ? integerField(body, "privilege", 0, 255, 0, problem) : std::nullopt;
      if (!privilege) return failed();
      nlohmann::json payload = {
          {"device_user_id", *id}, {"timeout_seconds", *wait}, {"name", asciiName(*name)}, {"privilege", *privilege}};
      if (!card) payload["finger_index"] = *finger;
      prepared.payload = std::move(payload);
      // Set for both kinds, but deviceRequestRule reads captureSeconds only for CaptureCard;
      // enroll-finger keeps its fixed 75-second limit.
      prepared.captureSeconds = static_cast<int>(*wait);
      break;
    }
    case DeviceRequestKind::ClearCard: {
      auto id = idField(body, "device_user_id", true, problem);
      if (!id) return failed();
      prepared.payload = nlohmann::json{{"device_user_id", *id}};
      break;
    }
    case DeviceRequestKind::PushEmployees: {
      auto employees = employeeList(body, problem);
      if (!employees) return failed();
      // payload stays empty for upsert-users; 450 employees become batches of 200, 200 and 50.
      prepared.batches = upsertBatches(*employees);
      break;
    }
  }
  return prepared;
}

}  // namespace zunta::app
