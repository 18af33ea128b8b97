// Public holidays and leave over a real database: a holiday covers the company or the members
// of its department on that day, is copied to the next year and imported from files whole or
// not at all; leave is entered as a range or a half day, keeps days off off, names the days
// that already carry a mark, and is refused whole where it reaches a closed period. Leave types
// in use stay. Every change is audited.
#include "attendance/attendance_api.h"

#include <gtest/gtest.h>

#include "attendance/attendance_api_call.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Runs each test against both database backends through BothDatabasesTest. The helpers call the
// attendance API through callAttendanceApi and read the test database directly for stored rows and
// audit entries.
class HolidaysAndLeaveTest : public BothDatabasesTest {
 protected:
  using Answer = AttendanceAnswer;

  // The administrator flag picks the caller's role. get and post always call as an administrator;
  // only the operator test passes false.
  Answer call(const std::string& method, const std::string& target, json body, bool administrator) {
    return callAttendanceApi(api_, method, target, body, administrator);
  }
  Answer get(const std::string& target) { return call("GET", target, nullptr, true); }
  Answer post(const std::string& target, json body) { return call("POST", target, std::move(body), true); }

  // The id and name are written over any given in extra, so extra carries only other fields such
  // as department_id or employed_from. The status is checked and the new person's id is returned.
  std::int64_t addPerson(const std::string& id, const std::string& name, json extra = json::object()) {
    extra["device_user_id"] = id;
    extra["name"] = name;
    Answer added = post("/api/people", extra);
    EXPECT_EQ(added.status, 201) << added.text;
    return added.body["person"]["id"];
  }
  std::int64_t addDepartment(const std::string& name) {
    return post("/api/departments", {{"name", name}}).body["department"]["id"];
  }

  // "date:status" of one person's rows, in date order.
  std::string statuses(const std::string& from, const std::string& to, const std::string& user) {
    Answer sheet = get("/api/timesheets?from=" + from + "&to=" + to);
    EXPECT_EQ(sheet.status, 200) << sheet.text;
    std::string text;
    for (const auto& row : sheet.body["rows"]) {
      // substr(8) keeps the day of a yyyy-MM-dd date, so 2025-12-03 with status holiday gives
      // "03:holiday ". Every entry ends with a space, and a person with no rows in the range gives
      // an empty string.
      if (row["device_user_id"] == user) text += row["date"].get<std::string>().substr(8) + ":" + row["status"].get<std::string>() + " ";
    }
    return text;
  }

  // Looks a type up by exact name among the listed types and returns 0 when none matches. The
  // tests find the preset Annual leave and Sick types this way.
  std::int64_t typeNamed(const std::string& name) {
    const Answer types = get("/api/leave-types");
    for (const auto& type : types.body["leave_types"]) {
      if (type["name"] == name) return type["id"];
    }
    return 0;
  }

  std::string auditActions(const std::string& like) {
    std::string actions;
    // Actions come in insertion order by id. substr(11) strips the 11 characters of "attendance:",
    // so "attendance:holiday-add" becomes "holiday-add".
    Statement audit(database_.handle(), "SELECT action FROM app_audit WHERE action LIKE ?1 ORDER BY id");
    audit.bind(1, like);
    while (audit.step()) actions += audit.text(0).substr(11) + ";";
    return actions;
  }

  // today_ is the API's clock: the lambda parses it on each call and dereferences the result, so
  // it must stay a valid date. It is declared before api_, so it is built first.
  std::string today_ = "2025-12-20";
  AttendanceApi api_{database_, [this] { return *parseDate(today_); }};
};

// Instantiates every TEST_P of the fixture once per database backend.
ZUNTA_ON_BOTH_DATABASES(HolidaysAndLeaveTest);

