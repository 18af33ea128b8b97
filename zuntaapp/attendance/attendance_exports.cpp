/*
 * Builds the CSV exports. The daily timesheet and the raw punch list are streamed: each returns a
 * BodyPieces function that fills one piece per call. The summary is summed in memory and written
 * as one string. The streaming functions keep their progress in shared state captured by the
 * returned function, so each call continues where the last stopped; the first call writes the
 * byte-order mark and the header line.
 */
#include "attendance/attendance_exports.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "store/app_database.h"
#include "store/attendance_store.h"
#include "store/people_store.h"
#include "store/terminal_store.h"

namespace zunta::app {
namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kPunchesPerPiece = 4000;

// Joins with commas and ends with CRLF but quotes nothing: callers pass header names or fields
// already run through csvField.
void addLine(std::string& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += ',';
    out += field;
    first = false;
  }
  out += "\r\n";
}

// Names the corrected parts of the day, for example "first in; worked time"; a day mark counts
// whenever markReason is not empty.
std::string correctedValues(const DayRow& row) {
  std::string text;
  auto add = [&](bool yes, const char* what) {
    if (!yes) return;
    if (!text.empty()) text += "; ";
    text += what;
  };
  add(row.firstInCorrected, "first in");
  add(row.lastOutCorrected, "last out");
  add(row.workedCorrected, "worked time");
  add(!row.markReason.empty(), "day");
  return text;
}

// Appends one field and its separator (a comma, or the line end after the last one).
void appendField(std::string& out, std::string_view text, bool freeText, bool last = false) {
  // The same formula test as in csvField, so the shortcut below never skips the apostrophe guard.
  const bool formulaLike = freeText && !text.empty() &&
                           (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                            text[0] == '\r');
  if (!formulaLike && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
  } else {
    // Only a field that needs the guard or quoting pays for building a separate string.
    out += csvField(text, freeText);
  }
  out += last ? "\r\n" : ",";
}

void appendNumberField(std::string& out, std::int64_t value) {
  // Twenty-four characters hold any int64 in decimal, sign included.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  // Always a comma: a number field is never the last on a line.
  out += ',';
}

}  // namespace

std::string csvField(std::string_view text, bool freeText) {
  std::string value;
  if (freeText && !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                                    text[0] == '\t' || text[0] == '\r'))
    value = "'";
  value.append(text);
  // Quoting happens only when the text holds a comma, quote, CR or LF, with each quote doubled, so
  // a"b becomes "a""b".
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string hoursText(std::int64_t minutes) {
  // Below ten minutes a zero is added: 61 gives "1:01", 600 gives "10:00".
  std::string tail = std::to_string(minutes % 60);
  return std::to_string(minutes / 60) + ":" + (tail.size() < 2 ? "0" : "") + tail;
}

BodyPieces timesheetCsv(AppDatabase& database, const TimesheetFilter& filter, DayNumber today) {
  // Shared pointers let every copy of the returned function move through one timesheet position.
  auto cursor = std::make_shared<TimesheetCursor>(database, filter, today);
  auto started = std::make_shared<bool>(false);
  return [cursor, started](std::string& piece) {
    piece.clear();
    if (!*started) {
      *started = true;
      piece = kByteOrderMark;
      addLine(piece, {"Date", "User ID", "Name", "Employee code", "Department", "Status", "First in", "Last out",
                      "Worked hours", "Worked minutes", "Late minutes", "Early leave minutes", "Punches",
                      "Missing punch", "Corrected", "Reason"});
    }
    std::vector<TimesheetLine> lines;
    if (!cursor->next(lines)) return false;
    // About 120 bytes per line is a size estimate, so the piece is rarely reallocated.
    piece.reserve(piece.size() + lines.size() * 120);
    for (const TimesheetLine& line : lines) {
      const DayRow& row = line.row;
      // Fields appended in place: a line per person and day makes per-field strings the main cost.
      appendField(piece, dateText(row.day), false);
      // Person and department fields are free text and get the formula guard; dates, times and
      // status are produced here and do not.
      appendField(piece, line.person->deviceUserId, true);
      appendField(piece, line.person->name, true);
      appendField(piece, line.person->employeeCode, true);
      appendField(piece, line.departmentName, true);
      appendField(piece, row.status, false);
      appendField(piece, row.firstIn ? minuteText(*row.firstIn) : "", false);
      appendField(piece, row.lastOut ? minuteText(*row.lastOut) : "", false);
      appendField(piece, hoursText(row.workedMinutes), false);
      appendNumberField(piece, row.workedMinutes);
      appendNumberField(piece, row.lateMinutes);
      appendNumberField(piece, row.earlyLeaveMinutes);
      appendNumberField(piece, row.punches);
      appendField(piece, row.missingPunch ? "yes" : "", false);
      appendField(piece, row.corrected() ? correctedValues(row) : std::string(), false);
      appendField(piece, row.markReason, true, true);
    }
    return true;
  };
}

