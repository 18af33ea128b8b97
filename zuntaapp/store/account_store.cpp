/*
 * Keeps the sign-in accounts in the app_accounts table and enforces the account rules around it.
 * Reads go through a reader connection, and every write takes the database mutex and works on the
 * main handle. update, remove and resetToInitial run inside a transaction so their checks and
 * writes see the same rows. update and remove refuse to take away the last enabled administrator.
 * Free functions check new passwords and user names and insert the very first administrator.
 */
#include "store/account_store.h"

#include "store/app_database.h"

namespace zunta::app {
namespace {

// accountFrom reads these columns by position. credentials appends password_hash as column 6.
constexpr const char* kColumns = "id, user_name, role, must_change_password, enabled, created_at";

Account accountFrom(Statement& row) {
  // Any stored role other than "admin" reads as operator.
  return {row.integer(0), row.text(1), row.text(2) == "admin" ? Role::administrator : Role::operator_,
          row.integer(3) != 0, row.integer(4) != 0, row.text(5)};
}

// The table stores "admin" and "operator", while roleName and roleFromName use "administrator" and
// "operator".
const char* storedRole(Role role) { return role == Role::administrator ? "admin" : "operator"; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Enabled administrators other than `id`.
std::int64_t otherAdministrators(SqlConnection* db, std::int64_t id) {
  // Leaving out id answers whether any administrator would remain once this account stops being
  // one.
  Statement count(db, "SELECT COUNT(*) FROM app_accounts WHERE role = 'admin' AND enabled = 1 AND id <> ?1");
  count.bind(1, id);
  count.step();
  return count.integer(0);
}

}  // namespace

const char* roleName(Role role) { return role == Role::administrator ? "administrator" : "operator"; }

std::optional<Role> roleFromName(std::string_view name) {
  if (name == "administrator") return Role::administrator;
  if (name == "operator") return Role::operator_;
  return std::nullopt;
}

std::optional<PasswordProblem> passwordProblem(std::string_view password, std::string_view userName,
                                               std::string_view initialPassword) {
  // The initial password is refused whatever its length.
  if (password == initialPassword)
    return PasswordProblem{"initial_password", "The password must not be the initial password."};
  // A name of one or two letters would rule out half of all passwords; shorter ones only may not be all of it.
  const std::string lowerPassword = lowered(password), lowerName = lowered(userName);
  // For user "bo", "bobobobobo1" passes, since names under three letters are only refused as the
  // whole password. For user "anna", "MyAnnaPassword" is refused.
  if (lowerPassword == lowerName || (lowerName.size() >= 3 && lowerPassword.find(lowerName) != std::string::npos))
    return PasswordProblem{"user_name", "The password must not contain the user name."};
  // Characters, not bytes: a password in another script is not shorter than it looks.
  std::size_t characters = 0;
  for (unsigned char c : password) characters += (c & 0xC0) != 0x80;
  if (characters < 10) return PasswordProblem{"too_short", "The password must have at least 10 characters."};
  // The upper limit counts bytes. Ten characters of three UTF-8 bytes each pass both checks: 10
  // characters and 30 bytes.
  if (password.size() > 256) return PasswordProblem{"too_long", "The password must have at most 256 bytes."};
  return std::nullopt;
}

std::string userNameProblem(std::string_view userName) {
  // Bytes and characters coincide here, because the loop below allows ASCII characters only.
  if (userName.empty() || userName.size() > 64) return "The user name must have 1 to 64 characters.";
  for (char c : userName) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-' || c == '@';
    if (!allowed) return "The user name may hold letters, digits and . _ - @ only.";
  }
  return {};
}

std::optional<AccountStore::Credentials> AccountStore::credentials(std::string_view userName) {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(),
                   (std::string("SELECT ") + kColumns + ", password_hash FROM app_accounts WHERE lower(user_name) = lower(?1)").c_str());
  select.bind(1, std::string(userName));
  if (!select.step()) return std::nullopt;
  return Credentials{accountFrom(select), select.text(6)};
}

std::optional<Account> AccountStore::find(std::int64_t id) {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(), (std::string("SELECT ") + kColumns + " FROM app_accounts WHERE id = ?1").c_str());
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return accountFrom(select);
}

std::vector<Account> AccountStore::all() {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(), (std::string("SELECT ") + kColumns + " FROM app_accounts ORDER BY id").c_str());
  std::vector<Account> accounts;
  while (select.step()) accounts.push_back(accountFrom(select));
  return accounts;
}

AccountChange AccountStore::create(std::string_view userName, const std::string& hash, Role role, std::int64_t* id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Statement insert(db,
                   "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password, enabled)"
                   " VALUES (?1, ?2, ?3, 1, 1) ON CONFLICT DO NOTHING");
  insert.bind(1, std::string(userName));
  insert.bind(2, hash);
  insert.bind(3, std::string(storedRole(role)));
  insert.step();
  if ((db)->changes() != 1) return AccountChange::exists;
  // id may be null. lastInsertId is read while the mutex is still held.
  if (id) *id = (db)->lastInsertId();
  return AccountChange::done;
}

