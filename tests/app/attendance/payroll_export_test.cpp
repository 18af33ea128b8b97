// Payroll exports: hours as decimals or hours:minutes (negative balances and rounding too), the
// chosen columns in the chosen order, either separator, quoting and formula neutralising, the
// file name of a closed period; and the saved layouts through the API, with their refusals.
#include "attendance/payroll_layouts.h"

#include <gtest/gtest.h>

#include "attendance/attendance_api.h"
#include "attendance/attendance_api_call.h"
#include "store/app_database.h"
#include "store/database_backends.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Each case formats a minute count either as decimal hours with two places or as hours:minutes,
// with the given decimal mark. The cases show the rounding: 485 minutes is 8:05 and -605 is
// -10:05, or -10,08 as decimals, since 605/60 is 10.083. The sign is kept for negative balances,
// including balances under an hour.
TEST(PayrollHours, DecimalAndHoursMinutes) {
  struct Case {
    std::int64_t minutes;
    bool decimal;
    char mark;
    const char* text;
  };
  for (const Case& c : {Case{450, true, '.', "7.50"}, Case{450, false, '.', "7:30"}, Case{485, false, '.', "8:05"},
                        Case{0, true, '.', "0.00"}, Case{0, false, '.', "0:00"},
                        Case{1, true, '.', "0.02"},    // 1.67 hundredths up
                        Case{20, true, '.', "0.33"},   // 33.3 down
                        Case{50, true, '.', "0.83"},   // 83.3 down
                        Case{3, true, '.', "0.05"},    // exactly half a hundredth: away from zero
                        Case{-30, true, '.', "-0.50"}, Case{-30, false, '.', "-0:30"}, Case{-3, true, '.', "-0.05"},
                        Case{-605, false, '.', "-10:05"}, Case{-605, true, ',', "-10,08"}, Case{6000, true, ',', "100,00"}}) {
    EXPECT_EQ(payrollHours(c.minutes, c.decimal, c.mark), c.text) << c.minutes << (c.decimal ? " decimal" : " h:mm");
  }
  // Day counts show only the places they need: 2 prints as "2", not "2.0", and the decimal mark
  // applies to the fraction.
  EXPECT_EQ(payrollDays(1.5), "1.5");
  EXPECT_EQ(payrollDays(2, ','), "2");
  EXPECT_EQ(payrollDays(0.5, ','), "0,5");
}

// Splits CSV text of any separator into records (quoted fields, doubled quotes, CRLF).
std::vector<std::vector<std::string>> readCsv(const std::string& text, char separator) {
  // Parser used only by these tests to read exports back. A record ends only at CRLF, so a bare LF
  // inside a quoted field stays part of that field.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote adds one quote to the field and skips the second one. A
      // single quote closes the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      // The separator is handled only outside quotes, so "Lima; Ana" in quotes stays one field.
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      records.push_back(std::move(record));
      record.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // Any text after the last CRLF is still in `field` or `record` and never reaches `records`. This
  // check makes that a test failure instead of a silent loss.
  EXPECT_TRUE(field.empty() && record.empty()) << "the last line has no line end";
  return records;
}

// Fills only the person part of a line. Every summary figure keeps its default, which is why the
// second person's unset figures export as zeros.
SummaryLine lineOf(const std::string& id, const std::string& name, const std::string& code, const std::string& department) {
  SummaryLine line;
  line.person.deviceUserId = id;
  line.person.name = name;
  line.person.employeeCode = code;
  line.person.departmentName = department;
  return line;
}

