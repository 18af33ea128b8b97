/*
 * Reads, adds and removes company or department holidays in app_holidays, joined with
 * app_departments for the department's name. Each public method takes the database mutex first;
 * holidaysLocked runs the same date query for a caller that already holds it. Every read goes
 * through selectHolidays, so the column order of kHolidayColumns and the indexes read there must
 * change together. Days are stored as date text and turned back into DayNumber on the way out.
 */
#include "store/holiday_calendar.h"

#include <mutex>

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Columns 0 to 6 in the order selectHolidays reads them; the LEFT JOIN keeps whole-company
// holidays, whose department name comes out empty.
constexpr const char* kHolidayColumns =
    "SELECT h.id, h.day, h.name, h.department_id, COALESCE(d.name, ''), h.created_by, h.created_at"
    " FROM app_holidays h LEFT JOIN app_departments d ON d.id = h.department_id";

std::vector<Holiday> selectHolidays(Statement& select) {
  std::vector<Holiday> list;
  while (select.step()) {
    Holiday holiday;
    holiday.id = select.integer(0);
    holiday.day = parseDate(select.text(1)).value_or(0);
    holiday.name = select.text(2);
    // A NULL department leaves departmentId empty, the whole-company case.
    if (!select.isNull(3)) holiday.departmentId = select.integer(3);
    holiday.departmentName = select.text(4);
    holiday.createdBy = select.text(5);
    holiday.createdAt = select.text(6);
    list.push_back(std::move(holiday));
  }
  return list;
}

}  // namespace

nlohmann::json holidayJson(const Holiday& holiday) {
  return {{"id", holiday.id},
          {"date", dateText(holiday.day)},
          {"name", holiday.name},
          {"department_id", holiday.departmentId ? nlohmann::json(*holiday.departmentId) : nlohmann::json(nullptr)},
          {"department", holiday.departmentName},
          {"created_by", holiday.createdBy},
          {"created_at", holiday.createdAt}};
}

std::vector<Holiday> holidaysLocked(SqlConnection* db, DayNumber from, DayNumber to) {
  // Both ends are inclusive and compared as date text; with from equal to to it gives that one
  // day's holidays, ordered by id.
  Statement select(db, (std::string(kHolidayColumns) + " WHERE h.day >= ?1 AND h.day <= ?2 ORDER BY h.day, h.id").c_str());
  select.bind(1, dateText(from));
  select.bind(2, dateText(to));
  return selectHolidays(select);
}

std::vector<Holiday> HolidayCalendar::between(DayNumber from, DayNumber to) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return holidaysLocked(database_.handle(), from, to);
}

std::optional<Holiday> HolidayCalendar::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kHolidayColumns) + " WHERE h.id = ?1").c_str());
  select.bind(1, id);
  auto list = selectHolidays(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

void HolidayCalendar::addAll(std::vector<Holiday>& holidays, const std::string& by) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // One stamp for the batch, so holidays added together share created_at.
  const std::string now = utcStampNow();
  Statement insert(db, "INSERT INTO app_holidays (day, name, department_id, created_by, created_at)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)");
  for (Holiday& holiday : holidays) {
    insert.reset();
    insert.bind(1, dateText(holiday.day));
    insert.bind(2, holiday.name);
    if (holiday.departmentId) insert.bind(3, *holiday.departmentId); else insert.bindNull(3);
    insert.bind(4, by);
    insert.bind(5, now);
    insert.step();
    // The new id, creator and stamp are written back into the caller's vector.
    holiday.id = (db)->lastInsertId();
    holiday.createdBy = by;
    holiday.createdAt = now;
  }
  // Reached only if every insert stepped without throwing; an empty list commits an empty
  // transaction.
  transaction.commit();
}

bool HolidayCalendar::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "DELETE FROM app_holidays WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  // True only when exactly one row went; an id not stored gives false.
  return (database_.handle())->changes() == 1;
}

}  // namespace zunta::app
