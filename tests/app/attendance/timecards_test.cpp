// Timecards: every day of the period with the punches behind it (terminal punches, punches a
// correction added, punches set aside), the totals, the department's people one card each, and
// the state of the period they show.
#include "attendance/attendance_api.h"

#include <gtest/gtest.h>

#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Fixture run once per database backend; terminal 1 is inserted directly so the raw punches below
// have a terminal to point to.
class TimecardsTest : public BothDatabasesTest {
 protected:
  TimecardsTest() {
    // Front is the name each punch's terminal_name shows.
    executeSql(database_.handle(), "INSERT INTO app_terminals (id, name, ip, port, machine_no) VALUES (1, 'Front', '10.0.0.1', 4370, 1)");
  }

  // Cuts the query string off to form the path the API routes on, and sends the body only with
  // POST; the answer is parsed without throwing, so a non-JSON body gives a discarded value
  // instead of an exception.
  std::pair<int, json> call(const std::string& method, const std::string& target, json body = nullptr) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    std::string_view path(request.target);
    path = path.substr(0, path.find('?'));
    auto response = api_.handle(request, path, method == "POST" ? body : json(nullptr), Caller{2, "desk", Role::administrator});
    return {response->status, json::parse(response->body, nullptr, false)};
  }

  // Writes a punch straight into app_attendance and returns its row id, so an ignore correction
  // can name it by punch_id.
  std::int64_t punch(const std::string& user, const std::string& time) {
    Statement insert(database_.handle(),
                     "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                     " source, pulled_at) VALUES (1, ?1, ?2, 1, 0, 'ssr', '2025-12-01T00:00:00Z')");
    insert.bind(1, user);
    insert.bind(2, time);
    insert.step();
    return database_.handle()->lastInsertId();
  }

  // Extra members such as employee_code or department_id are sent with the id and name; EXPECT
  // rather than ASSERT lets the test go on after a failed add.
  std::int64_t addPerson(const std::string& id, const std::string& name, json extra = json::object()) {
    extra["device_user_id"] = id;
    extra["name"] = name;
    auto [status, body] = call("POST", "/api/people", extra);
    EXPECT_EQ(status, 201) << body.dump();
    return body["person"]["id"];
  }

  // Today is fixed at 2025-12-20, after every day the tests read, so the answers do not depend on
  // the clock.
  AttendanceApi api_{database_, [] { return *parseDate("2025-12-20"); }};
};

ZUNTA_ON_BOTH_DATABASES(TimecardsTest);

