// Working-time schedules (one company default, one per department), corrections, and the
// timesheets computed from the stored punches of all terminals.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "attendance/timesheet_rules.h"

namespace zunta::app {

class AppDatabase;

struct ScheduleRecord {
  std::optional<std::int64_t> departmentId;  // none: the company default
  Schedule schedule;
};

struct Correction {
  std::int64_t id = 0, personId = 0;
  std::string kind;       // "punch", "leave", "holiday", "sick"
  std::string workDate;   // "yyyy-MM-dd"; for a punch, the calendar date of its time
  std::string punchTime;  // "yyyy-MM-dd HH:mm:ss" for a punch, empty otherwise
  std::string reason, createdBy, createdAt;
};

class WorkingTimeStore {
 public:
  explicit WorkingTimeStore(AppDatabase& database) : database_(database) {}

  // The default first, then those of departments.
  std::vector<ScheduleRecord> schedules();
  void saveSchedule(const ScheduleRecord& record);
  bool removeSchedule(std::int64_t departmentId);  // the department falls back to the default

  std::vector<Correction> corrections(DayNumber from, DayNumber to, std::optional<std::int64_t> personId);
  // Raw punches are never touched: a correction is kept beside them.
  std::int64_t addCorrection(const Correction& correction);
  bool removeCorrection(std::int64_t id);

 private:
  AppDatabase& database_;
};

// Who a timesheet is about.
struct TimesheetFilter {
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> departmentId;
  std::optional<std::int64_t> personId;
};

struct TimesheetPerson {
  std::int64_t id = 0;  // 0: an id seen in punches but not in the people list
  std::string key, deviceUserId, name, employeeCode, departmentName;
  std::size_t schedule = 0;  // index into the cursor's schedules
  bool enabled = true;       // a disabled person shows only on days with punches
};

struct TimesheetLine {
  const TimesheetPerson* person = nullptr;
  DayRow row;
};

// Walks a date range a few days at a time, so a year's timesheet never holds more than one
// window of punches. Lines come by day, then by person (ids in numeric order). People come from
// the list (the enabled ones, and disabled ones on days they punched); ids that punched without
// being listed come too, on the days they punched, when neither a department nor a person is
// asked for.
class TimesheetCursor {
 public:
  TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays = 7);
  // The lines of the next window; false when the range is done.
  bool next(std::vector<TimesheetLine>& lines);

 private:
  const TimesheetPerson& personFor(const std::string& key);

  AppDatabase& database_;
  TimesheetFilter filter_;
  DayNumber today_, nextDay_;
  int windowDays_;
  std::vector<Schedule> schedules_;
  std::map<std::string, TimesheetPerson> people_;  // by key; node addresses stay put
  std::map<std::int64_t, std::string> keyOfPersonId_;
  std::map<std::int64_t, std::size_t> scheduleOfDepartment_;
};

// Orders device user ids as people expect: numbers by value, then other ids by text.
bool personKeyBefore(const std::string& a, const std::string& b);

}  // namespace zunta::app