// Ana worked 9630 minutes (160.50 decimal hours) and has a balance of -45 (-0.75). The second
// person's name, code and department each start with a character a spreadsheet would read as a
// formula. Each of them must come back with a leading apostrophe.
TEST(PayrollCsv, ColumnsSeparatorsQuotingAndFormulas) {
  SummaryLine ana = lineOf("7", "Lima; Ana", "E-7", "Sales, North");
  ana.summary.workedMinutes = 9630;  // 160:30
  ana.summary.expectedMinutes = 9600;
  ana.summary.balanceMinutes = -45;
  ana.summary.daysPresent = 20;
  ana.summary.leaveDaysTotal = 1.5;
  ana.summary.leaveDaysByType = {{"Annual leave", 1.5}};
  // This line has no leave days of any type, so its "Annual leave" column is "0" in every case.
  SummaryLine eight = lineOf("8", "=HYPERLINK(\"x\")", "+1", "@ops");
  eight.summary.overtimeMinutes = 20;
  const std::vector<SummaryLine> lines = {ana, eight};
  const DayNumber from = *parseDate("2026-11-01"), to = *parseDate("2026-11-30");

  struct Case {
    const char* what;
    bool decimal;
    char separator, mark;
    std::vector<std::string> header, anaLine, eightLine;
  };
  // A leave column is named "leave_type:" followed by the type, and it must match a key in
  // leaveDaysByType. "period_from" prints the range's first day, so both lines show 2026-11-01.
  const std::vector<std::string> columns = {"balance", "name", "employee_code", "department", "worked",
                                            "leave_type:Annual leave", "overtime", "period_from"};
  const std::vector<std::string> header = {"Balance hours", "Name", "Employee code", "Department", "Worked hours",
                                           "Leave days: Annual leave", "Overtime hours", "From"};
  // The same columns go through three layouts. The separator changes only how fields are split,
  // and the decimal mark changes hours and days but not dates. The whole number "0" has no
  // fraction, so it prints the same in every layout.
  for (const Case& c : {
           Case{"semicolons, decimal hours", true, ';', '.', header,
                {"-0.75", "Lima; Ana", "E-7", "Sales, North", "160.50", "1.5", "0.00", "2026-11-01"},
                {"0.00", "'=HYPERLINK(\"x\")", "'+1", "'@ops", "0.00", "0", "0.33", "2026-11-01"}},
           Case{"commas, hours:minutes", false, ',', '.', header,
                {"-0:45", "Lima; Ana", "E-7", "Sales, North", "160:30", "1.5", "0:00", "2026-11-01"},
                {"0:00", "'=HYPERLINK(\"x\")", "'+1", "'@ops", "0:00", "0", "0:20", "2026-11-01"}},
           Case{"semicolons, decimal comma", true, ';', ',', header,
                {"-0,75", "Lima; Ana", "E-7", "Sales, North", "160,50", "1,5", "0,00", "2026-11-01"},
                {"0,00", "'=HYPERLINK(\"x\")", "'+1", "'@ops", "0,00", "0", "0,33", "2026-11-01"}},
       }) {
    PayrollLayout layout;
    layout.columns = columns;
    layout.decimalHours = c.decimal;
    layout.separator = c.separator;
    layout.decimalMark = c.mark;
    const std::string text = payrollCsv(lines, layout, from, to);
    // The export starts with three fixed bytes before the header. They are checked here and cut
    // off before parsing, or the first header field would not match.
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF") << c.what;
    auto records = readCsv(text.substr(3), c.separator);
    // One header record plus one record per summary line, in input order.
    ASSERT_EQ(records.size(), 3u) << c.what << "\n" << text;
    EXPECT_EQ(records[0], c.header) << c.what;
    EXPECT_EQ(records[1], c.anaLine) << c.what;
    EXPECT_EQ(records[2], c.eightLine) << c.what;
  }
  // Only columns and separator are set, so the other layout settings keep their defaults.
  PayrollLayout semicolons;
  semicolons.columns = {"name", "department"};
  semicolons.separator = ';';
  // "Sales, North" holds no semicolon, yet it is quoted in a semicolon file. A field holding
  // either separator is quoted, and each record ends with CRLF.
  EXPECT_NE(payrollCsv(lines, semicolons, from, to).find("\"Lima; Ana\";\"Sales, North\"\r\n"), std::string::npos)
      << "a field holding either separator is quoted";
  // With neutralising on, a line break forces quoting, and a leading tab gets the apostrophe just
  // like "=", "+" and "@".
  EXPECT_EQ(payrollField("line\nbreak", true), "\"line\nbreak\"");
  EXPECT_EQ(payrollField("\tx", true), "'\tx");
  EXPECT_EQ(payrollField("-0.50", false), "-0.50") << "numbers of our own are numbers, never neutralised";
}