// December 2025: the 1st is a Monday.
TEST_P(HolidaysAndLeaveTest, AHolidayCoversTheCompanyOrTheMembersOfItsDepartmentThatDay) {
  const std::int64_t stores = addDepartment("Stores");
  const std::int64_t sales = addDepartment("Sales");
  // Ana starts in Stores and Ben in Sales. Cy has no department, so only company holidays could
  // apply to him, and only from the 5th.
  const std::int64_t ana = addPerson("1", "Ana", {{"department_id", stores}});
  addPerson("2", "Ben", {{"department_id", sales}});
  // Ana moves to Sales on the 10th: the Stores holiday of the 11th is no longer hers.
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/update", {{"department_id", sales}, {"department_from", "2025-12-10"}}).status, 200);
  addPerson("3", "Cy", {{"employed_from", "2025-12-05"}});
  const std::int64_t gone = addPerson("4", "Dee");
  // Dee is removed before any holiday exists, so the timesheet must not make up rows for her.
  ASSERT_EQ(post("/api/people/" + std::to_string(gone) + "/delete", {}).status, 200);

  Answer company = post("/api/holidays", {{"date", "2025-12-03"}, {"name", "Founders' Day"}});
  ASSERT_EQ(company.status, 201) << company.text;
  // A holiday entered without a department belongs to the whole company and is stored with a null
  // department.
  EXPECT_EQ(company.body["holiday"]["department_id"], nullptr);
  ASSERT_EQ(post("/api/holidays", {{"date", "2025-12-04"}, {"name", "Stocktaking"}, {"department_id", stores}}).status, 201);
  ASSERT_EQ(post("/api/holidays", {{"date", "2025-12-11"}, {"name", "Stocktaking II"}, {"department_id", stores}}).status, 201);
  // A second company holiday on the same date is refused as a conflict, even under another name.
  Answer twice = post("/api/holidays", {{"date", "2025-12-03"}, {"name", "Again"}});
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body["error"], "exists");
  // A department id that no department has and a name of only spaces are both refused as bad
  // input.
  EXPECT_EQ(post("/api/holidays", {{"date", "2025-12-05"}, {"name", "X"}, {"department_id", 999}}).status, 400);
  EXPECT_EQ(post("/api/holidays", {{"date", "2025-12-05"}, {"name", "  "}}).status, 400);

  // The 3rd and 4th are a Wednesday and a Thursday. Ana, still in Stores, has both holidays; Ben
  // in Sales has only the company one and is absent on the 4th.
  EXPECT_EQ(statuses("2025-12-03", "2025-12-04", "1"), "03:holiday 04:holiday ");
  EXPECT_EQ(statuses("2025-12-03", "2025-12-04", "2"), "03:holiday 04:absent ");
  EXPECT_EQ(statuses("2025-12-03", "2025-12-04", "3"), "") << "not yet employed: no holiday made up";
  EXPECT_EQ(statuses("2025-12-03", "2025-12-04", "4"), "") << "a removed person gets no holiday rows";
  // Ana belongs to Sales from the 10th, so the Stores holiday of the 11th does not cover her and
  // the working day shows her absent.
  EXPECT_EQ(statuses("2025-12-11", "2025-12-11", "1"), "11:absent ");
  // With only from and person_id, the first row is Ana's 3rd, and its reason is the holiday's
  // name.
  json day = get("/api/timesheets?from=2025-12-03&person_id=" + std::to_string(ana)).body["rows"][0];
  EXPECT_EQ(day["reason"], "Founders' Day");

  // A holiday wins over leave on the same day: no leave day is used on it.
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "leave"}, {"date", "2025-12-04"}, {"reason", "trip"}}).status, 201);
  EXPECT_EQ(statuses("2025-12-04", "2025-12-04", "1"), "04:holiday ");

  // Row 1 is the Stocktaking holiday of the 4th, listed with its department's name rather than its
  // id.
  Answer year = get("/api/holidays?year=2025");
  ASSERT_EQ(year.body["holidays"].size(), 3u);
  EXPECT_EQ(year.body["holidays"][1]["department"], "Stores");
  const std::int64_t founders = company.body["holiday"]["id"];
  // Removing the company holiday takes a reason, and the day turns back into an ordinary working
  // day, so Ben is absent again.
  ASSERT_EQ(post("/api/holidays/" + std::to_string(founders) + "/delete", {{"reason", "entered by mistake"}}).status, 200);
  EXPECT_EQ(statuses("2025-12-03", "2025-12-03", "2"), "03:absent ");
  // Each stored holiday and the removal leave one audit entry; the refused attempts leave none.
  EXPECT_EQ(auditActions("attendance:holiday-%"), "holiday-add;holiday-add;holiday-add;holiday-remove;");
}

