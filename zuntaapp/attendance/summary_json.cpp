/*
 * Turns a month summary's figures into the JSON object the API answers with, one snake_case key
 * per figure, so the summary and the timecard totals carry the same keys.
 */
#include "attendance/summary_json.h"

namespace zunta::app {

nlohmann::json summaryFiguresJson(const MonthSummary& s) {
  // Leave day figures are doubles, since half days count 0.5. leave_days_by_type is indexed by
  // leave type and goes out as a JSON object keyed by that type.
  return {{"days_present", s.daysPresent},
          {"days_absent", s.daysAbsent},
          {"late_count", s.lateCount},
          {"late_minutes", s.lateMinutes},
          {"early_leave_count", s.earlyLeaveCount},
          {"early_leave_minutes", s.earlyLeaveMinutes},
          {"missing_punch_days", s.missingPunchDays},
          {"leave_days", s.leaveDays},
          {"holiday_days", s.holidayDays},
          {"sick_days", s.sickDays},
          {"worked_minutes", s.workedMinutes},
          {"expected_minutes", s.expectedMinutes},
          {"overtime_minutes", s.overtimeMinutes},
          {"weekly_overtime_minutes", s.weeklyOvertimeMinutes},
          {"balance_minutes", s.balanceMinutes},
          {"holiday_work_minutes", s.holidayWorkMinutes},
          {"leave_days_total", s.leaveDaysTotal},
          {"leave_days_by_type", s.leaveDaysByType}};
}

}  // namespace zunta::app
