/*
 * Defines the payroll columns and layouts, keeps saved layouts as one JSON list under a single
 * setting, and renders a layout as CSV. layoutFrom validates a layout from a request body or a
 * stored entry. The store reads and rewrites the whole list under the database mutex for each
 * change, matching names without regard to case. payrollCsv writes a header of column labels and
 * one line per summary, each cell made by columnValue through payrollHours, payrollDays and
 * payrollField; closedStateOf and payrollFileName build the export's file name.
 */
#include "attendance/payroll_layouts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <set>

#include "store/app_database.h"
#include "store/app_settings.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Setting key holding the whole layout list as one JSON array.
constexpr const char* kLayoutsKey = "payroll_layouts";
// Byte order mark written first in every export so the file is read as UTF-8.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
// Prefix of a per-leave-type column key; the rest of the key is the leave type name.
constexpr const char* kLeaveTypePrefix = "leave_type:";
constexpr std::size_t kMaxNameLength = 60;
// Largest number of columns in one layout.
constexpr std::size_t kMaxColumns = 60;

// Byte-wise lowercase used for every name comparison and for the list order.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Needs a character other than space or tab, and no control characters as holdsControlCharacters
// judges them.
bool visible(const std::string& text) {
  return text.find_first_not_of(" \t") != std::string::npos && !holdsControlCharacters(text);
}

// The value of one column for one person.
std::string columnValue(const std::string& key, const SummaryLine& line, const PayrollLayout& layout, DayNumber from,
                        DayNumber to) {
  // Free text goes through payrollField with freeText on; hours and day counts are quoted only
  // when their decimal mark clashes, e.g. 90 minutes with decimal mark ',' and separator ',' gives
  // "1,50" in quotes. Plain counts are bare integers, and an unknown key gives an empty cell.
  const MonthSummary& s = line.summary;
  auto hours = [&](std::int64_t minutes) { return payrollHours(minutes, layout.decimalHours, layout.decimalMark); };
  if (key == "employee_code") return payrollField(line.person.employeeCode, true);
  if (key == "device_user_id") return payrollField(line.person.deviceUserId, true);
  if (key == "name") return payrollField(line.person.name, true);
  if (key == "department") return payrollField(line.person.departmentName, true);
  if (key == "period_from") return dateText(from);
  if (key == "period_to") return dateText(to);
  if (key == "days_present") return std::to_string(s.daysPresent);
  if (key == "days_absent") return std::to_string(s.daysAbsent);
  if (key == "leave_days_total") return payrollField(payrollDays(s.leaveDaysTotal, layout.decimalMark), false);
  if (key == "leave_days") return std::to_string(s.leaveDays);
  if (key == "holiday_days") return std::to_string(s.holidayDays);
  if (key == "sick_days") return std::to_string(s.sickDays);
  if (key == "holiday_work") return payrollField(hours(s.holidayWorkMinutes), false);
  if (key == "expected") return payrollField(hours(s.expectedMinutes), false);
  if (key == "worked") return payrollField(hours(s.workedMinutes), false);
  if (key == "overtime") return payrollField(hours(s.overtimeMinutes), false);
  if (key == "weekly_overtime") return payrollField(hours(s.weeklyOvertimeMinutes), false);
  if (key == "balance") return payrollField(hours(s.balanceMinutes), false);
  if (key == "late_count") return std::to_string(s.lateCount);
  if (key == "late_minutes") return std::to_string(s.lateMinutes);
  if (key == "early_leave_count") return std::to_string(s.earlyLeaveCount);
  if (key == "early_leave_minutes") return std::to_string(s.earlyLeaveMinutes);
  if (key == "missing_punch_days") return std::to_string(s.missingPunchDays);
  // A leave_type: column looks its type name up in leaveDaysByType; a type with no leave in the
  // window prints 0.
  if (key.rfind(kLeaveTypePrefix, 0) == 0) {
    auto days = s.leaveDaysByType.find(key.substr(std::string_view(kLeaveTypePrefix).size()));
    return payrollField(payrollDays(days == s.leaveDaysByType.end() ? 0 : days->second, layout.decimalMark), false);
  }
  return {};
}

}  // namespace

