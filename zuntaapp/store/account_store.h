// The application's accounts: user name, role, password hash, whether the password must be
// changed at the next sign-in, and whether the account may sign in at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api_module.h"

namespace zunta::app {

class AppDatabase;

struct Account {
  std::int64_t id = 0;
  std::string userName;
  Role role = Role::operator_;
  bool mustChangePassword = false;
  bool enabled = true;
  std::string createdAt;
};

const char* roleName(Role role);                          // "administrator", "operator"
std::optional<Role> roleFromName(std::string_view name);  // the page's names

// Which rule a new password breaks, the most telling first; nothing when it is acceptable.
struct PasswordProblem {
  const char* rule;     // "too_short", "too_long", "initial_password", "user_name", "same_as_set"
  std::string message;  // for the page
};
std::optional<PasswordProblem> passwordProblem(std::string_view password, std::string_view userName,
                                               std::string_view initialPassword);
// 1 to 64 letters, digits and . _ - @; empty when acceptable, else the reason.
std::string userNameProblem(std::string_view userName);

enum class AccountChange { done, unknown, exists, lastAdministrator };

class SqlConnection;
// The caller holds the database mutex.
bool anyAccountStored(SqlConnection* db);
// Adds the first administrator, who must change the password, unless an account exists by now.
bool insertFirstAdministrator(SqlConnection* db, const std::string& userName, const std::string& hash);

class AccountStore {
 public:
  explicit AccountStore(AppDatabase& database) : database_(database) {}

  struct Credentials {
    Account account;
    std::string passwordHash;
  };
  std::optional<Credentials> credentials(std::string_view userName);
  std::optional<Account> find(std::int64_t id);
  std::vector<Account> all();

  AccountChange create(std::string_view userName, const std::string& hash, Role role, std::int64_t* id = nullptr);
  AccountChange setPassword(std::int64_t id, const std::string& hash, bool mustChange);
  // Replaces the hash only while it is still `expected` (an upgrade must not undo a change).
  void upgradeHash(std::int64_t id, const std::string& expected, const std::string& upgraded);
  // Both refuse to leave no enabled administrator.
  AccountChange update(std::int64_t id, std::optional<bool> enabled, std::optional<Role> role);
  AccountChange remove(std::int64_t id);

  // The first-login administrator as the build made it: the initial password to be changed at
  // the next sign-in, enabled and administrator again; created when it is gone.
  void resetToInitial(std::string_view userName, const std::string& hash);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
