/*
 * Keeps one app_pull_schedules row per terminal. Two upserts write it, and each leaves the other's
 * columns alone: one sets the interval given by hand, the other records the outcome of the last
 * scheduled pull. Only a positive interval puts a terminal on the schedule.
 */
#include "store/pull_schedules.h"

namespace zunta::app {

std::vector<std::int64_t> terminalsWithPullInterval(SqlConnection* db) {
  Statement select(db, "SELECT terminal_id FROM app_pull_schedules WHERE interval_minutes > 0");
  std::vector<std::int64_t> list;
  while (select.step()) list.push_back(select.integer(0));
  return list;
}

void storePullInterval(SqlConnection* db, std::int64_t terminalId, std::int64_t minutes) {
  Statement write(db, "INSERT INTO app_pull_schedules (terminal_id, interval_minutes) VALUES (?1, ?2)"
                      " ON CONFLICT (terminal_id) DO UPDATE SET interval_minutes = excluded.interval_minutes");
  write.bind(1, terminalId);
  write.bind(2, minutes);
  write.step();
}

std::optional<std::int64_t> pullInterval(SqlConnection* db, std::int64_t terminalId) {
  Statement select(db, "SELECT interval_minutes FROM app_pull_schedules WHERE terminal_id = ?1");
  select.bind(1, terminalId);
  if (!select.step()) return std::nullopt;
  return select.integer(0);
}

void storePullOutcome(SqlConnection* db, std::int64_t terminalId, const std::string& at, bool ok,
                      std::int64_t newPunches, const std::string& error) {
  // INSERT ... SELECT with WHERE EXISTS adds no row for a terminal that is gone, and the CASTs
  // give the parameters in the select list their column types.
  Statement write(db,
                  "INSERT INTO app_pull_schedules (terminal_id, last_pull_at, last_new, last_error, failures_in_row)"
                  " SELECT CAST(?1 AS BIGINT), ?2, CAST(?3 AS BIGINT), ?4, CAST(?5 AS BIGINT) WHERE EXISTS (SELECT 1 FROM app_terminals WHERE id = ?1)"
                  " ON CONFLICT (terminal_id) DO UPDATE SET last_pull_at = excluded.last_pull_at,"
                  " last_new = excluded.last_new, last_error = excluded.last_error,"
                  " failures_in_row = CASE WHEN ?5 = 0 THEN 0 ELSE failures_in_row + 1 END");
  write.bind(1, terminalId);
  write.bind(2, at);
  // A failed pull stores no count of new punches, and a success clears the last error.
  if (ok) write.bind(3, newPunches); else write.bindNull(3);
  write.bind(4, ok ? std::string() : error);
  // ?5 is 0 on success and 1 on failure: a new row starts its count there, an existing one goes
  // back to 0 or adds one, so fail, fail, succeed gives 1, 2, 0.
  write.bind(5, std::int64_t{ok ? 0 : 1});
  write.step();
}

std::optional<PullScheduleRow> pullSchedule(SqlConnection* db, std::int64_t terminalId) {
  Statement select(db,
                   "SELECT interval_minutes, last_pull_at, last_new, last_error, failures_in_row"
                   " FROM app_pull_schedules WHERE terminal_id = ?1");
  select.bind(1, terminalId);
  if (!select.step()) return std::nullopt;
  PullScheduleRow row;
  row.intervalMinutes = select.integer(0);
  if (!select.isNull(1)) row.lastPullAt = select.text(1);
  if (!select.isNull(2)) row.lastNew = select.integer(2);
  row.lastError = select.text(3);
  row.failuresInRow = select.integer(4);
  return row;
}

}  // namespace zunta::app