const std::vector<PayrollColumn>& payrollColumns() {
  // The order here is the order list() offers; each key needs a matching branch in columnValue, or
  // its cells are empty.
  static const std::vector<PayrollColumn> columns = {
      {"employee_code", "Employee code"},
      {"device_user_id", "User ID"},
      {"name", "Name"},
      {"department", "Department"},
      {"period_from", "From"},
      {"period_to", "To"},
      {"days_present", "Days present"},
      {"days_absent", "Days absent"},
      {"leave_days_total", "Leave days total"},
      {"leave_days", "Leave days"},
      {"holiday_days", "Holiday days"},
      {"sick_days", "Sick days"},
      {"holiday_work", "Holiday work hours"},
      {"expected", "Expected hours"},
      {"worked", "Worked hours"},
      {"overtime", "Overtime hours"},
      {"weekly_overtime", "Weekly overtime hours"},
      {"balance", "Balance hours"},
      {"late_count", "Late count"},
      {"late_minutes", "Late minutes"},
      {"early_leave_count", "Early leave count"},
      {"early_leave_minutes", "Early leave minutes"},
      {"missing_punch_days", "Missing punch days"},
  };
  return columns;
}

std::optional<PayrollColumn> payrollColumn(const std::string& key) {
  for (const PayrollColumn& column : payrollColumns()) {
    if (column.key == key) return column;
  }
  // Any leave_type: key with a visible name of up to kMaxNameLength characters is accepted even
  // when no such type exists; its cells then show 0.
  if (key.rfind(kLeaveTypePrefix, 0) == 0) {
    std::string type = key.substr(std::string_view(kLeaveTypePrefix).size());
    if (visible(type) && characterCount(type) <= kMaxNameLength) return PayrollColumn{key, "Leave days: " + type};
  }
  return std::nullopt;
}

nlohmann::json layoutJson(const PayrollLayout& layout) {
  return {{"name", layout.name},
          {"columns", layout.columns},
          {"hours", layout.decimalHours ? "decimal" : "hh:mm"},
          {"separator", std::string(1, layout.separator)},
          {"decimal_mark", std::string(1, layout.decimalMark)},
          {"saved_by", layout.savedBy},
          {"saved_at", layout.savedAt}};
}

std::optional<PayrollLayout> layoutFrom(const nlohmann::json& body, FieldProblem& problem) {
  PayrollLayout layout;
  auto given = body.find("name");
  // A missing name or a string of only blanks is refused here; a non-string name falls through to
  // textField, which reports its own problem.
  if (given == body.end() || (given->is_string() && !visible(given->get<std::string>()))) {
    problem = invalidField("name", "a layout needs a name with a visible character");
    return std::nullopt;
  }
  auto name = textField(body, "name", kMaxNameLength, true, problem);
  if (!name) return std::nullopt;
  layout.name = *name;
  auto columns = body.find("columns");
  // Between 1 and kMaxColumns entries; a non-string entry becomes an empty key and fails as
  // unknown.
  if (columns == body.end() || !columns->is_array() || columns->empty() || columns->size() > kMaxColumns) {
    problem = invalidField("columns", "columns must be a list of 1 to " + std::to_string(kMaxColumns) + " column names");
    return std::nullopt;
  }
  std::set<std::string> seen;
  for (const auto& column : *columns) {
    std::string key = column.is_string() ? column.get<std::string>() : "";
    if (!payrollColumn(key)) {
      // The echoed key is cut to 80 characters to keep the message short.
      problem = invalidField("columns", "unknown column \"" + key.substr(0, 80) + "\"");
      return std::nullopt;
    }
    // Duplicates are judged by exact string, so the first use of a key is kept.
    if (!seen.insert(key).second) {
      problem = invalidField("columns", "the column \"" + key + "\" is chosen twice");
      return std::nullopt;
    }
    layout.columns.push_back(key);
  }
  auto choice = [&](const char* member, std::initializer_list<const char*> allowed, const char* fallback,
                    std::string& out) {
    auto found = body.find(member);
    // Absent or null takes the fallback; a non-string becomes "?", which matches no allowed value
    // and is refused with the list, e.g. separator must be one of ",", ";".
    out = found == body.end() || found->is_null() ? fallback : found->is_string() ? found->get<std::string>() : "?";
    for (const char* value : allowed) {
      if (out == value) return true;
    }
    std::string list;
    for (const char* value : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(value) + "\"";
    problem = invalidField(member, std::string(member) + " must be one of " + list);
    return false;
  };
  std::string hours, separator, decimalMark;
  if (!choice("hours", {"decimal", "hh:mm"}, "decimal", hours) || !choice("separator", {",", ";"}, ",", separator) ||
      !choice("decimal_mark", {".", ","}, ".", decimalMark))
    return std::nullopt;
  layout.decimalHours = hours == "decimal";
  // Each allowed separator and mark is one character, so [0] is the whole choice.
  layout.separator = separator[0];
  layout.decimalMark = decimalMark[0];
  return layout;
}

// Caller must hold the database mutex. Unparsable JSON (parse runs without exceptions) or a
// non-array gives an empty list; entries that are not objects or fail layoutFrom are skipped, and
// saved_by and saved_at are copied separately because layoutFrom does not read them.
std::vector<PayrollLayout> PayrollLayoutStore::readLocked() {
  std::vector<PayrollLayout> layouts;
  auto value = settingValue(database_.handle(), std::string(kLayoutsKey));
  if (!value) return layouts;
  nlohmann::json stored = nlohmann::json::parse(*value, nullptr, false);
  if (!stored.is_array()) return layouts;
  for (const auto& entry : stored) {
    FieldProblem problem;
    if (!entry.is_object()) continue;
    auto layout = layoutFrom(entry, problem);
    if (!layout) continue;  // a layout this version no longer understands is left out, not fatal
    layout->savedBy = entry.value("saved_by", "");
    layout->savedAt = entry.value("saved_at", "");
    layouts.push_back(std::move(*layout));
  }
  return layouts;
}

// Rewrites the whole list in one setting; caller must hold the database mutex.
void PayrollLayoutStore::writeLocked(const std::vector<PayrollLayout>& layouts) {
  nlohmann::json list = nlohmann::json::array();
  for (const PayrollLayout& layout : layouts) list.push_back(layoutJson(layout));
  storeSetting(database_.handle(), std::string(kLayoutsKey), list.dump());
}

std::vector<PayrollLayout> PayrollLayoutStore::all() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  std::vector<PayrollLayout> layouts = readLocked();
  // Sorted by lowered name so the order ignores case.
  std::sort(layouts.begin(), layouts.end(),
            [](const PayrollLayout& a, const PayrollLayout& b) { return lowered(a.name) < lowered(b.name); });
  return layouts;
}

