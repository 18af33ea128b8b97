// Breaks, rounding, overtime, holidays and half days as tables of days: each rule where it
// applies and where it does not. Monday 2026-12-14 is the day under test; the office works
// Monday to Friday, 09:00 to 17:00, without grace, days changing at midnight.
#include <gtest/gtest.h>

#include "attendance/timesheet_rules.h"

namespace zunta::app {
namespace {

// Tables of Mondays run through computeTimesheet with one Schedule setting changed at a time,
// checking worked, expected, overtime, balance, break deduction, lateness, early leave and holiday
// work. Further tests sweep the rounding steps, follow weekly overtime across one week and into
// the next, sum leave by type in a MonthSummary, and check that days not yet reached expect
// nothing. kMonday is the day under test. kToday lies weeks later, so no tested day is still open,
// except where a test passes its own today.
const DayNumber kMonday = *parseDate("2026-12-14");
const DayNumber kToday = *parseDate("2027-01-10");

Schedule office() { return Schedule{}; }

// planned shortens the expected day, for example 480 − 30 = 450. automatic is the least break
// taken off worked time once it reaches after minutes.
Schedule withBreaks(int planned, int automatic, int after) {
  Schedule s;
  s.breakMinutes = planned;
  s.autoBreakMinutes = automatic;
  s.autoBreakAfterMinutes = after;
  return s;
}

// forEmployee rounds the first in down and the last out up to the step; otherwise the first in
// goes up and the last out goes down.
Schedule rounding(int step, bool forEmployee) {
  Schedule s;
  s.roundingStep = step;
  s.roundingForEmployee = forEmployee;
  return s;
}

Schedule overtimeFrom(int threshold) {
  Schedule s;
  s.overtimeThresholdMinutes = threshold;
  return s;
}

Schedule officeWithGrace() {
  Schedule s;
  s.graceLateMinutes = 5;
  s.graceEarlyMinutes = 5;
  return s;
}

// Adds the date and ":00" seconds to each clock, so "09:00" becomes "2026-12-14 09:00:00".
std::vector<PunchInput> onMonday(std::initializer_list<const char*> clocks) {
  std::vector<PunchInput> punches;
  for (const char* clock : clocks) punches.push_back({std::string("2026-12-14 ") + clock + ":00"});
  return punches;
}

// Fields follow MarkInput's order: day, kind, reason, part, type. The reason defaults to "note" so
// every mark has one.
MarkInput mark(DayMark kind, DayPart part = DayPart::whole, std::string type = "", std::string reason = "note") {
  return {kMonday, kind, std::move(reason), part, std::move(type)};
}

// balance is worked minus expected; overtime counts only from the schedule's threshold;
// holidayWork defaults to 0 for every case that is not a worked holiday.
struct RuleCase {
  const char* name;
  Schedule schedule;
  std::vector<PunchInput> punches;
  std::vector<MarkInput> marks;
  const char* status;
  int worked, expected, overtime, balance, breakDeducted, late, early;
  int holidayWork = 0;
};

// Break top-up trace: 09:00–12:00 plus 12:10–17:10 is 480 worked with only a 10-minute break, so
// 20 more is taken, giving 460, 10 overtime and a balance of 10. For 09:00–15:10, 370 minutes
// passes the 360 limit, but only 10 is deducted so the day stays at 360. Rounding trace at step
// 10: 08:58 goes to 08:50 and 17:02 to 17:10, while 12:03 and 12:33 stay as punched, so 193 + 277
// = 470.
std::vector<RuleCase> ruleCases() {
  return {
      // Breaks: 30 planned, 30 taken off after 6 hours.
      {"a long day without a break loses the break", withBreaks(30, 30, 360), onMonday({"09:00", "17:00"}), {},
       "present", 450, 450, 0, 0, 30, 0, 0},
      {"a break punched out and in is not taken twice", withBreaks(30, 30, 360),
       onMonday({"09:00", "12:00", "12:30", "17:00"}), {}, "present", 450, 450, 0, 0, 0, 0, 0},
      {"a shorter break is topped up to the length", withBreaks(30, 30, 360),
       onMonday({"09:00", "12:00", "12:10", "17:10"}), {}, "present", 460, 450, 10, 10, 20, 0, 0},
      {"a day too short keeps every minute", withBreaks(30, 30, 360), onMonday({"09:00", "14:00"}), {}, "present",
       300, 450, 0, -150, 0, 0, 180},
      {"the deduction never takes a day below the length", withBreaks(30, 30, 360), onMonday({"09:00", "15:10"}), {},
       "present", 360, 450, 0, -90, 10, 0, 110},
      {"without an automatic break nothing is taken off", withBreaks(30, 0, 0), onMonday({"09:00", "17:00"}), {},
       "present", 480, 450, 30, 30, 0, 0, 0},
      // Rounding moves worked time, not the punches shown nor lateness.
      {"rounding for the employee: in earlier, out later", rounding(15, true), onMonday({"09:07", "16:53"}), {},
       "present", 480, 480, 0, 0, 0, 7, 7},
      {"rounding for the company: in later, out earlier", rounding(15, false), onMonday({"08:53", "17:08"}), {},
       "present", 480, 480, 0, 0, 0, 0, 0},
      {"punches on the step are not moved", rounding(15, false), onMonday({"09:00", "17:00"}), {}, "present", 480,
       480, 0, 0, 0, 0, 0},
      {"only the first in and the last out are rounded", rounding(10, true),
       onMonday({"08:58", "12:03", "12:33", "17:02"}), {}, "present", 470, 480, 0, -10, 0, 0, 0},
      {"an unpaired last in leaves the last out to round", rounding(10, true), onMonday({"08:58", "17:02", "18:00"}),
       {}, "present", 500, 480, 20, 20, 0, 0, 0},
      // Daily overtime and its threshold.
      {"every extra minute is overtime without a threshold", overtimeFrom(0), onMonday({"09:00", "17:20"}), {},
       "present", 500, 480, 20, 20, 0, 0, 0},
      {"extra minutes under the threshold are no overtime", overtimeFrom(30), onMonday({"09:00", "17:20"}), {},
       "present", 500, 480, 0, 20, 0, 0, 0},
      {"at the threshold every extra minute is overtime", overtimeFrom(30), onMonday({"09:00", "17:30"}), {},
       "present", 510, 480, 30, 30, 0, 0, 0},
      {"an absent day owes the whole day", office(), {}, {}, "absent", 0, 480, 0, -480, 0, 0, 0},
      // Public holidays: expected nothing, worked time apart.
      {"a holiday not worked", office(), {}, {mark(DayMark::holiday, DayPart::whole, "", "Christmas")}, "holiday", 0,
       0, 0, 0, 0, 0, 0},
      {"work on a holiday is holiday work, never late nor overtime", overtimeFrom(0), onMonday({"11:00", "19:00"}),
       {mark(DayMark::holiday, DayPart::whole, "", "Christmas")}, "holiday", 480, 0, 0, 480, 0, 0, 0, 480},
      {"a holiday wins over leave on the same day", office(), {},
       {mark(DayMark::holiday, DayPart::whole, "", "Christmas"), mark(DayMark::leave, DayPart::whole, "Annual leave")},
       "holiday", 0, 0, 0, 0, 0, 0, 0},
      // Half days: half expected, lateness and early leave from the middle of the shift.
      {"a morning off: on time at the middle", officeWithGrace(), onMonday({"13:00", "17:00"}),
       {mark(DayMark::leave, DayPart::morning, "Annual leave")}, "leave", 240, 240, 0, 0, 0, 0, 0},
      {"a morning off: late from the middle", officeWithGrace(), onMonday({"13:20", "17:00"}),
       {mark(DayMark::leave, DayPart::morning, "Annual leave")}, "leave", 220, 240, 0, -20, 0, 20, 0},
      {"an afternoon off: leaving at the middle", officeWithGrace(), onMonday({"09:00", "13:00"}),
       {mark(DayMark::leave, DayPart::afternoon, "Annual leave")}, "leave", 240, 240, 0, 0, 0, 0, 0},
      {"an afternoon off: early before the middle", officeWithGrace(), onMonday({"09:00", "12:30"}),
       {mark(DayMark::sick, DayPart::afternoon)}, "sick", 210, 240, 0, -30, 0, 0, 30},
      {"half a day off, the other half not worked, is never absent", office(), {},
       {mark(DayMark::leave, DayPart::morning, "Annual leave")}, "leave", 0, 240, 0, -240, 0, 0, 0},
      {"a whole day of leave expects nothing", office(), {}, {mark(DayMark::leave, DayPart::whole, "Annual leave")},
       "leave", 0, 0, 0, 0, 0, 0, 0},
  };
}

// Every case here is a single day, and none of them expects weekly overtime.
TEST(WorkingTimeRules, DayCases) {
  for (const RuleCase& c : ruleCases()) {
    SCOPED_TRACE(c.name);
    auto rows = computeTimesheet(c.schedule, c.punches, c.marks, kMonday, kMonday, kToday);
    ASSERT_EQ(rows.size(), 1u);
    const DayRow& row = rows[0];
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.workedMinutes, c.worked);
    EXPECT_EQ(row.expectedMinutes, c.expected);
    EXPECT_EQ(row.overtimeMinutes, c.overtime);
    EXPECT_EQ(row.balanceMinutes, c.balance);
    EXPECT_EQ(row.breakDeductedMinutes, c.breakDeducted);
    EXPECT_EQ(row.lateMinutes, c.late);
    EXPECT_EQ(row.earlyLeaveMinutes, c.early);
    EXPECT_EQ(row.holidayWorkMinutes, c.holidayWork);
    EXPECT_EQ(row.weeklyOvertimeMinutes, 0);
  }
}

TEST(WorkingTimeRules, RoundingAtEveryStepBothWays) {
  // In 08:58, out 17:02: 484 minutes as punched.
  struct Step {
    // step is the rounding step; forEmployee and forCompany are the worked minutes expected with
    // each direction.
    int step, forEmployee, forCompany;
  };
  // Steps align to multiples counted from midnight. For example, at step 6 an in at 08:58 goes
  // down to 08:54 and an out at 17:02 goes up to 17:06, giving 492. In the company's direction,
  // 09:00 and 17:00 are already multiples, giving 480.
  const Step steps[] = {{1, 484, 484}, {5, 490, 480}, {6, 492, 480}, {10, 500, 480}, {15, 510, 480}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.step);
    for (bool employee : {true, false}) {
      auto rows = computeTimesheet(rounding(s.step, employee), onMonday({"08:58", "17:02"}), {}, kMonday, kMonday, kToday);
      EXPECT_EQ(rows[0].workedMinutes, employee ? s.forEmployee : s.forCompany);
      EXPECT_EQ(minuteText(*rows[0].firstIn), "2026-12-14 08:58") << "the punch shown stays as taken";
    }
  }
}

