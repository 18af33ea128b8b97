// Leave as ranges: one entry marks a person's leave, sick days or other absence from a date to
// a date, the first day from the afternoon or the last until noon if asked (or a single half
// day). Its days are kept as day marks beside the other corrections, so one mark a day holds
// everywhere; days that are not working days keep their mark but stay "off" in the timesheet,
// and follow the person's working time if it changes later. Removing the range removes its
// days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/leave_types.h"
#include "attendance/timesheet_rules.h"

namespace zunta::app {

class AppDatabase;

struct LeaveRange {
  std::int64_t id = 0, personId = 0;
  DayNumber firstDay = 0, lastDay = 0;
  DayPart firstPart = DayPart::whole, lastPart = DayPart::whole;
  std::int64_t leaveTypeId = 0;
  std::string leaveType, colour, kind;  // of the type, as it is now
  std::string reason, createdBy, createdAt;
  std::vector<std::string> days;  // the days that still carry its mark ("yyyy-MM-dd")

  // The part of `day` the range covers.
  DayPart partOn(DayNumber day) const;
};

nlohmann::json leaveRangeJson(const LeaveRange& range);

class LeaveRanges {
 public:
  explicit LeaveRanges(AppDatabase& database) : database_(database) {}

  // The ranges that reach into the days, by first day.
  std::vector<LeaveRange> between(DayNumber from, DayNumber to, std::optional<std::int64_t> personId);
  std::optional<LeaveRange> find(std::int64_t id);
  // In one transaction: removes the marks `replacing` (ids of corrections), stores the range
  // and a mark of `markKind` on each of its days. Gives the new range's id.
  std::int64_t add(const LeaveRange& range, const std::string& markKind, const std::vector<std::int64_t>& replacing);
  // Removes the range and the marks of its days.
  bool remove(std::int64_t id);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
