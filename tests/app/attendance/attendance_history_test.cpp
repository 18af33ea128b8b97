// A person's past never changes under the payroll clerk: removal keeps the history and adding
// the id again joins it; working time and departments are dated; a closed period refuses every
// change that reaches into it and exports the same bytes afterwards; corrections count for the
// work day they belong to; every change is audited. Requests go straight to the attendance API
// over a real database, with punches laid in as a terminal pull would store them.
#include "attendance/attendance_api.h"

#include <gtest/gtest.h>

#include "attendance/attendance_api_call.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Each test gets an AttendanceApi over database_ and can lay punches straight into app_attendance.
class AttendanceHistoryTest : public BothDatabasesTest {
 protected:
  using Answer = AttendanceAnswer;

  AttendanceHistoryTest() {
    // Terminals 1 and 2 exist so that punch() can store rows for either of them.
    executeSql(database_.handle(),
               "INSERT INTO app_terminals (id, name, ip, port, machine_no) VALUES (1, 'Front', '10.0.0.1', 4370, 1),"
               " (2, 'Back', '10.0.0.2', 4370, 1)");
  }

  // Every request goes through callAttendanceApi; administrator defaults to true (the caller named
  // clerk), and false calls as an operator.
  Answer call(const std::string& method, const std::string& target, json body = nullptr, bool administrator = true) {
    return callAttendanceApi(api_, method, target, body, administrator);
  }
  Answer get(const std::string& target) { return call("GET", target); }
  Answer post(const std::string& target, json body) { return call("POST", target, std::move(body)); }

  // Every row gets verify_mode 1, inout_mode 0 and the same pulled_at; the new row id is returned
  // for ignore corrections to refer to.
  std::int64_t punch(const std::string& user, const std::string& time, int terminal = 1) {
    Statement insert(database_.handle(),
                     "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                     " source, pulled_at) VALUES (?1, ?2, ?3, 1, 0, 'ssr', '2025-12-01T00:00:00Z')");
    insert.bind(1, std::int64_t{terminal});
    insert.bind(2, user);
    insert.bind(3, time);
    insert.step();
    return database_.handle()->lastInsertId();
  }

  // The id and name always override any given in extra; a failed add is recorded by EXPECT_EQ and
  // the test goes on.
  std::int64_t addPerson(const std::string& id, const std::string& name, json extra = json::object()) {
    extra["device_user_id"] = id;
    extra["name"] = name;
    Answer added = post("/api/people", extra);
    EXPECT_EQ(added.status, 201) << added.text;
    return added.body["person"]["id"];
  }

  // Reads the timesheet from date, with query appended, and returns the first row for that device
  // user id, or null when there is none; tests use null to show that no day was made up.
  json day(const std::string& date, const std::string& user, const std::string& query = "") {
    Answer sheet = get("/api/timesheets?from=" + date + query);
    EXPECT_EQ(sheet.status, 200) << sheet.text;
    for (const auto& row : sheet.body["rows"]) {
      if (row["device_user_id"] == user) return row;
    }
    return nullptr;
  }

  // A Monday-to-Friday schedule, with working days numbered 1 to 5.
  json office(const std::string& start = "09:00", const std::string& end = "17:00") {
    return {{"working_days", {1, 2, 3, 4, 5}}, {"start", start}, {"end", end}};
  }

  // today_ is declared before api_, so it is set up first; the clock lambda reads it on each call,
  // so a test can move today partway through.
  std::string today_ = "2025-12-20";
  AttendanceApi api_{database_, [this] { return *parseDate(today_); }};
};

ZUNTA_ON_BOTH_DATABASES(AttendanceHistoryTest);

