// The timesheet rules: from one person's punches, corrections and working-time schedule to a
// row per day. Pure functions over plain values, so every rule can be checked with a table of
// cases. Times are the terminal's local "yyyy-MM-dd HH:mm:ss"; no time zone is involved.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zunta::app {

// A calendar date as days since 1970-01-01.
using DayNumber = std::int64_t;

std::optional<DayNumber> parseDate(const std::string& text);  // "yyyy-MM-dd"
std::string dateText(DayNumber day);
int weekdayOf(DayNumber day);  // 1 = Monday ... 7 = Sunday
// Minutes since 1970-01-01 00:00 of "yyyy-MM-dd HH:mm[:ss]"; seconds are dropped.
std::optional<std::int64_t> parsePunchMinute(const std::string& text);
std::string minuteText(std::int64_t minute);  // "yyyy-MM-dd HH:mm"
std::optional<int> parseClock(const std::string& text);  // "HH:mm" -> minutes after midnight
std::string clockText(int minutes);

// A device user id as one person: a numeric id without its leading zeros ("007" and "7" are
// one person), any other id as it stands.
std::string personKey(const std::string& deviceUserId);

struct Schedule {
  std::array<bool, 7> workingDays{true, true, true, true, true, false, false};  // Monday first
  int startMinute = 9 * 60;
  int endMinute = 17 * 60;  // at or before the start: the shift ends the next day
  int graceLateMinutes = 0;
  int graceEarlyMinutes = 0;
  // A punch before this hour belongs to the previous day (night shifts); 0: days end at midnight.
  int dayChangeHour = 0;
  // The planned break inside the shift: the expected day is the shift less this.
  int breakMinutes = 0;
  // An unpaid break taken off a day that passes `autoBreakAfterMinutes` of work, unless the
  // punches show a break at least that long; 0: none.
  int autoBreakMinutes = 0;
  int autoBreakAfterMinutes = 0;
  // The first in and the last out are rounded to this step (1: not at all), in the employee's
  // favour (in earlier, out later) or the company's (in later, out earlier).
  int roundingStep = 1;
  bool roundingForEmployee = true;
  // Extra minutes of a day count as overtime only from this many on (0: every extra minute).
  int overtimeThresholdMinutes = 0;
  // Minutes of a Monday-to-Sunday week past which work is weekly overtime; 0: no weekly limit.
  int weeklyLimitMinutes = 0;

  int shiftMinutes() const { return endMinute > startMinute ? endMinute - startMinute : endMinute + 1440 - startMinute; }
  int expectedDayMinutes() const { return std::max(0, shiftMinutes() - breakMinutes); }
};

struct PunchInput {
  std::string time;  // "yyyy-MM-dd HH:mm:ss"
  bool corrected = false;  // added by a correction, not read from a terminal
  bool ignored = false;    // set aside by an "ignore punch" correction: stored, never counted
};

enum class DayMark { none, leave, holiday, sick };
const char* dayMarkName(DayMark mark);  // "", "leave", "holiday", "sick"

// Which part of a working day a mark covers.
enum class DayPart { whole, morning, afternoon };
const char* dayPartName(DayPart part);  // "whole", "morning", "afternoon"

struct MarkInput {
  DayNumber day = 0;
  DayMark mark = DayMark::none;
  std::string reason;
  DayPart part = DayPart::whole;
  std::string leaveType;  // the administrator's leave type name ("Annual leave", ...); empty: the mark's kind
};

struct DayRow {
  DayNumber day = 0;
  bool workingDay = false;
  std::string status;  // "present", "absent", "off", "leave", "holiday", "sick", "open" (today or later, no punch)
  std::optional<std::int64_t> firstIn, lastOut;  // minutes, see minuteText
  bool firstInCorrected = false, lastOutCorrected = false, workedCorrected = false;
  int punches = 0;  // distinct minutes
  int workedMinutes = 0;
  bool missingPunch = false;
  int lateMinutes = 0, earlyLeaveMinutes = 0;
  std::string markReason;
  // Expected, counted and extra time of the day, after breaks and rounding.
  int expectedMinutes = 0;
  int overtimeMinutes = 0;        // past the expected day (above the threshold)
  int weeklyOvertimeMinutes = 0;  // past the weekly limit, counted on the day that passes it
  int balanceMinutes = 0;         // worked - expected
  int holidayWorkMinutes = 0;     // worked on a public holiday, shown apart
  int breakDeductedMinutes = 0;   // unpaid break taken off the worked minutes
  DayPart markPart = DayPart::whole;
  std::string leaveType;
  std::string holidayName;  // the public holiday of the day, if any

  bool corrected() const { return firstInCorrected || lastOutCorrected || workedCorrected || !markReason.empty(); }
};

// The work day a punch belongs to under the schedule's day-change hour.
DayNumber workDayOf(std::int64_t punchMinute, const Schedule& schedule);

// What decides one person's days: the working time in force on each day (schedules are
// dated, so the day-change hour may differ from day to day), the employment dates, and the
// repeat window. A punch of a terminal within `repeatWindowMinutes` of the previous kept
// punch of the same person (any terminal) counts once; 0 turns that off.
struct PersonRules {
  std::function<const Schedule&(DayNumber)> scheduleOn;
  std::optional<DayNumber> employedFrom, employedUntil;
  int repeatWindowMinutes = 0;

  bool employedOn(DayNumber day) const {
    return (!employedFrom || day >= *employedFrom) && (!employedUntil || day <= *employedUntil);
  }
};

// The work day of a punch when the day-change hour can change from one day to the next: a
// punch before the previous day's change hour still belongs to the previous day.
DayNumber workDayOf(std::int64_t punchMinute, const PersonRules& rules);

// One row per day from `from` to `to` (inclusive). `punches` may hold punches outside the range
// (they are ignored), in any order and with duplicates: punches of the same minute count once,
// a terminal's punch before a correction's. Days after `today` and today itself are never absent.
std::vector<DayRow> computeTimesheet(const Schedule& schedule, const std::vector<PunchInput>& punches,
                                     const std::vector<MarkInput>& marks, DayNumber from, DayNumber to,
                                     DayNumber today);
// The same under dated rules. Days outside the employment are "off" and never absent; a leave,
// holiday or sick mark on a day that is not a working day is not counted (the day stays "off"
// and keeps the mark's reason).
std::vector<DayRow> computeTimesheet(const PersonRules& rules, const std::vector<PunchInput>& punches,
                                     const std::vector<MarkInput>& marks, DayNumber from, DayNumber to,
                                     DayNumber today);

struct MonthSummary {
  int daysPresent = 0, daysAbsent = 0, lateCount = 0, lateMinutes = 0, earlyLeaveCount = 0, earlyLeaveMinutes = 0;
  int missingPunchDays = 0, leaveDays = 0, holidayDays = 0, sickDays = 0;
  std::int64_t workedMinutes = 0;
  std::int64_t expectedMinutes = 0, overtimeMinutes = 0, weeklyOvertimeMinutes = 0, balanceMinutes = 0,
               holidayWorkMinutes = 0;
  double leaveDaysTotal = 0;  // half days count 0.5
  std::map<std::string, double> leaveDaysByType;  // leave type name -> days (half days count 0.5)
};

void addToSummary(MonthSummary& summary, const DayRow& row);

}  // namespace zunta::app