// Daily overtime is kept out of the weekly count: Monday's 540 adds 480 towards the week and 60 as
// daily overtime. Tuesday's 30 extra is under the threshold, so all 510 count towards the week. By
// Friday the week reaches 2520, which is 120 over the 2400 limit, and only that day carries it.
TEST(WorkingTimeRules, WeeklyOvertimeCountsOnTheDayThatPassesTheLimitAndNotTwice) {
  Schedule s;
  s.overtimeThresholdMinutes = 60;
  s.weeklyLimitMinutes = 40 * 60;
  std::vector<PunchInput> punches;
  auto worked = [&](const char* date, const char* in, const char* out) {
    punches.push_back({std::string(date) + " " + in + ":00"});
    punches.push_back({std::string(date) + " " + out + ":00"});
  };
  worked("2026-12-14", "09:00", "18:00");  // 540: 60 daily overtime, 480 towards the week
  worked("2026-12-15", "09:00", "17:30");  // 510 (30 extra, under the threshold): 990
  worked("2026-12-16", "09:00", "17:30");  // 1500
  worked("2026-12-17", "09:00", "17:30");  // 2010
  worked("2026-12-18", "09:00", "17:30");  // 2520: 120 past the limit
  worked("2026-12-19", "09:00", "11:00");  // Saturday, not a working day: daily overtime only
  worked("2026-12-21", "09:00", "17:30");  // a new week starts from nothing
  // Indexed Monday the 14th to Monday the 21st. The Saturday's 120 minutes are all daily overtime
  // because it expects nothing and passes the 60 threshold.
  const int weekly[] = {0, 0, 0, 0, 120, 0, 0, 0};
  const int daily[] = {60, 0, 0, 0, 0, 120, 0, 0};

  // The range is eight days inclusive, from kMonday to the next Monday.
  auto rows = computeTimesheet(s, punches, {}, kMonday, kMonday + 7, kToday);
  ASSERT_EQ(rows.size(), 8u);
  MonthSummary summary;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(dateText(rows[i].day));
    EXPECT_EQ(rows[i].weeklyOvertimeMinutes, weekly[i]);
    EXPECT_EQ(rows[i].overtimeMinutes, daily[i]);
    addToSummary(summary, rows[i]);
  }
  EXPECT_EQ(summary.weeklyOvertimeMinutes, 120);
  EXPECT_EQ(summary.overtimeMinutes, 180);

  // Asked from the Wednesday, the Monday and Tuesday still count towards the week.
  auto fromWednesday = computeTimesheet(s, punches, {}, kMonday + 2, kMonday + 4, kToday);
  ASSERT_EQ(fromWednesday.size(), 3u);
  EXPECT_EQ(fromWednesday.front().day, kMonday + 2);
  EXPECT_EQ(fromWednesday.back().weeklyOvertimeMinutes, 120);

  // A limit of 0 switches the weekly rule off altogether.
  s.weeklyLimitMinutes = 0;
  for (const DayRow& row : computeTimesheet(s, punches, {}, kMonday, kMonday + 7, kToday))
    EXPECT_EQ(row.weeklyOvertimeMinutes, 0) << "no weekly limit, no weekly overtime";
}