std::optional<PayrollLayout> PayrollLayoutStore::find(const std::string& name) {
  // find takes the database mutex through all(), so it must not be called while that mutex is
  // held.
  for (PayrollLayout& layout : all()) {
    if (lowered(layout.name) == lowered(name)) return std::move(layout);
  }
  return std::nullopt;
}

PayrollLayoutStore::Outcome PayrollLayoutStore::save(const PayrollLayout& layout, bool replace,
                                                     std::optional<PayrollLayout>* before) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  std::vector<PayrollLayout> layouts = readLocked();
  auto same = std::find_if(layouts.begin(), layouts.end(),
                           [&](const PayrollLayout& l) { return lowered(l.name) == lowered(layout.name); });
  const bool found = same != layouts.end();
  // Names match ignoring case, so "Main" and "main" are one layout.
  if (found && !replace) return Outcome::exists;
  PayrollLayout saved = layout;
  saved.savedAt = utcStampNow();
  if (found) {
    // On replace the old entry is overwritten in place, keeping its list position and taking the
    // new spelling of the name; before gets the old entry.
    if (before) *before = *same;
    *same = saved;
  } else {
    layouts.push_back(saved);
  }
  writeLocked(layouts);
  return found ? Outcome::replaced : Outcome::added;
}

PayrollLayoutStore::Outcome PayrollLayoutStore::remove(const std::string& name, std::optional<PayrollLayout>* before) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  std::vector<PayrollLayout> layouts = readLocked();
  auto same = std::find_if(layouts.begin(), layouts.end(),
                           [&](const PayrollLayout& l) { return lowered(l.name) == lowered(name); });
  if (same == layouts.end()) return Outcome::notFound;
  if (before) *before = *same;
  layouts.erase(same);
  writeLocked(layouts);
  // Success is reported as replaced; PayrollApi::remove checks only for notFound.
  return Outcome::replaced;
}

// Works on the absolute value and adds the sign at the end. Decimal: 90 minutes gives (9000+30)/60
// = 150 hundredths, "1.50", and 1 minute gives 2 hundredths, "0.02". hh:mm: 125 minutes gives
// "2:05" and -125 gives "-2:05".
std::string payrollHours(std::int64_t minutes, bool decimal, char decimalMark) {
  const bool negative = minutes < 0;
  const std::int64_t size = negative ? -minutes : minutes;
  std::string text;
  if (decimal) {
    const std::int64_t hundredths = (size * 100 + 30) / 60;  // halves away from zero
    std::string cents = std::to_string(hundredths % 100);
    text = std::to_string(hundredths / 100) + decimalMark + (cents.size() < 2 ? "0" : "") + cents;
    if (hundredths == 0) return text;
  } else {
    std::string tail = std::to_string(size % 60);
    text = std::to_string(size / 60) + ":" + (tail.size() < 2 ? "0" : "") + tail;
  }
  return negative ? "-" + text : text;
}

