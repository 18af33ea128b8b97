// Punches browsed newest first by cursor, and terminals removed with or without their punches.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/database_backends.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Builds one row in the shape storePull takes; verify_mode is always 1 and inout defaults to 0.
json punch(const std::string& id, const std::string& time, int inout = 0) {
  return {{"device_user_id", id}, {"punch_time", time}, {"verify_mode", 1}, {"inout_mode", inout}};
}

// Runs on each backend that BothDatabasesTest provides; database_ comes from that base.
class PunchBrowseTest : public BothDatabasesTest {
 protected:
  void SetUp() override {
    first_ = terminals_.add({0, "Front", "10.0.0.5", 4370, 1, 0})->id;
    // The second terminal has no name, so browse meets both a named and an unnamed terminal.
    second_ = terminals_.add({0, "", "10.0.0.6", 4370, 1, 0})->id;
    // Two terminals, several people, equal times on both terminals (the id breaks the tie).
    json a = json::array(), b = json::array();
    char time[32];
    // Writes 120 rows for the first terminal. Month, day, hour and minute cycle with periods 3,
    // 28, 10 and 60, which do not realign within 120 rows, so no two of its times are equal. For i
    // = 3 the fields are month 1, day 4, hour 10 and minute 3.
    for (int i = 0; i < 120; ++i) {
      std::snprintf(time, sizeof time, "2026-%02d-%02d %02d:%02d:00", 1 + i % 3, 1 + i % 28, 7 + i % 10, i % 60);
      // Every fourth row is person "007"; the other rows use i % 5, so ids "1" to "4" also appear.
      // inout_mode alternates with i.
      a.push_back(punch(i % 4 == 0 ? "007" : std::to_string(i % 5), time, i % 2));
      // Every third time is repeated on the second terminal as person "7", so equal punch_time
      // values across terminals must be ordered by id.
      if (i % 3 == 0) b.push_back(punch("7", time));
    }
    store_.storePull(first_, a);
    store_.storePull(second_, b);
  }

  // Every punch the filters give, page by page.
  std::vector<BrowsedPunch> walk(PunchQuery query) {
    std::vector<BrowsedPunch> all;
    // Stays −1 unless a page reports a count, so a total that never arrives fails the final
    // comparison.
    std::int64_t total = -1;
    // The cap of 1000 pages turns a cursor that never advances into a failure instead of an
    // endless loop.
    for (int pages = 0; pages < 1000; ++pages) {
      PunchPage page = store_.browse(query);
      EXPECT_LE(static_cast<std::int64_t>(page.punches.size()), query.limit);
      all.insert(all.end(), page.punches.begin(), page.punches.end());
      EXPECT_EQ(page.total.has_value(), !query.afterId) << "counted with the first page only";
      if (page.total) total = *page.total;
      // A page without nextAfter is the last; by then the count from the first page must equal all
      // punches collected.
      if (!page.nextAfter) {
        EXPECT_EQ(total, static_cast<std::int64_t>(all.size()));
        return all;
      }
      // The next page starts after the id the previous page named.
      query.afterId = page.nextAfter;
    }
    ADD_FAILURE() << "paging never ended";
    return all;
  }

  // The same selection straight from the table, newest first.
  std::vector<std::int64_t> expected(const std::string& where) {
    std::vector<std::int64_t> ids;
    // Holds database_'s mutex for as long as its handle is used directly.
    std::lock_guard<std::mutex> lock(database_.mutex());
    // Only column 0 is read. Ordering by punch_time and then id, both descending, is the order
    // browse must match page for page.
    Statement select(database_.handle(),
                     ("SELECT id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code, source FROM app_attendance WHERE " + where + " ORDER BY punch_time DESC, id DESC").c_str());
    while (select.step()) ids.push_back(select.integer(0));
    return ids;
  }

  static std::vector<std::int64_t> idsOf(const std::vector<BrowsedPunch>& punches) {
    std::vector<std::int64_t> ids;
    for (const auto& p : punches) ids.push_back(p.id);
    return ids;
  }

  TerminalStore terminals_{database_};
  AttendanceStore store_{database_};
  std::int64_t first_ = 0, second_ = 0;
};

ZUNTA_ON_BOTH_DATABASES(PunchBrowseTest);

// The plans of SQLite's own query planner.
class PunchBrowseOnSqliteTest : public PunchBrowseTest {};
// Instantiated for SQLite alone, because the plan test below reads SQLite's EXPLAIN QUERY PLAN
// output.
INSTANTIATE_TEST_SUITE_P(Store, PunchBrowseOnSqliteTest, ::testing::Values(Backend::sqlite), backendName);

