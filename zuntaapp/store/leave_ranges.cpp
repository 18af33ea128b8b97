/*
 * Stores leave ranges in app_leave_ranges and the day marks they make in app_corrections, each
 * mark tied back by range_id. Every public method takes the database mutex; add and remove each
 * run in one transaction, so a range and its marks change together. Reads go through selectRanges,
 * which builds each LeaveRange and then lists the days still carrying its mark.
 */
#include "store/leave_ranges.h"

#include <mutex>

#include "attendance/day_marks.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Columns 0 to 12 in the order selectRanges reads them; a range whose type is gone still comes
// back, with empty type name, colour and kind.
constexpr const char* kRangeColumns =
    "SELECT r.id, r.person_id, r.first_day, r.last_day, r.first_part, r.last_part, r.leave_type_id,"
    " COALESCE(t.name, ''), COALESCE(t.colour, ''), COALESCE(t.kind, ''), r.reason, r.created_by, r.created_at"
    " FROM app_leave_ranges r LEFT JOIN app_leave_types t ON t.id = r.leave_type_id";

std::vector<LeaveRange> selectRanges(SqlConnection* db, Statement& select) {
  std::vector<LeaveRange> list;
  while (select.step()) {
    LeaveRange range;
    range.id = select.integer(0);
    range.personId = select.integer(1);
    range.firstDay = parseDate(select.text(2)).value_or(0);
    range.lastDay = parseDate(select.text(3)).value_or(0);
    // A part name not recognised counts as the whole day.
    range.firstPart = dayPartNamed(select.text(4)).value_or(DayPart::whole);
    range.lastPart = dayPartNamed(select.text(5)).value_or(DayPart::whole);
    range.leaveTypeId = select.integer(6);
    range.leaveType = select.text(7);
    range.colour = select.text(8);
    range.kind = select.text(9);
    range.reason = select.text(10);
    range.createdBy = select.text(11);
    range.createdAt = select.text(12);
    list.push_back(std::move(range));
  }
  // Runs only after every range row is read, reset and bound again per range: n ranges cost n more
  // queries.
  Statement days(db, "SELECT work_date FROM app_corrections WHERE range_id = ?1 ORDER BY work_date");
  for (LeaveRange& range : list) {
    days.reset();
    days.bind(1, range.id);
    while (days.step()) range.days.push_back(days.text(0));
  }
  return list;
}

}  // namespace

DayPart LeaveRange::partOn(DayNumber day) const {
  // The first day's part wins unless it is whole, so a one-day range with a whole first part takes
  // its last part. A range from day 10 to 12 gives the first part on 10, whole on 11, the last
  // part on 12.
  if (day == firstDay && firstPart != DayPart::whole) return firstPart;
  if (day == lastDay) return lastPart;
  return DayPart::whole;
}

nlohmann::json leaveRangeJson(const LeaveRange& range) {
  return {{"id", range.id},
          {"person_id", range.personId},
          {"from", dateText(range.firstDay)},
          {"to", dateText(range.lastDay)},
          {"first_part", dayPartName(range.firstPart)},
          {"last_part", dayPartName(range.lastPart)},
          {"leave_type_id", range.leaveTypeId},
          {"leave_type", range.leaveType},
          {"colour", range.colour},
          {"kind", range.kind},
          {"reason", range.reason},
          {"created_by", range.createdBy},
          {"created_at", range.createdAt},
          {"days", range.days}};
}

std::vector<LeaveRange> LeaveRanges::between(DayNumber from, DayNumber to, std::optional<std::int64_t> personId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // Overlap test: a range ending on or after from and starting on or before to; the 3rd to the 7th
  // is found for the 5th to the 10th. A null ?3 matches every person.
  Statement select(database_.handle(),
                   (std::string(kRangeColumns) +
                    " WHERE r.last_day >= ?1 AND r.first_day <= ?2 AND (?3 IS NULL OR r.person_id = ?3)"
                    " ORDER BY r.first_day, r.person_id, r.id").c_str());
  select.bind(1, dateText(from));
  select.bind(2, dateText(to));
  if (personId) select.bind(3, *personId); else select.bindNull(3);
  return selectRanges(database_.handle(), select);
}

std::optional<LeaveRange> LeaveRanges::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kRangeColumns) + " WHERE r.id = ?1").c_str());
  select.bind(1, id);
  auto list = selectRanges(database_.handle(), select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::int64_t LeaveRanges::add(const LeaveRange& range, const std::string& markKind,
                              const std::vector<std::int64_t>& replacing) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // The replaced marks go first so the sweep after them, which looks at every range in the table
  // and not only those touched here, can drop ranges left without a mark.
  Statement remove(db, "DELETE FROM app_corrections WHERE id = ?1");
  for (std::int64_t id : replacing) {
    remove.reset();
    remove.bind(1, id);
    remove.step();
  }
  // A range whose every day was replaced keeps nothing to show or remove.
  executeSql(db, "DELETE FROM app_leave_ranges WHERE NOT EXISTS"
                 " (SELECT 1 FROM app_corrections c WHERE c.range_id = app_leave_ranges.id)");
  const std::string now = utcStampNow();
  Statement insert(db, "INSERT INTO app_leave_ranges (person_id, first_day, last_day, first_part, last_part,"
                       " leave_type_id, reason, created_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.bind(1, range.personId);
  insert.bind(2, dateText(range.firstDay));
  insert.bind(3, dateText(range.lastDay));
  insert.bind(4, std::string(dayPartName(range.firstPart)));
  insert.bind(5, std::string(dayPartName(range.lastPart)));
  insert.bind(6, range.leaveTypeId);
  insert.bind(7, range.reason);
  insert.bind(8, range.createdBy);
  insert.bind(9, now);
  insert.step();
  // The new range's id, used as range_id of each mark below and returned.
  const std::int64_t id = (db)->lastInsertId();
  Statement mark(db, "INSERT INTO app_corrections (person_id, kind, work_date, reason, created_by, created_at, part,"
                     " leave_type_id, range_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  // One mark per day, both ends included, with the part partOn gives; written after the sweep, so
  // the new range is never swept in this call.
  for (DayNumber day = range.firstDay; day <= range.lastDay; ++day) {
    mark.reset();
    mark.bind(1, range.personId);
    mark.bind(2, markKind);
    mark.bind(3, dateText(day));
    mark.bind(4, range.reason);
    mark.bind(5, range.createdBy);
    mark.bind(6, now);
    mark.bind(7, std::string(dayPartName(range.partOn(day))));
    mark.bind(8, range.leaveTypeId);
    mark.bind(9, id);
    mark.step();
  }
  // A throw before this leaves the removals, the range and its marks all uncommitted.
  transaction.commit();
  return id;
}

bool LeaveRanges::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // Marks go before the range; an id not stored removes nothing and still commits.
  Statement marks(db, "DELETE FROM app_corrections WHERE range_id = ?1");
  marks.bind(1, id);
  marks.step();
  Statement range(db, "DELETE FROM app_leave_ranges WHERE id = ?1");
  range.bind(1, id);
  range.step();
  // Read right after the range delete, so it counts the range row, not the marks.
  const bool removed = (db)->changes() == 1;
  transaction.commit();
  return removed;
}

}  // namespace zunta::app
