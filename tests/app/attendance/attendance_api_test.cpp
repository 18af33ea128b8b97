// The attendance API on a running service: people from a users read of a terminal, a timesheet
// from pulled punches, a correction beside them, and CSV exports read back; and what an
// operator may not do.
#include "attendance/attendance_api.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "console_fixture.h"
#include "store/app_database.h"
#include "store/terminal_store.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Splits CSV text into records of fields (quoted fields, doubled quotes, CRLF line ends).
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  // Fields are built one character at a time; a record is pushed only at a CRLF or, for a last
  // line with no CRLF, after the loop.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote adds one quote character and skips the second; a single
      // quote only ends the quoted part, so later characters still join the same field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
    any = true;
  }
  // Keeps an unterminated last line; when the text ends in CRLF, both field and record are empty
  // here, so nothing extra is added.
  if (any && (!field.empty() || !record.empty())) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

// What download() read; status stays 0 when connecting, writing or reading fails.
struct Download {
  int status = 0;
  std::string transferEncoding, disposition, body;
};

// A GET read with a real HTTP client, so a chunked body is put together as a browser would.
Download download(unsigned short port, const std::string& target, const std::string& cookie) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Connect, write and read are chained through callbacks that all run inside run_for below, so
  // the function returns only after the read has finished, failed or run out of time.
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::cookie, cookie);
  // The request carries the session cookie, a token header computed from it by RequestTokens::of,
  // and an Origin that matches the host.
  request.set("X-Zunta-Token", RequestTokens::of(cookie));
  request.set(http::field::origin, origin);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's body limit to 256 MiB so that a large export is not cut off.
  parser.body_limit(256 * 1024 * 1024);
  Download result;
  // The stream times out after 60 seconds and run_for allows 70, so a stalled server ends through
  // the stream's own timeout.
  stream.expires_after(std::chrono::seconds(60));
  stream.async_connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                       [&](beast::error_code error) {
                         if (error) return;
                         http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
                           if (error) return;
                           http::async_read(stream, buffer, parser, [&](beast::error_code error, std::size_t) {
                             if (error) return;
                             const auto& response = parser.get();
                             result.status = response.result_int();
                             // Header values are copied into strings; a header that is absent
                             // gives an empty string.
                             result.transferEncoding = std::string(response[http::field::transfer_encoding]);
                             result.disposition = std::string(response[http::field::content_disposition]);
                             result.body = response.body();
                           });
                         });
                       });
  io.run_for(std::chrono::seconds(70));
  return result;
}

// The three bytes every CSV export here must begin with; they are checked and then cut off before
// readCsv.
constexpr const char* kBom = "\xEF\xBB\xBF";

class AttendanceApiTest : public ConsoleTest {
 protected:
  // A terminal whose roster holds a name with a comma and one that looks like a formula, and
  // whose log holds Monday 2025-12-15: "7" late by ten minutes, "0008" without an out punch.
  void terminalWithPeopleAndPunches() {
    // The scripted answers are keyed by action; addTerminal then registers the terminal that the
    // run() jobs read from.
    bridge(R"SH(case "$action" in
  users-fast) answer '{"ok":true,"rows":[{"device_user_id":"7","name":"Lima, Ana","privilege":0,"enabled":true,"card_no":""},{"device_user_id":"8","name":"=SUM(A1)","privilege":0,"enabled":true,"card_no":"99"}],"count":2,"device_reported_count":2,"mode":"AC800_CURRENT_USERS FULL","strict_numeric":true}';;
  logs) answer '{"ok":true,"rows":[{"device_user_id":"7","punch_time":"2025-12-15 09:10:00","verify_mode":1,"inout_mode":0},{"device_user_id":"7","punch_time":"2025-12-15 17:00:00","verify_mode":1,"inout_mode":1},{"device_user_id":"0008","punch_time":"2025-12-15 09:00:00","verify_mode":1,"inout_mode":0}],"count":3}';;
esac)SH");
    terminal_ = addTerminal();
  }

  // Finds the row for a date and device user id; a missing row records a failure and returns an
  // empty object, so later checks fail instead of crashing.
  json rowOf(const json& rows, const char* date, const char* id) {
    for (const auto& row : rows) {
      if (row["date"] == date && row["device_user_id"] == id) return row;
    }
    ADD_FAILURE() << "no row for " << id << " on " << date;
    return json::object();
  }

  std::int64_t terminal_ = 0;
};

