/*
 * Writes audit entries to app_audit and reads them back. record takes the writer mutex itself and
 * swallows every failure; page reads on a pooled connection under one snapshot. The attendance
 * helpers use the caller's connection and tie each entry to a person and work date.
 */
#include "store/audit_trail.h"

#include "store/app_database.h"

namespace zunta::app {

void AuditTrail::record(const AuditEntry& entry) noexcept {
  try {
    // The lock and the statement sit inside the try, so an exception from preparing, binding or
    // stepping ends silently without an entry.
    std::lock_guard<std::mutex> lock(database_.mutex());
    Statement insert(database_.handle(),
                     "INSERT INTO app_audit (account_id, user_name, action, terminal_id, detail, outcome)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // Absent ids are stored as NULL, so page gives them back as empty optionals through isNull.
    if (entry.accountId) insert.bind(1, *entry.accountId); else insert.bindNull(1);
    insert.bind(2, entry.userName);
    insert.bind(3, entry.action);
    if (entry.terminalId) insert.bind(4, *entry.terminalId); else insert.bindNull(4);
    insert.bind(5, entry.detail);
    insert.bind(6, entry.outcome);
    insert.step();
  } catch (...) {
  }
}

AuditTrail::Page AuditTrail::page(int limit, std::int64_t offset) {
  ReadConnection reader = database_.reader();
  // The snapshot keeps a commit that lands between the two statements from making total disagree
  // with the rows.
  ReadSnapshot snapshot(reader);  // the count and the rows agree
  Page page;
  Statement count(reader.handle(), "SELECT COUNT(*) FROM app_audit");
  count.step();
  page.total = count.integer(0);
  Statement select(reader.handle(),
                   "SELECT id, at, account_id, user_name, action, terminal_id, detail, outcome FROM app_audit"
                   " ORDER BY id DESC LIMIT ?1 OFFSET ?2");
  // The int limit is widened to 64 bits for binding.
  select.bind(1, std::int64_t{limit});
  select.bind(2, offset);
  while (select.step()) {
    AuditEntry entry;
    entry.id = select.integer(0);
    entry.at = select.text(1);
    if (!select.isNull(2)) entry.accountId = select.integer(2);
    entry.userName = select.text(3);
    entry.action = select.text(4);
    if (!select.isNull(5)) entry.terminalId = select.integer(5);
    entry.detail = select.text(6);
    entry.outcome = select.text(7);
    page.entries.push_back(std::move(entry));
  }
  return page;
}

void insertAttendanceAudit(SqlConnection* db, const AttendanceAuditRow& row) {
  // The outcome is always 'ok', and no terminal is given for an attendance entry.
  Statement insert(db,
                   "INSERT INTO app_audit (account_id, user_name, action, detail, outcome, person_id, work_date)"
                   " VALUES (?1, ?2, ?3, ?4, 'ok', ?5, ?6)");
  if (row.accountId) insert.bind(1, *row.accountId); else insert.bindNull(1);
  insert.bind(2, row.userName);
  insert.bind(3, row.action);
  insert.bind(4, row.detail);
  if (row.personId) insert.bind(5, *row.personId); else insert.bindNull(5);
  insert.bind(6, row.workDate);
  insert.step();
}

std::vector<AuditEntry> personDayAudit(SqlConnection* db, std::int64_t personId, const std::string& workDate) {
  Statement select(db,
                   "SELECT at, user_name, action, detail FROM app_audit"
                   " WHERE person_id = ?1 AND (work_date = ?2 OR work_date = '') ORDER BY id");
  select.bind(1, personId);
  select.bind(2, workDate);
  std::vector<AuditEntry> list;
  while (select.step()) {
    AuditEntry entry;
    entry.at = select.text(0);
    entry.userName = select.text(1);
    entry.action = select.text(2);
    entry.detail = select.text(3);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace zunta::app
