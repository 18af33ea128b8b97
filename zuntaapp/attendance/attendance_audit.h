// The attendance part of the audit trail: every change that can change a number (people,
// departments, working time, corrections and marks, the repeat window, closing and reopening
// a period), with what it was before and after. Entries about one person's day name the person
// and the work day, so the timesheet can show who changed that day, when and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/api_module.h"

namespace zunta::app {

class AppDatabase;

struct AttendanceChange {
  std::string action;  // "attendance:correction-add", "attendance:period-close", ...
  nlohmann::json before, after;  // null where there was nothing before or is nothing after
  std::string reason;
  std::optional<std::int64_t> personId;
  std::string workDate;  // "yyyy-MM-dd" when the change is about one day; empty for all the person's days
};

struct DayChangeEntry {
  std::string at, userName, action;
  nlohmann::json detail;
};

class AttendanceAudit {
 public:
  explicit AttendanceAudit(AppDatabase& database) : database_(database) {}

  // Never throws: the change itself is already stored.
  void record(const Caller& caller, const AttendanceChange& change) noexcept;
  // The entries about the person's day and about all their days, oldest first.
  std::vector<DayChangeEntry> dayChanges(std::int64_t personId, const std::string& workDate);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
