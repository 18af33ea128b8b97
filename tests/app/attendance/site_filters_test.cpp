// People's home sites, and the attendance lists, reports and exports of one site: people and
// their timesheets by home site (their punches at every site count), punches by the terminal's
// site; no site is every site.
#include <gtest/gtest.h>

#include <algorithm>

#include "attendance/attendance_api.h"
#include "attendance_api_call.h"
#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/site_store.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Fixture for both tests: two sites with one terminal each (Door at the harbour, Gate at the
// hill), listed people 7, 8 and 9 homed at the harbour, the hill and nowhere, and four punches on
// 2025-12-15.
class SiteFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters here: sites_.add writes the new ids into harbour_ and hill_ through the
    // pointer, and those ids are then given as each terminal's last field and as the people's
    // home_site_id.
    sites_.add("Harbour", &harbour_);
    sites_.add("Hill", &hill_);
    door_ = terminals_.add({0, "Door", "10.0.0.5", 4370, 1, 0, harbour_})->id;
    gate_ = terminals_.add({0, "Gate", "10.0.0.6", 4370, 1, 0, hill_})->id;
    // A null home_site_id gives person 9 no home site, so he is in no site's people or timesheets
    // and shows only when no site is asked for; each answer is checked to echo the value it was
    // sent.
    for (auto [id, site] : {std::pair{"7", json(harbour_)}, std::pair{"8", json(hill_)}, std::pair{"9", json(nullptr)}}) {
      AttendanceAnswer added = call("POST", "/api/people", {{"device_user_id", id}, {"name", std::string("P") + id},
                                                             {"home_site_id", site}});
      ASSERT_EQ(added.status, 201) << added.text;
      EXPECT_EQ(added.body["person"]["home_site_id"], site);
      // Maps device user id to person id; the update test builds its path from it.
      personOf_[id] = added.body["person"]["id"];
    }
    auto punch = [](const char* id, const char* time) {
      return json{{"device_user_id", id}, {"punch_time", time}, {"verify_mode", 1}, {"inout_mode", 0}};
    };
    // "7" of the harbour works a day at the hill; "55" is on no list.
    AttendanceStore punches(database_);
    // By terminal site, the hill gets the punches of 7 and 8 and the harbour those of 9 and the
    // unlisted 55; by home site, 7's punch at the gate still counts for the harbour.
    punches.storePull(gate_, json::array({punch("7", "2025-12-15 09:00:00"), punch("8", "2025-12-15 09:01:00")}));
    punches.storePull(door_, json::array({punch("9", "2025-12-15 09:02:00"), punch("55", "2025-12-15 09:03:00")}));
  }
  // Every request in these tests goes through this one helper against the fixture's api_.
  AttendanceAnswer call(const std::string& method, const std::string& target, const json& body = nullptr) {
    return callAttendanceApi(api_, method, target, body, true);
  }
  // Builds the suffix the cases append to a query, e.g. id 3 gives "&site=3".
  std::string site(std::int64_t id) { return "&site=" + std::to_string(id); }
  // The device user ids an answer names, in order, once each.
  static std::vector<std::string> idsIn(const json& list, const char* member = "device_user_id") {
    std::vector<std::string> ids;
    for (const json& entry : list) {
      std::string id = entry[member].get<std::string>();
      // Only an id equal to the one just before is dropped, so ["7","7","8"] gives ["7","8"] while
      // ["7","8","7"] keeps all three; this folds one person's rows that come one after another.
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return ids;
  }
  // The second field of each CSV line after the header (the user id in both exports).
  static std::vector<std::string> csvIds(const std::string& text) {
    std::vector<std::string> ids;
    // Starts at the end of the header line, so the header is never read as data.
    std::size_t at = text.find('\n');
    // Stops when no newline is left or the newline is the text's last character, so a trailing
    // newline adds no empty line.
    while (at != std::string::npos && at + 1 < text.size()) {
      std::size_t end = text.find('\n', at + 1);
      // For a last line with no newline, end is npos and the huge count makes substr take the rest
      // of the text.
      std::string line = text.substr(at + 1, end - at - 1);
      at = end;
      std::size_t first = line.find(',');
      // Takes the text between the first and second commas; in a line like 2025-12-15,"7",P7 that
      // is "7" with its quotes.
      std::string id = line.substr(first + 1, line.find(',', first + 1) - first - 1);
      // When the field opens with a quote, its first and last characters are dropped, so "7"
      // becomes 7.
      if (!id.empty() && id.front() == '"') id = id.substr(1, id.size() - 2);
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return ids;
  }

  TestFolder folder_;
  AppDatabase database_{folder_.path() / "zunta.db"};
  SiteStore sites_{database_};
  TerminalStore terminals_{database_};
  // A fixed today keeps the answers independent of the clock the tests run at.
  AttendanceApi api_{database_, [] { return *parseDate("2026-01-10"); }};
  std::int64_t harbour_ = 0, hill_ = 0, door_ = 0, gate_ = 0;
  std::map<std::string, std::int64_t> personOf_;
};

using Ids = std::vector<std::string>;

TEST_F(SiteFiltersTest, EachListShowsOneSiteAndNoSiteShowsThemAll) {
  const std::string day = "from=2025-12-15&to=2025-12-15";
  struct Case {
    std::string query;  // "" or "&site=N"
    Ids people, timesheet, punchesCsv;
  };
  // An absent site and an empty site= both mean every site. The harbour's people and timesheets
  // hold only 7 (by home site), but its punch export holds 9 and 55, whose punches were made at
  // its door; the hill's punch export holds 7 and 8 from the gate.
  const Case cases[] = {
      {"", {"7", "8", "9"}, {"7", "8", "9", "55"}, {"7", "8", "9", "55"}},
      {"&site=", {"7", "8", "9"}, {"7", "8", "9", "55"}, {"7", "8", "9", "55"}},
      {site(harbour_), {"7"}, {"7"}, {"9", "55"}},
      {site(hill_), {"8"}, {"8"}, {"7", "8"}},
  };
  for (const Case& c : cases) {
    // The dummy x=1 lets a suffix that starts with & be appended.
    EXPECT_EQ(idsIn(call("GET", "/api/people?x=1" + c.query).body["people"]), c.people) << c.query;
    json sheet = call("GET", "/api/timesheets?" + day + c.query).body;
    EXPECT_EQ(idsIn(sheet["rows"]), c.timesheet) << c.query;
    // The monthly summary, the timesheet export and the timecards all go by home site, so they
    // share the timesheet expectation.
    EXPECT_EQ(idsIn(call("GET", "/api/summary?month=2025-12" + c.query).body["people"]), c.timesheet) << c.query;
    EXPECT_EQ(csvIds(call("GET", "/api/exports/timesheets.csv?" + day + c.query).text), c.timesheet) << c.query;
    EXPECT_EQ(csvIds(call("GET", "/api/exports/punches.csv?" + day + c.query).text), c.punchesCsv) << c.query;
    EXPECT_EQ(idsIn(call("GET", "/api/timecards?" + day + c.query).body["timecards"]), c.timesheet) << c.query;
    AttendanceAnswer payroll = call("GET", "/api/exports/payroll.csv?columns=employee_code,name,worked&" + day + c.query);
    ASSERT_EQ(payroll.status, 200) << payroll.text;
    for (const char* id : {"7", "8", "9"}) {
      const bool wanted = std::find(c.timesheet.begin(), c.timesheet.end(), id) != c.timesheet.end();
      // Names are P7, P8 and P9, so a name between commas shows that person's row is in the
      // payroll CSV; 55 has no name and is not checked.
      EXPECT_EQ(payroll.text.find(std::string(",P") + id + ",") != std::string::npos, wanted) << c.query << payroll.text;
    }
  }
  // The harbour's person is counted with the punch made at the hill.
  json rows = call("GET", "/api/timesheets?" + day + site(harbour_)).body["rows"];
  // The single row counts one punch, the one 7 made at the hill's gate, though the filter asked
  // for the harbour.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["punches"], 1);
  // Non-numeric values (x, a), a negative and a fraction are each refused with 400 and field site,
  // the CSV export included.
  for (const char* path : {"/api/people?site=x", "/api/timesheets?from=2025-12-15&site=-1",
                           "/api/summary?month=2025-12&site=a", "/api/exports/punches.csv?from=2025-12-15&site=1.5"}) {
    AttendanceAnswer refused = call("GET", path);
    EXPECT_EQ(refused.status, 400) << path;
    EXPECT_EQ(refused.body["field"], "site") << path;
  }
}

TEST_F(SiteFiltersTest, APersonsHomeSiteIsChangedOrClearedAndMustBeListed) {
  // Person 9 starts with no home site.
  const std::string person = "/api/people/" + std::to_string(personOf_["9"]) + "/update";
  AttendanceAnswer moved = call("POST", person, {{"home_site_id", hill_}});
  ASSERT_EQ(moved.status, 200) << moved.text;
  EXPECT_EQ(moved.body["person"]["home_site_id"], hill_);
  // Once moved, 9 is listed at the hill after 8.
  EXPECT_EQ(idsIn(call("GET", "/api/people?site=" + std::to_string(hill_)).body["people"]), (Ids{"8", "9"}));
  EXPECT_EQ(call("POST", person, {{"name", "Cy"}}).body["person"]["home_site_id"], hill_)
      << "an update without home_site_id keeps it";
  // Each of 999, the text "2" and 0 is refused as a home site, both on update and when creating a
  // person.
  for (const json& wrong : {json(999), json("2"), json(0)}) {
    AttendanceAnswer refused = call("POST", person, {{"home_site_id", wrong}});
    EXPECT_EQ(refused.status, 400) << wrong.dump();
    EXPECT_EQ(refused.body["field"], "home_site_id") << wrong.dump();
    EXPECT_EQ(call("POST", "/api/people", {{"device_user_id", "70"}, {"home_site_id", wrong}}).status, 400);
  }
  // An explicit null clears the home site, where leaving the member out keeps it.
  EXPECT_EQ(call("POST", person, {{"home_site_id", nullptr}}).body["person"]["home_site_id"], nullptr);
  // The hill is still in use after 9 is cleared, since person 8 and the gate still name it.
  EXPECT_EQ(sites_.remove(hill_), SiteStore::Change::inUse) << "the hill's terminal and its person";
}

}  // namespace
}  // namespace zunta::app