TEST_P(HolidaysAndLeaveTest, AYearIsCopiedToTheNextAndALeapDayIsReportedInWords) {
  // 2028 is a leap year and 2029 is not, and 2029 already has a holiday on 25 December under
  // another name.
  ASSERT_EQ(post("/api/holidays", {{"date", "2028-01-01"}, {"name", "New Year"}}).status, 201);
  ASSERT_EQ(post("/api/holidays", {{"date", "2028-02-29"}, {"name", "Leap Day"}}).status, 201);
  ASSERT_EQ(post("/api/holidays", {{"date", "2028-12-25"}, {"name", "Christmas"}}).status, 201);
  ASSERT_EQ(post("/api/holidays", {{"date", "2029-12-25"}, {"name", "Christmas Day"}}).status, 201);

  // Copying 2028 adds only New Year. Leap Day has no date in 2029, and Christmas is skipped
  // because its date is taken, whatever the name; both reasons come back in words.
  Answer copied = post("/api/holidays/copy-year", {{"year", 2028}});
  ASSERT_EQ(copied.status, 200) << copied.text;
  ASSERT_EQ(copied.body["added"].size(), 1u);
  EXPECT_EQ(copied.body["added"][0]["date"], "2029-01-01");
  ASSERT_EQ(copied.body["skipped"].size(), 2u);
  EXPECT_EQ(copied.body["skipped"][0]["message"],
            "Leap Day (2028-02-29) was not copied: 2029 has no 29 February. Enter it on the day it is kept in 2029.");
  EXPECT_EQ(copied.body["skipped"][1]["message"], "2029-12-25 is already a holiday of the company.");
  // 2029 now holds the copied New Year and the Christmas Day entered before.
  EXPECT_EQ(get("/api/holidays?year=2029").body["holidays"].size(), 2u);
  // Copying 2031, where no holiday was entered, answers 404; a year that is not a number is bad
  // input.
  EXPECT_EQ(post("/api/holidays/copy-year", {{"year", 2031}}).status, 404);
  EXPECT_EQ(post("/api/holidays/copy-year", {{"year", "next"}}).status, 400);
}

TEST_P(HolidaysAndLeaveTest, AFileIsImportedWholeOrNotAtAll) {
  addDepartment("Stores");
  // The department column matches "stores" to Stores without regard to case, and the answer names
  // the stored spelling.
  Answer csv = post("/api/holidays/import", {{"content", "date,name,department\n2026-01-01,New Year\n2026-01-06,Epiphany,stores\n"}});
  ASSERT_EQ(csv.status, 200) << csv.text;
  EXPECT_EQ(csv.body["added"].size(), 2u);
  EXPECT_EQ(csv.body["added"][1]["department"], "Stores");

  // A calendar without VERSION is accepted. DTEND 20260408 is exclusive, so Easter gives the 6th
  // and 7th. New Year is already stored from the CSV and is skipped rather than refusing the file.
  const std::string ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20260101\r\nSUMMARY:New Year\r\nEND:VEVENT\r\n"
                          "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20260406\r\nDTEND;VALUE=DATE:20260408\r\nSUMMARY:Easter\r\nEND:VEVENT\r\n"
                          "END:VCALENDAR\r\n";
  Answer calendar = post("/api/holidays/import", {{"content", ics}, {"reason", "the state's calendar"}});
  ASSERT_EQ(calendar.status, 200) << calendar.text;
  EXPECT_EQ(calendar.body["added"].size(), 2u) << "Easter Monday and Tuesday";
  EXPECT_EQ(calendar.body["skipped"].size(), 1u) << "New Year is there already";

  // Each bad file is refused with 400 and invalid_file, and its message puts "Nothing was
  // imported." before the first problem. A department is checked against the database and reported
  // with its line, and a calendar missing END:VCALENDAR is reported at its last line.
  struct Bad {
    const char* what;
    std::string content;
    std::string message;
  } bad[] = {
      {"a bad line among good ones", "2026-05-01,Labour Day\n2026-13-01,Nothing\n",
       "Nothing was imported. line 2: \"2026-13-01\" is not a date yyyy-MM-dd"},
      {"an unknown department", "2026-05-01,Labour Day,Kitchen\n",
       "Nothing was imported. line 1: there is no department called \"Kitchen\""},
      {"a calendar cut off", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;VALUE=DATE:20260501\nSUMMARY:Labour Day\nEND:VEVENT\n",
       "Nothing was imported. line 5: the file is cut off: END:VCALENDAR is missing"},
  };
  for (const Bad& b : bad) {
    Answer refused = post("/api/holidays/import", {{"content", b.content}});
    EXPECT_EQ(refused.status, 400) << b.what;
    EXPECT_EQ(refused.body.value("error", ""), "invalid_file") << b.what;
    EXPECT_EQ(refused.body.value("message", ""), b.message) << b.what;
  }
  // Two holidays come from the CSV and two from the calendar; the Labour Day of the refused files
  // was not stored.
  EXPECT_EQ(get("/api/holidays?year=2026").body["holidays"].size(), 4u) << "nothing of a refused file was stored";
  // There is one audit entry for each accepted import, not one per holiday, and refused imports
  // leave none.
  EXPECT_EQ(auditActions("attendance:holiday-%"), "holiday-import;holiday-import;");
}