TEST(PayrollFileName, MonthRangeClosedAndSafeNames) {
  const DayNumber nov1 = *parseDate("2026-11-01"), nov30 = *parseDate("2026-11-30");
  // A range of exactly one calendar month is named by the month alone. A closed month gets a
  // "_closed" suffix.
  EXPECT_EQ(payrollFileName("", nov1, nov30, ClosedState::closed), "payroll_2026-11_closed.csv");
  EXPECT_EQ(payrollFileName("", nov1, nov30, ClosedState::open), "payroll_2026-11.csv");
  // One day short of the month, the name gives both dates in full, and a partly closed range says
  // "partly_closed".
  EXPECT_EQ(payrollFileName("", nov1, nov30 - 1, ClosedState::partly), "payroll_2026-11-01_2026-11-29_partly_closed.csv");
  // Every character outside the kept set becomes one underscore: space, quote, slash, dot and
  // backslash alike. So `"x"/../a\b` gives "_x_____a_b" and cannot leave the folder.
  EXPECT_EQ(payrollFileName("DATEV \"x\"/../a\\b", nov1, nov30, ClosedState::open), "payroll_DATEV__x_____a_b_2026-11.csv");
  // The non-ASCII letter turns into two underscores, one for each of its bytes in the source text.
  EXPECT_EQ(payrollFileName("Lohn März", *parseDate("2026-02-01"), *parseDate("2026-02-28"), ClosedState::open),
            "payroll_Lohn_M__rz_2026-02.csv");
  // A layout name made only of non-ASCII bytes adds no name part. A one-day range is not a month,
  // so both dates appear.
  EXPECT_EQ(payrollFileName("\xC3\xA4\xC3\xA4", nov1, nov1, ClosedState::open), "payroll_2026-11-01_2026-11-01.csv");

  std::vector<ClosedPeriod> periods(2);
  periods[0].firstDay = "2026-10-01";
  periods[0].lastDay = "2026-10-31";
  periods[1].firstDay = "2026-11-01";
  periods[1].lastDay = "2026-11-15";
  // A period with reopenedAt set no longer counts as closed.
  periods[1].reopenedAt = "2026-12-01T00:00:00Z";
  // October exactly matches the first period, so it is closed. The second range covers part of
  // October and part of the reopened November period, so only part of it is closed.
  EXPECT_EQ(closedStateOf(periods, *parseDate("2026-10-01"), *parseDate("2026-10-31")), ClosedState::closed);
  EXPECT_EQ(closedStateOf(periods, *parseDate("2026-10-15"), *parseDate("2026-11-14")), ClosedState::partly);
  EXPECT_EQ(closedStateOf(periods, nov1, nov30), ClosedState::open) << "a reopened period is open";
}

class PayrollApiTest : public BothDatabasesTest {
 protected:
  using Answer = AttendanceAnswer;

  // Calls the API as an administrator or as an operator, depending on the flag. The 403 checks
  // below rely on this flag.
  Answer call(const std::string& method, const std::string& target, json body, bool administrator) {
    return callAttendanceApi(api_, method, target, body, administrator);
  }
  Answer get(const std::string& target, bool administrator = true) { return call("GET", target, nullptr, administrator); }
  Answer post(const std::string& target, json body, bool administrator = true) {
    return call("POST", target, std::move(body), administrator);
  }