TEST_P(PunchBrowseTest, PagesFollowEachOtherWithoutGapOrRepeatWhateverTheFilter) {
  struct Case {
    const char* what;
    PunchQuery query;
    std::string where;
  };
  const std::string f = std::to_string(first_), s = std::to_string(second_);
  // Each case pairs a query with a SQL condition that selects the same rows. The query fields are
  // terminal, person, from date, to date, limit and cursor. Limits from 3 to 50 make the walks
  // break pages at different rows. "7", "007" and "0007" all name one person, so leading zeros do
  // not count. The to date includes its whole day, up to 23:59:59.
  const Case cases[] = {
      {"all terminals", {std::nullopt, "", "", "", 7, std::nullopt}, "1 = 1"},
      {"one terminal", {second_, "", "", "", 4, std::nullopt}, "terminal_id = " + s},
      {"a person: 7 and 007 are one", {std::nullopt, "7", "", "", 5, std::nullopt}, "device_user_id IN ('7', '007')"},
      {"a person written with zeros", {std::nullopt, "0007", "", "", 50, std::nullopt}, "device_user_id IN ('7', '007')"},
      {"a person on one terminal", {first_, "007", "", "", 3, std::nullopt}, "device_user_id IN ('7', '007') AND terminal_id = " + f},
      {"dates, both ends included", {std::nullopt, "", "2026-02-03", "2026-02-20", 6, std::nullopt},
       "punch_time BETWEEN '2026-02-03 00:00:00' AND '2026-02-20 23:59:59'"},
      {"a person nobody is", {std::nullopt, "99", "", "", 5, std::nullopt}, "1 = 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> want = expected(c.where);
    EXPECT_EQ(idsOf(walk(c.query)), want) << c.what;
  }
}

// The first two queries seek past a cursor with a row-value comparison; the third filters a date
// range. None may sort through a temporary B-tree, and each must use an index whose name starts
// with app_attendance_by. Column 3 of the plan is the detail text.
TEST_P(PunchBrowseOnSqliteTest, EachOrderIsServedByAnIndexSoEveryPageCostsTheSame) {
  const char* queries[] = {
      "SELECT id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code, source FROM app_attendance WHERE (punch_time, id) < ((SELECT punch_time FROM app_attendance WHERE id = 50), 50) ORDER BY punch_time DESC, id DESC LIMIT 10",
      "SELECT id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code, source FROM app_attendance WHERE terminal_id = 1 AND (punch_time, id) < ((SELECT punch_time FROM app_attendance WHERE id = 50), 50)"
      " ORDER BY punch_time DESC, id DESC LIMIT 10",
      "SELECT id, terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code, source FROM app_attendance WHERE punch_time >= '2026-01-01' AND punch_time <= '2026-01-31'"
      " ORDER BY punch_time DESC, id DESC LIMIT 10",
  };
  std::lock_guard<std::mutex> lock(database_.mutex());
  for (const char* sql : queries) {
    Statement plan(database_.handle(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
    std::string steps;
    while (plan.step()) steps += plan.text(3) + "; ";
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << " -> " << steps;
    EXPECT_NE(steps.find("INDEX app_attendance_by"), std::string::npos) << sql << " -> " << steps;
  }
}

TEST_P(PunchBrowseTest, ARemovedTerminalKeepsItsPunchesUnlessTheyAreDeletedToo) {
  const std::int64_t firstCount = store_.count(first_), secondCount = store_.count(second_);
  ASSERT_GT(firstCount, 0);
  // Removing with false keeps the punches; removing the same id a second time fails.
  ASSERT_TRUE(terminals_.remove(first_, false));
  EXPECT_FALSE(terminals_.remove(first_, false)) << "removed already";
  EXPECT_FALSE(terminals_.find(first_));
  ASSERT_EQ(terminals_.all().size(), 1u);
  EXPECT_EQ(store_.count(first_), firstCount);
  // A limit of 100 against the first terminal's 120 punches forces a second page.
  std::vector<BrowsedPunch> kept = walk({first_, "", "", "", 100, std::nullopt});
  ASSERT_EQ(static_cast<std::int64_t>(kept.size()), firstCount);
  // Browse still gives the removed terminal's name, with the punches marked as belonging to a
  // removed terminal.
  EXPECT_TRUE(kept[0].terminalRemoved);
  EXPECT_EQ(kept[0].terminalName, "Front") << "punches still name their terminal";

  // Added again at its address: the same terminal with the punches it kept.
  std::optional<Terminal> back = terminals_.add({0, "Front again", "10.0.0.5", 4370, 2, 0});
  ASSERT_TRUE(back);
  // Adding at the same address and port revives the removed id rather than creating a new one, and
  // takes the new machine number.
  EXPECT_EQ(back->id, first_);
  EXPECT_EQ(back->machineNo, 2);
  EXPECT_EQ(store_.count(first_), firstCount);
  EXPECT_FALSE(terminals_.add({0, "Twice", "10.0.0.5", 4370, 1, 0})) << "listed once only";

  // An edited address keeps the punches too.
  bool conflict = true;
  // Only the address is set; the other fields are nullopt and stay as they were. conflict starts
  // true so the test sees update clear it.
  ASSERT_TRUE(terminals_.update(first_, {std::nullopt, std::string("10.0.0.50"), std::nullopt, std::nullopt, std::nullopt}, &conflict));
  EXPECT_FALSE(conflict);
  EXPECT_EQ(store_.count(first_), firstCount);

  // Removing with true also deletes the punches, so the count and a filtered browse's total both
  // drop to 0.
  ASSERT_TRUE(terminals_.remove(second_, true));
  EXPECT_EQ(store_.count(second_), 0);
  EXPECT_EQ(store_.browse({second_, "", "", "", 10, std::nullopt}).total, 0);
  // An empty query has no filters, so its total counts everything left, which is the first
  // terminal's punches alone.
  EXPECT_EQ(store_.browse({}).total, firstCount) << "the other terminal's punches untouched";
  (void)secondCount;
}

}  // namespace
}  // namespace zunta::app
