#include "accounts/first_login.h"

#include "accounts/password_hash.h"
#include "store/account_store.h"
#include "store/app_database.h"

namespace zunta::app {

bool createFirstLoginAccount(AppDatabase& database, const std::string& userName, const std::string& initialPassword,
                             std::uint32_t iterations) {
  {
    std::lock_guard<std::mutex> lock(database.mutex());
    if (anyAccountStored(database.handle())) return false;
  }
  // Hashing is slow on purpose, so it runs only when an account is really missing; the insert
  // checks again in case another process created one meanwhile.
  std::string hash = hashNewPassword(initialPassword, iterations);
  std::lock_guard<std::mutex> lock(database.mutex());
  return insertFirstAdministrator(database.handle(), userName, hash);
}

}  // namespace zunta::app
