/*
 * Serves listing, closing and reopening of closed periods. close turns either a month or a first
 * and last day into a range of past days and asks the period store to close it. reopen opens a
 * period again and requires a reason. Both changes run under the shared change lock, re-read the
 * period from the store and audit its JSON.
 */
#include "attendance/periods_api.h"

namespace zunta::app {
namespace {

// closed is the inverse of open(), so a reopened period is listed with closed false.
nlohmann::json periodJson(const ClosedPeriod& p) {
  return {{"id", p.id},
          {"first_day", p.firstDay},
          {"last_day", p.lastDay},
          {"closed", !p.open()},
          {"closed_at", p.closedAt},
          {"closed_by", p.closedBy},
          {"reopened_at", p.reopenedAt},
          {"reopened_by", p.reopenedBy},
          {"reopen_reason", p.reopenReason},
          {"day_lines", p.lines}};
}

}  // namespace

std::optional<HttpResponse> PeriodsApi::handle(const HttpRequest& request, std::string_view path,
                                               const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  std::optional<std::int64_t> id;
  std::string_view what;
  if (path == "/api/periods") {
    if (get) return list();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? close(body, caller) : administratorOnly();
  }
  // Under /api/periods only <id>/reopen is served; any other action returns nothing.
  if (pathUnder(path, "/api/periods", id, what) && what == "reopen") {
    if (!post) return methodRefusal("POST");
    if (!caller.administrator()) return administratorOnly();
    return reopen(*id, body, caller);
  }
  return std::nullopt;
}

HttpResponse PeriodsApi::list() {
  nlohmann::json list = nlohmann::json::array();
  for (const ClosedPeriod& period : context_.periods.all()) list.push_back(periodJson(period));
  return jsonAnswer(200, {{"ok", true}, {"periods", list}});
}

HttpResponse PeriodsApi::close(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  std::optional<DayNumber> first, last;
  // A month member takes precedence over first_day and last_day. It must be a seven-character
  // string that parseDate accepts once -01 is appended. A value that is not a string becomes empty
  // and is refused.
  if (auto month = body.find("month"); month != body.end()) {
    std::string text = month->is_string() ? month->get<std::string>() : "";
    first = text.size() == 7 ? parseDate(text + "-01") : std::nullopt;
    if (!first) return fieldRefusal({"invalid_field", "month", "month must be yyyy-MM"});
    // Every month has at least 28 days, so the last day starts at first plus 27. It then moves on
    // while the next day's text still starts with the month; for a 31-day month the loop runs
    // three times.
    last = *first + 27;
    while (dateText(*last + 1).substr(0, 7) == text) ++*last;
  } else {
    first = dateMember(body, "first_day", std::nullopt, problem);
    // last_day is read only when first_day parsed, so problem names the first member that failed.
    // The span limit lets last minus first reach 366, which is 367 days counted inclusively.
    last = first ? dateMember(body, "last_day", std::nullopt, problem) : std::nullopt;
    if (!last) return fieldRefusal(problem);
    if (*last < *first) return fieldRefusal({"invalid_field", "last_day", "last_day must not be before first_day"});
    if (*last - *first > 366) return fieldRefusal({"invalid_field", "last_day", "a period may span at most 367 days"});
  }
  const DayNumber today = context_.today();
  // The month form is checked here too, so the current month is refused until it is over.
  if (*last >= today)
    return fieldRefusal({"invalid_field", "last_day", "only days that are over can be closed: the period must end before today"});
  std::lock_guard<std::mutex> changes(context_.changes);
  std::int64_t id = 0;
  // The store decides overlaps under the change lock. Any outcome other than overlaps is taken as
  // success, and the new period is read back by id.
  if (context_.periods.close(*first, *last, today, caller.userName, &id) == ClosedPeriods::Outcome::overlaps)
    return refusal(409, "period_closed", "Some of these days are already in a closed period.");
  nlohmann::json period = periodJson(*context_.periods.find(id));
  context_.audit.record(caller, {"attendance:period-close", nullptr, period, "", std::nullopt, ""});
  return jsonAnswer(201, {{"ok", true}, {"period", period}});
}

HttpResponse PeriodsApi::reopen(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto reason = reasonMember(body, problem);
  if (!reason) return fieldRefusal(problem);
  std::lock_guard<std::mutex> changes(context_.changes);
  // before keeps the closed state for the audit. When the id is unknown, the store answers
  // notFound and before is never dereferenced.
  auto before = context_.periods.find(id);
  switch (context_.periods.reopen(id, caller.userName, *reason)) {
    case ClosedPeriods::Outcome::notFound: return refusal(404, "not_found");
    case ClosedPeriods::Outcome::alreadyOpen: return refusal(409, "not_closed", "That period is already reopened.");
    default: break;
  }
  nlohmann::json after = periodJson(*context_.periods.find(id));
  context_.audit.record(caller, {"attendance:period-reopen", periodJson(*before), after, *reason, std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}, {"period", after}});
}

}  // namespace zunta::app