TEST_P(AttendanceHistoryTest, RemovingAPersonKeepsTheirDaysAndAddingTheIdAgainJoinsThem) {
  const std::int64_t ana = addPerson("7", "Ana");
  // In at 08:58 and the corrected out at 17:00 give 482 minutes.
  punch("7", "2025-12-01 08:58:00");
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "punch"}, {"punch_time", "2025-12-01 17:00"},
                                      {"reason", "forgot to punch out"}}).status, 201);
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "sick"}, {"date", "2025-12-02"}, {"reason", "flu"}}).status, 201);
  ASSERT_EQ(day("2025-12-01", "7")["worked_minutes"], 482);

  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/delete", {}).status, 200);
  EXPECT_TRUE(get("/api/people").body["people"].empty());
  json monday = day("2025-12-01", "7");
  ASSERT_FALSE(monday.is_null()) << "a removed person's worked day stays in the timesheet";
  EXPECT_EQ(monday["worked_minutes"], 482);
  EXPECT_EQ(monday["name"], "Ana");
  EXPECT_EQ(day("2025-12-02", "7")["status"], "sick");
  EXPECT_TRUE(day("2025-12-03", "7").is_null()) << "no absences are made up for a removed person";

  // "007" has the same number as "7", so the person returns under the old id, marked rejoined,
  // with the old days and both corrections.
  Answer again = post("/api/people", {{"device_user_id", "007"}, {"name", "Ana Lima"}});
  ASSERT_EQ(again.status, 201) << again.text;
  EXPECT_EQ(again.body["person"]["id"], ana);
  EXPECT_EQ(again.body["rejoined"], true);
  // The day is now found under the new spelling of the id.
  EXPECT_EQ(day("2025-12-01", "007")["worked_minutes"], 482);
  EXPECT_EQ(get("/api/corrections?month=2025-12&person_id=" + std::to_string(ana)).body["corrections"].size(), 2u);
}

TEST_P(AttendanceHistoryTest, WorkingTimeAndDepartmentsTakeEffectFromTheirDate) {
  const std::int64_t sales = post("/api/departments", {{"name", "Sales"}}).body["department"]["id"];
  const std::int64_t stores = post("/api/departments", {{"name", "Stores"}}).body["department"]["id"];
  const std::int64_t ana = addPerson("7", "Ana", {{"department_id", sales}});
  // Each Monday: in at 09:30, out at 17:00.
  for (const char* date : {"2025-12-01", "2025-12-08", "2025-12-15"}) {
    punch("7", std::string(date) + " 09:30:00");
    punch("7", std::string(date) + " 17:00:00");
  }
  // The first company schedule, saved "today", applies from the beginning.
  json first = office();
  first["valid_from"] = "2025-12-20";
  ASSERT_EQ(post("/api/schedules", first).status, 200);
  // From 12-08 the company day runs 10:00 to 18:00.
  json later = office("10:00", "18:00");
  later["valid_from"] = "2025-12-08";
  ASSERT_EQ(post("/api/schedules", later).status, 200);
  // From 12-15 Ana has her own 09:30 to 17:00, which matches her punches.
  json own = office("09:30", "17:00");
  own["person_id"] = ana;
  own["valid_from"] = "2025-12-15";
  ASSERT_EQ(post("/api/schedules", own).status, 200);
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/update",
                 {{"department_id", stores}, {"department_from", "2025-12-08"}}).status, 200);

  struct Case {
    const char* date;
    int late, early;
    const char* department;
  };
  // 12-01 under 09:00-17:00 is 30 minutes late; 12-08 under 10:00-18:00 is not late at 09:30 but
  // leaves 60 minutes early; 12-15 under her own schedule is neither.
  for (const Case& c : {Case{"2025-12-01", 30, 0, "Sales"}, Case{"2025-12-08", 0, 60, "Stores"},
                        Case{"2025-12-15", 0, 0, "Stores"}}) {
    json row = day(c.date, "7");
    EXPECT_EQ(row["late_minutes"], c.late) << c.date;
    EXPECT_EQ(row["early_leave_minutes"], c.early) << c.date;
    EXPECT_EQ(row["department"], c.department) << c.date;
  }
  // The department filter follows the dated move: Sales matches on 12-01 but not on 12-08.
  EXPECT_FALSE(day("2025-12-01", "7", "&department_id=" + std::to_string(sales)).is_null());
  EXPECT_TRUE(day("2025-12-08", "7", "&department_id=" + std::to_string(sales)).is_null());

  // Employment: days before the start are not absences.
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/update", {{"employed_from", "2025-12-03"}}).status, 200);
  // 12-02 comes before employed_from and gets no row; 12-04 has no punches and is absent.
  EXPECT_TRUE(day("2025-12-02", "7").is_null());
  EXPECT_EQ(day("2025-12-04", "7")["status"], "absent");
  // Disabling keeps the past days as they were.
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/update", {{"enabled", false}}).status, 200);
  EXPECT_EQ(day("2025-12-04", "7")["status"], "absent");
}