AccountChange AccountStore::setPassword(std::int64_t id, const std::string& hash, bool mustChange) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement write(database_.handle(),
                  "UPDATE app_accounts SET password_hash = ?2, must_change_password = ?3 WHERE id = ?1");
  write.bind(1, id);
  write.bind(2, hash);
  write.bind(3, std::int64_t{mustChange ? 1 : 0});
  write.step();
  // unknown means that no row has this id.
  return (database_.handle())->changes() == 1 ? AccountChange::done : AccountChange::unknown;
}

void AccountStore::upgradeHash(std::int64_t id, const std::string& expected, const std::string& upgraded) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // This is a compare-and-set. The upgraded hash replaces only the hash that was just verified, so
  // a password changed in the meantime is kept.
  Statement write(database_.handle(), "UPDATE app_accounts SET password_hash = ?3 WHERE id = ?1 AND password_hash = ?2");
  write.bind(1, id);
  write.bind(2, expected);
  write.bind(3, upgraded);
  write.step();
}

AccountChange AccountStore::update(std::int64_t id, std::optional<bool> enabled, std::optional<Role> role) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  Statement select(db, (std::string("SELECT ") + kColumns + " FROM app_accounts WHERE id = ?1").c_str());
  select.bind(1, id);
  if (!select.step()) return AccountChange::unknown;
  Account next = accountFrom(select);
  // Only an enabled administrator counts, so disabling and demoting one both lose an
  // administrator.
  const bool wasAdministrator = next.enabled && next.role == Role::administrator;
  if (enabled) next.enabled = *enabled;
  if (role) next.role = *role;
  const bool staysAdministrator = next.enabled && next.role == Role::administrator;
  // If the only enabled administrator disables itself, otherAdministrators gives 0. The call then
  // returns lastAdministrator with nothing written and the transaction left uncommitted.
  if (wasAdministrator && !staysAdministrator && otherAdministrators(db, id) == 0)
    return AccountChange::lastAdministrator;
  // Both columns are written every time, and unchanged ones keep their current values.
  Statement write(db, "UPDATE app_accounts SET enabled = ?2, role = ?3 WHERE id = ?1");
  write.bind(1, id);
  write.bind(2, std::int64_t{next.enabled ? 1 : 0});
  write.bind(3, std::string(storedRole(next.role)));
  write.step();
  transaction.commit();
  return AccountChange::done;
}

AccountChange AccountStore::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  Statement select(db, (std::string("SELECT ") + kColumns + " FROM app_accounts WHERE id = ?1").c_str());
  select.bind(1, id);
  if (!select.step()) return AccountChange::unknown;
  Account current = accountFrom(select);
  // A disabled administrator, or any operator, can be removed regardless of how many
  // administrators remain.
  if (current.enabled && current.role == Role::administrator && otherAdministrators(db, id) == 0)
    return AccountChange::lastAdministrator;
  Statement erase(db, "DELETE FROM app_accounts WHERE id = ?1");
  erase.bind(1, id);
  erase.step();
  transaction.commit();
  return AccountChange::done;
}

void AccountStore::resetToInitial(std::string_view userName, const std::string& hash) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // Updated first, inserted when missing: user names are unique without regard to case, which
  // no single conflict target says on both databases.
  Statement reset(db,
                  "UPDATE app_accounts SET password_hash = ?2, role = 'admin', must_change_password = 1, enabled = 1"
                  " WHERE lower(user_name) = lower(?1)");
  reset.bind(1, std::string(userName));
  reset.bind(2, hash);
  reset.step();
  // No name matched in any letter case, so the account is created with the spelling given.
  if (db->changes() == 0) {
    Statement insert(db,
                     "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password, enabled)"
                     " VALUES (?1, ?2, 'admin', 1, 1)");
    insert.bind(1, std::string(userName));
    insert.bind(2, hash);
    insert.step();
  }
  transaction.commit();
}

bool anyAccountStored(SqlConnection* db) {
  // EXISTS stops at the first row instead of counting the whole table.
  Statement any(db, "SELECT CASE WHEN EXISTS (SELECT 1 FROM app_accounts) THEN 1 ELSE 0 END");
  any.step();
  return any.integer(0) != 0;
}

bool insertFirstAdministrator(SqlConnection* db, const std::string& userName, const std::string& hash) {
  // Nothing is inserted once any account exists. The return value tells whether this call added
  // the row.
  Statement insert(db,
                   "INSERT INTO app_accounts (user_name, password_hash, role, must_change_password)"
                   " SELECT ?1, ?2, 'admin', 1 WHERE NOT EXISTS (SELECT 1 FROM app_accounts)");
  insert.bind(1, userName);
  insert.bind(2, hash);
  insert.step();
  return db->changes() == 1;
}

}  // namespace zunta::app
