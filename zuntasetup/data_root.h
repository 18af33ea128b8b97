// Care of the shared data root and the decision about a database left by an earlier install.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace zunta {

struct HiddenCommand {
  std::string program;
  std::vector<std::string> args;
};

// The commands of one repair, in their order: clear read-only below the data root, let the
// Users group modify the whole tree, then take that right back on the adapters folder. The
// application runs its adapter scripts with the rights of the elevated setup, so ordinary
// users must not be able to change them: only Administrators and SYSTEM may modify
// "Adapters", Users may read and run what is in it.
std::vector<HiddenCommand> dataPermissionCommands(const std::string& dataRoot);

// Creates the data root when it is missing and runs the commands above, each awaited.
// Nothing is examined or reported: a failure leaves attributes and rights as they were.
void repairDataPermissions(Platform& platform, const std::string& dataRoot);

enum class DatabaseVerdict {
  Absent,      // no database to protect
  Production,  // keep the database in place; ask first
  Legacy,      // move the whole data root aside
};

// Absent when the database's status cannot be queried; Production when the installation
// record cannot be read or holds "ZUNTA V" in any letter case; Legacy otherwise.
DatabaseVerdict checkExistingDatabase(Platform& platform, const std::string& dataRoot);

// "yyyyMMdd_HHmmss" of a local time.
std::string legacyTimestamp(const LocalTime& time);

struct LegacyMove {
  std::string safe;  // the safety folder, set when the move succeeded
  Failure error;     // the rename's error otherwise
};

// Renames the whole data root to "<pd>\ZUNTA_Legacy_Backup_<time stamp>" beside it: one
// rename, nothing copied, nothing deleted.
LegacyMove moveLegacyDataRoot(Platform& platform, const std::string& dataRoot, const std::string& pd);

}  // namespace zunta
