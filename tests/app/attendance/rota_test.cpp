// Rotas and the working-time rules through the attendance API over a real database: a rota of
// weeks and one of days over their whole cycle and across their start; assignments dated,
// audited and kept out of closed periods; bad rules and rotas refused in words; a closed period
// reads its new figures back exactly as it was closed.
#include <gtest/gtest.h>

#include "attendance/attendance_api.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

class RotaTest : public BothDatabasesTest {
 protected:
  // Status 0 with a null body means the API returned no response for the path.
  struct Answer {
    int status = 0;
    json body;
  };

  RotaTest() {
    // Every punch below refers to terminal 1, so the terminal row is inserted first.
    executeSql(database_.handle(),
               "INSERT INTO app_terminals (id, name, ip, port, machine_no) VALUES (1, 'Front', '10.0.0.1', 4370, 1)");
  }

  Answer call(const std::string& method, const std::string& target, json body) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    std::string_view path(request.target);
    // The API is given the path without the query string. The full target, query included, stays
    // in the request.
    path = path.substr(0, path.find('?'));
    // Every call is made as an administrator named "clerk", so role checks are not part of these
    // tests.
    auto response = api_.handle(request, path, body, Caller{1, "clerk", Role::administrator});
    Answer answer;
    if (!response) return answer;
    answer.status = response->status;
    // With exceptions off, a body that is not JSON becomes a discarded value and does not throw.
    answer.body = json::parse(response->body, nullptr, false);
    return answer;
  }
  Answer get(const std::string& target) { return call("GET", target, nullptr); }
  Answer post(const std::string& target, json body) { return call("POST", target, std::move(body)); }

  void punch(const std::string& user, const std::string& time) {
    // Writes a raw attendance row straight into the table, around the API, as if it had been
    // pulled from terminal 1.
    Statement insert(database_.handle(),
                     "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                     " source, pulled_at) VALUES (1, ?1, ?2, 1, 0, 'ssr', '2025-12-01T00:00:00Z')");
    insert.bind(1, user);
    insert.bind(2, time);
    insert.step();
  }

  std::int64_t addPerson(const std::string& id, json extra = json::object()) {
    extra["device_user_id"] = id;
    extra["name"] = "Person " + id;
    Answer added = post("/api/people", extra);
    EXPECT_EQ(added.status, 201) << added.body;
    return added.body["person"]["id"];
  }

  // The person's rows by date.
  std::map<std::string, json> rows(const std::string& from, const std::string& to, const std::string& user) {
    // Keeps only the given user's rows. A date with no row reads as a null value from the map.
    Answer sheet = get("/api/timesheets?from=" + from + "&to=" + to);
    EXPECT_EQ(sheet.status, 200) << sheet.body;
    std::map<std::string, json> byDate;
    for (const auto& row : sheet.body["rows"]) {
      if (row["device_user_id"] == user) byDate[row["date"]] = row;
    }
    return byDate;
  }

  // Monday to Friday, 09:00 to 17:00, with no break: 480 expected minutes. This is the company day
  // used before and after a rota.
  json office() { return {{"working_days", {1, 2, 3, 4, 5}}, {"start", "09:00"}, {"end", "17:00"}}; }
  static json shift(const char* start, const char* end, int breakMinutes = 0) {
    return {{"start", start}, {"end", end}, {"break_minutes", breakMinutes}};
  }
  std::int64_t saveRota(json rota) {
    Answer saved = post("/api/rotas", std::move(rota));
    EXPECT_EQ(saved.status, 201) << saved.body;
    return saved.body["rota"]["id"];
  }

  AttendanceApi api_{database_, [] { return *parseDate("2025-12-20"); }};
};

ZUNTA_ON_BOTH_DATABASES(RotaTest);