TEST_P(HolidaysAndLeaveTest, HolidaysAndLeaveInAClosedPeriodAreRefusedWhole) {
  const std::int64_t ana = addPerson("1", "Ana");
  // The holiday of the 3rd is entered while November is still open; closing 2025-11 then freezes
  // it.
  ASSERT_EQ(post("/api/holidays", {{"date", "2025-11-03"}, {"name", "Before closing"}}).status, 201);
  ASSERT_EQ(post("/api/periods", {{"month", "2025-11"}}).status, 201);
  const std::int64_t annual = typeNamed("Annual leave");
  // The only 2025 holiday at this point is that of 2025-11-03.
  const std::int64_t holiday = get("/api/holidays?year=2025").body["holidays"][0]["id"];

  // Every change here touches a closed day. The import's Christmas Eve is open but its 28 November
  // is not. Copying 2024 would put 2024-11-04 on 2025-11-04. The leave from 27 November to 3
  // December reaches back into November.
  struct Change {
    const char* what;
    std::string target;
    json body;
  } refused[] = {
      {"a holiday", "/api/holidays", {{"date", "2025-11-04"}, {"name", "Late"}}},
      {"removing a holiday", "/api/holidays/" + std::to_string(holiday) + "/delete", json::object()},
      {"an import touching it", "/api/holidays/import", {{"content", "2025-12-24,Christmas Eve\n2025-11-28,Late\n"}}},
      {"copying into it", "/api/holidays/copy-year", {{"year", 2024}}},
      {"leave crossing into it", "/api/leave",
       {{"person_id", ana}, {"from", "2025-11-27"}, {"to", "2025-12-03"}, {"leave_type_id", annual}, {"reason", "trip"}}},
  };
  // Entered before the loop so that copying 2024 has a holiday that lands in the closed November;
  // November 2024 itself is not closed.
  ASSERT_EQ(post("/api/holidays", {{"date", "2024-11-04"}, {"name", "Last year"}}).status, 201);
  for (const Change& change : refused) {
    Answer answer = post(change.target, change.body);
    EXPECT_EQ(answer.status, 409) << change.what << ": " << answer.text;
    EXPECT_EQ(answer.body.value("error", ""), "period_closed") << change.what;
  }
  // Still only the holiday of the 3rd: neither the removal nor the import's open Christmas Eve
  // took effect.
  EXPECT_EQ(get("/api/holidays?year=2025").body["holidays"].size(), 1u);
  EXPECT_EQ(get("/api/leave?month=2025-12").body["leave"].size(), 0u);
  // The 1st of December lies in the refused leave's open part and still shows no leave.
  EXPECT_EQ(statuses("2025-12-01", "2025-12-01", "1"), "01:absent ") << "no day of the refused leave was stored";
}

