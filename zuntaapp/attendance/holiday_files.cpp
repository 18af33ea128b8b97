/*
 * Turns the text of an uploaded holiday calendar into dated, named entries and a list of problems
 * in words. The CSV reader splits each line with csvFields and checks its date and name. The
 * iCalendar reader unfolds continuation lines and splits each into name, parameters and value with
 * contentLine. It gathers each VEVENT's properties outside nested components and hands the
 * finished event to takeEvent, which expands it into one entry a day. Entries keep the line they
 * came from for messages.
 */
#include "attendance/holiday_files.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "http/request_fields.h"

namespace zunta::app {
namespace {

// addProblem drops problems beyond this count, so a badly broken file yields a short list.
constexpr std::size_t kMaxProblemsListed = 20;

std::string withoutByteOrderMark(const std::string& text) {
  // Only a leading occurrence of the three bytes is removed; rfind with position 0 checks just the
  // start.
  return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
}

std::string trimmed(const std::string& text) {
  // Only spaces and tabs count as blanks; an all-blank text gives an empty string.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Looping while start is at most the size yields a final empty line after a trailing newline,
  // and one empty line for empty text: "a\nb\n" gives "a", "b", "". Callers report index plus one
  // as the line number.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void addProblem(HolidayFile& file, int line, const std::string& message) {
  if (file.problems.size() < kMaxProblemsListed) file.problems.push_back("line " + std::to_string(line) + ": " + message);
}

// A holiday's name: visible, one line, not too long. Empty when fine, else what is wrong.
std::string nameProblem(const std::string& name) {
  if (name.empty()) return "the holiday has no name";
  if (characterCount(name) > kMaxHolidayName)
    return "the name is longer than " + std::to_string(kMaxHolidayName) + " characters";
  if (holdsControlCharacters(name)) return "the name holds control characters";
  return {};
}

// Splits one CSV line at `separator`; quoted fields may hold the separator and doubled quotes.
bool csvFields(const std::string& line, char separator, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, a doubled quote adds one quote and skips its partner. A single quote closes
      // the field, and later characters still join the same field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += line[++i];
      else if (c == '"') quoted = false;
      else fields.back() += c;
    } else if (c == '"' && trimmed(fields.back()).empty()) {
      fields.back().clear();
      quoted = true;
    } else if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& field : fields) field = trimmed(field);
  // A quote still open at the end of the line fails the line, so a quoted field cannot run onto
  // the next line.
  return !quoted;
}

// "20270101" or "20270101T093000[Z]": the date written there.
std::optional<DayNumber> icsDate(const std::string& value, bool* withTime) {
  // The first eight characters must be digits. A longer value must reach fifteen characters with T
  // at index eight, but the time digits and any trailing Z are not checked. Example:
  // 20270101T093000Z gives 2027-01-01 with withTime set.
  if (value.size() < 8 || !std::all_of(value.begin(), value.begin() + 8, [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  *withTime = value.size() > 8;
  if (*withTime && (value.size() < 15 || value[8] != 'T')) return std::nullopt;
  return parseDate(value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2));
}

std::string icsText(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      // An escaped n or N becomes a space, so the name stays on one line. Any other escaped
      // character, such as a comma or backslash, is kept as itself.
      text += next == 'n' || next == 'N' ? ' ' : next;
    } else {
      text += value[i];
    }
  }
  return trimmed(text);
}

struct ContentLine {
  std::string name, parameters, value;
  int line = 0;
};

// "NAME;PARAM=x:VALUE": the colon that ends the name and parameters is the first one outside quotes.
ContentLine contentLine(const std::string& text, int line) {
  ContentLine content;
  content.line = line;
  bool quoted = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  const std::string head = text.substr(0, colon);
  // Without an unquoted colon, the whole text is the head and the value is empty. Name and
  // parameters are lowercased for matching; the value keeps its case.
  content.value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  const std::size_t semicolon = head.find(';');
  content.name = lowered(head.substr(0, semicolon));
  if (semicolon != std::string::npos) content.parameters = lowered(head.substr(semicolon + 1));
  return content;
}

