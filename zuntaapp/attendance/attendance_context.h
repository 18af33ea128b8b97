// What the attendance API modules share: the stores, the audit, today's date, and one lock
// that keeps changes out while a period is being closed (a change checked against the closed
// periods must not slip in between the check and the close).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "attendance/attendance_audit.h"
#include "attendance/closed_periods.h"
#include "store/people_store.h"
#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"
#include "http/api_answers.h"
#include "http/request_fields.h"

namespace zunta::app {

class AppDatabase;

struct AttendanceContext {
  AttendanceContext(AppDatabase& database, std::function<DayNumber()> today)
      : database(database), today(std::move(today)), people(database), workingTime(database), periods(database),
        audit(database) {}

  AppDatabase& database;
  std::function<DayNumber()> today;
  std::mutex changes;
  PeopleStore people;
  WorkingTimeStore workingTime;
  ClosedPeriods periods;
  AttendanceAudit audit;

  // 409 period_closed when a change of `day` (or, with `onward`, of every day from it) would
  // reach into a closed period.
  std::optional<HttpResponse> closedRefusal(DayNumber day, bool onward = false);
};

// "/api/<collection>/<id>/<what>": the id and what, or nothing.
bool pathUnder(std::string_view path, std::string_view collection, std::optional<std::int64_t>& id,
               std::string_view& what);
// An optional id in the query: absent or empty is none; anything else must be an id.
bool optionalId(std::string_view query, const char* name, std::optional<std::int64_t>& id, FieldProblem& problem);
// `from` and `to` ("yyyy-MM-dd", to not before from, at most `maxDays` days), or the month
// "yyyy-MM" when `month` is allowed and given.
bool dateRange(std::string_view query, DayNumber maxDays, bool month, DayNumber& from, DayNumber& to,
               FieldProblem& problem);
// A date member "yyyy-MM-dd": `fallback` when absent (or nothing with `problem` set when there
// is no fallback), a problem when malformed.
std::optional<DayNumber> dateMember(const nlohmann::json& body, const char* name, std::optional<DayNumber> fallback,
                                    FieldProblem& problem);
// A reason: required, with at least one visible character.
std::optional<std::string> reasonMember(const nlohmann::json& body, FieldProblem& problem);

}  // namespace zunta::app
