// The first-login administrator "admin" of a new installation.
#pragma once

#include <cstdint>
#include <string>

namespace zunta::app {

class AppDatabase;

// Creates the account, with the initial password to be changed at the first sign-in, when the
// database has no account at all; hashes only then. True when it was created.
bool createFirstLoginAccount(AppDatabase& database, const std::string& userName, const std::string& initialPassword,
                             std::uint32_t iterations);

}  // namespace zunta::app