TEST_F(AttendanceApiTest, AUsersReadFillsThePeopleList) {
  terminalWithPeopleAndPunches();
  json job = run(terminal_, {{"kind", "users-fast"}});
  ASSERT_EQ(job["state"], "succeeded") << job.dump();
  // complete is true here, where count and device_reported_count are both 2.
  EXPECT_EQ(job["stored"]["people_added"], 2);
  EXPECT_EQ(job["stored"]["complete"], true);

  ApiAnswer people = get("/api/people");
  ASSERT_EQ(people.status, 200);
  ASSERT_EQ(people.body["people"].size(), 2u);
  EXPECT_EQ(people.body["people"][0]["name"], "Lima, Ana");
  EXPECT_EQ(people.body["people"][1]["card_no"], "99");
  // Each person also lists the terminal the user was read from.
  EXPECT_EQ(people.body["people"][1]["terminals"][0]["terminal_id"], terminal_);

  // Read again: nobody twice.
  EXPECT_EQ(run(terminal_, {{"kind", "users-fast"}})["stored"]["people_added"], 0);
  EXPECT_EQ(get("/api/people").body["people"].size(), 2u);
}

TEST_F(AttendanceApiTest, TimesheetCorrectionsAndExports) {
  terminalWithPeopleAndPunches();
  // Users and then logs are pulled as jobs, so the roster and the punches are stored before the
  // timesheet is asked for.
  ASSERT_EQ(run(terminal_, {{"kind", "users-fast"}})["state"], "succeeded");
  ASSERT_EQ(run(terminal_, {{"kind", "logs"}})["state"], "succeeded");
  ApiAnswer sales = post("/api/departments", {{"name", "Sales"}});
  ASSERT_EQ(sales.status, 201) << sales.rawBody;
  json people = get("/api/people").body["people"];
  // The people list has Ana (id 7) first, then the person with id 8.
  std::int64_t ana = people[0]["id"], eight = people[1]["id"];
  ASSERT_EQ(post("/api/people/" + std::to_string(ana) + "/update", {{"department_id", sales.body["department"]["id"]}}).status, 200);

  ApiAnswer sheet = get("/api/timesheets?from=2025-12-15&to=2025-12-16");
  ASSERT_EQ(sheet.status, 200) << sheet.rawBody;
  // Two people over two days give four rows; a day without punches still gets a row.
  ASSERT_EQ(sheet.body["rows"].size(), 4u);
  json anaMonday = rowOf(sheet.body["rows"], "2025-12-15", "7");
  // Ana's worked 470 minutes is 17:00 minus 09:10.
  EXPECT_EQ(anaMonday["late_minutes"], 10);
  EXPECT_EQ(anaMonday["worked_minutes"], 470);
  EXPECT_EQ(anaMonday["department"], "Sales");
  // The punch stored under "0008" shows up in person 8's row, and as a single punch it leaves the
  // day without an out punch.
  EXPECT_EQ(rowOf(sheet.body["rows"], "2025-12-15", "8")["missing_punch"], true);
  // Person 8 has no punches on the 16th, so that day is absent.
  EXPECT_EQ(rowOf(sheet.body["rows"], "2025-12-16", "8")["status"], "absent");

  // The punch correction supplies the missing 17:00 out punch.
  ApiAnswer corrected = post("/api/corrections", {{"person_id", eight}, {"kind", "punch"},
                                                  {"punch_time", "2025-12-15 17:00"}, {"reason", "forgot to punch out"}});
  ASSERT_EQ(corrected.status, 201) << corrected.rawBody;
  ASSERT_EQ(post("/api/corrections", {{"person_id", eight}, {"kind", "sick"}, {"date", "2025-12-16"}, {"reason", "flu"}}).status, 201);
  sheet = get("/api/timesheets?from=2025-12-15&to=2025-12-16");
  json eightMonday = rowOf(sheet.body["rows"], "2025-12-15", "8");
  EXPECT_EQ(eightMonday["missing_punch"], false);
  EXPECT_EQ(eightMonday["last_out_corrected"], true);
  // With the corrected out punch the day runs 09:00 to 17:00, which is 480 minutes.
  EXPECT_EQ(eightMonday["worked_minutes"], 480);
  EXPECT_EQ(rowOf(sheet.body["rows"], "2025-12-16", "8")["status"], "sick");
  ApiAnswer raw = get("/api/terminals/" + std::to_string(terminal_) + "/attendance");
  EXPECT_EQ(raw.body["total"], 3) << "a correction never changes the stored punches";

  // Only Ana belongs to Sales, so filtering by its id leaves a single row.
  ApiAnswer department = get("/api/timesheets?from=2025-12-15&department_id=" + sales.body["department"]["id"].dump());
  ASSERT_EQ(department.body["rows"].size(), 1u);

  Download csv = download(port_, "/api/exports/timesheets.csv?from=2025-12-15&to=2025-12-16", cookie_);
  ASSERT_EQ(csv.status, 200);
  // The export is streamed with chunked transfer encoding, and download() puts it together with a
  // real HTTP parser.
  EXPECT_EQ(csv.transferEncoding, "chunked");
  EXPECT_NE(csv.disposition.find("attachment; filename=\"timesheets_2025-12-15_2025-12-16.csv\""), std::string::npos);
  ASSERT_EQ(csv.body.substr(0, 3), kBom);
  auto records = readCsv(csv.body.substr(3));
  // Records run by date, then person: 12-15 Ana, 12-15 person 8, 12-16 Ana, 12-16 person 8.
  ASSERT_EQ(records.size(), 5u) << csv.body;  // a header and a line per person per day
  EXPECT_EQ(records[0][0], "Date");
  // The name with a comma comes back whole because its field is quoted; 7:50 and 470 are the same
  // worked time as h:mm and as minutes.
  EXPECT_EQ(records[1], (std::vector<std::string>{"2025-12-15", "7", "Lima, Ana", "", "Sales", "present",
                                                  "2025-12-15 09:10", "2025-12-15 17:00", "7:50", "470", "10", "0", "2",
                                                  "", "", ""}));
  // The export puts a quote mark before the leading equals sign.
  EXPECT_EQ(records[2][2], "'=SUM(A1)") << "a name that looks like a formula stays text";
  EXPECT_EQ(records[2][14], "last out; worked time");
  // Record 4 is person 8 on the 16th, marked sick, with the reason flu in column 15.
  EXPECT_EQ(records[4][5], "sick");
  EXPECT_EQ(records[4][15], "flu");

  Download punches = download(port_, "/api/exports/punches.csv?month=2025-12", cookie_);
  auto punchRecords = readCsv(punches.body.substr(3));
  // Three stored punches plus a header; the corrected punch is not among them.
  ASSERT_EQ(punchRecords.size(), 4u) << punches.body;
  // Sorted by time, the 09:00 punch under "0008" comes first, with the raw id and person 8's name.
  EXPECT_EQ(punchRecords[1][0], "2025-12-15 09:00:00");
  EXPECT_EQ(punchRecords[1][1], "0008");
  EXPECT_EQ(punchRecords[1][2], "'=SUM(A1)");

  Download summary = download(port_, "/api/exports/summary.csv?month=2025-12", cookie_);
  auto summaryRecords = readCsv(summary.body.substr(3));
  // A header and one line per person for the month.
  ASSERT_EQ(summaryRecords.size(), 3u) << summary.body;
  EXPECT_EQ(summaryRecords[1][0], "7");
  EXPECT_EQ(summaryRecords[1][6], "1");  // late once
  EXPECT_EQ(summaryRecords[2][13], "1");  // one sick day
}

