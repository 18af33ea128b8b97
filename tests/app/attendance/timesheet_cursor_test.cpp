// The timesheet cursor and the answers built on it give the lines a plain computation gives:
// each person's punches, corrections and dated rules through computeTimesheet over the whole
// range at once, shown by the visibility rules (employment, removed people, unlisted ids, the
// department of the day), whatever the window size; closed days come back as they were closed;
// the JSON answer and the CSV export carry exactly those lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "attendance/attendance_api.h"
#include "attendance/attendance_exports.h"
#include "attendance/working_time.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Flattens a line into one |-separated text so whole lists compare with EXPECT_EQ and a mismatch
// prints readably. Absent times and department print as "-"; the three corrected flags pack into
// one number, first in 1, last out 2, worked 4, so a corrected last out and worked time gives 6.
std::string lineText(const TimesheetLine& line) {
  const DayRow& row = line.row;
  auto minute = [](const std::optional<std::int64_t>& value) { return value ? minuteText(*value) : std::string("-"); };
  return dateText(row.day) + "|" + line.person->key + "|" + std::to_string(line.person->id) + "|" +
         line.person->name + "|" + line.person->employeeCode + "|" +
         (line.departmentId ? std::to_string(*line.departmentId) : "-") + "|" + line.departmentName + "|" +
         row.status + "|" + (row.workingDay ? "w" : "-") + "|" + minute(row.firstIn) + "|" + minute(row.lastOut) +
         "|" + std::to_string(row.firstInCorrected * 1 + row.lastOutCorrected * 2 + row.workedCorrected * 4) + "|" +
         std::to_string(row.punches) + "|" + std::to_string(row.workedMinutes) + "|" +
         (row.missingPunch ? "m" : "-") + "|" + std::to_string(row.lateMinutes) + "|" +
         std::to_string(row.earlyLeaveMinutes) + "|" + row.markReason;
}

// Fixture run on both database backends; the constructor builds three weeks of data through the
// API and raw inserts, plainLines recomputes the expected lines straight from the tables, and
// cursorLines and cursorTexts read the same data through TimesheetCursor.
class TimesheetCursorTest : public BothDatabasesTest {
 protected:
  struct Answer {
    // Status stays 0 and text empty when the API gives no response.
    int status = 0;
    std::string text;
  };