TEST_P(TimecardsTest, ADayShowsItsPunchesCorrectionsMarkedAndTheTotalsAddUp) {
  const std::int64_t ana = addPerson("7", "Ana", {{"employee_code", "E-7"}});
  // 2025-12-01 is a Monday: in at 08:55, a mistaken press at 12:00 set aside, and an out at 17:05
  // added by correction, giving 08:55 to 17:05 = 490 minutes.
  punch("7", "2025-12-01 08:55:00");
  const std::int64_t doublePress = punch("7", "2025-12-01 12:00:00");
  ASSERT_EQ(call("POST", "/api/corrections", {{"person_id", ana}, {"kind", "ignore"}, {"punch_id", doublePress},
                                              {"reason", "pressed by mistake"}}).first, 201);
  ASSERT_EQ(call("POST", "/api/corrections", {{"person_id", ana}, {"kind", "punch"}, {"punch_time", "2025-12-01 17:05"},
                                              {"reason", "forgot to punch out"}}).first, 201);
  // Tuesday 09:00 to 17:00 gives 480 minutes; Wednesday is then marked sick.
  punch("7", "2025-12-02 09:00:00");
  punch("7", "2025-12-02 17:00:00");
  ASSERT_EQ(call("POST", "/api/corrections", {{"person_id", ana}, {"kind", "sick"}, {"date", "2025-12-03"}, {"reason", "flu"}}).first,
            201);

  auto [status, body] = call("GET", "/api/timecards?from=2025-12-01&to=2025-12-07&person_id=" + std::to_string(ana));
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["period_state"], "open");
  ASSERT_EQ(body["timecards"].size(), 1u);
  const json& card = body["timecards"][0];
  EXPECT_EQ(card["name"], "Ana");
  EXPECT_EQ(card["employee_code"], "E-7");
  ASSERT_EQ(card["days"].size(), 7u) << "every day of the period, days off too";
  const json& monday = card["days"][0];
  // Punches come in time order and the ignored one is still shown, flagged instead of dropped.
  ASSERT_EQ(monday["punches"].size(), 3u) << monday.dump();
  EXPECT_EQ(monday["punches"][0], json({{"time", "2025-12-01 08:55:00"}, {"terminal_name", "Front"}, {"corrected", false}, {"ignored", false}}));
  EXPECT_EQ(monday["punches"][1]["ignored"], true);
  EXPECT_EQ(monday["punches"][2]["corrected"], true);
  // The ignored 12:00 punch does not split the day: worked time runs from the first in to the
  // corrected last out.
  EXPECT_EQ(monday["worked_minutes"], 490);
  EXPECT_EQ(monday["last_out_corrected"], true);
  // Index 2 is Wednesday 2025-12-03.
  EXPECT_EQ(card["days"][2]["status"], "sick");
  EXPECT_EQ(card["days"][2]["reason"], "flu");
  // Index 5 is Saturday 2025-12-06.
  EXPECT_EQ(card["days"][5]["status"], "off");
  EXPECT_EQ(card["totals"]["worked_minutes"], 490 + 480);
  EXPECT_EQ(card["totals"]["sick_days"], 1);
  // Thursday and Friday have neither punches nor a mark, hence two absent days; the sick day is
  // counted apart.
  EXPECT_EQ(card["totals"]["days_absent"], 2);
}

TEST_P(TimecardsTest, ADepartmentGivesOneCardPerPersonAndAClosedPeriodSaysSo) {
  auto [status, kitchen] = call("POST", "/api/departments", {{"name", "Kitchen"}});
  ASSERT_EQ(status, 201);
  const std::int64_t department = kitchen["department"]["id"];
  // Added out of order, so the cards' order comes from the API, not from insertion.
  for (const char* id : {"3", "1", "2"}) addPerson(id, std::string("Cook ") + id, {{"department_id", department}});
  // The driver is outside the department, so his punch must not add a card.
  addPerson("9", "Driver");
  punch("9", "2025-11-03 09:00:00");
  punch("2", "2025-11-04 09:00:00");
  // Closing November is what makes period_state read closed.
  ASSERT_EQ(call("POST", "/api/periods", {{"month", "2025-11"}}).first, 201);

  auto [got, body] = call("GET", "/api/timecards?month=2025-11&department_id=" + std::to_string(department));
  ASSERT_EQ(got, 200) << body.dump();
  EXPECT_EQ(body["period_state"], "closed");
  ASSERT_EQ(body["timecards"].size(), 3u);
  EXPECT_EQ(body["timecards"][0]["name"], "Cook 1");
  EXPECT_EQ(body["timecards"][2]["name"], "Cook 3");
  // Card 1 is Cook 2, and November has 30 days.
  EXPECT_EQ(body["timecards"][1]["days"].size(), 30u);
  // Day index 3 is 2025-11-04, with his one punch; a single punch leaves the day flagged as
  // missing a punch.
  EXPECT_EQ(body["timecards"][1]["days"][3]["punches"].size(), 1u) << "a closed day still shows its punch";
  EXPECT_EQ(body["timecards"][1]["days"][3]["missing_punch"], true);
  EXPECT_EQ(body["timecards"][1]["department"], "Kitchen");

  // An unknown person, a three-month range and a malformed month are each answered with an error
  // status.
  for (const char* target : {"/api/timecards?month=2025-11&person_id=999", "/api/timecards?from=2025-01-01&to=2025-03-31",
                             "/api/timecards?month=2025-1"}) {
    EXPECT_GE(call("GET", target).first, 400) << target;
  }
}

}  // namespace
}  // namespace zunta::app