TEST_F(AttendanceApiTest, RequestsThatMakeNoSenseAreRefused) {
  struct Case {
    const char* target;
    int status;
  };
  // Refused: to before from, a date that does not exist, a whole-year range, a non-numeric
  // department id, month 13, and a punches export with no month.
  for (const Case& c : {Case{"/api/timesheets?from=2025-12-15&to=2025-12-01", 400},
                        Case{"/api/timesheets?from=2025-02-30", 400},
                        Case{"/api/timesheets?from=2025-01-01&to=2025-12-31", 400},
                        Case{"/api/timesheets?from=2025-12-15&department_id=x", 400},
                        Case{"/api/summary?month=2025-13", 400},
                        Case{"/api/exports/punches.csv", 400}}) {
    EXPECT_EQ(get(c.target).status, c.status) << c.target;
  }
  // A punch correction without punch_time.
  EXPECT_EQ(post("/api/corrections", {{"person_id", 1}, {"kind", "punch"}, {"reason", "x"}}).status, 400);
  // Day 8 lies outside the working-day numbers.
  EXPECT_EQ(post("/api/schedules", {{"working_days", {1, 8}}, {"start", "09:00"}, {"end", "17:00"}}).status, 400);
  // An overnight schedule from 22:00 to 06:00 with the day change at 12:00 is accepted, and its
  // day_change_hour is stored.
  ApiAnswer saved = post("/api/schedules", {{"working_days", {1, 2, 3, 4, 5, 6}}, {"start", "22:00"}, {"end", "06:00"},
                                             {"grace_late", 5}, {"grace_early", 0}, {"day_change_hour", 12}});
  ASSERT_EQ(saved.status, 200) << saved.rawBody;
  EXPECT_EQ(get("/api/schedules").body["schedules"][0]["day_change_hour"], 12);
}

