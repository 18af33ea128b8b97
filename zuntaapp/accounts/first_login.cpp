#include "accounts/first_login.h"

#include "accounts/password_hash.h"
#include "store/app_database.h"

namespace zunta::app {

bool createFirstLoginAccount(AppDatabase& database, const std::string& userName, const std::string& initialPassword,
                             std::uint32_t iterations) {
  {
    std::lock_guard<std::mutex> lock(database.mutex());
    Statement any(database.handle(), "SELECT EXISTS (SELECT 1 FROM app_accounts)");
    any.step();
    if (any.integer(0) != 0) return false;
  }
  // Hashing is slow on purpose, so it runs only when an account is really missing; the insert
  // checks again in case another process created one meanwhile.
  std::string hash = hashNewPassword(initialPassword, iterations);
  std::lock_guard<std::mutex> lock(database.mutex());
  Statement insert(database.handle(),
                   "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password)"
                   " SELECT ?1, ?2, 'admin', 1 WHERE NOT EXISTS (SELECT 1 FROM app_accounts)");
  insert.bind(1, userName);
  insert.bind(2, hash);
  insert.step();
  return (database.handle())->changes() == 1;
}

}  // namespace zunta::app
