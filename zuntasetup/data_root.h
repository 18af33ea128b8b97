// Care of the shared data root and the decision about a database left by an earlier install.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace zunta {

// Repairs the data root `dataRoot` through handles, without starting any process:
// - the root: owner Administrators, nothing inherited, Administrators and SYSTEM full control,
//   Users read and list (see access_rules.h);
// - the layout folders (made when missing, see `layout`): Adapters like the root (Users read and run);
//   Data, Logs, Backups, Config and Attachments with Users adding to them and modifying what
//   lies inside; Users may delete or rename none of these folders, nor the root;
// - what lies inside Data and the others gets the Users rights handed down wherever they are
//   missing; what lies elsewhere (Adapters, the root's other entries) belongs to the
//   Administrators and inherits the root's rules only;
// - read-only is cleared below the root.
// Layout names compare as Windows compares them (without case). An access list is written only
// where it lacks what it must have, so a second repair changes nothing. Each folder is held
// while its children are handled. A link is never entered or changed (a link a user put in a
// layout folder's place is removed, itself, and a real folder made); a file with more than one
// name is never changed, since its access list is that of its other names too. A data root
// that is itself a link is left alone. Nothing is reported: a failure leaves that entry as it was.
// `layout`: whether missing layout folders are made. The first repair of a run leaves them
// missing, so that a data root the user then keeps or moves aside is as it was found.
enum class LayoutFolders { LeaveMissing, Make };
void repairDataPermissions(Platform& platform, const std::string& dataRoot,
                           LayoutFolders layout = LayoutFolders::Make);

// Makes sure the data root and its Adapters folder are real folders with their rights
// (creating them when missing), so that a script can be put there. The error tells why not.
Failure prepareAdapters(Platform& platform, const std::string& dataRoot);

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