TEST(WorkingTimeRules, TheSummaryCountsLeaveDaysByTypeWithHalfDays) {
  // Type is the last field and reason the third. The sick mark has an empty type and is totalled
  // under "sick"; the Saturday leave falls on no working day and counts nowhere.
  std::vector<MarkInput> marks = {
      {kMonday, DayMark::leave, "trip", DayPart::whole, "Annual leave"},
      {kMonday + 1, DayMark::leave, "dentist", DayPart::morning, "Annual leave"},
      {kMonday + 2, DayMark::sick, "flu", DayPart::whole, ""},
      {kMonday + 3, DayMark::holiday, "Founders' day", DayPart::whole, ""},
      {kMonday + 5, DayMark::leave, "on a Saturday", DayPart::whole, "Annual leave"},  // not a working day
  };
  MonthSummary summary;
  for (const DayRow& row : computeTimesheet(office(), {}, marks, kMonday, kMonday + 6, kToday)) addToSummary(summary, row);
  // 1 + 0.5 + 1: Monday's leave, Tuesday's morning and Wednesday's sickness. The holiday is
  // counted apart.
  EXPECT_DOUBLE_EQ(summary.leaveDaysTotal, 2.5);
  EXPECT_EQ(summary.leaveDaysByType, (std::map<std::string, double>{{"Annual leave", 1.5}, {"sick", 1.0}}));
  EXPECT_EQ(summary.holidayDays, 1);
  EXPECT_EQ(summary.daysAbsent, 1);  // the Friday
  // Tuesday's unworked afternoon owes 240 and the unmarked Friday owes 480; neither has punches,
  // so the balance is −720.
  EXPECT_EQ(summary.expectedMinutes, 240 + 480);
  EXPECT_EQ(summary.balanceMinutes, -720);
}

TEST(WorkingTimeRules, DaysNotYetWorkedExpectNothingYet) {
  const std::vector<MarkInput> halfOff = {{kMonday + 1, DayMark::leave, "", DayPart::morning, "Annual leave"}};
  // Sunday the 13th to Tuesday the 15th, with Monday as today, so the rows are Sunday, today and a
  // day still ahead.
  auto rows = computeTimesheet(withBreaks(30, 30, 360), {}, halfOff, kMonday - 1, kMonday + 1, kMonday);
  EXPECT_EQ(rows[1].status, "open");
  EXPECT_EQ(rows[1].expectedMinutes, 0);
  EXPECT_EQ(rows[2].status, "leave");
  EXPECT_EQ(rows[2].balanceMinutes, 0) << "half a day off ahead owes nothing yet";
  EXPECT_EQ(rows[0].expectedMinutes, 0) << "a Sunday";
}

}  // namespace
}  // namespace zunta::app