TEST_P(HolidaysAndLeaveTest, LeaveIsARangeOfDaysThatKeepsDaysOffAndHalfDays) {
  const std::int64_t ana = addPerson("1", "Ana");
  const std::int64_t annual = typeNamed("Annual leave"), sick = typeNamed("Sick");
  // The 8th is a Monday, so the range below covers a Friday, a weekend, the holiday and a Tuesday.
  ASSERT_EQ(post("/api/holidays", {{"date", "2025-12-08"}, {"name", "Immaculate Conception"}}).status, 201);

  // Friday the 5th to Tuesday the 9th: the weekend stays off, the holiday stays a holiday.
  Answer week = post("/api/leave", {{"person_id", ana}, {"from", "2025-12-05"}, {"to", "2025-12-09"},
                                    {"leave_type_id", annual}, {"reason", "family visit"}});
  ASSERT_EQ(week.status, 201) << week.text;
  // Only Friday and Tuesday count, giving 2.0, yet all five days are stored with the range, and
  // the weekend and holiday keep their own status.
  EXPECT_EQ(week.body["days_counted"], 2.0);
  EXPECT_EQ(week.body["leave"]["days"].size(), 5u);
  EXPECT_EQ(week.body["leave"]["leave_type"], "Annual leave");
  EXPECT_EQ(statuses("2025-12-04", "2025-12-10", "1"),
            "04:absent 05:leave 06:off 07:off 08:holiday 09:leave 10:absent ");

  // From Wednesday afternoon to Friday morning: two working days less two halves.
  Answer halves = post("/api/leave", {{"person_id", ana}, {"from", "2025-12-10"}, {"to", "2025-12-12"},
                                      {"first_part", "afternoon"}, {"last_part", "morning"}, {"leave_type_id", sick},
                                      {"reason", "flu"}});
  ASSERT_EQ(halves.status, 201) << halves.text;
  // Wednesday afternoon 0.5 + Thursday 1 + Friday morning 0.5 = 2.0, and each of the three days
  // shows the sick status, halves included.
  EXPECT_EQ(halves.body["days_counted"], 2.0);
  EXPECT_EQ(statuses("2025-12-10", "2025-12-12", "1"), "10:sick 11:sick 12:sick ");
  // Without to, the leave is a single day, and part alone makes it a half day: 0.5, stored as its
  // first part.
  Answer single = post("/api/leave", {{"person_id", ana}, {"from", "2025-12-15"}, {"part", "morning"},
                                      {"leave_type_id", annual}, {"reason", "dentist"}});
  ASSERT_EQ(single.status, 201) << single.text;
  EXPECT_EQ(single.body["days_counted"], 0.5);
  EXPECT_EQ(single.body["leave"]["first_part"], "morning");
  // Each leave day is its own correction row. substr(work_date, 9) takes the two day digits and
  // appends the part, so the weekend and holiday days of a range are stored as whole days too.
  Statement parts(database_.handle(), "SELECT substr(work_date, 9) || part FROM app_corrections WHERE person_id = ?1 ORDER BY work_date");
  parts.bind(1, ana);
  std::string days;
  while (parts.step()) days += (days.empty() ? "" : " ") + parts.text(0);
  EXPECT_EQ(days, "05whole 06whole 07whole 08whole 09whole 10afternoon 11whole 12morning 15morning");

  // Each case lays its fields over a valid base body through update, so only the one wrong field
  // differs, and the answer must name that field. A single part over a range is refused, and so is
  // a first part of morning, though afternoon was accepted above.
  struct Bad {
    const char* what;
    json body;
    const char* field;
  } bad[] = {
      {"a half day over a range", {{"from", "2025-12-16"}, {"to", "2025-12-17"}, {"part", "morning"}}, "part"},
      {"a range starting in the morning", {{"from", "2025-12-16"}, {"to", "2025-12-17"}, {"first_part", "morning"}}, "first_part"},
      {"an end before the start", {{"from", "2025-12-17"}, {"to", "2025-12-16"}}, "to"},
      {"more than a year", {{"from", "2025-12-16"}, {"to", "2026-12-17"}}, "to"},
      {"no such type", {{"from", "2025-12-16"}, {"leave_type_id", 999}}, "leave_type_id"},
      {"a blank reason", {{"from", "2025-12-16"}, {"reason", " "}}, "reason"},
  };
  for (Bad& b : bad) {
    json body = {{"person_id", ana}, {"leave_type_id", annual}, {"reason", "x"}};
    body.update(b.body);
    Answer answer = post("/api/leave", body);
    EXPECT_EQ(answer.status, 400) << b.what << ": " << answer.text;
    EXPECT_EQ(answer.body.value("field", ""), b.field) << b.what;
  }
  // Only the week, the halves and the single day are stored; no refused request left a range
  // behind.
  EXPECT_EQ(get("/api/leave?month=2025-12").body["leave"].size(), 3u);
}

