/*
 * Checks prepareDeviceRequest, which turns a request body into either a PreparedRequest or a
 * FieldProblem naming the offending field. A PreparedRequest carries an optional payload and, for
 * upsert-users, ordered batches of employee records. The tables show that only the fields each
 * kind knows are copied, ids are turned into strings, and missing optional fields get defaults.
 * Bodies with unknown kinds or out-of-range values are refused.
 */
#include "devices/device_request_fields.h"

#include <gtest/gtest.h>

namespace zunta::app {
namespace {

using nlohmann::json;

// Examples traced from the table: logs drops "anything" and gets no payload, users-seeded turns 7
// into "7" and keeps "0008", clear-card drops card_no, capture-card turns privilege "3" into 3 and
// adds timeout_seconds 15, and user-biometrics adds create_if_missing false, name "" and privilege
// 0.
TEST(PrepareDeviceRequest, TakesOverOnlyTheKnownFieldsOfEachKind) {
  struct Case {
    json body;
    json payload;  // null: no payload file
  };
  const Case cases[] = {
      {{{"kind", "device-test"}, {"device_user_id", "7"}}, nullptr},
      {{{"kind", "logs"}, {"anything", 1}}, nullptr},
      {{{"kind", "clear-all"}}, nullptr},
      {{{"kind", "set-time"}, {"target_time", "2026-12-16 08:00:00"}}, {{"target_time", "2026-12-16 08:00:00"}}},
      {{{"kind", "users-fast"}}, {{"device_user_ids", json::array()}}},
      {{{"kind", "users-seeded"}, {"device_user_ids", {7, "0008"}}}, {{"device_user_ids", {"7", "0008"}}}},
      {{{"kind", "clear-cards"}, {"device_user_ids", {"A-1"}}}, {{"device_user_ids", {"A-1"}}}},
      {{{"kind", "clear-card"}, {"device_user_id", 12}, {"card_no", "1"}}, {{"device_user_id", "12"}}},
      {{{"kind", "user-biometrics"}, {"device_user_id", "7"}},
       {{"device_user_id", "7"}, {"create_if_missing", false}, {"name", ""}, {"privilege", 0}}},
      {{{"kind", "capture-card"}, {"device_user_id", "7"}, {"name", "Ana"}, {"privilege", "3"}},
       {{"device_user_id", "7"}, {"timeout_seconds", 15}, {"name", "Ana"}, {"privilege", 3}}},
      {{{"kind", "enroll-finger"}, {"device_user_id", "7"}, {"finger_index", 9}, {"timeout_seconds", 60}},
       {{"device_user_id", "7"}, {"finger_index", 9}, {"timeout_seconds", 60}, {"name", ""}, {"privilege", 0}}},
  };
  for (const auto& c : cases) {
    auto prepared = prepareDeviceRequest(c.body);
    // gtest evaluates the streamed message only when the assertion fails, and that happens only
    // when the variant holds a FieldProblem, so this std::get cannot throw.
    ASSERT_TRUE(std::holds_alternative<PreparedRequest>(prepared)) << c.body.dump() << ": "
                                                                   << std::get<FieldProblem>(prepared).message;
    const auto& request = std::get<PreparedRequest>(prepared);
    if (c.payload.is_null()) {
      EXPECT_FALSE(request.payload) << c.body.dump();
    } else {
      ASSERT_TRUE(request.payload) << c.body.dump();
      EXPECT_EQ(*request.payload, c.payload) << c.body.dump();
    }
  }
}

TEST(PrepareDeviceRequest, RefusesWhatTheBridgeShouldNotGet) {
  struct Case {
    json body;
    const char* field;
  };
  // One character longer than any id accepted by these cases, so it must be refused for its
  // length.
  const std::string longId(41, '7');
  // Among the boundaries shown: timeout_seconds 0 and 61 are refused, finger_index 10 is refused
  // while 9 passes above, privilege 256 is refused, and a 201-character name is refused. Errors
  // inside an employee name the inner field, such as device_user_id or card_no, not "employees".
  const Case cases[] = {
      {{{"kind", "restart"}}, "kind"},
      {{{"kind", "set-ip"}}, "kind"},
      {json::object(), "kind"},
      {{{"kind", "set-time"}}, "target_time"},
      {{{"kind", "set-time"}, {"target_time", "2026-12-16 08:00:00 and more"}}, "target_time"},
      {{{"kind", "clear-card"}}, "device_user_id"},
      {{{"kind", "clear-card"}, {"device_user_id", ""}}, "device_user_id"},
      {{{"kind", "clear-card"}, {"device_user_id", longId}}, "device_user_id"},
      {{{"kind", "clear-card"}, {"device_user_id", -5}}, "device_user_id"},
      {{{"kind", "clear-card"}, {"device_user_id", "7\r\n8"}}, "device_user_id"},
      {{{"kind", "clear-card"}, {"device_user_id", {"7"}}}, "device_user_id"},
      {{{"kind", "users-fast"}, {"device_user_ids", "7,8"}}, "device_user_ids"},
      {{{"kind", "users-fast"}, {"device_user_ids", {"7", ""}}}, "device_user_ids"},
      {{{"kind", "capture-card"}, {"device_user_id", "7"}, {"timeout_seconds", 0}}, "timeout_seconds"},
      {{{"kind", "capture-card"}, {"device_user_id", "7"}, {"timeout_seconds", 61}}, "timeout_seconds"},
      {{{"kind", "capture-card"}, {"device_user_id", "7"}, {"name", std::string(201, 'n')}}, "name"},
      {{{"kind", "enroll-finger"}, {"device_user_id", "7"}, {"finger_index", 10}}, "finger_index"},
      {{{"kind", "user-biometrics"}, {"device_user_id", "7"}, {"create_if_missing", "yes"}}, "create_if_missing"},
      {{{"kind", "user-biometrics"}, {"device_user_id", "7"}, {"privilege", 256}}, "privilege"},
      {{{"kind", "upsert-users"}}, "employees"},
      {{{"kind", "upsert-users"}, {"employees", json::array()}}, "employees"},
      {{{"kind", "upsert-users"}, {"employees", {"7"}}}, "employees"},
      {{{"kind", "upsert-users"}, {"employees", {{{"name", "no id"}}}}}, "device_user_id"},
      {{{"kind", "upsert-users"}, {"employees", {{{"device_user_id", "7"}, {"privilege", "admin"}}}}}, "privilege"},
      {{{"kind", "upsert-users"}, {"employees", {{{"device_user_id", "7"}, {"card_no", true}}}}}, "card_no"},
  };
  for (const auto& c : cases) {
    auto prepared = prepareDeviceRequest(c.body);
    ASSERT_TRUE(std::holds_alternative<FieldProblem>(prepared)) << c.body.dump();
    EXPECT_EQ(std::get<FieldProblem>(prepared).field, c.field) << c.body.dump();
  }
}

// 401 numbered employees must split into 200, 200 and 1 in their original order, so the second
// batch starts with id "201".
TEST(PrepareDeviceRequest, EmployeesKeepTheirOrderAcrossBatches) {
  json employees = json::array();
  for (int i = 1; i <= 401; ++i)
    employees.push_back({{"device_user_id", i}, {"employee_code", "E" + std::to_string(i)}, {"card_no", 100 + i}, {"extra", 1}});
  auto prepared = prepareDeviceRequest({{"kind", "upsert-users"}, {"employees", employees}});
  ASSERT_TRUE(std::holds_alternative<PreparedRequest>(prepared));
  const auto& batches = std::get<PreparedRequest>(prepared).batches;
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 200u);
  EXPECT_EQ(batches[2].size(), 1u);
  EXPECT_EQ(batches[1][0]["device_user_id"], "201");
  // The last record shows the full normalisation: numbers become strings, "extra" is dropped, and
  // name "" and privilege 0 are filled in.
  EXPECT_EQ(batches[2][0], (json{{"device_user_id", "401"}, {"employee_code", "E401"}, {"name", ""}, {"privilege", 0},
                                 {"card_no", "501"}}));
}

}  // namespace
}  // namespace zunta::app
