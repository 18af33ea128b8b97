// Holiday files as clerks have them: CSV from a spreadsheet (commas or semicolons, a header,
// quotes) and iCalendar exports (folded lines, all-day events over several days, alarms inside
// events). A file that cannot be read whole is reported line by line, in words.
#include "attendance/holiday_files.h"

#include <gtest/gtest.h>

namespace zunta::app {
namespace {

// Flattens the entries into one string so a whole file can be compared in a single assertion. Each
// entry gives its date text, a space and its name, then " @department" only when the department is
// non-empty, then ";". For example, an entry for 2027-06-24 named Midsummer in Stores gives
// "2027-06-24 Midsummer @Stores;".
std::string listed(const HolidayFile& file) {
  std::string text;
  for (const HolidayEntry& entry : file.entries)
    text += dateText(entry.day) + " " + entry.name + (entry.department.empty() ? "" : " @" + entry.department) + ";";
  return text;
}

TEST(HolidayFiles, CsvFilesAreReadWithTheirHeaderQuotesAndSeparator) {
  // Each case holds the raw spreadsheet text, the flattened entries it must give, and a label for
  // failure messages. Header and blank lines give no entries, an empty field after the name adds
  // no department, and a doubled quote inside quotes reads as one quote.
  struct Case {
    const char* what;
    std::string text;
    std::string entries;
  } cases[] = {
      {"a header, CRLF and a department", "date,name,department\r\n2027-01-01,New Year\r\n2027-06-24,Midsummer,Stores\r\n",
       "2027-01-01 New Year;2027-06-24 Midsummer @Stores;"},
      {"semicolons and a byte-order mark", "\xEF\xBB\xBF" "2027-05-01;Labour Day\n\n2027-12-25;Christmas Day;\n",
       "2027-05-01 Labour Day;2027-12-25 Christmas Day;"},
      {"a quoted name with a comma and a quote", "2027-12-26,\"St Stephen's Day, \"\"Boxing\"\"\"\n",
       "2027-12-26 St Stephen's Day, \"Boxing\";"},
  };
  for (const Case& c : cases) {
    HolidayFile file = readHolidayCsv(c.text);
    // The first problem is read only when the list is non-empty, so a passing case never indexes
    // an empty vector.
    EXPECT_TRUE(file.problems.empty()) << c.what << ": " << (file.problems.empty() ? "" : file.problems[0]);
    EXPECT_EQ(listed(file), c.entries) << c.what;
  }
}

TEST(HolidayFiles, BadCsvLinesAreNamedInWords) {
  HolidayFile file = readHolidayCsv("2027-01-01,New Year\n01/05/2027,Labour Day\n2027-02-30,Nothing\n2027-03-01\n"
                                    "2027-04-01,A,B,C\n2027-05-05,\"open quote\n2027-06-06,  \n");
  ASSERT_EQ(file.problems.size(), 6u);
  EXPECT_EQ(file.problems[0], "line 2: \"01/05/2027\" is not a date yyyy-MM-dd");
  EXPECT_EQ(file.problems[1], "line 3: \"2027-02-30\" is not a date yyyy-MM-dd");
  // A line with only a date counts 1 field, and "A,B,C" after the date makes 4. Both fall outside
  // two or three fields, and the count is worded in singular or plural.
  EXPECT_EQ(file.problems[2], "line 4: expected date, name and an optional department; found 1 field");
  EXPECT_EQ(file.problems[3], "line 5: expected date, name and an optional department; found 4 fields");
  EXPECT_EQ(file.problems[4], "line 6: a quoted field is not closed");
  EXPECT_EQ(file.problems[5], "line 7: the holiday has no name");
  // A header with no data lines is a problem of the whole file, so it carries no line number.
  EXPECT_EQ(readHolidayCsv("date,name\n").problems, std::vector<std::string>{"the file holds no holidays"});
}

TEST(HolidayFiles, CalendarEventsBecomeOneHolidayADay) {
  // DTEND is exclusive: 20271224 to 20271227 yields the 24th, 25th and 26th, and DURATION:P2D from
  // 20270409 yields the 9th and 10th. The folded SUMMARY is joined after dropping the
  // continuation's leading space, and "\\," becomes a comma. The VALARM's SUMMARY does not replace
  // the event's name. An event with no end, or one running from midnight to the next midnight in a
  // time zone, yields one day.
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\n"
      "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20270101\r\nDTEND;VALUE=DATE:20270102\r\nSUMMARY:New Year\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20271224\r\nDTEND;VALUE=DATE:20271227\r\n"
      "SUMMARY:Christmas \r\n holidays\\, office closed\r\n"
      "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nSUMMARY:not the name\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART:20270501\r\nSUMMARY:Labour Day\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20270409\r\nDURATION:P2D\r\nSUMMARY:Easter\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Vienna:20270815T000000\r\nDTEND;TZID=Europe/Vienna:20270816T000000\r\n"
      "SUMMARY:Assumption\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_TRUE(looksLikeIcs(text));
  HolidayFile file = readHolidayIcs(text);
  // The streamed message is evaluated only when the expectation fails, so problems[0] is read only
  // when there is one.
  EXPECT_TRUE(file.problems.empty()) << file.problems[0];
  // Entries follow the order of the events in the file, not date order, so May comes after
  // December.
  EXPECT_EQ(listed(file),
            "2027-01-01 New Year;2027-12-24 Christmas holidays, office closed;2027-12-25 Christmas holidays, office closed;"
            "2027-12-26 Christmas holidays, office closed;2027-05-01 Labour Day;2027-04-09 Easter;2027-04-10 Easter;"
            "2027-08-15 Assumption;");
}

TEST(HolidayFiles, CalendarProblemsAreNamedInWords) {
  const std::string head = "BEGIN:VCALENDAR\nVERSION:2.0\n";
  struct Case {
    const char* what;
    std::string text;
    std::string problem;
  } cases[] = {
      {"not a calendar", "date,name\n", "line 1: the file is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)"},
      {"a repeating event", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20270101\nRRULE:FREQ=YEARLY\nSUMMARY:New Year\nEND:VEVENT\nEND:VCALENDAR\n",
       "line 3: the event repeats (RRULE); repeating events cannot be read, list each date in the file"},
      {"no name", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20270101\nEND:VEVENT\nEND:VCALENDAR\n",
       "line 3: the event has no SUMMARY (the holiday's name)"},
      {"an end before the start", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20270105\nDTEND;VALUE=DATE:20270105\nSUMMARY:X\nEND:VEVENT\nEND:VCALENDAR\n",
       "line 5: DTEND is not after DTSTART"},
      {"not a date", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:2027-01-05\nSUMMARY:X\nEND:VEVENT\nEND:VCALENDAR\n",
       "line 4: DTSTART \"2027-01-05\" is not a date"},
      {"too long for a holiday", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20270101\nDTEND;VALUE=DATE:20270401\nSUMMARY:Q1\nEND:VEVENT\nEND:VCALENDAR\n",
       "line 3: the event lasts 90 days; a holiday lasts at most 31"},
      {"cut off in an event", head + "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20270101\nSUMMARY:X\n", "line 3: the event is not closed with END:VEVENT"},
      {"no events", head + "END:VCALENDAR\n", "the file holds no events"},
  };
  for (const Case& c : cases) {
    HolidayFile file = readHolidayIcs(c.text);
    // ASSERT_FALSE ends the whole test at the first case with no problem, so problems[0] is never
    // read from an empty list.
    ASSERT_FALSE(file.problems.empty()) << c.what;
    EXPECT_EQ(file.problems[0], c.problem) << c.what;
  }
}

}  // namespace
}  // namespace zunta::app