  // The date function returns a fixed day, 2025-12-20, so every run sees the same date and
  // November 2025 is always a past month.
  AttendanceApi api_{database_, [] { return *parseDate("2025-12-20"); }};
};

ZUNTA_ON_BOTH_DATABASES(PayrollApiTest);

// The valid layout is saved first. Later refusals then test a body that differs from it in one
// member only, and the last case hits a name that already exists.
TEST_P(PayrollApiTest, LayoutsAreValidatedNamedOnceAndSavedByAdministratorsOnly) {
  const json layout = {{"name", "Payroll DE"}, {"columns", {"employee_code", "name", "worked", "balance"}},
                       {"hours", "decimal"}, {"separator", ";"}};
  struct Refusal {
    const char* what;
    json body;
    int status;
    const char* field;
  };
  // Copies the valid layout and replaces one member, so each refusal has exactly one cause.
  auto with = [&](const char* member, json value) {
    json body = layout;
    body[member] = std::move(value);
    return body;
  };
  ASSERT_EQ(post("/api/payroll/layouts", layout).status, 201);
  // Each case expects its status and the member named in "field". The two-day "PAYROLL de" refusal
  // is 409 "exists", not 400, which shows names are compared without regard to case.
  for (const Refusal& r : {Refusal{"unknown column", with("columns", {"name", "salary"}), 400, "columns"},
                           Refusal{"no columns", with("columns", json::array()), 400, "columns"},
                           Refusal{"a column twice", with("columns", {"name", "name"}), 400, "columns"},
                           Refusal{"an empty leave type", with("columns", {"leave_type:"}), 400, "columns"},
                           Refusal{"empty name", with("name", ""), 400, "name"},
                           Refusal{"blank name", with("name", "   "), 400, "name"},
                           Refusal{"no name", json{{"columns", {"name"}}}, 400, "name"},
                           Refusal{"another separator", with("separator", "\t"), 400, "separator"},
                           Refusal{"another hour format", with("hours", "minutes"), 400, "hours"},
                           Refusal{"the same name in other case", with("name", "PAYROLL de"), 409, nullptr}}) {
    Answer answer = post("/api/payroll/layouts", r.body);
    EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.text;
    if (r.field) EXPECT_EQ(answer.body["field"], r.field) << r.what;
    if (r.status == 409) EXPECT_EQ(answer.body["error"], "exists");
  }
  // Both saving and removing need an administrator, even for a layout that exists.
  EXPECT_EQ(post("/api/payroll/layouts", layout, false).status, 403) << "operators use layouts, never save them";
  EXPECT_EQ(post("/api/payroll/layouts/remove", {{"name", "Payroll DE"}}, false).status, 403);

  // With "replace" set, the same name overwrites the saved layout (200, not 201) instead of being
  // refused as existing.
  json replaced = with("columns", {"name", "leave_type:Annual leave"});
  replaced["replace"] = true;
  Answer again = post("/api/payroll/layouts", replaced);
  ASSERT_EQ(again.status, 200) << again.text;
  // An operator can list layouts. The list still holds one layout: it has the new columns and
  // keeps the separator from the original body.
  Answer listed = get("/api/payroll/layouts", false);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["layouts"].size(), 1u);
  EXPECT_EQ(listed.body["layouts"][0]["columns"], json({"name", "leave_type:Annual leave"}));
  EXPECT_EQ(listed.body["layouts"][0]["separator"], ";");
  EXPECT_EQ(listed.body["layouts"][0]["saved_by"], "clerk");
  // Next to the layouts, the answer also offers a non-empty list of columns to choose from.
  EXPECT_FALSE(listed.body["columns"].empty());

  std::string actions;
  Statement select(database_.handle(), "SELECT action FROM app_audit ORDER BY id");
  while (select.step()) actions += select.text(0) + " ";
  // The create and the replace are two adjacent audit rows. Every refused or forbidden post in
  // between left no audit row.
  EXPECT_NE(actions.find("attendance:payroll-layout-save attendance:payroll-layout-save"), std::string::npos) << actions;

  // Removal also ignores case. A second removal of the same layout finds nothing and answers 404.
  EXPECT_EQ(post("/api/payroll/layouts/remove", {{"name", "payroll de"}}).status, 200);
  EXPECT_EQ(post("/api/payroll/layouts/remove", {{"name", "payroll de"}}).status, 404);
  EXPECT_TRUE(get("/api/payroll/layouts").body["layouts"].empty());
}