struct Event {
  int line = 0;
  // Each property keeps its own line number for messages; a later line with the same property
  // replaces an earlier one.
  std::optional<ContentLine> start, end, duration, summary;
  bool repeats = false;
};

void takeEvent(HolidayFile& file, const Event& event) {
  const int line = event.line;
  // Checks run in order, and the first failure reports one problem and adds no entry for the
  // event.
  if (event.repeats) {
    addProblem(file, line, "the event repeats (RRULE); repeating events cannot be read, list each date in the file");
    return;
  }
  if (!event.start) return addProblem(file, line, "the event has no DTSTART (its date)");
  if (!event.summary) return addProblem(file, line, "the event has no SUMMARY (the holiday's name)");
  bool startHasTime = false, endHasTime = false;
  auto first = icsDate(event.start->value, &startHasTime);
  if (!first) return addProblem(file, event.start->line, "DTSTART \"" + event.start->value + "\" is not a date");
  DayNumber last = *first;
  if (event.end) {
    auto end = icsDate(event.end->value, &endHasTime);
    if (!end) return addProblem(file, event.end->line, "DTEND \"" + event.end->value + "\" is not a date");
    // An all-day event ends before its DTEND; a timed one on the day of its end (at midnight: before).
    const bool endsAtMidnight = !endHasTime || event.end->value.substr(9, 6) == "000000";
    // Example: all-day DTSTART 20271224 with DTEND 20271226 gives 25 December as the last day, two
    // days in all; a timed end at 20271225T000000 gives 24 December.
    last = endsAtMidnight ? *end - 1 : *end;
    if (last < *first) {
      // A timed start with an end at midnight of the same date, such as 20271224T000000 to
      // 20271224T000000, would end before it starts; it is kept as a single day.
      if (startHasTime && *end == *first) last = *first;
      else return addProblem(file, event.end->line, "DTEND is not after DTSTART");
    }
  } else if (event.duration) {
    const std::string& value = event.duration->value;
    const bool weeks = !value.empty() && (value.back() == 'W' || value.back() == 'w');
    const bool days = !value.empty() && (value.back() == 'D' || value.back() == 'd');
    // Only the forms P<n>D and P<n>W pass, because the digits must fill everything between the
    // leading P and the final letter; PT8H and P1W2D are refused. At most three digits keep stoi
    // in range, and P2W gives 14 days.
    const std::string digits = value.size() > 2 && value.rfind("P", 0) == 0 ? value.substr(1, value.size() - 2) : "";
    if ((!weeks && !days) || digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      return addProblem(file, event.duration->line, "DURATION \"" + value + "\" is not a number of days or weeks");
    const int count = std::stoi(digits) * (weeks ? 7 : 1);
    if (count < 1) return addProblem(file, event.duration->line, "DURATION must be at least one day");
    last = *first + count - 1;
  }
  // Example: DTSTART 20270701 with DURATION P5W gives 35 days, which is above
  // kMaxHolidayEventDays, so the event is refused.
  if (last - *first + 1 > kMaxHolidayEventDays)
    return addProblem(file, line, "the event lasts " + std::to_string(last - *first + 1) + " days; a holiday lasts at most " +
                                      std::to_string(kMaxHolidayEventDays));
  const std::string name = icsText(event.summary->value);
  if (auto problem = nameProblem(name); !problem.empty()) return addProblem(file, event.summary->line, problem);
  // Each day of the span becomes its own entry with the same name, no department, and the line
  // where BEGIN:VEVENT stood.
  for (DayNumber day = *first; day <= last; ++day) file.entries.push_back({day, name, "", line});
}

}  // namespace

bool looksLikeIcs(const std::string& text) {
  // Only the first forty characters are examined, after the leading bytes and blanks are dropped,
  // and they are compared without regard to case.
  const std::string start = lowered(trimmed(withoutByteOrderMark(text).substr(0, 40)));
  return start.rfind("begin:vcalendar", 0) == 0;
}