  Answer call(const std::string& method, const std::string& target, json body = json::object()) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    std::string_view path(request.target);
    path = path.substr(0, path.find('?'));
    // Unlike a handler call that drops bodies on GET, the body is passed for every method; it
    // defaults to an empty object.
    auto response = api_.handle(request, path, body, Caller{1, "clerk", Role::administrator});
    Answer answer;
    if (!response) return answer;
    answer.status = response->status;
    answer.text = response->body;
    // A streamed answer is read piece by piece after the first body; the piece left by the call
    // that ends the loop is appended as well.
    if (response->pieces) {
      std::string piece;
      while (response->pieces(piece)) answer.text += piece;
      answer.text += piece;
    }
    return answer;
  }
  json post(const std::string& target, json body) {
    Answer answer = call("POST", target, std::move(body));
    // A status of 300 or more fails the test but the parsed body is still returned, so
    // construction goes on.
    EXPECT_LT(answer.status, 300) << target << ": " << answer.text;
    return json::parse(answer.text, nullptr, false);
  }

  void punch(const std::string& user, const std::string& time) {
    Statement insert(database_.handle(),
                     "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode,"
                     " source, pulled_at) VALUES (1, ?1, ?2, 1, 0, 'ssr', '2025-12-01T00:00:00Z')");
    insert.bind(1, user);
    insert.bind(2, time);
    insert.step();
  }

  // Three weeks of a small company: office people, a night shift whose out punch is the next
  // morning, a move into the night shift, a late start of employment, a removed person with
  // punches, ids that punched without being listed, corrections of every kind.
  TimesheetCursorTest() {
    // Terminal 1 must exist before any punch names it.
    executeSql(database_.handle(),
               "INSERT INTO app_terminals (id, name, ip, port, machine_no) VALUES (1, 'Front', '10.0.0.1', 4370, 1)");
    office_ = post("/api/departments", {{"name", "Office"}})["department"]["id"];
    // The quotes in this name and the quote and comma in Zoë's test JSON and CSV escaping.
    night_ = post("/api/departments", {{"name", "Night \"shift\""}})["department"]["id"];
    // A schedule with no department_id, Monday to Friday 09:00 to 17:00, next to the night
    // department's own schedule that crosses midnight.
    post("/api/schedules", {{"working_days", {1, 2, 3, 4, 5}}, {"start", "09:00"}, {"end", "17:00"}});
    post("/api/schedules", {{"department_id", night_}, {"working_days", {1, 2, 3, 4, 5}}, {"start", "22:00"},
                            {"end", "06:00"}, {"day_change_hour", 12}});
    auto add = [&](const std::string& id, const std::string& name, std::int64_t department, json extra = json::object()) {
      extra["device_user_id"] = id;
      extra["name"] = name;
      extra["department_id"] = department;
      return post("/api/people", extra)["person"]["id"].get<std::int64_t>();
    };
    // The code =A1 starts like a spreadsheet formula; the export is checked to keep it from
    // running.
    const std::int64_t ana = add("7", "Ana", office_, {{"employee_code", "=A1"}});
    add("8", "Zoë \"Z\", night", night_);
    const std::int64_t cy = add("9", "Cy", office_);
    const std::int64_t dee = add("10", "Dee", office_);
    const std::int64_t eve = add("11", "Eve", office_);
    // Cy changes department from 2025-11-12, so his department is a dated rule and the night
    // filter shows him only from that day.
    post("/api/people/" + std::to_string(cy) + "/update", {{"department_id", night_}, {"department_from", "2025-11-12"}});
    // Eve's employment starts 2025-11-10, yet her earlier days still show because they have
    // punches.
    post("/api/people/" + std::to_string(eve) + "/update", {{"employed_from", "2025-11-10"}});

    // Covers 2025-11-03 to 2025-11-21; days whose weekdayOf is above 5 get no punches.
    for (DayNumber day = *parseDate("2025-11-03"); day <= *parseDate("2025-11-21"); ++day) {
      if (weekdayOf(day) > 5) continue;
      const std::string date = dateText(day), next = dateText(day + 1);
      // Ana's in punches are written as 007 although she was added as 7; plainLines maps every id
      // through personKey, and the cursor must group them the same way. day % 10 varies the
      // minute.
      punch("007", date + " 08:5" + std::to_string(day % 10) + ":00");
      if (day % 4 != 0) punch("7", date + " 17:0" + std::to_string(day % 7) + ":00");  // some days an out is missing
      punch("8", date + " 22:0" + std::to_string(day % 5) + ":00");
      // Each night's out punch is dated the next day.
      punch("8", next + " 06:01:00");
      // Cy punches office hours before his move and nights after it, with the out on the next
      // morning.
      punch("9", date + (day < *parseDate("2025-11-12") ? " 09:10:00" : " 22:10:00"));
      punch("9", day < *parseDate("2025-11-12") ? date + " 17:00:00" : next + " 05:50:00");
      // Dee punches only once, on every third day.
      if (day % 3 == 0) punch("10", date + " 09:00:00");
      punch("11", date + " 09:00:30");
      punch("11", date + " 09:01:00");  // a double press
      punch("11", date + " 16:30:00");
      // 042 and x1 are not listed people, so their lines carry person id 0.
      if (day % 2 == 0) punch("042", date + " 10:00:00");
      if (day % 5 == 0) punch("x1", date + " 11:00:00");
    }
    // One correction of each kind: an added punch, leave, sick with a reason holding a comma and
    // quotes, and a holiday on Saturday 2025-11-15.
    post("/api/corrections", {{"person_id", ana}, {"kind", "punch"}, {"punch_time", "2025-11-17 17:30"}, {"reason", "forgot"}});
    post("/api/corrections", {{"person_id", ana}, {"kind", "leave"}, {"date", "2025-11-19"}, {"reason", "annual leave"}});
    post("/api/corrections", {{"person_id", eve}, {"kind", "sick"}, {"date", "2025-11-20"}, {"reason", "flu, \"bad\""}});
    post("/api/corrections", {{"person_id", dee}, {"kind", "holiday"}, {"date", "2025-11-15"}, {"reason", "weekend mark"}});
    // The ignore correction needs the row id of Eve's 16:30 punch on 2025-11-18.
    const std::int64_t ignoredPunch = [&] {
      Statement select(database_.handle(), "SELECT id FROM app_attendance WHERE device_user_id = '11' AND punch_time = '2025-11-18 16:30:00'");
      select.step();
      return select.integer(0);
    }();
    post("/api/corrections", {{"person_id", eve}, {"kind", "ignore"}, {"punch_id", ignoredPunch}, {"reason", "wrong finger"}});
    // Dee is removed last, so she keeps her punches and marks but counts as a removed person.
    post("/api/people/" + std::to_string(dee) + "/delete", json::object());
  }

  // The plain computation: every person over the whole range at once.
  std::vector<std::string> plainLines(const TimesheetFilter& filter) {
    // The dated rules give each person's schedule and department by day and the repeat window, for
    // this computation as for the cursor.
    DatedRules rules;
    rules.load(database_.handle());
    struct Person {
      TimesheetPerson listed;
      std::vector<PunchInput> punches;
      std::vector<MarkInput> marks;
    };
    // Keyed by person_key, the same key punches are grouped under below.
    std::map<std::string, Person> people;
    Statement select(database_.handle(),
                     "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, p.removed_at IS NOT NULL,"
                     " p.employed_from, p.employed_until FROM app_people p");
    while (select.step()) {
      Person& person = people[select.text(1)];
      person.listed = {select.integer(0), select.text(1), select.text(2), select.text(3), select.text(4), "",
                       select.integer(5) != 0, parseDate(select.text(6)), parseDate(select.text(7))};
    }
    // Maps person id back to key, so corrections, stored by person id, reach the right entry.
    std::map<std::int64_t, std::string> keyOf;
    for (const auto& [key, person] : people) keyOf[person.listed.id] = key;
    std::set<std::int64_t> ignored;
    Statement corrections(database_.handle(), "SELECT person_id, kind, work_date, punch_time, reason, punch_id FROM app_corrections");
    while (corrections.step()) {
      Person& person = people[keyOf[corrections.integer(0)]];
      const std::string kind = corrections.text(1);
      // An added punch is flagged corrected; an ignore only records the punch id, applied when the
      // raw punches are read; every other kind becomes a day mark.
      if (kind == "punch") person.punches.push_back({corrections.text(3), true});
      else if (kind == "ignore") ignored.insert(corrections.integer(5));
      else person.marks.push_back({*parseDate(corrections.text(2)), kind == "leave" ? DayMark::leave : kind == "sick" ? DayMark::sick : DayMark::holiday, corrections.text(4)});
    }
    Statement punches(database_.handle(), "SELECT device_user_id, punch_time, id FROM app_attendance");
    while (punches.step()) {
      const std::string key = personKey(punches.text(0));
      // With a department or person filter an unlisted id can never match, so its punches are
      // skipped instead of creating an entry.
      if ((filter.departmentId || filter.personId) && !people.count(key)) continue;
      Person& person = people[key];
      // An id with no listed person gets an entry with id 0 whose key and device user id are both
      // the key.
      if (person.listed.key.empty()) person.listed.key = person.listed.deviceUserId = key;
      person.punches.push_back({punches.text(1), false, ignored.count(punches.integer(2)) > 0});
    }
    std::vector<const Person*> order;
    for (const auto& [key, person] : people) {
      if (filter.personId && person.listed.id != *filter.personId) continue;
      order.push_back(&person);
    }
    // Sorted with personKeyBefore on the keys, the order the cursor uses, not the map's text
    // order.
    std::sort(order.begin(), order.end(), [](const Person* a, const Person* b) { return personKeyBefore(a->listed.key, b->listed.key); });
    std::vector<std::vector<DayRow>> rowsOf;
    for (const Person* person : order) {
      PersonRules personRules;
      const std::int64_t id = person->listed.id;
      // The schedule is asked for day by day for this person, so dated rules take effect on their
      // own days.
      personRules.scheduleOn = [&rules, id](DayNumber day) -> const Schedule& { return rules.scheduleOn(id, day); };
      personRules.employedFrom = person->listed.employedFrom;
      personRules.employedUntil = person->listed.employedUntil;
      personRules.repeatWindowMinutes = rules.repeatWindowMinutes();
      // One computeTimesheet over the whole range, which the cursor's windows must reproduce at
      // every window size.
      rowsOf.push_back(computeTimesheet(personRules, person->punches, person->marks, filter.from, filter.to, today_));
    }
    std::map<std::int64_t, std::string> departments{{office_, "Office"}, {night_, "Night \"shift\""}};
    std::vector<std::string> lines;
    // Lines go day by day, and within a day in person order.
    for (DayNumber day = filter.from; day <= filter.to; ++day) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        const TimesheetPerson& person = order[i]->listed;
        // Each person's rows start at filter.from, so day minus from indexes them.
        const DayRow& row = rowsOf[i][static_cast<std::size_t>(day - filter.from)];
        const bool active = row.punches > 0 || !row.markReason.empty();
        // A day with no punches and no mark is hidden for removed people, unlisted ids and days
        // before employment; a day with either always shows.
        if (!active && (person.removed || person.id == 0 || (person.employedFrom && day < *person.employedFrom))) continue;
        TimesheetLine line{&person, row, {}, {}};
        // Only listed people have a department, taken for that very day, so Cy's changes on
        // 2025-11-12.
        if (person.id > 0) line.departmentId = rules.departmentOn(person.id, day);
        if (line.departmentId) line.departmentName = departments[*line.departmentId];
        // Applied per line once the day's department is known; unlisted lines have none and never
        // pass a department filter.
        if (filter.departmentId && line.departmentId != filter.departmentId) continue;
        lines.push_back(lineText(line));
      }
    }
    return lines;
  }

  // The lines with their people kept: a line's person lives only as long as its window.
  std::vector<TimesheetLine> cursorLines(const TimesheetFilter& filter, int windowDays) {
    // Each person is copied into keptPeople_, a deque whose push_back leaves earlier elements in
    // place, and the line is pointed at the copy so it can be read after the cursor moves on.
    TimesheetCursor cursor(database_, filter, today_, windowDays);
    std::vector<TimesheetLine> all, lines;
    while (cursor.next(lines)) {
      for (TimesheetLine& line : lines) {
        keptPeople_.push_back(*line.person);
        line.person = &keptPeople_.back();
        all.push_back(line);
      }
    }
    return all;
  }
  std::vector<std::string> cursorTexts(const TimesheetFilter& filter, int windowDays) {
    // Turns each line into text inside the loop, while its person is still alive.
    std::vector<std::string> texts;
    TimesheetCursor cursor(database_, filter, today_, windowDays);
    std::vector<TimesheetLine> lines;
    while (cursor.next(lines)) {
      for (const TimesheetLine& line : lines) texts.push_back(lineText(line));
    }
    return texts;
  }

  // Today, 2025-11-20, lies inside the tested range 2025-11-02 to 2025-11-23, so later days are
  // computed too; api_ reads the same value.
  DayNumber today_ = *parseDate("2025-11-20");
  AttendanceApi api_{database_, [this] { return today_; }};
  std::int64_t office_ = 0, night_ = 0;
  std::deque<TimesheetPerson> keptPeople_;
};

