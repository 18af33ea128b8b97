#include "attendance/attendance_audit.h"

#include <mutex>

#include "store/app_database.h"

namespace zunta::app {

void AttendanceAudit::record(const Caller& caller, const AttendanceChange& change) noexcept {
  try {
    nlohmann::json detail = {{"before", change.before}, {"after", change.after}};
    if (!change.reason.empty()) detail["reason"] = change.reason;
    if (change.personId) detail["person_id"] = *change.personId;
    if (!change.workDate.empty()) detail["date"] = change.workDate;
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement insert(database_.handle(),
                     "INSERT INTO app_audit (account_id, user_name, action, detail, outcome, person_id, work_date)"
                     " VALUES (?1, ?2, ?3, ?4, 'ok', ?5, ?6)");
    if (caller.accountId) insert.bind(1, caller.accountId); else insert.bindNull(1);
    insert.bind(2, caller.userName);
    insert.bind(3, change.action);
    insert.bind(4, detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (change.personId) insert.bind(5, *change.personId); else insert.bindNull(5);
    insert.bind(6, change.workDate);
    insert.step();
  } catch (...) {
  }
}

std::vector<DayChangeEntry> AttendanceAudit::dayChanges(std::int64_t personId, const std::string& workDate) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT at, user_name, action, detail FROM app_audit"
                   " WHERE person_id = ?1 AND (work_date = ?2 OR work_date = '') ORDER BY id");
  select.bind(1, personId);
  select.bind(2, workDate);
  std::vector<DayChangeEntry> list;
  while (select.step()) {
    list.push_back({select.text(0), select.text(1), select.text(2),
                    nlohmann::json::parse(select.text(3), nullptr, false)});
  }
  return list;
}

}  // namespace zunta::app
