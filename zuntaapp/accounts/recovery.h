// Recovery of a forgotten administrator password: the first-login account gets the build's
// initial password back, to be changed at the next sign-in. Only the Windows entry's
// "--reset-admin-password" switch calls it, and only when run with administrator rights.
#pragma once

#include <filesystem>
#include <string>

namespace zunta::app {

class AppDatabase;

// Opens the database of the data root (creating nothing else), resets the account and writes
// the audit entry. Throws std::exception when the database cannot be opened or written.
void resetAdministratorPassword(const std::filesystem::path& database, const std::string& userName,
                                const std::string& initialPassword);
// The same on a database already open (the company's server, when one is configured).
void resetAdministratorPassword(AppDatabase& database, const std::string& userName,
                                const std::string& initialPassword);

}  // namespace zunta::app