HolidayFile readHolidayCsv(const std::string& text) {
  HolidayFile file;
  const std::vector<std::string> lines = linesOf(withoutByteOrderMark(text));
  char separator = ',';
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (trimmed(lines[i]).empty()) continue;
    if (first) {
      // Many European spreadsheets save with semicolons.
      if (lines[i].find(';') != std::string::npos && lines[i].find(',') == std::string::npos) separator = ';';
    }
    std::vector<std::string> fields;
    if (!csvFields(lines[i], separator, fields)) {
      addProblem(file, number, "a quoted field is not closed");
      first = false;
      continue;
    }
    // Only the first non-blank line can be a header: one whose first field reads date in any case.
    if (first && lowered(fields[0]) == "date") {
      first = false;
      continue;  // a header line
    }
    first = false;
    if (fields.size() < 2 || fields.size() > 3) {
      addProblem(file, number, "expected date, name and an optional department; found " + std::to_string(fields.size()) +
                                   (fields.size() == 1 ? " field" : " fields"));
      continue;
    }
    // The date field must be exactly ten characters before parseDate sees it.
    auto day = fields[0].size() == 10 ? parseDate(fields[0]) : std::nullopt;
    if (!day) {
      addProblem(file, number, "\"" + fields[0] + "\" is not a date yyyy-MM-dd");
      continue;
    }
    if (auto problem = nameProblem(fields[1]); !problem.empty()) {
      addProblem(file, number, problem);
      continue;
    }
    file.entries.push_back({*day, fields[1], fields.size() == 3 ? fields[2] : "", number});
  }
  // An empty or blank-only file thus ends with a problem rather than an empty success.
  if (file.entries.empty() && file.problems.empty()) file.problems.push_back("the file holds no holidays");
  return file;
}

HolidayFile readHolidayIcs(const std::string& text) {
  HolidayFile file;
  // Long lines are folded: a line that starts with a blank continues the one before.
  std::vector<std::pair<int, std::string>> unfolded;
  const std::vector<std::string> lines = linesOf(withoutByteOrderMark(text));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A continuation line loses only its first blank and joins the line before, which keeps its
    // own number; empty lines are dropped.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !unfolded.empty()) unfolded.back().second += line.substr(1);
    else if (!line.empty()) unfolded.emplace_back(static_cast<int>(i) + 1, line);
  }
  if (unfolded.empty() || lowered(trimmed(unfolded.front().second)) != "begin:vcalendar") {
    file.problems.push_back("line 1: the file is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)");
    return file;
  }
  std::optional<Event> event;
  std::vector<std::string> nested;  // components inside an event (alarms), whose lines are not the event's
  bool ended = false;
  for (const auto& [number, logical] : unfolded) {
    ContentLine content = contentLine(logical, number);
    const std::string value = lowered(trimmed(content.value));
    if (content.name == "begin") {
      // Any BEGIN inside an event, such as an alarm, is stacked. Outside an event only VEVENT
      // starts one, and other components' lines are skipped while no event is open.
      if (event) nested.push_back(value);
      else if (value == "vevent") event = Event{number, {}, {}, {}, {}, false};
      continue;
    }
    if (content.name == "end") {
      // END pops the innermost nested component whatever its name, so the event's own properties
      // are read again only after every nested END.
      if (!nested.empty()) nested.pop_back();
      else if (event && value == "vevent") {
        takeEvent(file, *event);
        event.reset();
      } else if (value == "vcalendar") {
        ended = true;
      }
      continue;
    }
    if (!event || !nested.empty()) continue;
    // Other properties are ignored; RRULE or RDATE only mark the event as repeating, which
    // takeEvent refuses.
    if (content.name == "dtstart") event->start = content;
    else if (content.name == "dtend") event->end = content;
    else if (content.name == "duration") event->duration = content;
    else if (content.name == "summary") event->summary = content;
    else if (content.name == "rrule" || content.name == "rdate") event->repeats = true;
  }
  // An event still open at the end is reported at its BEGIN line; otherwise a missing
  // END:VCALENDAR is reported at the last logical line.
  if (event) addProblem(file, event->line, "the event is not closed with END:VEVENT");
  else if (!ended) addProblem(file, unfolded.back().first, "the file is cut off: END:VCALENDAR is missing");
  if (file.entries.empty() && file.problems.empty()) file.problems.push_back("the file holds no events");
  return file;
}

}  // namespace zunta::app