TEST_P(HolidaysAndLeaveTest, OverlappingMarksAreNamedAndReplacedOnlyWhenAsked) {
  const std::int64_t ana = addPerson("1", "Ana");
  const std::int64_t annual = typeNamed("Annual leave"), sick = typeNamed("Sick");
  // A single sick mark on Wednesday the 3rd sits inside the Monday-to-Friday week below.
  ASSERT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "sick"}, {"date", "2025-12-03"}, {"reason", "flu"}}).status, 201);
  json week = {{"person_id", ana}, {"from", "2025-12-01"}, {"to", "2025-12-05"}, {"leave_type_id", annual}, {"reason", "trip"}};

  Answer overlap = post("/api/leave", week);
  // Without replace, the week is refused whole with mark_exists, naming each marked day with its
  // kind and reason.
  ASSERT_EQ(overlap.status, 409) << overlap.text;
  EXPECT_EQ(overlap.body["error"], "mark_exists");
  EXPECT_EQ(overlap.body["days"], json::array({"2025-12-03"}));
  EXPECT_EQ(overlap.body["message"], "These days already have a mark: 2025-12-03 (sick: flu). Replace them to change them.");
  EXPECT_EQ(statuses("2025-12-01", "2025-12-03", "1"), "01:absent 02:absent 03:sick ") << "nothing of it was stored";

  // With replace set, the same request overwrites the sick mark and all five days become leave.
  week["replace"] = true;
  Answer replaced = post("/api/leave", week);
  ASSERT_EQ(replaced.status, 201) << replaced.text;
  EXPECT_EQ(statuses("2025-12-01", "2025-12-05", "1"), "01:leave 02:leave 03:leave 04:leave 05:leave ");
  // A single-day mark over a day of the range is refused like any second mark.
  EXPECT_EQ(post("/api/corrections", {{"person_id", ana}, {"kind", "sick"}, {"date", "2025-12-04"}, {"reason", "flu"}}).status, 409);
  // A second range that shares only the 5th with the first is refused as well.
  Answer second = post("/api/leave", {{"person_id", ana}, {"from", "2025-12-05"}, {"to", "2025-12-08"},
                                      {"leave_type_id", sick}, {"reason", "flu"}});
  EXPECT_EQ(second.status, 409);

  // Removing the range removes all its days.
  const std::int64_t range = replaced.body["leave"]["id"];
  // Removing the range removes each of its days, and the sick mark it replaced does not come back.
  // A second removal of the same id answers 404.
  ASSERT_EQ(post("/api/leave/" + std::to_string(range) + "/delete", {{"reason", "trip cancelled"}}).status, 200);
  EXPECT_EQ(statuses("2025-12-01", "2025-12-05", "1"), "01:absent 02:absent 03:absent 04:absent 05:absent ");
  EXPECT_EQ(post("/api/leave/" + std::to_string(range) + "/delete", json::object()).status, 404);
  // Only the accepted leave and its removal match this pattern; refused leave requests leave no
  // entry.
  EXPECT_EQ(auditActions("attendance:leave-%"), "leave-add;leave-remove;");
  Statement before(database_.handle(), "SELECT detail FROM app_audit WHERE action = 'attendance:leave-add'");
  ASSERT_TRUE(before.step());
  // The leave-add detail keeps the replaced sick mark, so what was overwritten can still be read.
  EXPECT_NE(before.text(0).find("\"kind\":\"sick\""), std::string::npos) << "the replaced mark is kept in the audit";
}

