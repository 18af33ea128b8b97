/*
 * Helpers shared by the attendance API modules. One turns a hit on a closed payroll period into a
 * 409 answer. The others read request paths, query ids, date ranges and JSON members. Each reader
 * reports a failure through a FieldProblem and returns false or nothing, so calls can be chained
 * with ||.
 */
#include "attendance/attendance_context.h"

namespace zunta::app {

std::optional<HttpResponse> AttendanceContext::closedRefusal(DayNumber day, bool onward) {
  // With onward, any closed period ending on or after day counts, since the change reaches every
  // later day; without it, only the period holding day itself counts.
  auto period = onward ? periods.reachedFrom(day) : periods.holding(day);
  if (!period) return std::nullopt;
  return refusal(409, "period_closed",
                 "The days from " + period->firstDay + " to " + period->lastDay +
                     " are closed for payroll and cannot be changed. An administrator can reopen the period, giving a reason.");
}

bool pathUnder(std::string_view path, std::string_view collection, std::optional<std::int64_t>& id,
               std::string_view& what) {
  // The '/' check keeps "/api/correctionsX/..." from matching "/api/corrections"; a path equal to
  // the collection is no match either.
  if (path.substr(0, collection.size()) != collection || path.size() <= collection.size() ||
      path[collection.size()] != '/')
    return false;
  std::string_view rest = path.substr(collection.size() + 1);
  std::size_t slash = rest.find('/');
  // For "/api/corrections/12/delete", rest is "12/delete", so the id comes from "12" and what is
  // "delete"; with no second slash the whole rest goes to idIn and what stays empty.
  id = idIn(rest.substr(0, slash));
  what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // A valid id with nothing after it, as in ".../12", is still a miss.
  return id.has_value() && !what.empty();
}

bool optionalId(std::string_view query, const char* name, std::optional<std::int64_t>& id, FieldProblem& problem) {
  auto value = queryValue(query, name);
  // Absent or empty leaves id untouched and is no problem.
  if (!value || value->empty()) return true;
  id = idIn(*value);
  if (!id) problem = {"invalid_field", name, std::string(name) + " must be an id"};
  return id.has_value();
}

bool dateRange(std::string_view query, DayNumber maxDays, bool month, DayNumber& from, DayNumber& to,
               FieldProblem& problem) {
  if (auto monthText = queryValue(query, "month"); month && monthText) {
    auto first = parseDate(*monthText + "-01");
    // The exact length matters to the month-end loop below, which compares the first seven
    // characters of each day's text with monthText.
    if (monthText->size() != 7 || !first) {
      problem = {"invalid_field", "month", "month must be yyyy-MM"};
      return false;
    }
    from = *first;
    // No month has fewer than 28 days, so the search starts at day 28 and moves on while the next
    // day's text still begins with the month; for a 30-day month it stops at day 30, because day
    // 31 falls in the next month.
    DayNumber next = from + 27;
    while (dateText(next + 1).substr(0, 7) == *monthText) ++next;
    to = next;
    return true;
  }
  auto fromDate = parseDate(queryValue(query, "from").value_or(""));
  if (!fromDate) {
    problem = {"invalid_field", "from", "from must be a date yyyy-MM-dd"};
    return false;
  }
  auto toText = queryValue(query, "to");
  // An absent or empty to gives a one-day range.
  auto toDate = toText && !toText->empty() ? parseDate(*toText) : fromDate;
  if (!toDate || *toDate < *fromDate) {
    problem = {"invalid_field", "to", "to must be a date yyyy-MM-dd, not before from"};
    return false;
  }
  // Both ends count: with maxDays 366, to may be at most 365 days after from.
  if (*toDate - *fromDate + 1 > maxDays) {
    problem = {"invalid_field", "to", "the range may span at most " + std::to_string(maxDays) + " days"};
    return false;
  }
  from = *fromDate;
  to = *toDate;
  return true;
}

std::optional<DayNumber> dateMember(const nlohmann::json& body, const char* name, std::optional<DayNumber> fallback,
                                    FieldProblem& problem) {
  auto member = body.find(name);
  // Null or an empty string counts as absent, so a client may leave out an optional date either
  // way.
  if (member == body.end() || member->is_null() || (member->is_string() && member->get<std::string>().empty())) {
    if (!fallback) problem = {"invalid_field", name, std::string(name) + " must be a date yyyy-MM-dd"};
    return fallback;
  }
  // A number or other non-string value is malformed, not absent.
  std::optional<DayNumber> day = member->is_string() ? parseDate(member->get<std::string>()) : std::nullopt;
  if (!day) problem = {"invalid_field", name, std::string(name) + " must be a date yyyy-MM-dd"};
  return day;
}

std::optional<std::string> reasonMember(const nlohmann::json& body, FieldProblem& problem) {
  auto reason = textField(body, "reason", kMaxTextField, true, problem);
  if (!reason) return std::nullopt;
  // Blanks of any kind (ASCII or the common Unicode spaces) say nothing to a payroll clerk.
  std::string visible = *reason;
  for (const char* blank : {"\xC2\xA0", "\xE2\x80\x83", "\xE2\x80\x82", "\xE2\x80\x89", "\xE3\x80\x80"}) {
    // The sequences are erased from a copy only; the reason returned is the text as given.
    for (std::size_t at; (at = visible.find(blank)) != std::string::npos;) visible.erase(at, std::string(blank).size());
  }
  if (visible.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    problem = {"invalid_field", "reason", "reason must say something: it holds only blanks"};
    return std::nullopt;
  }
  return reason;
}

}  // namespace zunta::app