BodyPieces punchesCsv(AppDatabase& database, const PunchFilter& filter) {
  struct State {
    bool started = false, done = false;
    std::string afterTime, afterUser;
    std::int64_t afterId = 0;
    std::map<std::string, std::pair<std::string, std::string>> people;  // key -> name, department
    std::map<std::int64_t, std::string> terminals;
  };
  auto state = std::make_shared<State>();
  {
    // Names and terminal names are read once, so each piece reads only punch rows; the continue
    // below treats a user missing from people as outside the department.
    std::lock_guard<std::mutex> lock(database.mutex());
    state->people = namesAndDepartmentsByKey(database.handle(), filter.departmentId);
    state->terminals = terminalNames(database.handle());
  }
  // Paging starts from the bare from-day text with an empty user and id 0.
  state->afterTime = dateText(filter.from);
  // database is held by reference and must outlive the body; filter is copied.
  return [&database, filter, state](std::string& piece) {
    piece.clear();
    if (!state->started) {
      state->started = true;
      piece = kByteOrderMark;
      addLine(piece, {"Time", "User ID", "Name", "Department", "Terminal", "Terminal name", "Verify mode",
                      "In/out mode", "Work code"});
    }
    if (state->done) return false;
    // The lock covers one piece only, so other requests can run between pieces.
    std::lock_guard<std::mutex> lock(database.mutex());
    // Keyed paging in the order of the punch-time index: each piece costs the same.
    PunchExportPiece select(database.handle(), dateText(filter.to + 1),
                            {state->afterTime, state->afterUser, state->afterId}, filter.terminalId,
                            static_cast<std::int64_t>(kPunchesPerPiece));
    // Counts rows read, not rows written, so punches skipped by the department filter still fill a
    // piece.
    std::size_t rows = 0;
    piece.reserve(kPunchesPerPiece * 80);
    while (select.next()) {
      ++rows;
      std::string_view time = select.punchTime(), user = select.deviceUserId();
      // The key moves on before the department filter, so skipped punches are not read again by
      // the next piece.
      state->afterTime.assign(time);
      state->afterUser.assign(user);
      state->afterId = select.id();
      auto person = state->people.find(personKey(state->afterUser));
      const bool listed = person != state->people.end();
      // With a department filter a piece can hold no lines yet still return true; paging goes on
      // until a short piece.
      if (filter.departmentId && !listed) continue;
      std::int64_t terminal = select.terminalId();
      auto terminalName = state->terminals.find(terminal);
      appendField(piece, time, false);
      appendField(piece, user, true);
      appendField(piece, listed ? person->second.first : std::string_view(), true);
      appendField(piece, listed ? person->second.second : std::string_view(), true);
      appendField(piece, std::to_string(terminal), false);
      appendField(piece, terminalName == state->terminals.end() ? std::string_view() : terminalName->second, true);
      appendField(piece, std::to_string(select.verifyMode()), false);
      appendField(piece, std::to_string(select.inoutMode()), false);
      appendField(piece, std::to_string(select.workCode()), false, true);
    }
    // A piece with fewer rows than the limit was the last; after one with exactly the limit, one
    // more call reads nothing and ends the body.
    if (rows < kPunchesPerPiece) state->done = true;
    return true;
  };
}

std::vector<SummaryLine> summaryOf(AppDatabase& database, const TimesheetFilter& filter, DayNumber today) {
  // Lines are summed per person; order records each person's first appearance, so the people are
  // sorted once and each summary is moved out once.
  TimesheetCursor cursor(database, filter, today, 31);
  std::unordered_map<std::string, SummaryLine> byKey;
  std::vector<std::string> order;
  std::vector<TimesheetLine> lines;
  while (cursor.next(lines)) {
    for (const TimesheetLine& line : lines) {
      auto at = byKey.find(line.person->key);
      if (at == byKey.end()) {
        // A person's first line copies their TimesheetPerson; later lines only change the
        // department and add to the sums.
        at = byKey.emplace(line.person->key, SummaryLine{*line.person, {}}).first;
        order.push_back(line.person->key);
      }
      // The department of the last day in the range (people move between departments).
      at->second.person.departmentName = line.departmentName;
      addToSummary(at->second.summary, line.row);
    }
  }
  // personKeyBefore gives people the timesheet's order.
  std::sort(order.begin(), order.end(), personKeyBefore);
  std::vector<SummaryLine> result;
  result.reserve(order.size());
  for (const std::string& key : order) result.push_back(std::move(byKey[key]));
  return result;
}

std::string summaryCsv(const std::vector<SummaryLine>& lines) {
  std::string out = kByteOrderMark;
  addLine(out, {"User ID", "Name", "Employee code", "Department", "Days present", "Days absent", "Late count",
                "Late minutes", "Early leave count", "Early leave minutes", "Missing punch days", "Leave days",
                "Holiday days", "Sick days", "Worked hours", "Worked minutes"});
  for (const SummaryLine& line : lines) {
    const MonthSummary& s = line.summary;
    // addLine does no quoting, so text fields go through csvField; counts and hoursText never hold
    // a comma or quote.
    addLine(out, {csvField(line.person.deviceUserId, true), csvField(line.person.name, true),
                  csvField(line.person.employeeCode, true), csvField(line.person.departmentName, true),
                  std::to_string(s.daysPresent), std::to_string(s.daysAbsent), std::to_string(s.lateCount),
                  std::to_string(s.lateMinutes), std::to_string(s.earlyLeaveCount), std::to_string(s.earlyLeaveMinutes),
                  std::to_string(s.missingPunchDays), std::to_string(s.leaveDays), std::to_string(s.holidayDays),
                  std::to_string(s.sickDays), hoursText(s.workedMinutes), std::to_string(s.workedMinutes)});
  }
  return out;
}

}  // namespace zunta::app
