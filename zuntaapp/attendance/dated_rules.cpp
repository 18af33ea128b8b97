#include "attendance/working_time.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "attendance/working_time_rows.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {

using namespace working_time_rows;

void DatedRules::load(sqlite3* db) {
  for (ScheduleRecord& record : rowsLocked(db)) {
    Dated dated{dayOrBeginning(record.validFrom), record.follows, record.schedule};
    if (record.personId) people_[*record.personId].push_back(dated);
    else if (record.departmentId) departments_[*record.departmentId].push_back(dated);
    else company_.push_back(dated);
  }
  Statement memberships(db, "SELECT person_id, valid_from, department_id FROM app_person_departments"
                            " ORDER BY person_id, valid_from, id");
  while (memberships.step()) {
    memberships_[memberships.integer(0)].push_back(
        {dayOrBeginning(memberships.text(1)), optionalInteger(memberships, 2)});
  }
  repeatWindow_ = repeatWindowSetting(db);
}

const DatedRules::Dated* DatedRules::inForce(const std::vector<Dated>& rows, DayNumber day, bool firstFromBeginning) {
  if (rows.empty()) return nullptr;
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Dated& row) { return d < row.from; });
  if (after == rows.begin()) return firstFromBeginning ? &rows.front() : nullptr;
  return &*std::prev(after);
}

std::optional<std::int64_t> DatedRules::departmentOn(std::int64_t personId, DayNumber day) const {
  auto found = memberships_.find(personId);
  if (found == memberships_.end() || found->second.empty()) return std::nullopt;
  const auto& rows = found->second;
  auto after = std::upper_bound(rows.begin(), rows.end(), day, [](DayNumber d, const Membership& m) { return d < m.from; });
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

const Schedule& DatedRules::scheduleOn(std::int64_t personId, DayNumber day) const {
  if (auto own = people_.find(personId); own != people_.end()) {
    // A person's own schedule starts on its date; before it the department's applies.
    const Dated* row = inForce(own->second, day, false);
    if (row && !row->follows) return row->schedule;
  }
  if (auto department = departmentOn(personId, day)) {
    if (auto rows = departments_.find(*department); rows != departments_.end()) {
      const Dated* row = inForce(rows->second, day, true);
      if (row && !row->follows) return row->schedule;
    }
  }
  const Dated* row = inForce(company_, day, true);
  return row ? row->schedule : fallback_;
}

}  // namespace zunta::app
