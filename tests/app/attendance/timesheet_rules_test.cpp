// The timesheet rules as tables of cases. Monday 2026-12-14 is the day under test unless a case
// names another; the default schedule is Monday to Friday, 09:00 to 17:00, five minutes of grace
// each way, days changing at midnight.
#include <gtest/gtest.h>

#include "attendance/timesheet_rules.h"

namespace zunta::app {
namespace {

// Tables of single days run through computeTimesheet, each case producing one row that is checked
// for status, first in and last out, worked, late and early minutes, punch count and the missing
// and corrected flags. Further tests sum a week into a MonthSummary, reduce person ids with
// personKey, and drive the PersonRules overload with a repeat window, employment dates and a
// per-day schedule. The last test checks the date helpers. Each case builds its own Schedule
// through office() or nightShift(). day() dereferences parseDate's result directly, so it must
// only be given a valid date.
DayNumber day(const char* text) { return *parseDate(text); }

Schedule office() {
  Schedule schedule;
  schedule.graceLateMinutes = 5;
  schedule.graceEarlyMinutes = 5;
  return schedule;
}

// Starts at 22:00 and ends at 06:00 the next morning. With dayChangeHour 12 the morning punch
// falls to the evening before; with 6 a punch at exactly 06:00 already opens the next day.
Schedule nightShift(int dayChangeHour) {
  Schedule schedule = office();
  schedule.startMinute = 22 * 60;
  schedule.endMinute = 6 * 60;
  schedule.dayChangeHour = dayChangeHour;
  return schedule;
}

// One day under test with its expected row; every case computes the range from date to date.
struct DayCase {
  const char* name;
  Schedule schedule;
  std::vector<PunchInput> punches;
  std::vector<MarkInput> marks;
  const char* date;
  // expected
  const char* status;
  const char* firstIn;   // "" when none
  const char* lastOut;   // "" when none
  int worked, late, early, punchCount;
  bool missing;
  // Defaulted so that only the correction cases need to name them.
  bool firstInCorrected = false, lastOutCorrected = false, workedCorrected = false;
};

// A Sunday, so only cases dated on it come out "open"; every earlier date is already judged.
const DayNumber kToday = *parseDate("2026-12-20");

std::vector<DayCase> dayCases() {
  // Shared by the two leave cases that are both dated Monday.
  MarkInput leave{*parseDate("2026-12-14"), DayMark::leave, "annual leave"};
  return {
      {"on time", office(), {{"2026-12-14 08:58:10"}, {"2026-12-14 17:01:00"}}, {}, "2026-12-14",
       "present", "2026-12-14 08:58", "2026-12-14 17:01", 483, 0, 0, 2, false},
      {"arriving at the end of the grace is not late", office(), {{"2026-12-14 09:05:59"}, {"2026-12-14 17:00:00"}}, {},
       "2026-12-14", "present", "2026-12-14 09:05", "2026-12-14 17:00", 475, 0, 0, 2, false},
      {"a minute past the grace is late from the start", office(), {{"2026-12-14 09:06:00"}, {"2026-12-14 17:00:00"}},
       {}, "2026-12-14", "present", "2026-12-14 09:06", "2026-12-14 17:00", 474, 6, 0, 2, false},
      {"leaving at the start of the grace is no early leave", office(),
       {{"2026-12-14 09:00:00"}, {"2026-12-14 16:55:00"}}, {}, "2026-12-14", "present", "2026-12-14 09:00",
       "2026-12-14 16:55", 475, 0, 0, 2, false},
      {"leaving a minute before the grace is early leave to the end", office(),
       {{"2026-12-14 09:00:00"}, {"2026-12-14 16:54:59"}}, {}, "2026-12-14", "present", "2026-12-14 09:00",
       "2026-12-14 16:54", 474, 0, 6, 2, false},
      {"a break: pairs of punches make the worked time", office(),
       {{"2026-12-14 09:00:00"}, {"2026-12-14 12:00:00"}, {"2026-12-14 12:30:00"}, {"2026-12-14 17:00:00"}}, {},
       "2026-12-14", "present", "2026-12-14 09:00", "2026-12-14 17:00", 450, 0, 0, 4, false},
      {"an odd count is a missing punch; the unpaired one adds no time and judges no early leave", office(),
       {{"2026-12-14 09:00:00"}, {"2026-12-14 12:00:00"}, {"2026-12-14 13:00:00"}}, {}, "2026-12-14", "present",
       "2026-12-14 09:00", "2026-12-14 13:00", 180, 0, 0, 3, true},
      {"a single punch has no last out and no early leave", office(), {{"2026-12-14 09:20:00"}}, {}, "2026-12-14",
       "present", "2026-12-14 09:20", "", 0, 20, 0, 1, true},
      {"the same minute from two terminals counts once", office(),
       {{"2026-12-14 08:59:05"}, {"2026-12-14 08:59:40"}, {"2026-12-14 17:00:10"}, {"2026-12-14 17:00:59"}}, {},
       "2026-12-14", "present", "2026-12-14 08:59", "2026-12-14 17:00", 481, 0, 0, 2, false},
      {"punches in any order", office(), {{"2026-12-14 17:00:00"}, {"2026-12-14 09:00:00"}}, {}, "2026-12-14",
       "present", "2026-12-14 09:00", "2026-12-14 17:00", 480, 0, 0, 2, false},
      {"no punch on a working day is absent", office(), {}, {}, "2026-12-14", "absent", "", "", 0, 0, 0, 0, false},
      {"no punch on a weekend is a day off", office(), {}, {}, "2026-12-19", "off", "", "", 0, 0, 0, 0, false},
      {"weekend work counts time but never lateness", office(), {{"2026-12-19 11:00:00"}, {"2026-12-19 13:00:00"}},
       {}, "2026-12-19", "present", "2026-12-19 11:00", "2026-12-19 13:00", 120, 0, 0, 2, false},
      {"today without a punch is not absent yet", office(), {}, {}, "2026-12-20", "open", "", "", 0, 0, 0, 0, false},
      {"night shift: the morning punch belongs to the evening before", nightShift(12),
       {{"2026-12-14 22:10:00"}, {"2026-12-15 06:00:00"}}, {}, "2026-12-14", "present", "2026-12-14 22:10",
       "2026-12-15 06:00", 470, 10, 0, 2, false},
      {"night shift: the next day keeps none of it", nightShift(12), {{"2026-12-14 22:10:00"}, {"2026-12-15 06:00:00"}},
       {}, "2026-12-15", "absent", "", "", 0, 0, 0, 0, false},
      {"night shift: punches at the day-change hour start the new day", nightShift(6),
       {{"2026-12-14 22:00:00"}, {"2026-12-15 06:00:00"}}, {}, "2026-12-14", "present", "2026-12-14 22:00", "", 0, 0,
       0, 1, true},
      {"night shift: leaving early is measured against the next morning", nightShift(12),
       {{"2026-12-14 21:55:00"}, {"2026-12-15 05:00:00"}}, {}, "2026-12-14", "present", "2026-12-14 21:55",
       "2026-12-15 05:00", 425, 0, 60, 2, false},
      {"a correction fills the missing out and is marked", office(),
       {{"2026-12-14 09:00:00"}, {"2026-12-14 17:30:00", true}}, {}, "2026-12-14", "present", "2026-12-14 09:00",
       "2026-12-14 17:30", 510, 0, 0, 2, false, false, true, true},
      {"a correction of a minute a terminal already has changes nothing", office(),
       {{"2026-12-14 09:00:30", true}, {"2026-12-14 09:00:10"}, {"2026-12-14 17:00:00"}}, {}, "2026-12-14", "present",
       "2026-12-14 09:00", "2026-12-14 17:00", 480, 0, 0, 2, false},
      {"a leave day is neither absent nor late", office(), {}, {leave}, "2026-12-14", "leave", "", "", 0, 0, 0, 0,
       false},
      {"punches on a leave day are shown but judge nothing", office(), {{"2026-12-14 10:00:00"}}, {leave},
       "2026-12-14", "leave", "2026-12-14 10:00", "", 0, 0, 0, 1, true},
      {"unreadable punch times are left out", office(), {{"2026-12-14 9:00"}, {"bad"}, {"2026-02-30 09:00:00"}}, {},
       "2026-12-14", "absent", "", "", 0, 0, 0, 0, false},
  };
}

// Punch times keep only the minute: 08:58:10 to 17:01:00 gives 08:58 to 17:01, 483 minutes.
// Lateness and early leave are counted from the shift edges, not from the grace edges: 09:06 is 6
// late, and 16:54:59 is 6 early. An unpaired punch adds no time, so 09:00, 12:00, 13:00 gives 180
// worked and a missing punch.
TEST(TimesheetRules, DayCases) {
  for (const DayCase& c : dayCases()) {
    SCOPED_TRACE(c.name);
    DayNumber d = day(c.date);
    // from and to are the same day, which is why exactly one row must come back.
    std::vector<DayRow> rows = computeTimesheet(c.schedule, c.punches, c.marks, d, d, kToday);
    ASSERT_EQ(rows.size(), 1u);
    const DayRow& row = rows.front();
    EXPECT_EQ(row.status, c.status);
    // The optional times are compared as minute text, with "" standing for no value.
    EXPECT_EQ(row.firstIn ? minuteText(*row.firstIn) : "", c.firstIn);
    EXPECT_EQ(row.lastOut ? minuteText(*row.lastOut) : "", c.lastOut);
    EXPECT_EQ(row.workedMinutes, c.worked);
    EXPECT_EQ(row.lateMinutes, c.late);
    EXPECT_EQ(row.earlyLeaveMinutes, c.early);
    EXPECT_EQ(row.punches, c.punchCount);
    EXPECT_EQ(row.missingPunch, c.missing);
    EXPECT_EQ(row.firstInCorrected, c.firstInCorrected);
    EXPECT_EQ(row.lastOutCorrected, c.lastOutCorrected);
    EXPECT_EQ(row.workedCorrected, c.workedCorrected);
  }
}

// Worked 480 + 450 + 420 comes from Monday 09:00–17:00, Tuesday 09:30–17:00 and Friday
// 09:00–16:00. Wednesday's single punch adds nothing but still counts as present, making 4 days
// present. The sick Thursday is not absent, and today (Monday the 21st) is open rather than
// absent, so daysAbsent stays 0.
TEST(TimesheetRules, AWeekSumsIntoTheSummary) {
  std::vector<PunchInput> punches = {
      {"2026-12-14 09:00:00"}, {"2026-12-14 17:00:00"},                          // Monday: on time
      {"2026-12-15 09:30:00"}, {"2026-12-15 17:00:00"},                          // Tuesday: 30 late
      {"2026-12-16 09:00:00"},                                                   // Wednesday: missing punch
      {"2026-12-18 09:00:00"}, {"2026-12-18 16:00:00"},                          // Friday: 60 early
  };
  std::vector<MarkInput> marks = {{day("2026-12-17"), DayMark::sick, "flu"}};  // Thursday
  std::vector<DayRow> rows =
      computeTimesheet(office(), punches, marks, day("2026-12-14"), day("2026-12-21"), day("2026-12-21"));
  ASSERT_EQ(rows.size(), 8u);  // one row per day, weekend and today included
  MonthSummary summary;
  for (const DayRow& row : rows) addToSummary(summary, row);
  EXPECT_EQ(summary.daysPresent, 4);
  EXPECT_EQ(summary.daysAbsent, 0);
  EXPECT_EQ(summary.lateCount, 1);
  EXPECT_EQ(summary.lateMinutes, 30);
  EXPECT_EQ(summary.earlyLeaveCount, 1);
  EXPECT_EQ(summary.earlyLeaveMinutes, 60);
  EXPECT_EQ(summary.missingPunchDays, 1);
  EXPECT_EQ(summary.sickDays, 1);
  EXPECT_EQ(summary.workedMinutes, 480 + 450 + 420);
  // Index 5 is Saturday the 19th and index 7 is the 21st, which is the today passed in.
  EXPECT_EQ(rows[5].status, "off");
  EXPECT_EQ(rows[7].status, "open");
}

// Leading zeros and surrounding spaces are dropped from digit ids, but "000" keeps a single "0".
// An id with a letter stays as written, and an empty id stays empty.
TEST(TimesheetRules, OneIdWhateverItsLeadingZeros) {
  struct Case {
    const char* id;
    const char* key;
  };
  for (const Case& c : {Case{"007", "7"}, Case{"7", "7"}, Case{"000", "0"}, Case{" 12 ", "12"}, Case{"A07", "A07"},
                        Case{"", ""}, Case{"10", "10"}}) {
    // Streaming the id names the failing case, since this loop has no SCOPED_TRACE.
    EXPECT_EQ(personKey(c.id), c.key) << c.id;
  }
}

// The dated rules on Monday 2026-12-14: the repeat window over punches of any terminal, punches
// set aside, the employment dates, a mark on a day that is no working day, and a day-change hour
// that changes from one day to the next.
TEST(TimesheetRules, DatedRulesRepeatWindowAndEmployment) {
  // window is the repeat window in minutes; employedFrom and employedUntil are inclusive bounds,
  // and a missing bound means no limit on that side.
  struct Case {
    const char* name;
    std::vector<PunchInput> punches;
    std::vector<MarkInput> marks;
    int window;
    std::optional<DayNumber> employedFrom, employedUntil;
    const char* date;
    const char* status;
    int worked, punchCount;
    bool missing;
  };
  // Repeat-window trace with window 2: 09:00 is kept; 09:01:30 is within 2 minutes of it and is
  // dropped; 09:02:10 is exactly 2 minutes after the kept 09:00 and is kept. That leaves 3
  // punches, 2 minutes worked and a missing punch. Without the window, 08:59 and 09:00 pair up for
  // 1 minute and 17:01 is left unpaired.
  const Case cases[] = {
      {"a double press 40 s apart across a minute counts once", {{"2026-12-14 08:59:40"}, {"2026-12-14 09:00:20"}, {"2026-12-14 17:01:00"}},
       {}, 2, {}, {}, "2026-12-14", "present", 482, 2, false},
      {"without the window the double press breaks the day", {{"2026-12-14 08:59:40"}, {"2026-12-14 09:00:20"}, {"2026-12-14 17:01:00"}},
       {}, 0, {}, {}, "2026-12-14", "present", 1, 3, true},
      {"the window counts from the last kept punch, not from each press",
       {{"2026-12-14 09:00:00"}, {"2026-12-14 09:01:30"}, {"2026-12-14 09:02:10"}, {"2026-12-14 17:00:00"}}, {}, 2, {}, {},
       "2026-12-14", "present", 2, 3, true},
      {"a punch exactly the window later counts", {{"2026-12-14 09:00:00"}, {"2026-12-14 09:02:00"}}, {}, 2, {}, {},
       "2026-12-14", "present", 2, 2, false},
      {"a correction inside the window still counts", {{"2026-12-14 09:00:00"}, {"2026-12-14 09:01:00", true}}, {}, 2, {}, {},
       "2026-12-14", "present", 1, 2, false},
      {"an ignored punch neither counts nor hides the next",
       {{"2026-12-14 08:59:40", false, true}, {"2026-12-14 09:00:20"}, {"2026-12-14 17:00:00"}}, {}, 2, {}, {}, "2026-12-14",
       "present", 480, 2, false},
      {"before the employment starts a working day is not absent", {}, {}, 2, day("2026-12-15"), {}, "2026-12-14", "off", 0, 0, false},
      {"after the employment ends neither", {}, {}, 2, {}, day("2026-12-13"), "2026-12-14", "off", 0, 0, false},
      {"within the employment it is absent", {}, {}, 2, day("2026-12-14"), day("2026-12-14"), "2026-12-14", "absent", 0, 0, false},
      {"leave on a Saturday is kept but not counted", {}, {{day("2026-12-19"), DayMark::leave, "trip"}}, 2, {}, {}, "2026-12-19",
       "off", 0, 0, false},
  };
  const Schedule schedule = office();
  for (const Case& c : cases) {
    PersonRules rules;
    // Every day gets the same schedule. The lambda captures the local schedule by reference, which
    // is valid because computeTimesheet is called inside this scope.
    rules.scheduleOn = [&](DayNumber) -> const Schedule& { return schedule; };
    rules.repeatWindowMinutes = c.window;
    rules.employedFrom = c.employedFrom;
    rules.employedUntil = c.employedUntil;
    auto rows = computeTimesheet(rules, c.punches, c.marks, day(c.date), day(c.date), kToday);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].status, c.status) << c.name;
    EXPECT_EQ(rows[0].workedMinutes, c.worked) << c.name;
    EXPECT_EQ(rows[0].punches, c.punchCount) << c.name;
    EXPECT_EQ(rows[0].missingPunch, c.missing) << c.name;
  }