TEST_P(HolidaysAndLeaveTest, LeaveTypesInUseStayAndColoursAreOnlyColours) {
  const std::int64_t ana = addPerson("1", "Ana");
  Answer types = get("/api/leave-types");
  // Three leave types exist before any is added: Annual leave first and a type of kind other last.
  ASSERT_EQ(types.body["leave_types"].size(), 3u);
  EXPECT_EQ(types.body["leave_types"][0]["name"], "Annual leave");
  EXPECT_EQ(types.body["leave_types"][2]["kind"], "other");

  Answer training = post("/api/leave-types", {{"name", "Training"}, {"colour", "#1E88E5"}, {"kind", "other"}});
  ASSERT_EQ(training.status, 201) << training.text;
  // Colours are stored in lower case, and only # followed by six hexadecimal digits is taken. Each
  // rejected form below is refused on both create and update.
  EXPECT_EQ(training.body["leave_type"]["colour"], "#1e88e5");
  const std::int64_t id = training.body["leave_type"]["id"];
  for (const char* colour : {"red", "#12345", "#12345g", "#123456\"><script>", "url(x)"}) {
    EXPECT_EQ(post("/api/leave-types", {{"name", "Other"}, {"colour", colour}}).status, 400) << colour;
    EXPECT_EQ(post("/api/leave-types/" + std::to_string(id) + "/update", {{"colour", colour}}).status, 400) << colour;
  }
  // Names clash regardless of case, and holiday is not a kind a leave type may have.
  EXPECT_EQ(post("/api/leave-types", {{"name", "training"}, {"colour", "#000000"}}).status, 409) << "names compare without case";
  EXPECT_EQ(post("/api/leave-types", {{"name", "Other"}, {"colour", "#000000"}, {"kind", "holiday"}}).status, 400);

  ASSERT_EQ(post("/api/leave", {{"person_id", ana}, {"from", "2025-12-02"}, {"leave_type_id", id}, {"reason", "course"}}).status, 201);
  // Once leave uses the type, it cannot be deleted and its kind cannot change. It can still be
  // renamed and hidden: existing leave shows the new name and still counts as leave.
  Answer inUse = post("/api/leave-types/" + std::to_string(id) + "/delete", json::object());
  EXPECT_EQ(inUse.status, 409);
  EXPECT_EQ(inUse.body["error"], "in_use");
  EXPECT_EQ(post("/api/leave-types/" + std::to_string(id) + "/update", {{"kind", "sick"}}).status, 409);
  Answer renamed = post("/api/leave-types/" + std::to_string(id) + "/update", {{"name", "Course"}, {"hidden", true}});
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  EXPECT_EQ(get("/api/leave?month=2025-12").body["leave"][0]["leave_type"], "Course");
  EXPECT_EQ(statuses("2025-12-02", "2025-12-02", "1"), "02:leave ") << "an other absence counts as leave of its type";
  EXPECT_EQ(post("/api/leave", {{"person_id", ana}, {"from", "2025-12-03"}, {"leave_type_id", id}, {"reason", "x"}}).status, 400)
      << "a hidden type is not offered for new leave";

  // A type that no leave uses can be removed. The audit holds the two adds, the rename and the
  // removal; the refused changes left nothing.
  const std::int64_t unused = post("/api/leave-types", {{"name", "Spare"}, {"colour", "#abcdef"}}).body["leave_type"]["id"];
  EXPECT_EQ(post("/api/leave-types/" + std::to_string(unused) + "/delete", json::object()).status, 200);
  EXPECT_EQ(auditActions("attendance:leave-type-%"), "leave-type-add;leave-type-update;leave-type-add;leave-type-remove;");
}

TEST_P(HolidaysAndLeaveTest, OperatorsSeeHolidaysAndLeaveButChangeNothing) {
  const std::int64_t ana = addPerson("1", "Ana");
  // With the administrator flag false, every listing is open, and each change below is refused
  // with 403.
  for (const char* target : {"/api/holidays?year=2025", "/api/leave-types", "/api/leave?month=2025-12"})
    EXPECT_EQ(call("GET", target, nullptr, false).status, 200) << target;
  const std::pair<const char*, json> changes[] = {
      {"/api/holidays", {{"date", "2025-12-03"}, {"name", "X"}}},
      {"/api/holidays/import", {{"content", "2025-12-03,X\n"}}},
      {"/api/holidays/copy-year", {{"year", 2025}}},
      {"/api/leave-types", {{"name", "X"}, {"colour", "#000000"}}},
      {"/api/leave", {{"person_id", ana}, {"from", "2025-12-03"}, {"leave_type_id", 1}, {"reason", "x"}}},
  };
  for (const auto& [target, body] : changes) EXPECT_EQ(call("POST", target, body, false).status, 403) << target;
}

}  // namespace
}  // namespace zunta::app
