// Each terminal's pull interval and the outcome of its last scheduled pull (the caller holds
// the database mutex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace zunta::app {

struct PullScheduleRow {
  std::int64_t intervalMinutes = 0;
  std::optional<std::string> lastPullAt;  // none before the first scheduled pull
  std::optional<std::int64_t> lastNew;    // none after a failed pull
  std::string lastError;                  // empty after a pull that worked
  std::int64_t failuresInRow = 0;
};

std::vector<std::int64_t> terminalsWithPullInterval(SqlConnection* db);
void storePullInterval(SqlConnection* db, std::int64_t terminalId, std::int64_t minutes);
std::optional<std::int64_t> pullInterval(SqlConnection* db, std::int64_t terminalId);
// Records a pull of a terminal that still exists; a failure adds to the failures in a row,
// success sets them back to none.
void storePullOutcome(SqlConnection* db, std::int64_t terminalId, const std::string& at, bool ok,
                      std::int64_t newPunches, const std::string& error);
std::optional<PullScheduleRow> pullSchedule(SqlConnection* db, std::int64_t terminalId);

}  // namespace zunta::app
