// The people list filling itself from terminal rosters: ids match by number, names a person
// already has are never overwritten, disagreements between terminals are shown, and only a
// complete read tells who left a terminal.
#include "store/people_store.h"

#include <gtest/gtest.h>

#include <map>

#include "store/app_database.h"
#include "store/terminal_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// One row of a terminal roster. The card number is empty unless given, and privilege and enabled
// have fixed values.
json user(const char* id, const char* name, const char* card = "") {
  return {{"device_user_id", id}, {"name", name}, {"privilege", 0}, {"enabled", true}, {"card_no", card}};
}

// A users read's result as the bridge gives it; `reported` is the terminal's own user count.
json roster(std::vector<json> rows, int reported = -1, const char* mode = "AC800_CURRENT_USERS FULL") {
  json result = {{"ok", true}, {"rows", rows}, {"count", rows.size()}, {"mode", mode}};
  // A negative `reported` means the terminal reports exactly the rows read, which makes the read
  // complete by count.
  result["device_reported_count"] = reported < 0 ? static_cast<int>(rows.size()) : reported;
  return result;
}

class PeopleMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two terminals whose ids are kept for enrolment checks. Each test gets its own database file
    // in a fresh folder.
    a_ = terminals_.add({0, "Front", "10.0.0.5", 4370, 1, 0})->id;
    b_ = terminals_.add({0, "Back", "10.0.0.6", 4370, 1, 0})->id;
  }
  // key -> person
  std::map<std::string, Person> byKey() {
    std::map<std::string, Person> all;
    // Keys by `key`, not by deviceUserId. The tests show "007" and "7" share the key "7".
    for (Person& person : people_.all()) all[person.key] = person;
    return all;
  }
  static std::vector<std::int64_t> terminalsOf(const Person& person) {
    std::vector<std::int64_t> ids;
    for (const Enrolment& enrolment : person.terminals) ids.push_back(enrolment.terminalId);
    return ids;
  }

  TestFolder folder_;
  AppDatabase database_{folder_.path() / "zunta.db"};
  TerminalStore terminals_{database_};
  PeopleStore people_{database_};
  std::int64_t a_ = 0, b_ = 0;
};

TEST_F(PeopleMergeTest, RostersOfTwoTerminalsMakeOnePeopleList) {
  // Bo has a card, and "9" has no name yet.
  RosterMerge first = people_.mergeRoster(a_, roster({user("007", "Ana"), user("8", "Bo", "123"), user("9", "")}));
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.added, 3);
  EXPECT_TRUE(first.conflicts.empty());

  // "7" is "007"; the back door knows her by another name and knows Bo without his card.
  RosterMerge second =
      people_.mergeRoster(b_, roster({user("7", "Ana Lima"), user("08", "Bo"), user("9", "Cy", "555")}));
  // "7" and "08" match existing people by number. Bo's missing card erases nothing and is no
  // update, so only "9", gaining a name and card, counts. The conflict is reported under the
  // stored id "007".
  EXPECT_EQ(second.added, 0);
  EXPECT_EQ(second.updated, 1);  // only "9" gained a name and a card
  EXPECT_EQ(second.conflicts, std::vector<std::string>{"007"});

  auto all = byKey();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all["7"].deviceUserId, "007");
  EXPECT_EQ(all["7"].name, "Ana") << "a name the list has is never overwritten";
  EXPECT_TRUE(all["7"].conflict);
  ASSERT_EQ(all["7"].terminals.size(), 2u);
  // The enrolments are in terminal order, so index 1 is the back terminal, and it holds the name
  // that terminal uses.
  EXPECT_EQ(all["7"].terminals[1].nameOnTerminal, "Ana Lima");
  EXPECT_EQ(all["7"].terminals[1].terminalName, "Back");
  EXPECT_EQ(all["8"].cardNo, "123");
  EXPECT_FALSE(all["8"].conflict);
  EXPECT_EQ(all["9"].name, "Cy");
  EXPECT_EQ(all["9"].cardNo, "555");
  EXPECT_EQ(terminalsOf(all["8"]), (std::vector<std::int64_t>{a_, b_}));
}