TEST_P(PayrollApiTest, AnExportOfAClosedMonthNamesItAndUsesTheLayout) {
  Answer ana = post("/api/people", {{"device_user_id", "7"}, {"name", "Ana"}, {"employee_code", "E7"}});
  ASSERT_EQ(ana.status, 201) << ana.text;
  const std::int64_t id = ana.body["person"]["id"];
  // Two punch corrections on 2025-11-03, 09:00 and 16:30, make 450 worked minutes for one present
  // day.
  for (const char* time : {"2025-11-03 09:00", "2025-11-03 16:30"}) {
    ASSERT_EQ(post("/api/corrections", {{"person_id", id}, {"kind", "punch"}, {"punch_time", time}, {"reason", "card lost"}}).status,
              201);
  }
  ASSERT_EQ(post("/api/payroll/layouts", {{"name", "Lohn/Export"}, {"columns", {"employee_code", "worked", "days_present"}},
                                          {"hours", "decimal"}, {"separator", ";"}, {"decimal_mark", ","}}).status,
            201);
  // Closing November makes the month export below end with "_closed".
  ASSERT_EQ(post("/api/periods", {{"month", "2025-11"}}).status, 201);

  // An operator exports with a saved layout. The slash in the name is sent URL-encoded and in
  // other case, and the layout is still found.
  Answer file = get("/api/exports/payroll.csv?month=2025-11&layout=lohn%2Fexport", false);
  ASSERT_EQ(file.status, 200) << file.text;
  EXPECT_EQ(file.disposition, "attachment; filename=\"payroll_Lohn_Export_2025-11_closed.csv\"");
  // The layout's semicolon separator and comma decimal mark give "7,50" for 450 minutes. The
  // header plus one person makes two records.
  auto records = readCsv(file.text.substr(3), ';');
  ASSERT_EQ(records.size(), 2u) << file.text;
  EXPECT_EQ(records[1], (std::vector<std::string>{"E7", "7,50", "1"}));

  // Columns and the hour format come from the query instead of a layout; "hh%3Amm" is "hh:mm"
  // encoded. The range covers the closed November and an open December, so the file is
  // "partly_closed". The separator is not given, so this file is split on commas.
  Answer adHoc = get("/api/exports/payroll.csv?from=2025-11-03&to=2025-12-05&columns=name,worked&hours=hh%3Amm");
  ASSERT_EQ(adHoc.status, 200) << adHoc.text;
  EXPECT_EQ(adHoc.disposition, "attachment; filename=\"payroll_2025-11-03_2025-12-05_partly_closed.csv\"");
  EXPECT_EQ(readCsv(adHoc.text.substr(3), ',')[1], (std::vector<std::string>{"Ana", "7:30"}));

  // The API refuses with 400: an unknown layout, an unknown column, a month with neither layout
  // nor columns, and a range of more than a year that ends after the fixed today.
  for (const char* target : {"/api/exports/payroll.csv?month=2025-11&layout=nothing",
                             "/api/exports/payroll.csv?month=2025-11&columns=name,salary",
                             "/api/exports/payroll.csv?month=2025-11",
                             "/api/exports/payroll.csv?from=2025-01-01&to=2026-01-02&columns=name"}) {
    EXPECT_EQ(get(target).status, 400) << target;
  }
}

}  // namespace
}  // namespace zunta::app