  // A night shift from Wednesday on: Tuesday's day changes at midnight, Wednesday's at noon, so
  // Thursday 06:00 belongs to Wednesday while Wednesday 06:00 belongs to Wednesday too.
  const Schedule night = nightShift(12);
  PersonRules changing;
  // Wednesday the 16th and later get the noon-changing night shift; earlier days keep the office
  // schedule.
  changing.scheduleOn = [&](DayNumber d) -> const Schedule& { return d >= day("2026-12-16") ? night : schedule; };
  EXPECT_EQ(workDayOf(*parsePunchMinute("2026-12-17 06:00"), changing), day("2026-12-16"));
  // Wednesday 06:00 falls after Tuesday's midnight change and before Wednesday's own noon change,
  // so it stays on Wednesday rather than going back to Tuesday.
  EXPECT_EQ(workDayOf(*parsePunchMinute("2026-12-16 06:00"), changing), day("2026-12-16"));
}

TEST(TimesheetRules, DatesAndWeekdays) {
  // Weekdays run from Monday as 1 to Sunday as 7.
  EXPECT_EQ(weekdayOf(day("2026-12-14")), 1);
  EXPECT_EQ(weekdayOf(day("2026-12-20")), 7);
  // 2028 is a leap year while 2027 is not, so DayNumber arithmetic and parseDate must both follow
  // leap years.
  EXPECT_EQ(dateText(day("2028-02-29") + 1), "2028-03-01");
  EXPECT_FALSE(parseDate("2027-02-29"));
  EXPECT_FALSE(parseDate("2026-13-01"));
  // parsePunchMinute drops the seconds, so adding one minute to 23:59 rolls over the day, month
  // and year together.
  EXPECT_EQ(minuteText(*parsePunchMinute("2026-12-31 23:59:59") + 1), "2027-01-01 00:00");
}

}  // namespace
}  // namespace zunta::app