// A terminal holds the ASCII form the application wrote (or its "Employee <id>" stand-in);
// beside a terminal that kept the full name, that is the same name.
TEST_F(PeopleMergeTest, TheAsciiFormWrittenForAPersonIsNoConflict) {
  // All three people are added by hand first, so each already has a full name before any roster
  // arrives.
  const std::pair<const char*, const char*> hired[] = {{"7", "Jürgen Müller"}, {"8", "Иван Петров"}, {"9", "李明"}};
  for (auto [id, name] : hired) {
    PersonFields person;
    person.deviceUserId = id;
    person.name = name;
    ASSERT_EQ(people_.add(person, nullptr), PeopleStore::Change::done);
  }
  people_.mergeRoster(a_, roster({user("7", "Jürgen Müller"), user("8", "Иван Петров"), user("9", "李明")}));
  RosterMerge merge =
      people_.mergeRoster(b_, roster({user("7", "Juergen Mueller"), user("8", "Ivan Petrow"), user("9", "Employee 9")}));
  EXPECT_EQ(merge.conflicts, std::vector<std::string>{"8"}) << "only a really different name is a conflict";

  auto all = byKey();
  EXPECT_FALSE(all["7"].conflict);
  EXPECT_TRUE(all["8"].conflict);
  EXPECT_FALSE(all["9"].conflict);
  EXPECT_EQ(all["7"].name, "Jürgen Müller") << "the person keeps the full name";
}

TEST_F(PeopleMergeTest, AHandEditedNameStaysAndAnEmptyOneIsNotFilled) {
  // Person "9" arrives from the roster with no name.
  people_.mergeRoster(a_, roster({user("8", "Bo"), user("9", "")}));
  auto all = byKey();
  PersonFields rename;
  rename.name = "Bohdan";
  ASSERT_EQ(people_.update(all["8"].id, rename), PeopleStore::Change::done);
  PersonFields blank;
  blank.name = "";
  // Here the name is emptied by hand, unlike the roster's empty name in the first test, which a
  // later roster filled.
  ASSERT_EQ(people_.update(all["9"].id, blank), PeopleStore::Change::done);

  people_.mergeRoster(a_, roster({user("8", "Bo"), user("9", "Nine")}));
  all = byKey();
  EXPECT_EQ(all["8"].name, "Bohdan");
  EXPECT_EQ(all["9"].name, "") << "an administrator emptied it on purpose";
}

TEST_F(PeopleMergeTest, OnlyACompleteReadTakesPeopleOffATerminal) {
  people_.mergeRoster(a_, roster({user("7", "Ana"), user("8", "Bo")}));
  struct Case {
    const char* what;
    json result;
    bool complete;
    std::int64_t left;
  };
  // The cases run in order on the same state. The three incomplete reads, with a count short of
  // the one reported or a mode other than FULL, must not remove Bo, so the final complete read
  // still finds him and removes him.
  const Case cases[] = {
      {"the terminal reports more users than were read", roster({user("7", "Ana")}, 2), false, 0},
      {"a partial read", roster({user("7", "Ana")}, 1, "AC800_CURRENT_USERS SELECTED_PARTIAL"), false, 0},
      {"an overrun read", roster({user("7", "Ana")}, 1, "AC800_CURRENT_USERS X_OVERRUN"), false, 0},
      {"a complete read", roster({user("7", "Ana")}), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RosterMerge merge = people_.mergeRoster(a_, c.result);
    EXPECT_EQ(merge.complete, c.complete);
    EXPECT_EQ(merge.left, c.left);
  }
  auto all = byKey();
  ASSERT_EQ(all.size(), 2u) << "leaving a terminal keeps the person in the list";
  // Bo is off terminal a, the only one he was on. Ana is still enrolled there.
  EXPECT_TRUE(all["8"].terminals.empty());
  EXPECT_EQ(terminalsOf(all["7"]), std::vector<std::int64_t>{a_});
}

TEST_F(PeopleMergeTest, HandEditsKeepIdsUniqueByNumber) {
  PersonFields ana;
  ana.deviceUserId = "7";
  ana.name = "Ana";
  std::int64_t id = 0;
  ASSERT_EQ(people_.add(ana, &id), PeopleStore::Change::done);
  PersonFields same;
  same.deviceUserId = "0007";
  // "0007" has the same number as "7", so the add is refused as a duplicate.
  EXPECT_EQ(people_.add(same, nullptr), PeopleStore::Change::duplicate);
  PersonFields department;
  department.departmentId = std::optional<std::int64_t>(99);
  // Only the department is set in this update, and id 99 names no department.
  EXPECT_EQ(people_.update(id, department), PeopleStore::Change::unknownDepartment);

  auto sales = people_.addDepartment("Sales");
  ASSERT_TRUE(sales);
  // On a name that already exists, addDepartment returns an empty value.
  EXPECT_FALSE(people_.addDepartment("sales")) << "department names are one list, whatever the case";
  department.departmentId = sales;
  ASSERT_EQ(people_.update(id, department), PeopleStore::Change::done);
  EXPECT_EQ(people_.find(id)->departmentName, "Sales");
  // Removing the department clears it from the person, who keeps the record.
  ASSERT_TRUE(people_.removeDepartment(*sales, "2025-12-20"));
  EXPECT_FALSE(people_.find(id)->departmentId) << "the person stays, without a department";
}

}  // namespace
}  // namespace zunta::app