ZUNTA_ON_BOTH_DATABASES(TimesheetCursorTest);

TEST_P(TimesheetCursorTest, LinesAreThoseOfAPlainComputationWhateverTheWindow) {
  const DayNumber from = *parseDate("2025-11-02"), to = *parseDate("2025-11-23");
  struct Case {
    const char* what;
    TimesheetFilter filter;
  };
  // Each filter below is checked against every window size.
  const Case cases[] = {
      {"everyone", {from, to, std::nullopt, std::nullopt}},
      {"the night department", {from, to, night_, std::nullopt}},
      {"the office", {from, to, office_, std::nullopt}},
      {"one person", {from, to, std::nullopt, 2}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> plain = plainLines(c.filter);
    // Guards against two empty lists comparing equal.
    ASSERT_GT(plain.size(), 20u) << c.what;
    // A window of 1 cuts at every day, 5 and 7 cut mid-range at different places, and 62 covers
    // all 22 days at once.
    for (int window : {1, 5, 7, 62}) EXPECT_EQ(cursorTexts(c.filter, window), plain) << c.what << ", window " << window;
  }

  // Closed days come back as they were closed, also once the rules change.
  const TimesheetFilter everyone{from, to, std::nullopt, std::nullopt};
  // The lines as computed before any period is closed.
  const std::vector<std::string> open = plainLines(everyone);
  // Closing 2025-11-03 to 2025-11-09, then changing the repeat window and adding a punch on a
  // closed day, must leave those days as they were computed before.
  post("/api/periods", {{"first_day", "2025-11-03"}, {"last_day", "2025-11-09"}});
  post("/api/settings/attendance", {{"repeat_window_minutes", 0}});
  punch("7", "2025-11-04 12:00:00");
  for (int window : {1, 7, 62}) {
    std::vector<std::string> lines = cursorTexts(everyone, window);
    std::vector<std::string> closedDays, expected;
    for (const std::string& line : lines) {
      // The first ten characters are the date in year-month-day form, so text comparison orders by
      // day.
      if (line.substr(0, 10) >= "2025-11-03" && line.substr(0, 10) <= "2025-11-09") closedDays.push_back(line);
    }
    for (const std::string& line : open) {
      if (line.substr(0, 10) >= "2025-11-03" && line.substr(0, 10) <= "2025-11-09") expected.push_back(line);
    }
    EXPECT_EQ(closedDays, expected) << "window " << window;
  }
}

TEST_P(TimesheetCursorTest, TheJsonAnswerAndTheCsvExportCarryTheCursorsLines) {
  const TimesheetFilter everyone{*parseDate("2025-11-02"), *parseDate("2025-11-23"), std::nullopt, std::nullopt};
  // With a period closed, the answer also lists it under closed_periods.
  post("/api/periods", {{"first_day", "2025-11-03"}, {"last_day", "2025-11-09"}});
  // One window covers the whole range; cursorLines keeps each person alive for the checks below.
  const std::vector<TimesheetLine> lines = cursorLines(everyone, 62);

  Answer sheet = call("GET", "/api/timesheets?from=2025-11-02&to=2025-11-23");
  ASSERT_EQ(sheet.status, 200) << sheet.text;
  const json body = json::parse(sheet.text);
  // The answer's bytes must be exactly what compact serialisation of the parsed tree gives, with
  // invalid UTF-8 replaced.
  EXPECT_EQ(body.dump(-1, ' ', false, json::error_handler_t::replace), sheet.text) << "the bytes a JSON tree gives";
  ASSERT_EQ(body["closed_periods"].size(), 1u);
  ASSERT_EQ(body["rows"].size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TimesheetLine& line = lines[i];
    const DayRow& row = line.row;
    auto minute = [](const std::optional<std::int64_t>& value) { return value ? json(minuteText(*value)) : json(nullptr); };
    // Each row is rebuilt from its cursor line field by field; an unlisted person (id 0) gets a
    // null person_id, and absent times become null.
    const json expected = {{"date", dateText(row.day)},
                           {"person_id", line.person->id == 0 ? json(nullptr) : json(line.person->id)},
                           {"device_user_id", line.person->deviceUserId}, {"name", line.person->name},
                           {"employee_code", line.person->employeeCode}, {"department", line.departmentName},
                           {"status", row.status}, {"working_day", row.workingDay}, {"first_in", minute(row.firstIn)},
                           {"last_out", minute(row.lastOut)}, {"first_in_corrected", row.firstInCorrected},
                           {"last_out_corrected", row.lastOutCorrected}, {"worked_minutes", row.workedMinutes},
                           {"worked_corrected", row.workedCorrected}, {"punches", row.punches},
                           {"missing_punch", row.missingPunch}, {"late_minutes", row.lateMinutes},
                           {"early_leave_minutes", row.earlyLeaveMinutes}, {"reason", row.markReason},
                           {"expected_minutes", row.expectedMinutes}, {"overtime_minutes", row.overtimeMinutes},
                           {"weekly_overtime_minutes", row.weeklyOvertimeMinutes},
                           {"balance_minutes", row.balanceMinutes}, {"holiday_work_minutes", row.holidayWorkMinutes},
                           {"break_deducted_minutes", row.breakDeductedMinutes},
                           {"mark_part", dayPartName(row.markPart)}, {"leave_type", row.leaveType},
                           {"holiday_name", row.holidayName}};
    EXPECT_EQ(body["rows"][i], expected) << i;
  }

  // The export: each line field by field through csvField, as a plain writer would.
  std::string expectedCsv = "\xEF\xBB\xBF"
                            "Date,User ID,Name,Employee code,Department,Status,First in,Last out,Worked hours,"
                            "Worked minutes,Late minutes,Early leave minutes,Punches,Missing punch,Corrected,Reason\r\n";
  // After the fixed header, one CSV line is expected per cursor line, in the same order.
  for (const TimesheetLine& line : lines) {
    const DayRow& row = line.row;
    std::string corrected;
    // The Corrected column joins the set flags with "; ", e.g. a corrected last out on a marked
    // day gives "last out; day".
    for (auto [yes, what] : {std::pair{row.firstInCorrected, "first in"}, std::pair{row.lastOutCorrected, "last out"},
                             std::pair{row.workedCorrected, "worked time"}, std::pair{!row.markReason.empty(), "day"}}) {
      if (yes) corrected += (corrected.empty() ? "" : "; ") + std::string(what);
    }
    // Text fields go through csvField with true, the Corrected text through csvField without it;
    // the date, status and numbers are written as they are.
    const std::string fields[] = {dateText(row.day), csvField(line.person->deviceUserId, true),
                                  csvField(line.person->name, true), csvField(line.person->employeeCode, true),
                                  csvField(line.departmentName, true), row.status,
                                  row.firstIn ? minuteText(*row.firstIn) : "", row.lastOut ? minuteText(*row.lastOut) : "",
                                  hoursText(row.workedMinutes), std::to_string(row.workedMinutes),
                                  std::to_string(row.lateMinutes), std::to_string(row.earlyLeaveMinutes),
                                  std::to_string(row.punches), row.missingPunch ? "yes" : "", csvField(corrected),
                                  csvField(row.markReason, true)};
    for (const std::string& field : fields) expectedCsv += field + ",";
    // The last comma becomes \r, so each line ends in CRLF with no trailing comma.
    expectedCsv.back() = '\r';
    expectedCsv += '\n';
  }
  Answer csv = call("GET", "/api/exports/timesheets.csv?from=2025-11-02&to=2025-11-23");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.text, expectedCsv);
  // The code =A1 must appear with a leading apostrophe.
  EXPECT_NE(csv.text.find(",'=A1,"), std::string::npos) << "a formula-like code is kept from running";
}

}  // namespace
}  // namespace zunta::app
