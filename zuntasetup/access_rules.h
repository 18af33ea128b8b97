// Who may do what in the data root, written as access rules, and how Windows hands a folder's
// inheritable rules down to what lies in it.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace zunta::access {

inline constexpr const char* kAdministrators = "S-1-5-32-544";
inline constexpr const char* kSystem = "S-1-5-18";
inline constexpr const char* kUsers = "S-1-5-32-545";

inline constexpr unsigned kFullControl = 0x1f01ff;
inline constexpr unsigned kReadAndExecute = 0x1200a9;
// Read and execute, plus adding files and subfolders to the folder itself; no delete.
inline constexpr unsigned kReadAndAdd = 0x1200af;
inline constexpr unsigned kModify = 0x1301bf;
inline constexpr unsigned kDelete = 0x10000;

// The data root: owner Administrators, nothing inherited from ProgramData; Administrators and
// SYSTEM full control, Users read and list, everything inheriting it.
Security dataRootSecurity();

// The folders the application writes as the user (Data, Logs, Backups, Config, Attachments):
// Users read, list and add to the folder itself, and may modify what is created inside it
// (inherit-only Modify); the root's rules are inherited on top.
Security writableFolderSecurity();

// Adapters: the scripts the application runs. Nothing inherited; Users read and run only.
Security adaptersSecurity();

// The rules that `parent` (its access list) hands to a new child, as Windows computes them:
// object-inherit rules reach files, container-inherit rules folders, no-propagate rules stop
// after one level, and every handed-down rule is marked inherited.
std::vector<AccessRule> inheritedRules(const std::vector<AccessRule>& parent, bool childIsFolder);

// The rules of `security` that were set on the entry itself, not inherited.
std::vector<AccessRule> explicitRules(const Security& security);

// True when `have` holds every rule of `wanted`: an entry of the same kind, for the same SID,
// with the same inheritance and at least the same rights.
bool holdsEvery(const Security& have, const std::vector<AccessRule>& wanted);

// True when owner, protection and rules (in any order) are all the same.
bool sameSecurity(const Security& a, const Security& b);

// The layout of the data root: Adapters first, then the folders the application writes.
inline constexpr const char* kAdaptersFolder = "Adapters";
inline constexpr const char* kWritableFolders[] = {"Data", "Logs", "Backups", "Config", "Attachments"};

}  // namespace zunta::access