TEST_P(AttendanceHistoryTest, AClosedPeriodRefusesEveryChangeAndExportsTheSameBytes) {
  const std::int64_t sales = post("/api/departments", {{"name", "Sales"}}).body["department"]["id"];
  const std::int64_t ana = addPerson("7", "Ana");
  // An undated company schedule, so the November days have a working time.
  ASSERT_EQ(post("/api/schedules", office()).status, 200);
  punch("7", "2025-11-03 09:00:00");
  // Keeps the id of the out punch for the ignore change below.
  const std::int64_t out = punch("7", "2025-11-03 17:00:00");
  const std::int64_t mark = post("/api/corrections", {{"person_id", ana}, {"kind", "leave"}, {"date", "2025-11-04"},
                                                      {"reason", "annual leave"}}).body["id"];
  const std::string exportTarget = "/api/exports/timesheets.csv?month=2025-11";
  const std::string summaryTarget = "/api/exports/summary.csv?month=2025-11";

  EXPECT_EQ(post("/api/periods", {{"month", "2025-12"}}).status, 400) << "days not over cannot be closed";
  Answer closed = post("/api/periods", {{"month", "2025-11"}});
  ASSERT_EQ(closed.status, 201) << closed.text;
  // The exports of the closed month are kept as text, to be compared byte for byte later.
  const std::string before = get(exportTarget).text, summaryBefore = get(summaryTarget).text;
  EXPECT_NE(before.find("2025-11-03,7,Ana"), std::string::npos) << before;
  // A period that overlaps the closed month is refused with 409.
  EXPECT_EQ(post("/api/periods", {{"first_day", "2025-11-30"}, {"last_day", "2025-12-01"}}).status, 409);

  struct Change {
    const char* what;
    std::string target;
    json body;
  };
  json schedule = office("10:00", "18:00");
  schedule["valid_from"] = "2025-11-15";
  // Each change reaches into November 1 to 30 and must be refused with period_closed and a message
  // naming that range.
  const Change refused[] = {
      {"a punch correction", "/api/corrections", {{"person_id", ana}, {"kind", "punch"}, {"punch_time", "2025-11-05 09:00"}, {"reason", "x"}}},
      {"a day mark", "/api/corrections", {{"person_id", ana}, {"kind", "sick"}, {"date", "2025-11-06"}, {"reason", "x"}}},
      {"ignoring a punch", "/api/corrections", {{"person_id", ana}, {"kind", "ignore"}, {"punch_id", out}, {"reason", "x"}}},
      {"removing a correction", "/api/corrections/" + std::to_string(mark) + "/delete", json::object()},
      {"a schedule from inside it", "/api/schedules", schedule},
      {"a department's schedule ending inside it", "/api/schedules/remove", {{"department_id", sales}, {"valid_from", "2025-11-20"}}},
      {"a department move dated inside it", "/api/people/" + std::to_string(ana) + "/update",
       {{"department_id", sales}, {"department_from", "2025-11-20"}}},
      {"an employment start moved across it", "/api/people/" + std::to_string(ana) + "/update", {{"employed_from", "2025-12-01"}}},
      {"an employment end inside it", "/api/people/" + std::to_string(ana) + "/update", {{"employed_until", "2025-11-10"}}},
  };
  // Saved before the loop without a date, so the department has a schedule for the removal case to
  // end from 11-20.
  json departmentSchedule = office();
  departmentSchedule["department_id"] = sales;
  ASSERT_EQ(post("/api/schedules", departmentSchedule).status, 200);
  for (const Change& change : refused) {
    Answer answer = post(change.target, change.body);
    EXPECT_EQ(answer.status, 409) << change.what << ": " << answer.text;
    EXPECT_EQ(answer.body.value("error", ""), "period_closed") << change.what;
    EXPECT_NE(answer.body.value("message", "").find("2025-11-01 to 2025-11-30"), std::string::npos) << change.what;
  }

  // What may still happen changes nothing of the closed days.
  json december = office("10:00", "18:00");
  december["valid_from"] = "2025-12-01";
  // Dated from December, outside the closed period.
  ASSERT_EQ(post("/api/schedules", december).status, 200);
  // Turning the repeat window off changes how punches are counted, yet the closed exports below
  // must stay the same.
  ASSERT_EQ(post("/api/settings/attendance", {{"repeat_window_minutes", 0}}).status, 200);
  punch("7", "2025-11-05 09:00:00");  // pulled late from a terminal
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/delete", {}).status, 200);
  // The closed month's export and summary are unchanged byte for byte.
  EXPECT_EQ(get(exportTarget).text, before);
  EXPECT_EQ(get(summaryTarget).text, summaryBefore);

  // Reopening takes a reason with something in it, and is audited.
  const std::int64_t period = closed.body["period"]["id"];
  const std::string reopen = "/api/periods/" + std::to_string(period) + "/reopen";
  // A reason made only of spaces counts as no reason.
  EXPECT_EQ(post(reopen, {{"reason", "   "}}).status, 400);
  Answer reopened = post(reopen, {{"reason", "late sick note"}});
  ASSERT_EQ(reopened.status, 200) << reopened.text;
  EXPECT_EQ(reopened.body["period"]["reopen_reason"], "late sick note");
  // The period is already open, so a second reopen is a conflict.
  EXPECT_EQ(post(reopen, {{"reason", "again"}}).status, 409);
  // The sick mark refused earlier is now accepted, and the export changes.
  EXPECT_EQ(post("/api/corrections", refused[1].body).status, 201);
  EXPECT_NE(get(exportTarget).text, before);

  std::string actions;
  // Reads only period actions, in order, and checks whether each one's detail holds the reopen
  // reason.
  Statement audit(database_.handle(), "SELECT action, detail FROM app_audit WHERE action LIKE 'attendance:period-%' ORDER BY id");
  while (audit.step()) actions += audit.text(0) + (audit.text(1).find("late sick note") != std::string::npos ? "(reason)" : "") + ";";
  EXPECT_EQ(actions, "attendance:period-close;attendance:period-reopen(reason);");
}

