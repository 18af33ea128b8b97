/*
 * Opens the database file, which also brings its schema up to date. Stores a fresh hash of the
 * initial password for the named account through AccountStore. Then records the reset in the audit
 * trail without the password.
 */
#include "accounts/recovery.h"

#include "store/account_store.h"
#include "store/audit_trail.h"
#include "accounts/password_hash.h"
#include "store/app_database.h"

namespace zunta::app {

void resetAdministratorPassword(const std::filesystem::path& database, const std::string& userName,
                                const std::string& initialPassword) {
  AppDatabase db(database);
  AccountStore(db).resetToInitial(userName, hashNewPassword(initialPassword));
  AuditTrail(db).record({0, {}, std::nullopt, userName, "password-recovery", std::nullopt,
                         "reset to the initial password from the command line", "ok"});
}

}  // namespace zunta::app
