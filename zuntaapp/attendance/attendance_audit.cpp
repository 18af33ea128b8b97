/*
 * Writes attendance changes to the audit trail and reads back one person's day history, both under
 * the database mutex. record builds the JSON detail before locking and drops any failure silently.
 */
#include "attendance/attendance_audit.h"

#include <mutex>

#include "store/app_database.h"
#include "store/audit_trail.h"

namespace zunta::app {

// Optional fields go into the detail only when present. The replace handler turns invalid UTF-8
// into replacement characters instead of throwing, and the catch-all keeps the noexcept promise.
void AttendanceAudit::record(const Caller& caller, const AttendanceChange& change) noexcept {
  try {
    nlohmann::json detail = {{"before", change.before}, {"after", change.after}};
    if (!change.reason.empty()) detail["reason"] = change.reason;
    if (change.personId) detail["person_id"] = *change.personId;
    if (!change.workDate.empty()) detail["date"] = change.workDate;
    std::lock_guard<std::mutex> lock(database_.mutex());
    AttendanceAuditRow row;
    // Copied only when it holds a value; otherwise the row keeps its default.
    if (caller.accountId) row.accountId = caller.accountId;
    row.userName = caller.userName;
    row.action = change.action;
    row.detail = detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    row.personId = change.personId;
    row.workDate = change.workDate;
    insertAttendanceAudit(database_.handle(), row);
  } catch (...) {
  }
}

// Parsing without exceptions means a detail that is not valid JSON becomes a discarded value
// instead of failing the whole list.
std::vector<DayChangeEntry> AttendanceAudit::dayChanges(std::int64_t personId, const std::string& workDate) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  std::vector<DayChangeEntry> list;
  for (AuditEntry& entry : personDayAudit(database_.handle(), personId, workDate)) {
    list.push_back({std::move(entry.at), std::move(entry.userName), std::move(entry.action),
                    nlohmann::json::parse(entry.detail, nullptr, false)});
  }
  return list;
}

}  // namespace zunta::app