TEST_P(AttendanceHistoryTest, CorrectionsCountOnTheirWorkDayAndAreAuditedForThatDay) {
  const std::int64_t ana = addPerson("7", "Ana");
  // Night shift from 22:00 to 06:00 with the day change at 12:00, so times before noon belong to
  // the previous day.
  json night = {{"working_days", {1, 2, 3, 4, 5}}, {"start", "22:00"}, {"end", "06:00"}, {"day_change_hour", 12}};
  ASSERT_EQ(post("/api/schedules", night).status, 200);
  punch("7", "2025-12-23 22:00:00");
  Answer added = post("/api/corrections", {{"person_id", ana}, {"kind", "punch"}, {"punch_time", "2025-12-24 06:00"},
                                           {"reason", "out punch missing"}});
  ASSERT_EQ(added.status, 201) << added.text;
  // The 06:00 out on the 24th comes before the 12:00 day change, so the correction is dated the
  // 23rd.
  EXPECT_EQ(added.body["date"], "2025-12-23");
  // Moves today past the 23rd before that day is read.
  today_ = "2025-12-28";
  // 22:00 to 06:00 is 480 minutes.
  EXPECT_EQ(day("2025-12-23", "7")["worked_minutes"], 480);
  json listed = get("/api/corrections?from=2025-12-23&person_id=" + std::to_string(ana)).body["corrections"];
  ASSERT_EQ(listed.size(), 1u);
  // Listing from the 24th finds nothing, so the correction is filed under its work day.
  EXPECT_TRUE(get("/api/corrections?from=2025-12-24&person_id=" + std::to_string(ana)).body["corrections"].empty());

  Answer detail = get("/api/timesheets/day?person_id=" + std::to_string(ana) + "&date=2025-12-23");
  ASSERT_EQ(detail.status, 200) << detail.text;
  // The detail shows only the stored punch; the correction is listed on its own.
  EXPECT_EQ(detail.body["punches"].size(), 1u);
  ASSERT_EQ(detail.body["corrections"].size(), 1u);
  bool audited = false;
  // Looks for the add's audit entry, made by the administrator caller clerk, with the reason and
  // no before value.
  for (const auto& change : detail.body["changes"]) {
    audited = audited || (change["action"] == "attendance:correction-add" && change["user_name"] == "clerk" &&
                          change["detail"]["reason"] == "out punch missing" && change["detail"]["before"].is_null());
  }
  EXPECT_TRUE(audited) << detail.text;
  EXPECT_EQ(call("GET", "/api/timesheets/day?person_id=" + std::to_string(ana) + "&date=2025-12-23", nullptr, false).status, 200)
      << "operators read who changed a day";

  // Removing the correction leaves only the 22:00 punch, so the out punch is missing again.
  ASSERT_EQ(post("/api/corrections/" + listed[0]["id"].dump() + "/delete", {}).status, 200);
  EXPECT_EQ(day("2025-12-23", "7")["missing_punch"], true);
}

