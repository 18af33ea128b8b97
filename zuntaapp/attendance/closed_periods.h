// Closed payroll periods. Closing a period stores the day lines it was closed with; every
// report of those days reads them back instead of computing them again, so nothing changed
// later (a correction, a schedule, a removed person, the repeat window) alters a paid day, and
// an export of the period gives the same bytes. Reopening drops the stored lines, with a
// reason, and the days are computed from the rules again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attendance/timesheet_rules.h"

namespace zunta::app {

class AppDatabase;

struct ClosedPeriod {
  std::int64_t id = 0;
  std::string firstDay, lastDay;  // "yyyy-MM-dd", inclusive
  std::string closedAt, closedBy;
  std::string reopenedAt, reopenedBy, reopenReason;  // empty while closed
  std::int64_t lines = 0;
  bool open() const { return !reopenedAt.empty(); }
};

class ClosedPeriods {
 public:
  explicit ClosedPeriods(AppDatabase& database) : database_(database) {}

  std::vector<ClosedPeriod> all();  // newest first, reopened ones too
  std::optional<ClosedPeriod> find(std::int64_t id);
  // The closed period holding `day`, if any.
  std::optional<ClosedPeriod> holding(DayNumber day);
  // The first closed period that ends on or after `day`: a change that applies from `day` on
  // would reach into it.
  std::optional<ClosedPeriod> reachedFrom(DayNumber day);

  enum class Outcome { done, overlaps, notFound, alreadyOpen };
  // Computes every line of the days and stores them with the period.
  Outcome close(DayNumber first, DayNumber last, DayNumber today, const std::string& by, std::int64_t* id);
  Outcome reopen(std::int64_t id, const std::string& by, const std::string& reason);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
