/*
 * WorkingTimeStore reads and writes the working-time rows, corrections, the repeat-window setting,
 * rotas and rota assignments in the application database. Each public method holds the database
 * mutex for its whole call and works on the raw handle, with the row helpers from
 * working_time_rows turning columns into records. Dated rows (working times, rota assignments) are
 * saved by deleting the row of the same owner and date and inserting the new one in one
 * transaction, so an owner keeps at most one row per date. schedules() builds on history(), which
 * takes the lock itself.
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

std::vector<ScheduleRecord> WorkingTimeStore::history() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return rowsLocked(database_.handle());
}

// Takes no lock of its own: history() already locks, and locking the same std::mutex twice on one
// thread would deadlock.
std::vector<ScheduleRecord> WorkingTimeStore::schedules(DayNumber today) {
  std::vector<ScheduleRecord> all = history();
  // Per owner the row in force today: the last one dated today or before, else the first.
  std::map<std::tuple<int, std::int64_t>, ScheduleRecord> current;
  for (const ScheduleRecord& record : all) {
    // The owner key orders whole-company rows (0), then department rows (1), then person rows (2),
    // which sets the order of the returned list.
    auto owner = record.personId ? std::make_tuple(2, *record.personId)
                                 : record.departmentId ? std::make_tuple(1, *record.departmentId) : std::make_tuple(0, std::int64_t{0});
    auto found = current.find(owner);
    // Rows arrive ordered by owner and date, so a later row replaces the kept one only when it is
    // already in force. For rows dated day 10, 20 and 30 with today 25: day 10 is kept first, day
    // 20 replaces it, and day 30 is skipped. When every row lies after today, the first stays.
    if (found == current.end() || dayOrBeginning(record.validFrom) <= today) current[owner] = record;
  }
  std::vector<ScheduleRecord> list;
  // Without any whole-company row, a default-constructed record is listed first in its place.
  if (!current.count({0, 0})) list.push_back(ScheduleRecord{});
  for (auto& [owner, record] : current) {
    // Rows marked follows still decided which row was current for their owner, but they are left
    // out of the list.
    if (!record.follows) list.push_back(record);
  }
  return list;
}

void WorkingTimeStore::saveSchedule(const ScheduleRecord& record) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  {
    // IS NOT DISTINCT FROM matches NULL to NULL, which plain = never does; without it, a
    // whole-company or department row would never be removed and the insert would add a second row
    // for the same date.
    Statement remove(db, "DELETE FROM app_working_times WHERE department_id IS NOT DISTINCT FROM ?1"
                         " AND person_id IS NOT DISTINCT FROM ?2 AND valid_from = ?3");
    if (record.departmentId) remove.bind(1, *record.departmentId); else remove.bindNull(1);
    if (record.personId) remove.bind(2, *record.personId); else remove.bindNull(2);
    remove.bind(3, record.validFrom);
    remove.step();
  }
  // Placeholders 12 to 18 follow kRuleColumns in its order, so the binds below must change with
  // that constant.
  Statement insert(db,
                   ("INSERT INTO app_working_times (department_id, person_id, valid_from, follows, working_days,"
                   " start_time, end_time, grace_late, grace_early, day_change_hour, saved_at, " + std::string(kRuleColumns) +
                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)").c_str());
  if (record.departmentId) insert.bind(1, *record.departmentId); else insert.bindNull(1);
  if (record.personId) insert.bind(2, *record.personId); else insert.bindNull(2);
  insert.bind(3, record.validFrom);
  insert.bind(4, std::int64_t(record.follows ? 1 : 0));
  const Schedule& s = record.schedule;
  insert.bind(5, workingDaysText(s));
  insert.bind(6, clockText(s.startMinute));
  insert.bind(7, clockText(s.endMinute));
  insert.bind(8, std::int64_t(s.graceLateMinutes));
  insert.bind(9, std::int64_t(s.graceEarlyMinutes));
  insert.bind(10, std::int64_t(s.dayChangeHour));
  insert.bind(11, utcStampNow());
  insert.bind(12, std::int64_t(s.breakMinutes));
  insert.bind(13, std::int64_t(s.autoBreakMinutes));
  insert.bind(14, std::int64_t(s.autoBreakAfterMinutes));
  insert.bind(15, std::int64_t(s.roundingStep));
  // The rounding favour is stored as the text "employee" or "company", not as a flag.
  insert.bind(16, std::string(s.roundingForEmployee ? "employee" : "company"));
  insert.bind(17, std::int64_t(s.overtimeThresholdMinutes));
  insert.bind(18, std::int64_t(s.weeklyLimitMinutes));
  insert.step();
  transaction.commit();
}

namespace {

// Reads every remaining row of an already bound statement, taking the columns in the order of
// kCorrectionColumns. Column 8 (punch_id) may be NULL.
std::vector<Correction> selectCorrections(Statement& select) {
  std::vector<Correction> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.integer(1), select.text(2), select.text(3), select.text(4),
                    select.text(5), select.text(6), select.text(7), optionalInteger(select, 8)});
  }
  return list;
}

constexpr const char* kCorrectionColumns =
    "SELECT id, person_id, kind, work_date, punch_time, reason, created_by, created_at, punch_id FROM app_corrections";

}  // namespace

std::vector<Correction> WorkingTimeStore::corrections(DayNumber from, DayNumber to,
                                                      std::optional<std::int64_t> personId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // Both bounds are inclusive and compared as date texts. An empty personId binds NULL, which
  // makes the person test true for every row.
  Statement select(database_.handle(), (std::string(kCorrectionColumns) +
                                           " WHERE work_date >= ?1 AND work_date <= ?2 AND (?3 IS NULL OR person_id = ?3)"
                                           " ORDER BY work_date, id").c_str());
  select.bind(1, dateText(from));
  select.bind(2, dateText(to));
  if (personId) select.bind(3, *personId); else select.bindNull(3);
  return selectCorrections(select);
}

std::optional<Correction> WorkingTimeStore::correction(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kCorrectionColumns) + " WHERE id = ?1").c_str());
  select.bind(1, id);
  auto list = selectCorrections(select);
  // No row with that id gives an empty result.
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::int64_t WorkingTimeStore::addCorrection(const Correction& correction) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement insert(database_.handle(),
                   "INSERT INTO app_corrections (person_id, kind, work_date, punch_time, reason, created_by, created_at,"
                   " punch_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.bind(1, correction.personId);
  insert.bind(2, correction.kind);
  insert.bind(3, correction.workDate);
  insert.bind(4, correction.punchTime);
  insert.bind(5, correction.reason);
  insert.bind(6, correction.createdBy);
  // created_at is always the time of saving, whatever the correction carries.
  insert.bind(7, utcStampNow());
  if (correction.punchId) insert.bind(8, *correction.punchId); else insert.bindNull(8);
  insert.step();
  // The id is read while the mutex is still held, so no other call through this store can insert
  // in between.
  return (database_.handle())->lastInsertId();
}

bool WorkingTimeStore::removeCorrection(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "DELETE FROM app_corrections WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  // False when no row had that id.
  return (database_.handle())->changes() == 1;
}

int WorkingTimeStore::repeatWindow() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return repeatWindowSetting(database_.handle());
}

void WorkingTimeStore::setRepeatWindow(int minutes) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // Inserts the setting or overwrites its existing value, storing the minutes as decimal text.
  Statement upsert(database_.handle(), "INSERT INTO app_settings (key, value) VALUES (?1, ?2)"
                                       " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, std::string(kRepeatWindowKey));
  upsert.bind(2, std::to_string(minutes));
  upsert.step();
}

std::vector<Rota> WorkingTimeStore::rotas() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  // Sorted by name without regard to case, with id breaking ties. Any cycle text other than
  // "weeks" reads as days.
  Statement select(database_.handle(), "SELECT id, name, cycle, pattern, saved_at FROM app_rotas ORDER BY lower(name), id");
  std::vector<Rota> list;
  while (select.step()) {
    list.push_back({select.integer(0), select.text(1), select.text(2) == "weeks", rotaSlotsFrom(select.text(3)),
                    select.text(4)});
  }
  return list;
}

std::vector<RotaAssignment> WorkingTimeStore::rotaAssignments() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT id, rota_id, department_id, person_id, valid_from, saved_at FROM app_rota_assignments"
                   " ORDER BY person_id IS NOT NULL, person_id, department_id IS NOT NULL, department_id, valid_from, id");
  std::vector<RotaAssignment> list;
  while (select.step()) {
    list.push_back({select.integer(0), optionalInteger(select, 1), optionalInteger(select, 2), optionalInteger(select, 3),
                    select.text(4), select.text(5)});
  }
  return list;
}

std::int64_t WorkingTimeStore::saveRota(const Rota& rota) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // Every number used in the text: a server that declares each parameter refuses a gap.
  Statement save(db, rota.id > 0 ? "UPDATE app_rotas SET name = ?1, cycle = ?2, pattern = ?3, saved_at = ?4 WHERE id = ?5"
                                 : "INSERT INTO app_rotas (name, cycle, pattern, saved_at) VALUES (?1, ?2, ?3, ?4)");
  save.bind(1, rota.name);
  save.bind(2, std::string(rota.weeks ? "weeks" : "days"));
  save.bind(3, rotaSlotsText(rota));
  save.bind(4, utcStampNow());
  if (rota.id > 0) save.bind(5, rota.id);
  save.step();
  // Gives the rota's id in both cases: the given one after an update, the new one after an insert.
  return rota.id > 0 ? rota.id : (db)->lastInsertId();
}

bool WorkingTimeStore::rotaAssigned(std::int64_t rotaId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), "SELECT 1 FROM app_rota_assignments WHERE rota_id = ?1 LIMIT 1");
  select.bind(1, rotaId);
  // True as soon as one assignment names the rota; LIMIT 1 stops the search there.
  return select.step();
}

void WorkingTimeStore::assignRota(const RotaAssignment& assignment) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  {
    // The same replace-by-owner-and-date step as saveSchedule, so reassigning an owner on a date
    // replaces the earlier assignment.
    Statement remove(db, "DELETE FROM app_rota_assignments WHERE department_id IS NOT DISTINCT FROM ?1"
                         " AND person_id IS NOT DISTINCT FROM ?2 AND valid_from = ?3");
    if (assignment.departmentId) remove.bind(1, *assignment.departmentId); else remove.bindNull(1);
    if (assignment.personId) remove.bind(2, *assignment.personId); else remove.bindNull(2);
    remove.bind(3, assignment.validFrom);
    remove.step();
  }
  Statement insert(db, "INSERT INTO app_rota_assignments (rota_id, department_id, person_id, valid_from, saved_at)"
                       " VALUES (?1, ?2, ?3, ?4, ?5)");
  // An assignment without a rota is stored with a NULL rota_id.
  if (assignment.rotaId) insert.bind(1, *assignment.rotaId); else insert.bindNull(1);
  if (assignment.departmentId) insert.bind(2, *assignment.departmentId); else insert.bindNull(2);
  if (assignment.personId) insert.bind(3, *assignment.personId); else insert.bindNull(3);
  insert.bind(4, assignment.validFrom);
  insert.bind(5, utcStampNow());
  insert.step();
  transaction.commit();
}

}  // namespace zunta::app
