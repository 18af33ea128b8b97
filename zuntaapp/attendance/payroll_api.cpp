/*
 * Serves the payroll layout list, saving and removing layouts, and the payroll CSV export. Saving
 * and removing need an administrator, are validated by layoutFrom or a name check, run under
 * context_.changes and are audited with the layout before and after. The export takes its layout
 * either from a saved name or from query members, builds one summary line per person for the date
 * window, and names the file after the layout, the dates and how much of the window is closed.
 */
#include "attendance/payroll_api.h"

namespace zunta::app {
namespace {

// Longest export window, in days.
constexpr DayNumber kMaxPayrollDays = 366;

// A layout given in the query instead of by name: columns=a,b,c&hours&separator&decimal_mark.
nlohmann::json layoutOfQuery(std::string_view query) {
  // The placeholder name only satisfies layoutFrom's name check; exportPayroll clears it
  // afterwards. columns is split on commas after percent decoding: an absent list gives an empty
  // array, which layoutFrom refuses, and "a,,b" or a trailing comma yields an empty key that fails
  // as an unknown column.
  nlohmann::json body = {{"name", "export"}};
  nlohmann::json columns = nlohmann::json::array();
  std::string list = percentDecoded(queryValue(query, "columns").value_or(""));
  for (std::size_t start = 0; start <= list.size() && !list.empty();) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    columns.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  body["columns"] = columns;
  // Only members present in the query are set, so absent ones take layoutFrom's defaults.
  for (const char* member : {"hours", "separator", "decimal_mark"}) {
    if (auto value = queryValue(query, member)) body[member] = percentDecoded(*value);
  }
  return body;
}

}  // namespace

std::optional<HttpResponse> PayrollApi::handle(const HttpRequest& request, std::string_view path,
                                               const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  // Listing layouts and exporting need no administrator; saving and removing do.
  if (path == "/api/payroll/layouts") {
    if (get) return list();
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? save(body, caller) : administratorOnly();
  }
  if (path == "/api/payroll/layouts/remove") {
    if (!post) return methodRefusal("POST");
    return caller.administrator() ? remove(body, caller) : administratorOnly();
  }
  if (path == "/api/exports/payroll.csv") return get ? exportPayroll(queryOf(request.target)) : methodRefusal("GET");
  // Any other path is not this module's.
  return std::nullopt;
}

HttpResponse PayrollApi::list() {
  nlohmann::json columns = nlohmann::json::array();
  // Only the fixed columns are offered; leave_type: columns are accepted by name but not listed.
  for (const PayrollColumn& column : payrollColumns()) columns.push_back({{"key", column.key}, {"label", column.label}});
  nlohmann::json layouts = nlohmann::json::array();
  for (const PayrollLayout& layout : layouts_.all()) layouts.push_back(layoutJson(layout));
  return jsonAnswer(200, {{"ok", true}, {"columns", columns}, {"layouts", layouts}});
}

HttpResponse PayrollApi::save(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  auto layout = layoutFrom(body, problem);
  if (!layout) return fieldRefusal(problem);
  layout->savedBy = caller.userName;
  auto replaceMember = body.find("replace");
  // Only a JSON true replaces; the string "true" counts as false, and a name clash is then
  // refused.
  const bool replace = replaceMember != body.end() && replaceMember->is_boolean() && replaceMember->get<bool>();
  std::lock_guard<std::mutex> changes(context_.changes);
  std::optional<PayrollLayout> before;
  // before is filled only when an existing layout is replaced, so a new layout audits a null old
  // value; added answers 201, replaced 200.
  auto outcome = layouts_.save(*layout, replace, &before);
  if (outcome == PayrollLayoutStore::Outcome::exists)
    return refusal(409, "exists", "A layout named \"" + layout->name + "\" exists; save with replace to change it.");
  // Read back by name, ignoring case, so the reply shows the stored spelling and saved_at.
  nlohmann::json after = layoutJson(*layouts_.find(layout->name));
  context_.audit.record(caller, {"attendance:payroll-layout-save", before ? layoutJson(*before) : nlohmann::json(nullptr),
                                 after, "", std::nullopt, ""});
  return jsonAnswer(outcome == PayrollLayoutStore::Outcome::added ? 201 : 200, {{"ok", true}, {"layout", after}});
}

HttpResponse PayrollApi::remove(const nlohmann::json& body, const Caller& caller) {
  // A missing, non-string or empty name is refused before the lock is taken.
  const std::string name = body.contains("name") && body["name"].is_string() ? body["name"].get<std::string>() : "";
  if (name.empty()) return fieldRefusal(invalidField("name", "name is required"));
  std::lock_guard<std::mutex> changes(context_.changes);
  std::optional<PayrollLayout> before;
  // Matching ignores case; before holds the removed layout for the audit.
  if (layouts_.remove(name, &before) == PayrollLayoutStore::Outcome::notFound) return refusal(404, "not_found");
  context_.audit.record(caller, {"attendance:payroll-layout-remove", layoutJson(*before), nullptr, "", std::nullopt, ""});
  return jsonAnswer(200, {{"ok", true}});
}

HttpResponse PayrollApi::exportPayroll(std::string_view query) {
  FieldProblem problem;
  TimesheetFilter filter;
  // The window is capped at kMaxPayrollDays; department_id and site are optional filters.
  if (!dateRange(query, kMaxPayrollDays, true, filter.from, filter.to, problem) ||
      !optionalId(query, "department_id", filter.departmentId, problem) ||
      !optionalId(query, "site", filter.siteId, problem))
    return fieldRefusal(problem);
  std::optional<PayrollLayout> layout;
  if (auto name = queryValue(query, "layout")) {
    // A layout name is percent-decoded and looked up ignoring case.
    layout = layouts_.find(percentDecoded(*name));
    if (!layout) return fieldRefusal(invalidField("layout", "there is no saved layout of that name"));
  } else {
    layout = layoutFrom(layoutOfQuery(query), problem);
    if (!layout) return fieldRefusal(problem);
    // The query layout's name is cleared so the file name carries no layout part.
    layout->name.clear();
  }
  std::vector<SummaryLine> lines = summaryOf(context_.database, filter, context_.today());
  // The closed state changes only the file name, not the rows.
  const ClosedState state = closedStateOf(context_.periods.all(), filter.from, filter.to);
  HttpResponse response{200, "text/csv; charset=utf-8", payrollCsv(lines, *layout, filter.from, filter.to),
                        {{"Content-Disposition", "attachment; filename=\"" +
                                                     payrollFileName(layout->name, filter.from, filter.to, state) + "\""}},
                        {}};
  return response;
}

}  // namespace zunta::app