// Calls AttendanceApi directly with an operator caller, with no HTTP, over a fresh database whose
// today is 2025-12-20.
TEST(AttendanceRoles, OperatorsViewAndExportButChangeNothing) {
  TestFolder folder;
  AppDatabase database(folder.path() / "zunta.db");
  AttendanceApi api(database, [] { return *parseDate("2025-12-20"); });
  const Caller operatorCaller{2, "desk", Role::operator_};
  // Strips the query the way a route would; GET calls keep a null body.
  auto call = [&](const char* method, const char* path, json body = nullptr) {
    HttpRequest request;
    request.method = method;
    request.target = path;
    std::string_view bare(path);
    bare = bare.substr(0, bare.find('?'));
    return api.handle(request, bare, body, operatorCaller)->status;
  };
  for (const char* path : {"/api/people", "/api/departments", "/api/schedules", "/api/corrections?month=2025-12",
                           "/api/timesheets?from=2025-12-15", "/api/summary?month=2025-12",
                           "/api/exports/timesheets.csv?month=2025-12", "/api/exports/punches.csv?month=2025-12",
                           "/api/exports/summary.csv?month=2025-12", "/api/periods", "/api/settings/attendance",
                           "/api/timecards?month=2025-12", "/api/payroll/layouts",
                           "/api/exports/payroll.csv?month=2025-12&columns=name,worked"}) {
    // Every read, the CSV exports included, answers 200 to an operator.
    EXPECT_EQ(call("GET", path), 200) << path;
  }
  for (const char* path : {"/api/people", "/api/people/1/update", "/api/people/1/delete", "/api/departments",
                           "/api/departments/1/update", "/api/departments/1/delete", "/api/schedules",
                           "/api/schedules/1/delete", "/api/schedules/remove", "/api/corrections",
                           "/api/corrections/1/delete", "/api/periods", "/api/periods/1/reopen",
                           "/api/settings/attendance", "/api/payroll/layouts", "/api/payroll/layouts/remove"}) {
    // The body has a name and device_user_id, so the refusal does not hinge on an empty body.
    EXPECT_EQ(call("POST", path, json::object({{"name", "x"}, {"device_user_id", "5"}})), 403) << path;
  }
}

}  // namespace
}  // namespace zunta::app
