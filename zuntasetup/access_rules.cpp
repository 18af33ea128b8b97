/*
 * Builds the access lists that setup writes to the data root, to Adapters and to the writable
 * folders, works out which rules a folder hands to a new child, and compares access lists.
 * writableFolderSecurity appends what the root hands a child folder, so it changes with
 * dataRootSecurity. holdsEvery and sameSecurity decide whether an entry already has what it needs.
 */
#include "access_rules.h"

#include <algorithm>
#include <tuple>

namespace zunta::access {

namespace {

// The flags holdsEvery compares; kInherited is left out, so an inherited rule satisfies a wanted
// explicit one.
constexpr unsigned kInheritance = kObjectInherit | kContainerInherit | kNoPropagate | kInheritOnly;
constexpr unsigned kBoth = kObjectInherit | kContainerInherit;

AccessRule allow(unsigned flags, unsigned mask, const char* sid) { return {true, flags, mask, sid}; }

// Orders by SID, kind, flags and mask, so that sameSecurity ignores rule order; a duplicated rule
// still counts twice.
std::vector<AccessRule> sorted(std::vector<AccessRule> rules) {
  std::sort(rules.begin(), rules.end(), [](const AccessRule& a, const AccessRule& b) {
    return std::tie(a.sid, a.allow, a.flags, a.mask) < std::tie(b.sid, b.allow, b.flags, b.mask);
  });
  return rules;
}

}  // namespace

Security dataRootSecurity() {
  return {kAdministrators, true,
          {allow(kBoth, kFullControl, kAdministrators), allow(kBoth, kFullControl, kSystem),
           allow(kBoth, kReadAndExecute, kUsers)}};
}

Security writableFolderSecurity() {
  Security security{kAdministrators, false,
                    {allow(0, kReadAndAdd, kUsers), allow(kBoth | kInheritOnly, kModify, kUsers)}};
  for (const AccessRule& rule : inheritedRules(dataRootSecurity().rules, true)) {
    security.rules.push_back(rule);
  }
  return security;
}

Security adaptersSecurity() {
  return {kAdministrators, true,
          {allow(kBoth, kFullControl, kAdministrators), allow(kBoth, kFullControl, kSystem),
           allow(kBoth, kReadAndExecute, kUsers)}};
}

std::vector<AccessRule> inheritedRules(const std::vector<AccessRule>& parent, bool childIsFolder) {
  std::vector<AccessRule> handed;
  for (const AccessRule& rule : parent) {
    // The creator's placeholders are replaced when a child is made, never handed down as such.
    if (rule.sid == "S-1-3-0" || rule.sid == "S-1-3-1") continue;
    const bool toFiles = rule.flags & kObjectInherit;
    const bool toFolders = rule.flags & kContainerInherit;
    const bool stops = rule.flags & kNoPropagate;
    AccessRule child = rule;
    if (!childIsFolder) {
      if (!toFiles) continue;
      child.flags = kInherited;
    } else if (toFolders) {
      // Masking with kBoth drops kInheritOnly and kNoPropagate, so the rule applies to the child
      // folder and is handed on further. For example, the root's Users kReadAndExecute rule with
      // kBoth reaches a child folder as kBoth|kInherited, and a file as kInherited only.
      child.flags = stops ? kInherited : (rule.flags & kBoth) | kInherited;
    } else if (toFiles && !stops) {
      child.flags = kObjectInherit | kInheritOnly | kInherited;  // passed on to the files below
    } else {
      continue;
    }
    handed.push_back(child);
  }
  return handed;
}

std::vector<AccessRule> explicitRules(const Security& security) {
  std::vector<AccessRule> own;
  for (const AccessRule& rule : security.rules) {
    if (!(rule.flags & kInherited)) own.push_back(rule);
  }
  return own;
}

bool holdsEvery(const Security& have, const std::vector<AccessRule>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const AccessRule& want) {
    return std::any_of(have.rules.begin(), have.rules.end(), [&](const AccessRule& rule) {
      // The rights must cover the wanted mask. kFullControl 0x1f01ff holds kReadAndExecute
      // 0x1200a9, because 0x1f01ff & 0x1200a9 equals 0x1200a9.
      return rule.allow == want.allow && rule.sid == want.sid &&
             (rule.flags & kInheritance) == (want.flags & kInheritance) &&
             (rule.mask & want.mask) == want.mask;
    });
  });
}

bool sameSecurity(const Security& a, const Security& b) {
  return a.owner == b.owner && a.isProtected == b.isProtected && sorted(a.rules) == sorted(b.rules);
}

}  // namespace zunta::access