// Rounds to the nearest half day. 1.5 gives halves 3, printed "1" then ".5"; -1.5 gives -3, and
// -3/2 truncates to -1, so "-1.5".
std::string payrollDays(double days, char decimalMark) {
  const std::int64_t halves = std::llround(days * 2);
  std::string text = std::to_string(halves / 2);
  if (halves % 2 != 0) text += std::string(1, decimalMark) + "5";
  // For -0.5, halves/2 is 0 and prints "0" with no sign, so the minus is added back to give
  // "-0.5".
  if (halves < 0 && halves / 2 == 0) text = "-" + text;
  return text;
}

std::string payrollField(std::string_view text, bool freeText) {
  std::string value;
  // A free-text value starting with =, +, -, @, tab or CR gets a leading apostrophe so a
  // spreadsheet shows it as text rather than a formula.
  if (freeText && !text.empty() &&
      (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
    value = "'";
  value.append(text);
  // Quoting happens only when the value holds a comma, semicolon, quote or line break; inner
  // quotes are doubled, so a"b becomes "a""b".
  if (value.find_first_of(",;\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string payrollCsv(const std::vector<SummaryLine>& lines, const PayrollLayout& layout, DayNumber from, DayNumber to) {
  // Each line is the layout's columns joined by its separator and ended with CRLF; the header uses
  // labels and relies on every key having passed payrollColumn.
  std::string out = kByteOrderMark;
  auto addLine = [&](auto&& fieldOf) {
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
      if (i > 0) out += layout.separator;
      out += fieldOf(layout.columns[i]);
    }
    out += "\r\n";
  };
  addLine([](const std::string& key) { return payrollField(payrollColumn(key)->label, true); });
  for (const SummaryLine& line : lines) {
    addLine([&](const std::string& key) { return columnValue(key, line, layout, from, to); });
  }
  return out;
}

// Sums each closed period's overlap with the window: a period on days 100 to 130 and a window 115
// to 145 overlap by 130 - 115 + 1 = 16 days. Open periods and periods with an unparsable date are
// skipped. Full coverage gives closed, none gives open, anything between gives partly.
ClosedState closedStateOf(const std::vector<ClosedPeriod>& periods, DayNumber from, DayNumber to) {
  DayNumber closedDays = 0;
  for (const ClosedPeriod& period : periods) {
    auto first = parseDate(period.firstDay), last = parseDate(period.lastDay);
    if (period.open() || !first || !last) continue;
    const DayNumber overlap = std::min(*last, to) - std::max(*first, from) + 1;
    if (overlap > 0) closedDays += overlap;  // closed periods never overlap
  }
  if (closedDays == 0) return ClosedState::open;
  return closedDays >= to - from + 1 ? ClosedState::closed : ClosedState::partly;
}

const char* closedStateName(ClosedState state) {
  switch (state) {
    case ClosedState::closed: return "closed";
    case ClosedState::partly: return "partly_closed";
    default: return "open";
  }
}

// Keeps letters, digits, - and _ of the layout name, turning every other byte into _ and stopping
// at 40; a name that ends up empty or all underscores is left out.
std::string payrollFileName(const std::string& layoutName, DayNumber from, DayNumber to, ClosedState state) {
  std::string name = "payroll";
  std::string safe;
  for (char c : layoutName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += plain ? c : '_';
    if (safe.size() == 40) break;
  }
  if (safe.find_first_not_of('_') != std::string::npos) name += "_" + safe;
  const std::string first = dateText(from), last = dateText(to);
  // The dates are compared as text: a window from the first of a month to that month's last day
  // (the next day is in another month) is named by the first seven characters of the date, the
  // year and month; any other window by both dates.
  const bool wholeMonth = first.substr(8) == "01" && first.substr(0, 7) == last.substr(0, 7) &&
                          dateText(to + 1).substr(0, 7) != first.substr(0, 7);
  name += "_" + (wholeMonth ? first.substr(0, 7) : first + "_" + last);
  // The closed state is appended last, e.g. payroll_Main_<month>_closed.csv.
  if (state == ClosedState::closed) name += "_closed";
  if (state == ClosedState::partly) name += "_partly_closed";
  return name + ".csv";
}

}  // namespace zunta::app
