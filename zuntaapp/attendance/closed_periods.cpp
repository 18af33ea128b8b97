/*
 * Reads and writes closed payroll periods; each method takes the database mutex for its own
 * statements. close first computes every timesheet line of the days, then writes the period row
 * and its lines in one transaction. reopen marks a period reopened with who, when and why.
 */
#include "attendance/closed_periods.h"

#include <mutex>

#include "attendance/working_time.h"
#include "store/app_database.h"
#include "store/closed_day_rows.h"
#include "utc_stamp.h"

namespace zunta::app {

using namespace closed_day_rows;

std::vector<ClosedPeriod> ClosedPeriods::all() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return allPeriods(database_.handle());
}

std::optional<ClosedPeriod> ClosedPeriods::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return period(database_.handle(), id);
}

std::optional<ClosedPeriod> ClosedPeriods::holding(DayNumber day) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // Days go to the store as their "yyyy-MM-dd" text.
  return periodHolding(database_.handle(), dateText(day));
}

std::optional<ClosedPeriod> ClosedPeriods::reachedFrom(DayNumber day) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return firstPeriodEndingFrom(database_.handle(), dateText(day));
}

ClosedPeriods::Outcome ClosedPeriods::close(DayNumber first, DayNumber last, DayNumber today, const std::string& by,
                                            std::int64_t* id) {
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    // An overlap with any stored period refuses the close before anything is computed.
    if (closedPeriodOverlaps(database_.handle(), dateText(first), dateText(last))) return Outcome::overlaps;
  }
  // Computed outside the database lock (the cursor takes it per window); the caller keeps
  // other attendance changes out meanwhile.
  TimesheetCursor cursor(database_, TimesheetFilter{first, last, std::nullopt, std::nullopt}, today, 7, false);
  std::vector<TimesheetLine> window;
  struct Stored {
    TimesheetPerson person;
    TimesheetLine line;
  };
  std::vector<Stored> stored;
  while (cursor.next(window)) {
    // The person is copied because a line only points at it and window is refilled by the next
    // call.
    for (TimesheetLine& line : window) stored.push_back({*line.person, std::move(line)});
  }

  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // The period row and all its lines are written inside one transaction and committed together.
  Transaction transaction(db);
  const std::int64_t periodId = insertPeriod(db, dateText(first), dateText(last), utcStampNow(), by);
  ClosedDayWriter writer(db, periodId);
  std::int64_t ordinal = 0;
  // Starting a day before first makes the first line open a new day. ordinal numbers the lines
  // within each day: two people on a day get 0 and 1, and the next day starts at 0 again.
  DayNumber lastDay = first - 1;
  for (const Stored& s : stored) {
    if (s.line.row.day != lastDay) ordinal = 0;
    lastDay = s.line.row.day;
    writer.add(ordinal++, s.person, s.line);
  }
  transaction.commit();
  if (id) *id = periodId;
  return Outcome::done;
}

ClosedPeriods::Outcome ClosedPeriods::reopen(std::int64_t id, const std::string& by, const std::string& reason) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // Nothing means no such period; true means it was already reopened.
  auto reopened = periodReopened(db, id);
  if (!reopened) return Outcome::notFound;
  if (*reopened) return Outcome::alreadyOpen;
  Transaction transaction(db);
  reopenPeriod(db, id, utcStampNow(), by, reason);
  transaction.commit();
  return Outcome::done;
}

}  // namespace zunta::app
