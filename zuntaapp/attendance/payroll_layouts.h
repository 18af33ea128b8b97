// Payroll exports: the summary per person and period in the columns, order, hour format and
// separator a payroll program wants, saved as named layouts. Administrators save layouts,
// operators export with them. Layouts are few and small, so they are kept together as one
// validated JSON list in the settings table and replaced as a whole under the change lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "attendance/attendance_exports.h"
#include "attendance/closed_periods.h"
#include "http/request_fields.h"

namespace zunta::app {

class AppDatabase;

struct PayrollColumn {
  std::string key;    // "employee_code", "worked", "leave_type:Annual leave", ...
  std::string label;  // the header line's text
};
// Every column a layout may use, in the documented order. Leave days of one type are the
// column "leave_type:<type name>".
const std::vector<PayrollColumn>& payrollColumns();
// The column of `key`, or nothing when the key is not one of them.
std::optional<PayrollColumn> payrollColumn(const std::string& key);

struct PayrollLayout {
  std::string name;
  std::vector<std::string> columns;  // keys, in the file's order
  bool decimalHours = true;          // 7.50; false: 7:30
  char separator = ',';              // ',' or ';'
  char decimalMark = '.';            // '.' or ','
  std::string savedBy, savedAt;
};

nlohmann::json layoutJson(const PayrollLayout& layout);
// A layout from a request body (or a stored one): name, columns, hours, separator,
// decimal_mark; the problem names the first wrong member.
std::optional<PayrollLayout> layoutFrom(const nlohmann::json& body, FieldProblem& problem);

class PayrollLayoutStore {
 public:
  explicit PayrollLayoutStore(AppDatabase& database) : database_(database) {}

  std::vector<PayrollLayout> all();  // by name
  std::optional<PayrollLayout> find(const std::string& name);  // names compare without case
  enum class Outcome { added, replaced, exists, notFound };
  // A layout of the same name (without case) is replaced only when `replace`.
  Outcome save(const PayrollLayout& layout, bool replace, std::optional<PayrollLayout>* before);
  Outcome remove(const std::string& name, std::optional<PayrollLayout>* before);

 private:
  std::vector<PayrollLayout> readLocked();
  void writeLocked(const std::vector<PayrollLayout>& layouts);

  AppDatabase& database_;
};

// "7.50" / "7:30" for 450 minutes; "-0.50" / "-0:30" for -30. Decimals are rounded to the
// nearest hundredth of an hour, halves away from zero.
std::string payrollHours(std::int64_t minutes, bool decimal, char decimalMark = '.');
// "1.5" / "2" days.
std::string payrollDays(double days, char decimalMark = '.');
// One field: text from a terminal or a person (`freeText`) that a spreadsheet would run as a
// formula gets a leading apostrophe; a field holding either separator, a quote or a line
// break is quoted.
std::string payrollField(std::string_view text, bool freeText);
// UTF-8 with a byte-order mark, CRLF line ends, a header line, one line per person.
std::string payrollCsv(const std::vector<SummaryLine>& lines, const PayrollLayout& layout, DayNumber from, DayNumber to);

enum class ClosedState { open, partly, closed };
// Whether the days from `from` to `to` lie in periods that are closed now.
ClosedState closedStateOf(const std::vector<ClosedPeriod>& periods, DayNumber from, DayNumber to);
const char* closedStateName(ClosedState state);  // "open", "partly_closed", "closed"
// "payroll[_<layout>]_<yyyy-MM | from_to>[_closed | _partly_closed].csv"; the layout's name
// only with letters, digits, '-' and '_' (others become '_'), so the name is safe anywhere.
std::string payrollFileName(const std::string& layoutName, DayNumber from, DayNumber to, ClosedState state);

}  // namespace zunta::app
