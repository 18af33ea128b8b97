/*
 * Holds the date and time arithmetic and the timesheet rules. Days count from 1970-01-01 as day 0,
 * and a minute number is day times 1440 plus the minute of the day. Dates are written "yyyy-MM-dd"
 * and punch times "yyyy-MM-dd HH:mm[:ss]". computeTimesheet turns one person's punches and day
 * marks into one DayRow per day. It drops repeats, assigns work days, pairs punches into worked
 * time, applies rounding and automatic breaks, then sets status, lateness, early leave, expected
 * time and overtime. addToSummary folds those rows into a MonthSummary.
 */
#include "attendance/timesheet_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace zunta::app {
namespace {

// Days from civil date and back (proleptic Gregorian), after H. Hinnant's algorithms.
DayNumber daysFromCivil(int y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the previous year.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // doy counts days from March 1. Example: January 1 has m + 9 = 10, giving (153 * 10 + 2) / 5 =
  // 306, the days from March 1 to January 1.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 comes out as day 0, matching weekdayOf and minuteText.
  return static_cast<DayNumber>(era) * 146097 + static_cast<DayNumber>(doe) - 719468;
}

void civilFromDays(DayNumber z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  // The negative branch makes the division round down for days before the first era.
  const DayNumber era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp values 10 and 11 are January and February of the next year,
  // hence the year bump below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<DayNumber>(yoe) + era * 400 + (m <= 2));
}

bool digitsAt(const std::string& text, std::size_t at, std::size_t count, int& value) {
  // Fails if the digits would run past the end of the text, or on any non-digit. value may be
  // partly written on failure.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<DayNumber> dateAt(const std::string& text) {
  int y, m, d;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digitsAt(text, 0, 4, y) || !digitsAt(text, 5, 2, m) ||
      !digitsAt(text, 8, 2, d))
    return std::nullopt;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years before 1970 are refused, so every parsed date is day 0 or later. Each day is checked
  // against its month's length: 2024-02-29 passes, 2023-02-29 does not.
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > lengths[m - 1] + (m == 2 && leapYear(y) ? 1 : 0)) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

}  // namespace

std::optional<DayNumber> parseDate(const std::string& text) {
  // Accepts exactly 10 characters. dateAt on its own also takes the date prefix of a longer punch
  // time.
  if (text.size() != 10) return std::nullopt;
  return dateAt(text);
}

std::string dateText(DayNumber day) {
  int y;
  unsigned m, d;
  civilFromDays(day, y, m, d);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", y, m, d);
  return buffer;
}

int weekdayOf(DayNumber day) {
  // 1970-01-01 was a Thursday.
  DayNumber fromMonday = (day + 3) % 7;
  // C++ % keeps the sign of the dividend, so days before 1970 need this correction. Example: day
  // -4 gives -1, then 6, so weekday 7, a Sunday, with Monday as 1.
  if (fromMonday < 0) fromMonday += 7;
  return static_cast<int>(fromMonday) + 1;
}

namespace {

// The minute of the day of a punch's " HH:mm[:ss]" after its date; none when malformed.
std::optional<int> punchClockAt(const std::string& text) {
  // The clock sits at fixed positions, so only the 16-character and 19-character forms are
  // accepted.
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  int hour, minute, second = 0;
  if (text[10] != ' ' || text[13] != ':' || !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute))
    return std::nullopt;
  if (text.size() == 19 && (text[16] != ':' || !digitsAt(text, 17, 2, second))) return std::nullopt;
  // Seconds are checked but left out of the result.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return hour * 60 + minute;
}

}  // namespace

std::optional<std::int64_t> parsePunchMinute(const std::string& text) {
  // Example: "1970-01-02 08:30" gives 1 * 1440 + 510 = 1950.
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  auto day = dateAt(text);
  auto clock = day ? punchClockAt(text) : std::nullopt;
  if (!clock) return std::nullopt;
  return *day * 1440 + *clock;
}

std::string minuteText(std::int64_t minute) {
  // Floor division, so even a negative minute number gets a clock between 00:00 and 23:59.
  DayNumber day = minute >= 0 ? minute / 1440 : (minute - 1439) / 1440;
  return dateText(day) + " " + clockText(static_cast<int>(minute - day * 1440));
}

std::optional<int> parseClock(const std::string& text) {
  int hour, minute;
  if (text.size() != 5 || text[2] != ':' || !digitsAt(text, 0, 2, hour) || !digitsAt(text, 3, 2, minute) || hour > 23 ||
      minute > 59)
    return std::nullopt;
  return hour * 60 + minute;
}