TEST_P(AttendanceHistoryTest, DoublePressesAndWrongPunches) {
  const std::int64_t ana = addPerson("7", "Ana");
  ASSERT_EQ(post("/api/schedules", office()).status, 200);
  // Two presses 40 seconds apart on terminals 1 and 2, on either side of the 09:00 minute.
  punch("7", "2025-12-01 08:59:40", 1);
  const std::int64_t second = punch("7", "2025-12-01 09:00:20", 2);
  punch("7", "2025-12-01 17:01:00", 1);
  json row = day("2025-12-01", "7");
  EXPECT_EQ(row["punches"], 2) << "a double press on two terminals across a minute counts once";
  // 482 runs from 08:59 to 17:01, counted from the first press with the seconds left out.
  EXPECT_EQ(row["worked_minutes"], 482);
  EXPECT_EQ(row["missing_punch"], false);

  // With the repeat window at 0, all three punches count, and the odd count leaves a punch
  // missing.
  ASSERT_EQ(post("/api/settings/attendance", {{"repeat_window_minutes", 0}}).status, 200);
  EXPECT_EQ(day("2025-12-01", "7")["missing_punch"], true);
  Answer ignored = post("/api/corrections", {{"person_id", ana}, {"kind", "ignore"}, {"punch_id", second}, {"reason", "double press"}});
  ASSERT_EQ(ignored.status, 201) << ignored.text;
  // Ignoring the second press brings back 482.
  EXPECT_EQ(day("2025-12-01", "7")["worked_minutes"], 482);
  // A punch that is already ignored cannot be ignored again.
  EXPECT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "ignore"}, {"punch_id", second}, {"reason", "again"}}).status, 409);
  json punches = get("/api/timesheets/day?person_id=" + std::to_string(ana) + "&date=2025-12-01").body["punches"];
  ASSERT_EQ(punches.size(), 3u) << "an ignored punch stays stored and shown";
  // Punches are listed in time order; the one at index 1 is the ignored second press.
  EXPECT_EQ(punches[1]["ignored"], true);
  ASSERT_EQ(post("/api/corrections/" + ignored.body["id"].dump() + "/delete", {}).status, 200);
  EXPECT_EQ(day("2025-12-01", "7")["missing_punch"], true) << "removing the correction counts the punch again";

  const std::int64_t other = addPerson("8", "Ben");
  const std::int64_t foreign = punch("8", "2025-12-01 09:00:00");
  // Ben's punch cannot be ignored through a correction for Ana.
  EXPECT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "ignore"}, {"punch_id", foreign}, {"reason", "x"}}).status, 400)
      << "another person's punch";
  (void)other;
}

