// The leave types the administrator keeps (annual leave, sick, unpaid, ...): a name, a colour
// the pages show the leave in, and the kind of mark a day of that leave makes. A type in use
// cannot be deleted; it can be renamed or hidden from new entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunta::app {

class AppDatabase;

struct LeaveType {
  std::int64_t id = 0;
  std::string name;
  std::string colour;  // "#rrggbb", lower case
  std::string kind;    // "leave", "sick" or "other" (an other absence: counted as leave, under its type)
  bool hidden = false;
  std::int64_t daysInUse = 0;  // day marks of this type
};

nlohmann::json leaveTypeJson(const LeaveType& type);
bool validLeaveKind(const std::string& kind);
// "#rrggbb" in lower case, or nothing: only such a colour reaches a page.
std::optional<std::string> leaveColour(const std::string& text);
// The kind of day mark a day of this leave makes ("leave" or "sick").
std::string markKindOf(const LeaveType& type);

class LeaveTypes {
 public:
  explicit LeaveTypes(AppDatabase& database) : database_(database) {}

  std::vector<LeaveType> all();
  std::optional<LeaveType> find(std::int64_t id);
  // Nothing when the name is taken (names compare without case).
  std::optional<std::int64_t> add(const LeaveType& type);
  enum class Change { done, notFound, duplicate, inUse };
  Change update(const LeaveType& type);
  Change remove(std::int64_t id);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