std::string clockText(int minutes) {
  char buffer[8];
  // Expects a minute of the day. Example: 510 gives "08:30". Values of 1440 or more print hours
  // past 23.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes / 60, minutes % 60);
  return buffer;
}

// Trims spaces and, for all-digit ids, drops leading zeros, so "007" and " 7 " share the key "7",
// and "000" gives "0". An id with any other character is kept as trimmed.
std::string personKey(const std::string& deviceUserId) {
  std::size_t begin = deviceUserId.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  std::size_t end = deviceUserId.find_last_not_of(' ');
  std::string id = deviceUserId.substr(begin, end - begin + 1);
  if (id.find_first_not_of("0123456789") != std::string::npos) return id;
  std::size_t firstSignificant = id.find_first_not_of('0');
  return firstSignificant == std::string::npos ? "0" : id.substr(firstSignificant);
}

const char* dayMarkName(DayMark mark) {
  switch (mark) {
    case DayMark::leave: return "leave";
    case DayMark::holiday: return "holiday";
    case DayMark::sick: return "sick";
    default: return "";
  }
}

const char* dayPartName(DayPart part) {
  switch (part) {
    case DayPart::morning: return "morning";
    case DayPart::afternoon: return "afternoon";
    default: return "whole";
  }
}

DayNumber workDayOf(std::int64_t punchMinute, const Schedule& schedule) {
  // The day-change hour moves the day boundary. With hour 4, a punch at 03:00 belongs to the day
  // before and one at 04:00 to its own day.
  std::int64_t shifted = punchMinute - static_cast<std::int64_t>(schedule.dayChangeHour) * 60;
  return shifted >= 0 ? shifted / 1440 : (shifted - 1439) / 1440;
}

DayNumber workDayOf(std::int64_t punchMinute, const PersonRules& rules) {
  const DayNumber calendarDay = punchMinute >= 0 ? punchMinute / 1440 : (punchMinute - 1439) / 1440;
  const std::int64_t clock = punchMinute - calendarDay * 1440;
  // Uses the schedule of the previous calendar day, since that day's change hour decides how far
  // its work day reaches. Example: a 02:00 punch, with hour 4 on that schedule, goes to the
  // previous day (120 < 240).
  return clock < rules.scheduleOn(calendarDay - 1).dayChangeHour * 60 ? calendarDay - 1 : calendarDay;
}

std::vector<DayRow> computeTimesheet(const Schedule& schedule, const std::vector<PunchInput>& punches,
                                     const std::vector<MarkInput>& marks, DayNumber from, DayNumber to,
                                     DayNumber today) {
  PersonRules rules;
  // Wraps a single schedule so that every day gets it, for callers without dated rules.
  rules.scheduleOn = [&schedule](DayNumber) -> const Schedule& { return schedule; };
  return computeTimesheet(rules, punches, marks, from, to, today);
}

namespace {

std::int64_t punchSecond(const std::string& time, std::int64_t minute) {
  int second = 0;
  // Reads the seconds without checks. It is only reached with times that parsePunchMinute or
  // punchClockAt already accepted.
  if (time.size() == 19) second = (time[17] - '0') * 10 + (time[18] - '0');
  return minute * 60 + second;
}

}  // namespace

namespace {

std::int64_t roundedTo(std::int64_t minute, int step, bool up) {
  // Floors to the step even for negative minutes, and up moves to the next step only when not
  // already on one. Example with step 15: 487 rounds down to 480 and up to 495, while 480 stays
  // 480 either way.
  const std::int64_t below = minute - ((minute % step) + step) % step;
  return up && below != minute ? below + step : below;
}

// A holiday wins over any other mark of its day, a whole day over a half.
const MarkInput* strongerMark(const MarkInput* kept, const MarkInput& mark) {
  if (!kept) return &mark;
  // Ties go to the later mark in the list.
  auto weight = [](const MarkInput& m) { return m.mark == DayMark::holiday ? 2 : m.part == DayPart::whole ? 1 : 0; };
  return weight(mark) >= weight(*kept) ? &mark : kept;
}

}  // namespace

