/*
 * Keeps the leave types in app_leave_types and checks the values a type may hold. Each LeaveTypes
 * method takes the database mutex, runs one or two statements on the shared handle and reports the
 * outcome as an id, a Change or nothing. Reads go through selectTypes, which also counts each
 * type's day marks so a listing shows whether it is in use.
 */
#include "store/leave_types.h"

#include <cctype>
#include <mutex>

#include "store/app_database.h"

namespace zunta::app {
namespace {

// Column 5 counts the corrections naming the type and becomes daysInUse; ranges are not counted
// here, though remove checks them too.
constexpr const char* kTypeColumns =
    "SELECT t.id, t.name, t.colour, t.kind, t.hidden,"
    " (SELECT COUNT(*) FROM app_corrections c WHERE c.leave_type_id = t.id) FROM app_leave_types t";

std::vector<LeaveType> selectTypes(Statement& select) {
  std::vector<LeaveType> list;
  while (select.step()) {
    // Fields in LeaveType's declaration order; any non-zero hidden value reads as true.
    list.push_back({select.integer(0), select.text(1), select.text(2), select.text(3), select.integer(4) != 0,
                    select.integer(5)});
  }
  return list;
}

}  // namespace

nlohmann::json leaveTypeJson(const LeaveType& type) {
  return {{"id", type.id},     {"name", type.name},     {"colour", type.colour},
          {"kind", type.kind}, {"hidden", type.hidden}, {"in_use", type.daysInUse > 0}};
}

bool validLeaveKind(const std::string& kind) { return kind == "leave" || kind == "sick" || kind == "other"; }

std::optional<std::string> leaveColour(const std::string& text) {
  // Exactly seven characters starting with '#': "#A1B2C3" gives "#a1b2c3", while "A1B2C3" or
  // "#12345g" gives nothing.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string colour = "#";
  for (std::size_t i = 1; i < 7; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    colour += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return colour;
}

// Only sick types make sick marks; "leave" and "other" both make leave marks.
std::string markKindOf(const LeaveType& type) { return type.kind == "sick" ? "sick" : "leave"; }

std::vector<LeaveType> LeaveTypes::all() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kTypeColumns) + " ORDER BY t.id").c_str());
  return selectTypes(select);
}

std::optional<LeaveType> LeaveTypes::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), (std::string(kTypeColumns) + " WHERE t.id = ?1").c_str());
  select.bind(1, id);
  auto list = selectTypes(select);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::optional<std::int64_t> LeaveTypes::add(const LeaveType& type) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // A clash with a stored row stores nothing and leaves changes at 0, which gives nothing rather
  // than a throw.
  Statement insert(db, "INSERT INTO app_leave_types (name, colour, kind, hidden) VALUES (?1, ?2, ?3, ?4)"
                       " ON CONFLICT DO NOTHING");
  insert.bind(1, type.name);
  insert.bind(2, type.colour);
  insert.bind(3, type.kind);
  insert.bind(4, std::int64_t{type.hidden});
  insert.step();
  if ((db)->changes() != 1) return std::nullopt;
  return (db)->lastInsertId();
}

LeaveTypes::Change LeaveTypes::update(const LeaveType& type) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Statement update(db, "UPDATE app_leave_types SET name = ?2, colour = ?3, kind = ?4, hidden = ?5 WHERE id = ?1");
  update.bind(1, type.id);
  update.bind(2, type.name);
  update.bind(3, type.colour);
  update.bind(4, type.kind);
  update.bind(5, std::int64_t{type.hidden});
  try {
    update.step();
  } catch (const DatabaseError& error) {
    // A clash with another stored type comes back as duplicate; every other database error passes
    // on.
    if (error.problem() == DatabaseProblem::Duplicate) return Change::duplicate;
    throw;
  }
  // No row with that id changed gives notFound.
  return (db)->changes() == 1 ? Change::done : Change::notFound;
}

LeaveTypes::Change LeaveTypes::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  // Leave entered with it names it, even when the days of its ranges were replaced since.
  Statement used(db, "SELECT CASE WHEN EXISTS (SELECT 1 FROM app_corrections WHERE leave_type_id = ?1)"
                     " OR EXISTS (SELECT 1 FROM app_leave_ranges WHERE leave_type_id = ?1) THEN 1 ELSE 0 END");
  used.bind(1, id);
  used.step();
  // Refused when any mark or any range names the type; the check and the delete both run while the
  // mutex is held.
  if (used.integer(0) != 0) return Change::inUse;
  Statement remove(db, "DELETE FROM app_leave_types WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  // Not in use and not stored gives notFound.
  return (db)->changes() == 1 ? Change::done : Change::notFound;
}

}  // namespace zunta::app