TEST_P(RotaTest, RotasOfWeeksAndOfDaysGiveEachDayItsShiftOverTheWholeCycle) {
  ASSERT_EQ(post("/api/schedules", office()).status, 200);
  const std::int64_t night = post("/api/departments", {{"name", "Night"}}).body["department"]["id"];
  const std::int64_t ana = addPerson("7");
  addPerson("8", {{"department_id", night}});
  json early = shift("06:00", "14:00"), late = shift("14:00", "22:00", 30);
  // The cycle is two weeks of seven days each: early shifts Monday to Friday in week one, then
  // late shifts with a 30-minute break (450 minutes) in week two. A null entry is a day off.
  const std::int64_t earlyLate = saveRota({{"name", "Early/late"}, {"cycle", "weeks"},
                                           {"days", {early, early, early, early, early, nullptr, nullptr,
                                                     late, late, late, late, late, nullptr, nullptr}}});
  json day = shift("07:00", "19:00");
  // An eight-day cycle: four 12-hour days (720 minutes) on, then four off.
  const std::int64_t fourOn = saveRota({{"name", "4 on 4 off"}, {"cycle", "days"},
                                        {"days", {day, day, day, day, nullptr, nullptr, nullptr, nullptr}}});
  // From a Wednesday: the weeks count from that week's Monday.
  ASSERT_EQ(post("/api/rotas/assign", {{"rota_id", earlyLate}, {"person_id", ana}, {"valid_from", "2025-11-05"}}).status, 200);
  // A department assignment reaches person "8" through his department.
  ASSERT_EQ(post("/api/rotas/assign", {{"rota_id", fourOn}, {"department_id", night}, {"valid_from", "2025-11-06"}}).status, 200);
  // A null rota from 2025-11-24 ends Ana's rota, so that day reverts to the company day.
  ASSERT_EQ(post("/api/rotas/assign", {{"rota_id", nullptr}, {"person_id", ana}, {"valid_from", "2025-11-24"}}).status, 200);
  // Monday 2025-11-10 is in week two, so the punch at 14:10 is measured against the 14:00 late
  // start.
  punch("7", "2025-11-10 14:10:00");
  punch("7", "2025-11-10 22:00:00");

  struct Expected {
    const char* date;
    int expected;  // an absent working day expects its shift; a day off nothing
    bool workingDay;
  };
  auto ana_ = rows("2025-11-04", "2025-11-24", "7");
  for (const Expected& e : {Expected{"2025-11-04", 480, true},    // before the rota: the company's day
                            Expected{"2025-11-05", 480, true},    // week one, early
                            Expected{"2025-11-08", 0, false},     // its Saturday
                            Expected{"2025-11-11", 450, true},    // week two, late, with its break
                            Expected{"2025-11-17", 480, true},    // week one again
                            Expected{"2025-11-22", 0, false},
                            Expected{"2025-11-24", 480, true}}) {  // the rota ended: the company's day
    SCOPED_TRACE(e.date);
    EXPECT_EQ(ana_[e.date]["expected_minutes"], e.expected);
    EXPECT_EQ(ana_[e.date]["working_day"], e.workingDay);
  }
  EXPECT_EQ(ana_["2025-11-10"]["late_minutes"], 10) << "late against the late shift's start";
  EXPECT_EQ(ana_["2025-11-10"]["early_leave_minutes"], 0);

  // Four on, four off from the Thursday, weekends included; the day before is the company's Wednesday.
  auto bo = rows("2025-11-05", "2025-11-22", "8");
  std::string pattern;
  for (const auto& [date, row] : bo) pattern += row["working_day"].get<bool>() ? "1" : "0";
  EXPECT_EQ(pattern, "1" "11110000" "11110000" "1");
  // Saturday 11-08 falls in the first four on-days, so the rota overrides the company's weekend.
  EXPECT_EQ(bo["2025-11-08"]["expected_minutes"], 720);
}

