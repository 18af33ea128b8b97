// Working time (the company default, a department's, a person's own), each dated from the first
// day it applies to; corrections; and the timesheets computed from the stored punches of all
// terminals under the rules in force on each day. Days of a closed period are read back as they
// were closed, never recomputed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "attendance/timesheet_rules.h"



namespace zunta::app {

class SqlConnection;

class AppDatabase;

// Who a schedule belongs to: the company (neither), a department, or one person.
struct ScheduleOwner {
  std::optional<std::int64_t> departmentId, personId;
  bool operator<(const ScheduleOwner& other) const {
    return std::tie(departmentId, personId) < std::tie(other.departmentId, other.personId);
  }
};

struct ScheduleRecord {
  std::optional<std::int64_t> departmentId;  // none: the company default (or a person's, below)
  Schedule schedule;
  std::optional<std::int64_t> personId;
  std::string validFrom;  // "yyyy-MM-dd"; empty: from the beginning
  bool follows = false;   // from this date the owner follows the level above (no own schedule)
  std::int64_t id = 0;
  std::string savedAt;
};

struct Correction {
  std::int64_t id = 0, personId = 0;
  std::string kind;       // "punch", "ignore", "leave", "holiday", "sick"
  std::string workDate;   // "yyyy-MM-dd": the work day it counts for
  std::string punchTime;  // "yyyy-MM-dd HH:mm:ss" for a punch (or the ignored punch's time)
  std::string reason, createdBy, createdAt;
  std::optional<std::int64_t> punchId;  // the stored punch an "ignore" sets aside
};

// A rota: the shifts of a cycle of days ("days": 4 on 4 off is eight slots) or of whole weeks
// ("weeks": seven slots a week, Monday first). A slot is a shift or a day off. The cycle counts
// from the date the rota is assigned; the other settings of the day (grace, breaks, rounding,
// overtime) come from the working time in force.
struct RotaShift {
  int startMinute = 0, endMinute = 0;
  int breakMinutes = 0;
};
struct Rota {
  std::int64_t id = 0;
  std::string name;
  bool weeks = false;  // the cycle is whole weeks, counted from the Monday of the assignment's week
  std::vector<std::optional<RotaShift>> slots;
  std::string savedAt;
};
// From `validFrom` the owner (a department or a person) works to the rota; without a rota the
// owner's working time applies again from that date.
struct RotaAssignment {
  std::int64_t id = 0;
  std::optional<std::int64_t> rotaId, departmentId, personId;
  std::string validFrom, savedAt;
};
std::string rotaSlotsText(const Rota& rota);
std::vector<std::optional<RotaShift>> rotaSlotsFrom(const std::string& text);

// Every dated rule of the attendance, read once for a report.
class DatedRules {
 public:
  void load(SqlConnection* db);
  // The schedule in force for a person on a day: their own rota, else their own schedule, else
  // their department's rota, else its schedule (the department of that day), else the company's.
  const Schedule& scheduleOn(std::int64_t personId, DayNumber day) const;
  // Some rule has a weekly limit: a week's earlier days count for its overtime.
  bool anyWeeklyLimit() const { return anyWeeklyLimit_; }
  std::optional<std::int64_t> departmentOn(std::int64_t personId, DayNumber day) const;
  bool everIn(std::int64_t personId, std::int64_t departmentId) const;
  int repeatWindowMinutes() const { return repeatWindow_; }

  struct Dated {
    DayNumber from;
    bool follows;
    Schedule schedule;
  };
  struct Membership {
    DayNumber from;
    std::optional<std::int64_t> departmentId;
  };

 private:
  // The row in force on `day`; the first row of a list covers the days before it when
  // `firstFromBeginning` (nothing was saved before it).
  static const Dated* inForce(const std::vector<Dated>& rows, DayNumber day, bool firstFromBeginning);

  struct Assigned {
    DayNumber from;
    std::optional<std::int64_t> rotaId;
  };
  // The assignment in force on `day` (none before the first), if it names a rota.
  const Rota* rotaOn(const std::vector<Assigned>& rows, DayNumber day, DayNumber& assignedFrom) const;
  const Schedule& rotaDay(const Schedule& base, const Rota& rota, DayNumber assignedFrom, DayNumber day) const;