std::vector<DayRow> computeTimesheet(const PersonRules& rules, const std::vector<PunchInput>& punches,
                                     const std::vector<MarkInput>& marks, DayNumber from, DayNumber to,
                                     DayNumber today) {
  std::vector<DayRow> rows;
  if (to < from) return rows;
  // Weekly overtime needs the week's earlier days: they are computed too, and not returned.
  DayNumber computeFrom = from;
  // The look-back starts at the week's Monday only if some day from that Monday up to to has a
  // weekly limit. Example: from on a Thursday starts three days earlier.
  for (DayNumber day = from - (weekdayOf(from) - 1); day <= to && computeFrom == from; ++day) {
    if (rules.scheduleOn(day).weeklyLimitMinutes > 0) computeFrom = from - (weekdayOf(from) - 1);
  }
  // Terminal punches in time order, so the repeat window compares each with the previous one
  // kept, whichever terminal took it.
  struct Timed {
    std::int64_t second, minute;
    bool corrected;
  };
  std::vector<Timed> timed;
  timed.reserve(punches.size());
  // Punches mostly come a day at a time: a date like the previous punch's is not parsed again.
  std::string lastDate;
  DayNumber lastDay = 0;
  for (const PunchInput& punch : punches) {
    if (punch.ignored) continue;
    std::optional<std::int64_t> minute;
    // A punch with the same date as the previous one reuses the cached day and parses only its
    // clock.
    if (!lastDate.empty() && punch.time.size() >= 10 && punch.time.compare(0, 10, lastDate) == 0) {
      if (auto clock = punchClockAt(punch.time)) minute = lastDay * 1440 + *clock;
    } else if ((minute = parsePunchMinute(punch.time))) {
      lastDate.assign(punch.time, 0, 10);
      lastDay = *minute >= 0 ? *minute / 1440 : (*minute - 1439) / 1440;
    }
    if (!minute) continue;
    timed.push_back({punchSecond(punch.time, *minute), *minute, punch.corrected});
  }
  // Sorting by the second lets the repeat window work to the second.
  std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.second < b.second; });
  const std::int64_t window = static_cast<std::int64_t>(rules.repeatWindowMinutes) * 60;
  std::optional<std::int64_t> lastKept;
  // Distinct minutes per work day, in one vector sorted by day and minute (nested maps cost a
  // node per punch); a terminal's punch wins over a correction of the same minute.
  struct Counted {
    DayNumber day;
    std::int64_t minute;
    bool corrected;
  };
  std::vector<Counted> counted;
  counted.reserve(timed.size());
  bool inOrder = true;
  for (const Timed& punch : timed) {
    if (!punch.corrected && window > 0) {
      // A terminal punch within the window of the last kept one is a repeat and is dropped.
      // Corrections are never dropped and never move lastKept. Example with a 2-minute window:
      // 08:00:10 is kept, 08:01:30 is dropped, and 08:02:20 is kept (130 s after 08:00:10).
      if (lastKept && punch.second - *lastKept < window) continue;
      lastKept = punch.second;
    }
    DayNumber day = workDayOf(punch.minute, rules);
    // Punches whose work day falls outside the computed span, look-back days included, are
    // dropped.
    if (day < computeFrom || day > to) continue;
    if (!counted.empty() && counted.back().day > day) inOrder = false;
    counted.push_back({day, punch.minute, punch.corrected});
  }
  // Time order is day order unless the day-change hour moves back between two dated schedules.
  if (!inOrder)
    std::stable_sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
      return a.day != b.day ? a.day < b.day : a.minute < b.minute;
    });
  {
    std::size_t kept = 0;
    for (const Counted& punch : counted) {
      // Merging only neighbours works because counted is sorted by day and minute at this point.
      if (kept > 0 && counted[kept - 1].day == punch.day && counted[kept - 1].minute == punch.minute) {
        counted[kept - 1].corrected = counted[kept - 1].corrected && punch.corrected;
        continue;
      }
      counted[kept++] = punch;
    }
    counted.resize(kept);
  }
  std::size_t nextCounted = 0;
  std::map<DayNumber, const MarkInput*> markByDay;
  for (const MarkInput& mark : marks) {
    // operator[] yields null for a day not seen yet, so the first mark of a day is taken as it is.
    if (mark.mark != DayMark::none) markByDay[mark.day] = strongerMark(markByDay[mark.day], mark);
  }

  rows.reserve(static_cast<std::size_t>(to - from + 1));
  std::int64_t weekCounted = 0;  // this week's worked minutes that are not daily overtime or holiday work
  for (DayNumber day = computeFrom; day <= to; ++day) {
    const Schedule& schedule = rules.scheduleOn(day);
    const bool employed = rules.employedOn(day);
    DayRow row;
    row.day = day;
    row.workingDay = employed && schedule.workingDays[static_cast<std::size_t>(weekdayOf(day) - 1)];
    auto marked = markByDay.find(day);
    const MarkInput* mark = marked != markByDay.end() ? marked->second : nullptr;
    if (mark) row.markReason = mark->reason;
    const bool holiday = mark && mark->mark == DayMark::holiday && employed;
    if (holiday) row.holidayName = mark->reason;

    int longestBreak = 0;
    while (nextCounted < counted.size() && counted[nextCounted].day < day) ++nextCounted;
    std::size_t dayEnd = nextCounted;
    while (dayEnd < counted.size() && counted[dayEnd].day == day) ++dayEnd;
    if (dayEnd > nextCounted) {
      const Counted* list = counted.data() + nextCounted;
      const std::size_t count = dayEnd - nextCounted;
      row.punches = static_cast<int>(count);
      // A single punch gives a first in and no last out.
      row.firstIn = list[0].minute;
      row.firstInCorrected = list[0].corrected;
      if (count >= 2) {
        row.lastOut = list[count - 1].minute;
        row.lastOutCorrected = list[count - 1].corrected;
      }
      // Punches pair as in then out, from the first, so an odd last punch adds nothing. Example:
      // 08:00, 12:00, 13:00 and 17:00 work 240 + 240 = 480 minutes, with a longest break of 60.
      row.missingPunch = count % 2 == 1;
      for (std::size_t i = 0; i + 1 < count; i += 2) {
        row.workedMinutes += static_cast<int>(list[i + 1].minute - list[i].minute);
        row.workedCorrected = row.workedCorrected || list[i].corrected || list[i + 1].corrected;
        if (i + 2 < count) longestBreak = std::max(longestBreak, static_cast<int>(list[i + 2].minute - list[i + 1].minute));
      }
      // Rounding moves the first in and the last counted out; the punches shown stay as taken.
      if (count >= 2 && schedule.roundingStep > 1) {
        // The last counted out is the last punch when the count is even, and the one before it
        // when odd. In the employee's favour, the in rounds down and the out up; otherwise the
        // reverse. Example with step 15, against the employee: in 08:07 (487) and out 16:52 (1012)
        // change worked by (487 - 495) + (1005 - 1012) = -15.
        const std::int64_t in = list[0].minute, out = list[count % 2 == 0 ? count - 1 : count - 2].minute;
        const bool forEmployee = schedule.roundingForEmployee;
        const std::int64_t rounded = static_cast<std::int64_t>(row.workedMinutes) +
                                     (in - roundedTo(in, schedule.roundingStep, !forEmployee)) +
                                     (roundedTo(out, schedule.roundingStep, forEmployee) - out);
        row.workedMinutes = static_cast<int>(std::max<std::int64_t>(0, rounded));
      }
      // The break not already taken is deducted, never below the length that calls for it.
      if (schedule.autoBreakMinutes > 0 && row.workedMinutes > schedule.autoBreakAfterMinutes &&
          longestBreak < schedule.autoBreakMinutes) {
        // Example: a 30-minute break after 360 minutes, with 420 worked and a 10-minute break
        // taken, deducts 20, leaving 400. With 370 worked, only 10 is deducted, leaving 360.
        row.breakDeductedMinutes = std::min(schedule.autoBreakMinutes - longestBreak,
                                            row.workedMinutes - schedule.autoBreakAfterMinutes);
        row.workedMinutes -= row.breakDeductedMinutes;
      }
    }

    // A mark counts only on a working day. On a day off it changes nothing but the reason shown.
    const bool markCounts = mark && row.workingDay;
    const bool halfDay = markCounts && !holiday && mark->part != DayPart::whole;
    if (markCounts) {
      row.status = dayMarkName(mark->mark);
      if (!holiday) {
        row.markPart = mark->part;
        // leaveType falls back to the mark's name, so every counted non-holiday mark has a leave
        // type, and addToSummary counts it in leave days.
        row.leaveType = mark->leaveType.empty() ? dayMarkName(mark->mark) : mark->leaveType;
      }
    }
    if (markCounts && !halfDay) {
      // A day off as a whole: never late, never absent.
    } else if (row.punches > 0) {
      if (!halfDay) row.status = "present";
      if (row.workingDay) {
        // Half a day off moves the start (morning off) or the end (afternoon off) to the middle of the shift.
        const int middle = schedule.startMinute + schedule.shiftMinutes() / 2;
        const bool morningOff = halfDay && mark->part == DayPart::morning;
        const bool afternoonOff = halfDay && mark->part == DayPart::afternoon;
        const std::int64_t start = day * 1440 + (morningOff ? middle : schedule.startMinute);
        const std::int64_t end = day * 1440 + (afternoonOff ? middle : schedule.startMinute + schedule.shiftMinutes());
        // Once past grace, lateness counts from the start itself. Example: start 08:00 with grace
        // 5, an in at 08:07 is 7 minutes late, while 08:05 is not late.
        if (*row.firstIn > start + schedule.graceLateMinutes) row.lateMinutes = static_cast<int>(*row.firstIn - start);
        // With a punch missing, the last one may be an in: early leave waits for the correction.
        if (row.lastOut && !row.missingPunch && *row.lastOut < end - schedule.graceEarlyMinutes)
          row.earlyLeaveMinutes = static_cast<int>(end - *row.lastOut);
      }
    } else if (halfDay) {
      // The other half not worked is no absence: the mark says why.
    } else if (day >= today && employed) {
      // Today and later days without punches stay open, not absent. A day outside employment is
      // never a working day, so it falls to off below.
      row.status = "open";
    } else {
      row.status = row.workingDay ? "absent" : "off";
    }

    // A day not yet worked expects nothing yet; a day off as a whole expects nothing; half a day off expects half.
    const bool notYetWorked = row.punches == 0 && day >= today;
    if (row.workingDay && !notYetWorked && !(markCounts && !halfDay))
      row.expectedMinutes = halfDay ? schedule.expectedDayMinutes() / 2 : schedule.expectedDayMinutes();
    row.balanceMinutes = row.workedMinutes - row.expectedMinutes;
    if (holiday) {
      row.holidayWorkMinutes = row.workedMinutes;
    } else {
      const int extra = row.workedMinutes - row.expectedMinutes;
      // Daily overtime must reach the threshold, and then all of it counts. Example with threshold
      // 30: 25 extra minutes give none, 45 give 45.
      if (extra > 0 && extra >= schedule.overtimeThresholdMinutes) row.overtimeMinutes = extra;
      if (weekdayOf(day) == 1) weekCounted = 0;
      const std::int64_t before = weekCounted;
      // Daily overtime stays out of the week's count, so no minute counts twice, and holiday work
      // never enters the week. Example: with limit 2400, 2300 counted before the day and 480 on it
      // gives max(0, 2780 - 2400) = 380. A later day in that week then counts in full.
      weekCounted += row.workedMinutes - row.overtimeMinutes;
      if (schedule.weeklyLimitMinutes > 0)
        row.weeklyOvertimeMinutes = static_cast<int>(std::max<std::int64_t>(
            0, weekCounted - std::max<std::int64_t>(before, schedule.weeklyLimitMinutes)));
    }
    // Look-back days only feed weekCounted.
    if (day < from) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

void addToSummary(MonthSummary& summary, const DayRow& row) {
  // Any punches count as present, so a half day off with punches is counted present too.
  if (row.punches > 0) ++summary.daysPresent;
  if (row.status == "absent") ++summary.daysAbsent;
  if (row.lateMinutes > 0) {
    ++summary.lateCount;
    summary.lateMinutes += row.lateMinutes;
  }
  if (row.earlyLeaveMinutes > 0) {
    ++summary.earlyLeaveCount;
    summary.earlyLeaveMinutes += row.earlyLeaveMinutes;
  }
  if (row.missingPunch) ++summary.missingPunchDays;
  if (row.status == "leave") ++summary.leaveDays;
  if (row.status == "holiday") ++summary.holidayDays;
  if (row.status == "sick") ++summary.sickDays;
  summary.workedMinutes += row.workedMinutes;
  summary.expectedMinutes += row.expectedMinutes;
  summary.overtimeMinutes += row.overtimeMinutes;
  summary.weeklyOvertimeMinutes += row.weeklyOvertimeMinutes;
  summary.balanceMinutes += row.balanceMinutes;
  summary.holidayWorkMinutes += row.holidayWorkMinutes;
  if (!row.leaveType.empty()) {
    // A half day counts 0.5 in both the total and its leave type.
    const double days = row.markPart == DayPart::whole ? 1.0 : 0.5;
    summary.leaveDaysTotal += days;
    summary.leaveDaysByType[row.leaveType] += days;
  }
}

}  // namespace zunta::app