TEST_P(AttendanceHistoryTest, BadSchedulesMarksAndReasonsAreRefusedInWords) {
  const std::int64_t ana = addPerson("7", "Ana");
  struct Case {
    const char* what;
    json body;
    int status;
    const char* error;
  };
  // Equal start and end is invalid; 16:00 to 00:00 under the default day change is a 409 warning
  // until confirmed, and is accepted outright when the day change is at 04:00.
  const Case schedules[] = {
      {"no working days", {{"working_days", json::array()}, {"start", "09:00"}, {"end", "17:00"}}, 400, "invalid_field"},
      {"start equal to end", {{"working_days", {1}}, {"start", "09:00"}, {"end", "09:00"}}, 400, "invalid_field"},
      {"an end at midnight after the day change", {{"working_days", {1}}, {"start", "16:00"}, {"end", "00:00"}}, 409, "day_change_warning"},
      {"the same, confirmed", {{"working_days", {1}}, {"start", "16:00"}, {"end", "00:00"}, {"confirmed", true}}, 200, ""},
      {"an end before the day change", {{"working_days", {1}}, {"start", "16:00"}, {"end", "00:00"}, {"day_change_hour", 4}}, 200, ""},
  };
  for (const Case& c : schedules) {
    Answer answer = post("/api/schedules", c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    // Only cases with an error code check it; every refusal must carry a message.
    if (*c.error) EXPECT_EQ(answer.body.value("error", ""), c.error) << c.what;
    if (c.status != 200) EXPECT_FALSE(answer.body.value("message", "").empty()) << c.what;
  }

  json leave = {{"person_id", ana}, {"kind", "leave"}, {"date", "2025-12-02"}, {"reason", "annual leave"}};
  ASSERT_EQ(post("/api/corrections", leave).status, 201);
  json sick = leave;
  sick["kind"] = "sick";
  sick["reason"] = "flu";
  // A second mark on the same day is refused as mark_exists unless replace is set; with replace,
  // the sick mark takes the leave mark's place.
  EXPECT_EQ(post("/api/corrections", sick).body.value("error", ""), "mark_exists");
  sick["replace"] = true;
  ASSERT_EQ(post("/api/corrections", sick).status, 201);
  json marks = get("/api/corrections?from=2025-12-02&person_id=" + std::to_string(ana)).body["corrections"];
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["kind"], "sick");

  // Each reason here is empty or blank, so each one is refused.
  for (const char* reason : {"", "   ", "\t\xC2\xA0 "}) {
    json blank = {{"person_id", ana}, {"kind", "holiday"}, {"date", "2025-12-03"}, {"reason", reason}};
    EXPECT_EQ(post("/api/corrections", blank).status, 400) << "reason '" << reason << "'";
  }
  // A leave mark on a Saturday is kept but not counted as a leave day.
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "leave"}, {"date", "2025-12-06"}, {"reason", "trip"}}).status, 201);
  // A mark on a non-working day leaves the status as off and adds no leave day to the month
  // summary.
  EXPECT_EQ(day("2025-12-06", "7")["status"], "off");
  Answer summary = get("/api/summary?month=2025-12");
  EXPECT_EQ(summary.body["people"][0]["leave_days"], 0);
}

}  // namespace
}  // namespace zunta::app
