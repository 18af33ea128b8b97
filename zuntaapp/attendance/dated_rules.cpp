/*
 * Works out which working-time schedule applies to a person on a day. load reads every dated
 * schedule, rota, rota assignment and department membership once into person, department and
 * company lists. scheduleOn then takes the person's own schedule, else their department's on that
 * day, else the company's. It lays a rota on top when one is assigned. Each rota day is built once
 * per base schedule, rota, slot and weekday and then reused.
 */
#include "attendance/working_time.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "store/working_time_rows.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {

using namespace working_time_rows;

void DatedRules::load(SqlConnection* db) {
  for (ScheduleRecord& record : rowsLocked(db)) {
    Dated dated{dayOrBeginning(record.validFrom), record.follows, record.schedule};
    // A row goes to the person, else the department, else the company, by which id is set.
    if (record.personId) people_[*record.personId].push_back(dated);
    else if (record.departmentId) departments_[*record.departmentId].push_back(dated);
    else company_.push_back(dated);
    // Only a schedule of its own, not one that follows, with a weekly limit sets the flag.
    anyWeeklyLimit_ = anyWeeklyLimit_ || (!record.follows && record.schedule.weeklyLimitMinutes > 0);
  }
  for (Rota& rota : everyRota(db)) {
    // Rotas with no slots, or week rotas whose slot count is not a multiple of 7, are dropped; an
    // assignment to them then gives no rota.
    if (!rota.slots.empty() && (!rota.weeks || rota.slots.size() % 7 == 0)) rotas_.emplace(rota.id, std::move(rota));
  }
  for (const RotaAssignment& assignment : rotaAssignmentsByDay(db)) {
    auto from = parseDate(assignment.validFrom);
    // An assignment with an unreadable start date is skipped.
    if (!from) continue;
    Assigned assigned{*from, assignment.rotaId};
    if (assignment.personId) personRotas_[*assignment.personId].push_back(assigned);
    else if (assignment.departmentId) departmentRotas_[*assignment.departmentId].push_back(assigned);
  }
  for (const DepartmentMembership& membership : departmentMemberships(db)) {
    memberships_[membership.personId].push_back({dayOrBeginning(membership.validFrom), membership.departmentId});
  }
  repeatWindow_ = repeatWindowSetting(db);
}

const DatedRules::Dated* DatedRules::inForce(const std::vector<Dated>& rows, DayNumber day, bool firstFromBeginning) {
  if (rows.empty()) return nullptr;
  // Relies on rows being in ascending order of from: with rows from days 10 and 20, day 15 gets
  // the row from 10 and day 20 the row from 20.
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Dated& row) { return d < row.from; });
  // Before the first row, firstFromBeginning lets that first row apply anyway.
  if (after == rows.begin()) return firstFromBeginning ? &rows.front() : nullptr;
  return &*std::prev(after);
}

std::optional<std::int64_t> DatedRules::departmentOn(std::int64_t personId, DayNumber day) const {
  auto found = memberships_.find(personId);
  if (found == memberships_.end() || found->second.empty()) return std::nullopt;
  const auto& rows = found->second;
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Membership& m) { return d < m.from; });
  // Before the first membership, the person counts in that first membership's department.
  return after == rows.begin() ? rows.front().departmentId : std::prev(after)->departmentId;
}

bool DatedRules::everIn(std::int64_t personId, std::int64_t departmentId) const {
  auto found = memberships_.find(personId);
  if (found == memberships_.end()) return false;
  for (const Membership& membership : found->second) {
    if (membership.departmentId == departmentId) return true;
  }
  return false;
}

const Rota* DatedRules::rotaOn(const std::vector<Assigned>& rows, DayNumber day, DayNumber& assignedFrom) const {
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Assigned& a) { return d < a.from; });
  // An assignment in force with no rota id ends any rota from its date on.
  if (after == rows.begin() || !std::prev(after)->rotaId) return nullptr;
  auto rota = rotas_.find(*std::prev(after)->rotaId);
  if (rota == rotas_.end()) return nullptr;
  assignedFrom = std::prev(after)->from;
  return &rota->second;
}

const Schedule& DatedRules::rotaDay(const Schedule& base, const Rota& rota, DayNumber assignedFrom, DayNumber day) const {
  const std::int64_t cycle = static_cast<std::int64_t>(rota.slots.size());
  std::int64_t slot;
  if (rota.weeks) {
    // Weeks count from the Monday (weekday 1) of the assignment's week, so slots line up with
    // weekdays; with 14 slots, week 2 gives (2*7)%14 = 0 and repeats slots 0 to 6.
    const DayNumber firstMonday = assignedFrom - (weekdayOf(assignedFrom) - 1);
    const std::int64_t week = (day - firstMonday) / 7;
    slot = (week * 7) % cycle + (weekdayOf(day) - 1);
  } else {
    // Day rotas count from the assignment day: with 3 slots, the day 4 days later uses slot 1.
    slot = (day - assignedFrom) % cycle;
  }
  const int weekday = weekdayOf(day);
  auto key = std::make_tuple(&base, rota.id, static_cast<std::size_t>(slot), weekday);
  auto made = rotaDays_.find(key);
  if (made != rotaDays_.end()) return made->second;
  Schedule schedule = base;
  schedule.workingDays.fill(false);
  // An empty slot is a day off, with workingDays left all false.
  if (const auto& shift = rota.slots[static_cast<std::size_t>(slot)]) {
    schedule.workingDays[static_cast<std::size_t>(weekday - 1)] = true;
    schedule.startMinute = shift->startMinute;
    schedule.endMinute = shift->endMinute;
    schedule.breakMinutes = shift->breakMinutes;
  }
  return rotaDays_.emplace(key, schedule).first->second;
}

const Schedule& DatedRules::scheduleOn(std::int64_t personId, DayNumber day) const {
  DayNumber assignedFrom = 0;
  const Rota* rota = nullptr;
  if (auto own = personRotas_.find(personId); own != personRotas_.end()) rota = rotaOn(own->second, day, assignedFrom);
  const Schedule* base = nullptr;
  if (auto own = people_.find(personId); own != people_.end()) {
    // A person's own schedule starts on its date; before it the department's applies.
    const Dated* row = inForce(own->second, day, false);
    // A row that follows leaves base unset, so the department's schedule applies.
    if (row && !row->follows) base = &row->schedule;
  }
  const auto department = departmentOn(personId, day);
  if (!base && department) {
    // A department's rota is not for a person with working time of their own.
    if (!rota) {
      if (auto rows = departmentRotas_.find(*department); rows != departmentRotas_.end())
        rota = rotaOn(rows->second, day, assignedFrom);
    }
    if (auto rows = departments_.find(*department); rows != departments_.end()) {
      const Dated* row = inForce(rows->second, day, true);
      if (row && !row->follows) base = &row->schedule;
    }
  }
  if (!base) {
    const Dated* row = inForce(company_, day, true);
    // With no company row either, fallback_ applies.
    base = row ? &row->schedule : &fallback_;
  }
  return rota ? rotaDay(*base, *rota, assignedFrom, day) : *base;
}

}  // namespace zunta::app
