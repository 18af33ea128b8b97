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

// The data root as a walk finds it without ever entering a link.
struct TreeEntry {
  std::string path;
  PathKind kind = PathKind::Missing;
  bool linkBelow = false;          // a link lies somewhere below this folder
  std::vector<TreeEntry> children;  // folders only
};

// Walks `path` and everything below it; a link (junction, symbolic link, file with more than
// one name) is recorded but never entered.
TreeEntry scanTree(Platform& platform, const std::string& path);

// The commands of one repair of the data root `root` as scanned: clear read-only below it and
// let the Users group modify the tree. Neither command is ever run over a link, since both run
// with the administrator's rights and would change the link's target; the tree is split into
// link-free parts instead. "Adapters" is left out of the Users grant: the application runs its
// scripts, so they stay with the Administrators (see secureAdapters).
std::vector<HiddenCommand> dataPermissionCommands(const TreeEntry& root);

// Puts the adapters folder and everything in it under the Administrators: owner Administrators,
// nothing inherited from the data root, Users read and run only. A link in its place is removed
// (the link, never its target) and a real folder made. Missing, it is created with that
// security from its first moment. Folder first, then its contents, so no window opens.
// Gives the first failure of making the folder, or that a link took its place while it was
// being secured (nothing is entered then); failures on its contents are passed over.
Failure secureAdapters(Platform& platform, const std::string& adapterDir);

// Makes room for a fresh copy of an adapter script, which is never written over in place (a
// user may own the old file or hold it open): the data root must be a real folder, the
// adapters folder is secured, and whatever has the script's name is removed (a link itself,
// never its target). The error tells why the script cannot be written safely.
Failure prepareAdapterScript(Platform& platform, const std::string& dataRoot,
                             const std::string& adapterDir, const std::string& scriptPath);

// Gives a freshly written script the adapters' owner and rights explicitly.
Failure secureAdapterScript(Platform& platform, const std::string& scriptPath);

// Creates the data root when it is missing, secures an existing adapters folder, then runs the
// commands above, each awaited. A data root that is itself a link is left alone entirely. Nothing is
// examined or reported: a failure leaves attributes and rights as they were.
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
