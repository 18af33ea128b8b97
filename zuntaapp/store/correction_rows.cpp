/*
 * Prepares the two range queries over stored corrections and binds their inclusive day bounds.
 * Callers then step each query with next() and read the current row.
 */
#include "store/correction_rows.h"

namespace zunta::app {

PunchCorrectionRows::PunchCorrectionRows(SqlConnection* db, const std::string& fromDay, const std::string& toDay)
    : select_(db,
              "SELECT person_id, kind, work_date, punch_time, punch_id FROM app_corrections"
              " WHERE work_date >= ?1 AND work_date <= ?2 AND kind IN ('punch', 'ignore')") {
  select_.bind(1, fromDay);
  select_.bind(2, toDay);
}

// The LEFT JOIN keeps marks that have no leave type, and COALESCE gives them an empty type name.
DayMarkRows::DayMarkRows(SqlConnection* db, const std::string& fromDay, const std::string& toDay)
    : select_(db,
              "SELECT c.person_id, c.kind, c.work_date, c.reason, c.part, COALESCE(t.name, '')"
              " FROM app_corrections c LEFT JOIN app_leave_types t ON t.id = c.leave_type_id"
              " WHERE c.work_date >= ?1 AND c.work_date <= ?2 AND c.kind IN ('leave', 'holiday', 'sick')") {
  select_.bind(1, fromDay);
  select_.bind(2, toDay);
}

}  // namespace zunta::app