  Schedule fallback_;
  bool anyWeeklyLimit_ = false;
  std::map<std::int64_t, Rota> rotas_;
  std::map<std::int64_t, std::vector<Assigned>> departmentRotas_, personRotas_;
  // The schedules of rota days, made once per base schedule, rota, slot and weekday; a map, so
  // references handed out stay valid.
  mutable std::map<std::tuple<const Schedule*, std::int64_t, std::size_t, int>, Schedule> rotaDays_;
  std::vector<Dated> company_;
  std::map<std::int64_t, std::vector<Dated>> departments_, people_;
  std::map<std::int64_t, std::vector<Membership>> memberships_;
  int repeatWindow_ = 2;
};

constexpr int kDefaultRepeatWindowMinutes = 2;
int repeatWindowSetting(SqlConnection* db);

class WorkingTimeStore {
 public:
  explicit WorkingTimeStore(AppDatabase& database) : database_(database) {}

  // The rows in force today (company first, then departments, then people) and every row.
  std::vector<ScheduleRecord> schedules(DayNumber today);
  std::vector<ScheduleRecord> history();
  // Saves a dated row; a row of the same owner and date is replaced.
  void saveSchedule(const ScheduleRecord& record);

  std::vector<Correction> corrections(DayNumber from, DayNumber to, std::optional<std::int64_t> personId);
  std::optional<Correction> correction(std::int64_t id);
  // Raw punches are never touched: a correction is kept beside them.
  std::int64_t addCorrection(const Correction& correction);
  bool removeCorrection(std::int64_t id);

  int repeatWindow();
  void setRepeatWindow(int minutes);

  std::vector<Rota> rotas();
  std::vector<RotaAssignment> rotaAssignments();  // by owner, then date
  // Adds a rota (id 0) or replaces its pattern and name; the id.
  std::int64_t saveRota(const Rota& rota);
  bool rotaAssigned(std::int64_t rotaId);
  // An assignment of the same owner and date is replaced.
  void assignRota(const RotaAssignment& assignment);

 private:
  AppDatabase& database_;
};

// Who a timesheet is about.
struct TimesheetFilter {
  DayNumber from = 0, to = 0;
  std::optional<std::int64_t> departmentId;
  std::optional<std::int64_t> personId;
  // The people whose home site it is (and only listed people: punches of ids no one has are
  // no site's); none: every site.
  std::optional<std::int64_t> siteId;
};

struct TimesheetPerson {
  std::int64_t id = 0;  // 0: an id seen in punches but not in the people list
  std::string key, deviceUserId, name, employeeCode, departmentName;
  bool removed = false;  // shows only on days with punches or marks
  std::optional<DayNumber> employedFrom, employedUntil;
};

struct TimesheetLine {
  const TimesheetPerson* person = nullptr;
  DayRow row;
  std::string departmentName;  // the department of that day
  std::optional<std::int64_t> departmentId;
};

// Walks a date range a few days at a time, so a year's timesheet never holds more than one
// window of punches. Lines come by day, then by person (ids in numeric order). People come from
// the list (on the days of their employment, and removed people on days they punched or have a
// mark); ids that punched without being listed come too, on the days they punched, when neither
// a department, a person nor a site is asked for. Days of a closed period come as they were
// closed.
class TimesheetCursor {
 public:
  TimesheetCursor(AppDatabase& database, const TimesheetFilter& filter, DayNumber today, int windowDays = 7,
                  bool readClosedDays = true);
  // The lines of the next window; false when the range is done.
  bool next(std::vector<TimesheetLine>& lines);

 private:
  const TimesheetPerson& personFor(const std::string& key);
  void closedLines(DayNumber day, std::vector<TimesheetLine>& lines);

  AppDatabase& database_;
  TimesheetFilter filter_;
  DayNumber today_, nextDay_;
  int windowDays_;
  DatedRules rules_;
  std::map<std::string, TimesheetPerson> people_;  // by key; node addresses stay put
  std::map<std::int64_t, std::string> keyOfPersonId_;
  // A stored device user id -> its person's key; none: its punches are not asked for.
  std::unordered_map<std::string, std::optional<std::string>> keyOfUser_;
  std::map<std::int64_t, std::string> departmentNames_;
  std::vector<std::pair<DayNumber, DayNumber>> closed_;
  std::deque<TimesheetPerson> closedPeople_;  // people of closed days' lines, for one window
  std::unordered_map<std::int64_t, const TimesheetPerson*> closedPersonOf_;  // by id, the last one read this window
  std::set<std::int64_t> siteMembers_;  // with a site filter: the ids of the people whose home site it is
};

// Orders device user ids as people expect: numbers by value, then other ids by text.
bool personKeyBefore(const std::string& a, const std::string& b);

}  // namespace zunta::app