TEST_P(RotaTest, AssignmentsAreDatedAuditedAndKeptOutOfClosedPeriods) {
  const std::int64_t ana = addPerson("7");
  json day = shift("07:00", "19:00");
  const std::int64_t first = saveRota({{"name", "Two on"}, {"cycle", "days"}, {"days", {day, day, nullptr}}});
  const std::int64_t second = saveRota({{"name", "One on"}, {"cycle", "days"}, {"days", {day, nullptr}}});
  // With November closed, a November 20 start is refused.
  ASSERT_EQ(post("/api/periods", {{"month", "2025-11"}}).status, 201);

  Answer refused = post("/api/rotas/assign", {{"rota_id", first}, {"person_id", ana}, {"valid_from", "2025-11-20"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body.value("error", ""), "period_closed");
  ASSERT_EQ(post("/api/rotas/assign", {{"rota_id", first}, {"person_id", ana}, {"valid_from", "2025-12-01"}}).status, 200);
  ASSERT_EQ(post("/api/rotas/assign", {{"rota_id", second}, {"person_id", ana}, {"valid_from", "2025-12-10"}}).status, 200);
  // Both assignments are kept, since each has its own start date.
  EXPECT_EQ(get("/api/rotas").body["assignments"].size(), 2u);

  // A rota that is already assigned can't have its days changed.
  Answer inUse = post("/api/rotas", {{"id", first}, {"name", "Two on"}, {"cycle", "days"}, {"days", {day, nullptr}}});
  EXPECT_EQ(inUse.status, 409) << "an assigned rota's past days follow its pattern";
  EXPECT_EQ(inUse.body.value("error", ""), "rota_in_use");

  std::vector<json> details;
  // Only the two accepted assignments were audited, not the refused one. The first has no
  // "before"; the second holds the first rota as "before".
  Statement audit(database_.handle(), "SELECT detail FROM app_audit WHERE action = 'attendance:rota-assign' ORDER BY id");
  while (audit.step()) details.push_back(json::parse(audit.text(0)));
  ASSERT_EQ(details.size(), 2u);
  EXPECT_TRUE(details[0]["before"].is_null());
  EXPECT_EQ(details[1]["before"]["rota_id"], first);
  EXPECT_EQ(details[1]["after"]["rota_id"], second);
  EXPECT_EQ(details[1]["after"]["valid_from"], "2025-12-10");
}

TEST_P(RotaTest, BadRulesAndRotasAreRefusedInWords) {
  const std::int64_t ana = addPerson("7");
  struct Bad {
    const char* what;
    const char* target;
    json body;
    const char* field;
  };
  auto rule = [this](const char* name, json value) {
    // Copies the valid office rules and replaces one setting, so each refusal has one cause.
    json body = office();
    body[name] = std::move(value);
    return body;
  };
  json day = shift("07:00", "19:00");
  // Each case must answer 400, name the offending member in "field" and give a non-empty message.
  // A 480-minute break is refused because it equals the whole 09:00–17:00 day. Five days is
  // refused for a weeks cycle, while fourteen was accepted earlier.
  const Bad cases[] = {
      {"a rounding step not offered", "/api/schedules", rule("rounding_step", 7), "rounding_step"},
      {"a negative break", "/api/schedules", rule("break_minutes", -5), "break_minutes"},
      {"a break as long as the shift", "/api/schedules", rule("break_minutes", 480), "break_minutes"},
      {"a favour nobody knows", "/api/schedules", rule("rounding_favour", "boss"), "rounding_favour"},
      {"a negative weekly limit", "/api/schedules", rule("weekly_limit_minutes", -1), "weekly_limit_minutes"},
      {"a cycle of months", "/api/rotas", {{"name", "x"}, {"cycle", "months"}, {"days", {day}}}, "cycle"},
      {"weeks of five days", "/api/rotas", {{"name", "x"}, {"cycle", "weeks"}, {"days", {day, day, day, day, day}}}, "days"},
      {"a shift ending as it starts", "/api/rotas", {{"name", "x"}, {"cycle", "days"}, {"days", {shift("07:00", "07:00")}}}, "days"},
      {"a negative break in a shift", "/api/rotas", {{"name", "x"}, {"cycle", "days"}, {"days", {shift("07:00", "19:00", -1)}}}, "days"},
      {"only days off", "/api/rotas", {{"name", "x"}, {"cycle", "days"}, {"days", {nullptr, nullptr}}}, "days"},
      {"an unknown rota", "/api/rotas/assign", {{"rota_id", 99}, {"person_id", ana}}, "rota_id"},
      {"a rota for nobody", "/api/rotas/assign", {{"rota_id", nullptr}}, "person_id"},
  };
  for (const Bad& c : cases) {
    Answer answer = post(c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.body.value("field", ""), c.field) << c.what;
    EXPECT_FALSE(answer.body.value("message", "").empty()) << c.what;
  }
  // None of the refused rotas was stored.
  EXPECT_EQ(get("/api/rotas").body["rotas"].size(), 0u) << "nothing refused was kept";

  saveRota({{"name", "Nights"}, {"cycle", "days"}, {"days", {day}}});
  // Rota names are unique whatever their case.
  EXPECT_EQ(post("/api/rotas", {{"name", "NIGHTS"}, {"cycle", "days"}, {"days", {day}}}).status, 409);

  // Accepted settings come back as saved.
  json full = office();
  full.update({{"break_minutes", 30}, {"auto_break_minutes", 30}, {"auto_break_after_minutes", 360}, {"rounding_step", 6},
               {"rounding_favour", "company"}, {"overtime_threshold_minutes", 15}, {"weekly_limit_minutes", 2400}});
  ASSERT_EQ(post("/api/schedules", full).status, 200);
  json saved = get("/api/schedules").body["schedules"][0];
  // Every accepted setting comes back with the value that was sent. Rounding step 6 is accepted
  // here, where 7 was refused.
  for (const auto& [name, value] : full.items()) EXPECT_EQ(saved[name], value) << name;
  // 480 scheduled minutes less the 30-minute break.
  EXPECT_EQ(saved["expected_minutes"], 450);
}

TEST_P(RotaTest, AClosedPeriodReadsItsNewFiguresBackAsClosed) {
  json rules = office();
  rules.update({{"break_minutes", 30}, {"auto_break_minutes", 30}, {"auto_break_after_minutes", 360}, {"rounding_step", 15},
                {"overtime_threshold_minutes", 10}, {"weekly_limit_minutes", 1800}});
  ASSERT_EQ(post("/api/schedules", rules).status, 200);
  const std::int64_t ana = addPerson("7");
  for (const char* date : {"2025-11-03", "2025-11-04", "2025-11-05", "2025-11-06", "2025-11-07"}) {
    punch("7", std::string(date) + " 08:52:00");
    punch("7", std::string(date) + " 17:40:00");
  }
  // A holiday correction on Tuesday 2025-11-11, whose reason becomes its name. Two hours of
  // punches that day then count as holiday work.
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "holiday"}, {"date", "2025-11-11"}, {"reason", "Armistice"}}).status, 201);
  punch("7", "2025-11-11 10:00:00");
  punch("7", "2025-11-11 12:00:00");

  const std::string month = "from=2025-11-01&to=2025-11-30";
  // Figures read before closing. After the close, the timesheets and the summary must come back
  // identical.
  const json before = get("/api/timesheets?" + month).body["rows"];
  const json summaryBefore = get("/api/summary?month=2025-11").body;
  ASSERT_EQ(post("/api/periods", {{"month", "2025-11"}}).status, 201);
  EXPECT_EQ(get("/api/timesheets?" + month).body["rows"], before);
  EXPECT_EQ(get("/api/summary?month=2025-11").body["people"], summaryBefore["people"]);
  EXPECT_EQ(summaryBefore["people"][0]["weekly_overtime_minutes"], 450);

  // What was closed has the figures in it, not zeros.
  auto byDate = [&](const char* date) {
    for (const auto& row : before) {
      if (row["date"] == date) return row;
    }
    return json();
  };
  const json friday = byDate("2025-11-07"), holiday = byDate("2025-11-11");
  EXPECT_EQ(friday["break_deducted_minutes"], 30);
  EXPECT_EQ(friday["worked_minutes"], 540 - 30);  // 08:45 to 17:45, less the break
  // Against the 450 expected minutes, the 510 worked minutes give 60 minutes of daily overtime,
  // and the balance is also 60.
  EXPECT_EQ(friday["overtime_minutes"], 60);
  EXPECT_EQ(friday["weekly_overtime_minutes"], 450 * 5 - 1800);
  EXPECT_EQ(friday["balance_minutes"], 60);
  EXPECT_EQ(holiday["holiday_name"], "Armistice");
  EXPECT_EQ(holiday["holiday_work_minutes"], 120);
}

}  // namespace
}  // namespace zunta::app
