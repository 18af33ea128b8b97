// User names, department names and rota names are one list whatever their case: finding,
// clashing, bringing back and sorting all ignore it, as the lookups written for both databases
// must.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attendance/working_time.h"
#include "store/account_store.h"
#include "store/app_database.h"
#include "store/people_store.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

class NamesWithoutCaseTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  AppDatabase database_{folder_.path() / "zunta.db"};
  AccountStore accounts_{database_};
  PeopleStore people_{database_};
  WorkingTimeStore workingTime_{database_};
};

TEST_F(NamesWithoutCaseTest, AccountsAreFoundAndResetWhateverTheCase) {
  ASSERT_EQ(accounts_.create("admin", "hash-1", Role::administrator), AccountChange::done);
  EXPECT_EQ(accounts_.create("ADMIN", "hash-2", Role::operator_), AccountChange::exists);
  auto found = accounts_.credentials("Admin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->account.userName, "admin");

  // Resetting the first-login account under another case resets it, it adds no second one.
  accounts_.resetToInitial("ADMIN", "initial");
  ASSERT_EQ(accounts_.all().size(), 1u);
  found = accounts_.credentials("admin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->passwordHash, "initial");
  EXPECT_TRUE(found->account.mustChangePassword);

  // With no such account the reset adds it.
  accounts_.resetToInitial("second", "initial");
  EXPECT_TRUE(accounts_.credentials("SECOND"));
}

TEST_F(NamesWithoutCaseTest, DepartmentsClashComeBackAndSortWhateverTheCase) {
  auto sales = people_.addDepartment("Sales");
  auto stores = people_.addDepartment("stores");
  ASSERT_TRUE(sales && stores);
  EXPECT_FALSE(people_.addDepartment("SALES"));
  EXPECT_EQ(people_.renameDepartment(*stores, "sALES"), PeopleStore::Change::duplicate);
  EXPECT_EQ(people_.renameDepartment(*sales, "SALES"), PeopleStore::Change::done) << "its own name in another case";

  ASSERT_TRUE(people_.removeDepartment(*sales, "2026-01-01"));
  EXPECT_EQ(people_.addDepartment("sales"), sales) << "a removed department comes back under any case";

  ASSERT_TRUE(people_.addDepartment("Admin"));
  std::vector<std::string> names;
  for (const Department& department : people_.departments()) names.push_back(department.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "sales", "stores"}));
}

TEST_F(NamesWithoutCaseTest, RotasSortWhateverTheCase) {
  for (const char* name : {"night", "Day", "early"}) {
    Rota rota;
    rota.name = name;
    rota.slots = {RotaShift{6 * 60, 14 * 60, 30}};
    workingTime_.saveRota(rota);
  }
  std::vector<std::string> names;
  for (const Rota& rota : workingTime_.rotas()) names.push_back(rota.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Day", "early", "night"}));
}

}  // namespace
}  // namespace zunta::app
