/*
 * Keeps people, departments, dated department membership and terminal enrolments in the SQL
 * database behind PeopleStore. Each public method locks the database mutex and works through
 * Statement objects on the one shared connection, with a Transaction around writes of more than
 * one step; the helpers in the anonymous namespace lock nothing. People and departments are
 * removed by stamping removed_at, and adding the same person key or department name again brings
 * the old row back. mergeRoster folds a terminal's user list into people and enrolments, and flags
 * people whose names disagree across terminals.
 */
#include "store/people_store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "attendance/timesheet_rules.h"
#include "attendance/working_time.h"
#include "devices/terminal_name.h"
#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// A string member comes back as it is and an integer member as its decimal text, so a device user
// id sent as 7 or as "7" both give "7"; a missing key, null, float, boolean or object gives an
// empty string.
std::string textOf(const nlohmann::json& row, const char* key) {
  auto value = row.find(key);
  if (value == row.end()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return value->dump();
  return {};
}

// True only for a department that exists and is not removed, so people are never assigned to a
// removed department.
bool departmentExists(SqlConnection* db, std::int64_t id) {
  Statement select(db, "SELECT 1 FROM app_departments WHERE id = ?1 AND removed_at IS NULL");
  select.bind(1, id);
  return select.step();
}

// Looks at every person row, removed ones included, so a key held by a removed person still counts
// as taken; exceptId lets a person keep its own key during update.
bool keyTaken(SqlConnection* db, const std::string& key, std::int64_t exceptId) {
  Statement select(db, "SELECT 1 FROM app_people WHERE person_key = ?1 AND id <> ?2");
  select.bind(1, key);
  select.bind(2, exceptId);
  return select.step();
}

// Records that from fromDate the person belongs to departmentId, or to none when it is empty. Rows
// are keyed by person and valid_from: a row with the same date is deleted before the insert, so
// two changes on one day leave only the last.
void setMembership(SqlConnection* db, std::int64_t personId, const std::string& fromDate,
                   std::optional<std::int64_t> departmentId) {
  std::string from = fromDate;
  {
    Statement any(db, "SELECT 1 FROM app_person_departments WHERE person_id = ?1");
    any.bind(1, personId);
    if (!any.step()) from.clear();  // the first department applies from the beginning
  }
  Statement remove(db, "DELETE FROM app_person_departments WHERE person_id = ?1 AND valid_from = ?2");
  remove.bind(1, personId);
  remove.bind(2, from);
  remove.step();
  Statement insert(db, "INSERT INTO app_person_departments (person_id, valid_from, department_id) VALUES (?1, ?2, ?3)");
  insert.bind(1, personId);
  insert.bind(2, from);
  if (departmentId) insert.bind(3, *departmentId); else insert.bindNull(3);
  insert.step();
}

// With no onlyId it lists every person not removed; with an id it returns that person even when
// removed. People are read first, then enrolments are attached through the id-to-position index.
std::vector<Person> selectPeople(SqlConnection* db, std::optional<std::int64_t> onlyId) {
  Statement select(db,
                   "SELECT p.id, p.person_key, p.device_user_id, p.name, p.employee_code, p.department_id,"
                   " COALESCE(d.name, ''), p.card_no, p.privilege, p.enabled, CASE WHEN p.removed_at IS NULL THEN 0 ELSE 1 END,"
                   " p.employed_from, p.employed_until"
                   " FROM app_people p LEFT JOIN app_departments d ON d.id = p.department_id"
                   " WHERE (?1 IS NULL AND p.removed_at IS NULL) OR p.id = ?1");
  if (onlyId) select.bind(1, *onlyId); else select.bindNull(1);
  std::vector<Person> people;
  // Positions stay valid because people is sorted only after all enrolments are attached.
  std::map<std::int64_t, std::size_t> index;
  while (select.step()) {
    Person person;
    person.id = select.integer(0);
    person.key = select.text(1);
    person.deviceUserId = select.text(2);
    person.name = select.text(3);
    person.employeeCode = select.text(4);
    if (!select.isNull(5)) person.departmentId = select.integer(5);
    person.departmentName = select.text(6);
    person.cardNo = select.text(7);
    person.privilege = static_cast<int>(select.integer(8));
    person.enabled = select.integer(9) != 0;
    person.removed = select.integer(10) != 0;
    person.employedFrom = select.text(11);
    person.employedUntil = select.text(12);
    index[person.id] = people.size();
    people.push_back(std::move(person));
  }
  // The inner join drops enrolments whose terminal row is gone, and ordering by terminal_id keeps
  // each person's terminals in a stable order.
  Statement enrolments(db,
                       "SELECT e.person_id, e.terminal_id, COALESCE(t.name, ''), e.name_on_terminal, e.card_no, e.seen_at"
                       " FROM app_person_terminals e JOIN app_terminals t ON t.id = e.terminal_id"
                       " WHERE ?1 IS NULL OR e.person_id = ?1 ORDER BY e.terminal_id");
  if (onlyId) enrolments.bind(1, *onlyId); else enrolments.bindNull(1);
  while (enrolments.step()) {
    auto at = index.find(enrolments.integer(0));
    // Listing everyone reads every enrolment, those of removed people too; those people are not in
    // index and are skipped.
    if (at == index.end()) continue;
    people[at->second].terminals.push_back(
        {enrolments.integer(1), enrolments.text(2), enrolments.text(3), enrolments.text(4), enrolments.text(5)});
  }
  for (Person& person : people) {
    std::vector<std::string> names;
    for (const Enrolment& enrolment : person.terminals) names.push_back(enrolment.nameOnTerminal);
    person.conflict = namesOnTerminalsDisagree(person.name, person.deviceUserId, names);
  }
  // Sorted in C++ with personKeyBefore, not by SQL, so the order is whatever that comparison
  // defines for keys.
  std::sort(people.begin(), people.end(), [](const Person& a, const Person& b) { return personKeyBefore(a.key, b.key); });
  return people;
}

}  // namespace

std::vector<Person> PeopleStore::all() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  return selectPeople(database_.handle(), std::nullopt);
}

std::optional<Person> PeopleStore::find(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  auto people = selectPeople(database_.handle(), id);
  if (people.empty()) return std::nullopt;
  return people.front();
}

// An active person with the same key gives duplicate. A removed one is revived and the fields
// applied through update, with newId set to the old id and rejoined true. Otherwise a new row is
// inserted.
PeopleStore::Change PeopleStore::add(const PersonFields& fields, std::int64_t* newId, bool* rejoined) {
  std::int64_t removedId = 0;
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    SqlConnection* db = database_.handle();
    const std::string id = fields.deviceUserId.value_or("");
    const std::string key = personKey(id);
    Statement existing(db, "SELECT id, CASE WHEN removed_at IS NULL THEN 0 ELSE 1 END FROM app_people WHERE person_key = ?1");
    existing.bind(1, key);
    if (existing.step()) {
      if (existing.integer(1) == 0) return Change::duplicate;
      removedId = existing.integer(0);
    } else {
      // departmentId is an optional inside an optional; value_or(nullopt) treats an absent field
      // and an explicit none alike as no department.
      std::optional<std::int64_t> department = fields.departmentId.value_or(std::nullopt);
      if (department && !departmentExists(db, *department)) return Change::unknownDepartment;
      Transaction transaction(db);
      // name_edited is written as 1, so mergeRoster never replaces a name entered here with a
      // terminal's name.
      Statement insert(db,
                       "INSERT INTO app_people (person_key, device_user_id, name, employee_code, department_id, card_no,"
                       " enabled, name_edited, employed_from, employed_until) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9)");
      insert.bind(1, key);
      insert.bind(2, id);
      insert.bind(3, fields.name.value_or(""));
      insert.bind(4, fields.employeeCode.value_or(""));
      if (department) insert.bind(5, *department); else insert.bindNull(5);
      insert.bind(6, fields.cardNo.value_or(""));
      insert.bind(7, std::int64_t(fields.enabled.value_or(true) ? 1 : 0));
      insert.bind(8, fields.employedFrom.value_or(""));
      insert.bind(9, fields.employedUntil.value_or(""));
      insert.step();
      const std::int64_t personId = (db)->lastInsertId();
      // An empty valid_from makes the first department apply from the start of the history.
      if (department) setMembership(db, personId, "", department);
      transaction.commit();
      if (newId) *newId = personId;
      if (rejoined) *rejoined = false;
      return Change::done;
    }
  }
  {
    std::lock_guard<std::mutex> lock(database_.mutex());
    // The revived row keeps its old values until update below writes the fields that were given.
    Statement revive(database_.handle(), "UPDATE app_people SET removed_at = NULL WHERE id = ?1");
    revive.bind(1, removedId);
    revive.step();
  }
  Change change = update(removedId, fields);
  if (newId) *newId = removedId;
  if (rejoined) *rejoined = true;
  return change;
}

// Writes only the fields present in PersonFields; absent ones keep their values. The existence
// check ignores removed_at, so removed people can be updated, and every refusal returns before the
// transaction opens.
PeopleStore::Change PeopleStore::update(std::int64_t id, const PersonFields& fields) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  {
    Statement exists(db, "SELECT 1 FROM app_people WHERE id = ?1");
    exists.bind(1, id);
    if (!exists.step()) return Change::notFound;
  }
  if (fields.deviceUserId && keyTaken(db, personKey(*fields.deviceUserId), id)) return Change::duplicate;
  // An outer value means the department changes and an empty inner one means it is cleared, so
  // only a named department is checked.
  if (fields.departmentId && *fields.departmentId && !departmentExists(db, **fields.departmentId))
    return Change::unknownDepartment;
  Transaction transaction(db);
  // Runs a one-value UPDATE with the value bound to ?1 and the person's id to ?2; value is generic
  // so both text and int64 bind.
  auto set = [&](const char* sql, auto value) {
    Statement update(db, sql);
    update.bind(1, value);
    update.bind(2, id);
    update.step();
  };
  if (fields.deviceUserId) {
    set("UPDATE app_people SET device_user_id = ?1 WHERE id = ?2", *fields.deviceUserId);
    set("UPDATE app_people SET person_key = ?1 WHERE id = ?2", personKey(*fields.deviceUserId));
  }
  // name_edited stops mergeRoster's fill from overwriting this name later.
  if (fields.name) set("UPDATE app_people SET name = ?1, name_edited = 1 WHERE id = ?2", *fields.name);
  if (fields.employeeCode) set("UPDATE app_people SET employee_code = ?1 WHERE id = ?2", *fields.employeeCode);
  if (fields.cardNo) set("UPDATE app_people SET card_no = ?1 WHERE id = ?2", *fields.cardNo);
  if (fields.enabled) set("UPDATE app_people SET enabled = ?1 WHERE id = ?2", std::int64_t(*fields.enabled ? 1 : 0));
  if (fields.employedFrom) set("UPDATE app_people SET employed_from = ?1 WHERE id = ?2", *fields.employedFrom);
  if (fields.employedUntil) set("UPDATE app_people SET employed_until = ?1 WHERE id = ?2", *fields.employedUntil);
  if (fields.departmentId) {
    Statement update(db, "UPDATE app_people SET department_id = ?1 WHERE id = ?2");
    if (*fields.departmentId) update.bind(1, **fields.departmentId); else update.bindNull(1);
    update.bind(2, id);
    update.step();
    // Membership is dated from fields.departmentFrom; for a person without any history
    // setMembership dates it from the start instead.
    setMembership(db, id, fields.departmentFrom, *fields.departmentId);
  }
  set("UPDATE app_people SET updated_at = ?1 WHERE id = ?2", utcStampNow());
  transaction.commit();
  return Change::done;
}

// Returns true only when an active row was stamped removed; an unknown or already removed id gives
// false, read from changes() of this one statement.
bool PeopleStore::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement remove(database_.handle(), "UPDATE app_people SET removed_at = ?2 WHERE id = ?1 AND removed_at IS NULL");
  remove.bind(1, id);
  remove.bind(2, utcStampNow());
  remove.step();
  return (database_.handle())->changes() == 1;
}

// Pairs of valid_from and department, oldest first; the first row's empty valid_from sorts before
// any other text, an empty department means none, and id orders rows with equal dates.
std::vector<std::pair<std::string, std::optional<std::int64_t>>> PeopleStore::departmentHistory(std::int64_t personId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(), "SELECT valid_from, department_id FROM app_person_departments"
                                       " WHERE person_id = ?1 ORDER BY valid_from, id");
  select.bind(1, personId);
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> list;
  while (select.step()) {
    std::optional<std::int64_t> department;
    if (!select.isNull(1)) department = select.integer(1);
    list.emplace_back(select.text(0), department);
  }
  return list;
}

// Only active departments are listed, each counting only its members who are not removed, in
// case-insensitive name order.
std::vector<Department> PeopleStore::departments() {
  std::lock_guard<std::mutex> lock(database_.mutex());
  Statement select(database_.handle(),
                   "SELECT d.id, d.name, (SELECT COUNT(*) FROM app_people p WHERE p.department_id = d.id"
                   " AND p.removed_at IS NULL) FROM app_departments d WHERE d.removed_at IS NULL"
                   " ORDER BY lower(d.name)");
  std::vector<Department> list;
  while (select.step()) list.push_back({select.integer(0), select.text(1), select.integer(2)});
  return list;
}

std::optional<std::int64_t> PeopleStore::addDepartment(const std::string& name) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  {
    // A removed department of that name comes back with its dated working time.
    Statement revive(db, "UPDATE app_departments SET removed_at = NULL, name = ?1"
                         " WHERE lower(name) = lower(?1) AND removed_at IS NOT NULL RETURNING id");
    // RETURNING lets one step both revive and report the id, and the revived row takes the new
    // spelling: adding "sales" revives a removed "Sales" as "sales".
    revive.bind(1, name);
    if (revive.step()) return revive.integer(0);
  }
  Statement insert(db, "INSERT INTO app_departments (name) VALUES (?1) ON CONFLICT DO NOTHING");
  insert.bind(1, name);
  insert.step();
  // A conflict skips the insert, changes() is then 0 and no id is returned.
  if ((db)->changes() != 1) return std::nullopt;
  return (db)->lastInsertId();
}

// The name check ignores case and includes removed departments, so renaming cannot take a removed
// department's name, while a department may change just the case of its own name. notFound means
// no row has that id.
PeopleStore::Change PeopleStore::renameDepartment(std::int64_t id, const std::string& name) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  {
    Statement taken(db, "SELECT 1 FROM app_departments WHERE lower(name) = lower(?1) AND id <> ?2");
    taken.bind(1, name);
    taken.bind(2, id);
    if (taken.step()) return Change::duplicate;
  }
  Statement update(db, "UPDATE app_departments SET name = ?1 WHERE id = ?2");
  update.bind(1, name);
  update.bind(2, id);
  update.step();
  return (db)->changes() == 1 ? Change::done : Change::notFound;
}

// Stamps the department removed and ends its members' membership from fromDate in one transaction;
// an unknown or already removed department returns false before any member is touched.
bool PeopleStore::removeDepartment(std::int64_t id, const std::string& fromDate) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  Statement remove(db, "UPDATE app_departments SET removed_at = ?2 WHERE id = ?1 AND removed_at IS NULL");
  remove.bind(1, id);
  remove.bind(2, utcStampNow());
  remove.step();
  if ((db)->changes() != 1) return false;
  std::vector<std::int64_t> members;
  {
    // No removed_at filter, so removed people who still point at this department also get a
    // closing history row and a cleared department.
    Statement select(db, "SELECT id FROM app_people WHERE department_id = ?1");
    select.bind(1, id);
    while (select.step()) members.push_back(select.integer(0));
  }
  // Each member gets a row with no department from fromDate, so the history keeps the department
  // up to that date.
  for (std::int64_t person : members) setMembership(db, person, fromDate, std::nullopt);
  Statement clear(db, "UPDATE app_people SET department_id = NULL WHERE department_id = ?1");
  clear.bind(1, id);
  clear.step();
  transaction.commit();
  return true;
}

// Returns an empty RosterMerge for a result that is not an object with a rows array. Otherwise
// every usable row is matched by person key, added or filled, and its enrolment on this terminal
// refreshed, all in one transaction.
RosterMerge PeopleStore::mergeRoster(std::int64_t terminalId, const nlohmann::json& result) {
  RosterMerge merge;
  if (!result.is_object() || !result.contains("rows") || !result["rows"].is_array()) return merge;
  const nlohmann::json& rows = result["rows"];
  merge.received = static_cast<std::int64_t>(rows.size());
  // The bridge hands back partial or overrun reads for diagnosis; those never tell who left.
  const std::string mode = textOf(result, "mode");
  auto reported = result.find("device_reported_count");
  // Example: device_reported_count 120 with 120 rows and a mode containing neither marker is
  // complete; 118 rows, or no count, is not, and then nobody is taken off the terminal.
  merge.complete = reported != result.end() && reported->is_number_integer() &&
                   reported->get<std::int64_t>() == merge.received && mode.find("_PARTIAL") == std::string::npos &&
                   mode.find("_OVERRUN") == std::string::npos;

  // Taken once, so every row of one merge carries the same stamp.
  const std::string now = utcStampNow();
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // Statements are prepared once and reset after each step so they can be bound for the next row.
  // findPerson also matches removed people, who are then filled and enrolled but stay removed.
  Statement findPerson(db, "SELECT id, name, card_no FROM app_people WHERE person_key = ?1");
  Statement insertPerson(db,
                         "INSERT INTO app_people (person_key, device_user_id, name, card_no, privilege, enabled)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  // Fills an empty, never edited name and an empty card only; the WHERE clause touches the row
  // only when something would change, so changes() adds 0 or 1 to updated.
  Statement fillPerson(db,
                       "UPDATE app_people SET name = CASE WHEN name = '' AND name_edited = 0 THEN ?2 ELSE name END,"
                       " card_no = CASE WHEN card_no = '' THEN ?3 ELSE card_no END, updated_at = ?4"
                       " WHERE id = ?1 AND ((name = '' AND name_edited = 0 AND ?2 <> '') OR (card_no = '' AND ?3 <> ''))");
  // One enrolment per person and terminal, refreshed with the latest name, card and seen_at.
  Statement enrol(db,
                  "INSERT INTO app_person_terminals (person_id, terminal_id, name_on_terminal, card_no, seen_at)"
                  " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (person_id, terminal_id) DO UPDATE SET"
                  " name_on_terminal = excluded.name_on_terminal, card_no = excluded.card_no, seen_at = excluded.seen_at");
  std::set<std::int64_t> present;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string id = textOf(row, "device_user_id");
    const std::string key = personKey(id);
    // Rows without a usable id, or with an id over 64 bytes, count in received but are neither
    // added nor enrolled.
    if (key.empty() || id.size() > 64) continue;
    const std::string name = textOf(row, "name"), card = textOf(row, "card_no");
    std::int64_t personId = 0;
    findPerson.bind(1, key);
    // A key repeated within one roster finds the row inserted for its first appearance and is
    // filled, not added twice.
    if (findPerson.step()) {
      personId = findPerson.integer(0);
      findPerson.reset();
      fillPerson.bind(1, personId);
      fillPerson.bind(2, name);
      fillPerson.bind(3, card);
      fillPerson.bind(4, now);
      fillPerson.step();
      merge.updated += (db)->changes();
      fillPerson.reset();
    } else {
      findPerson.reset();
      auto enabled = row.find("enabled");
      auto privilege = row.find("privilege");
      insertPerson.bind(1, key);
      insertPerson.bind(2, id);
      insertPerson.bind(3, name);
      insertPerson.bind(4, card);
      insertPerson.bind(5, privilege != row.end() && privilege->is_number_integer() ? privilege->get<std::int64_t>() : 0);
      // enabled is 0 only for an explicit boolean false; a missing or non-boolean value means
      // enabled, and privilege is 0 unless it is an integer.
      insertPerson.bind(6, std::int64_t(enabled != row.end() && enabled->is_boolean() && !enabled->get<bool>() ? 0 : 1));
      insertPerson.step();
      insertPerson.reset();
      personId = (db)->lastInsertId();
      ++merge.added;
    }
    present.insert(personId);
    enrol.bind(1, personId);
    enrol.bind(2, terminalId);
    enrol.bind(3, name);
    enrol.bind(4, card);
    enrol.bind(5, now);
    enrol.step();
    enrol.reset();
  }
  // For a complete roster, enrolments on this terminal of people not in it are deleted and counted
  // in left; the people themselves stay. The ids are gathered first so the read is finished before
  // the deletes.
  if (merge.complete) {
    Statement enrolled(db, "SELECT person_id FROM app_person_terminals WHERE terminal_id = ?1");
    enrolled.bind(1, terminalId);
    std::vector<std::int64_t> gone;
    while (enrolled.step()) {
      if (!present.count(enrolled.integer(0))) gone.push_back(enrolled.integer(0));
    }
    Statement leave(db, "DELETE FROM app_person_terminals WHERE terminal_id = ?1 AND person_id = ?2");
    for (std::int64_t personId : gone) {
      leave.bind(1, terminalId);
      leave.bind(2, personId);
      leave.step();
      leave.reset();
    }
    merge.left = static_cast<std::int64_t>(gone.size());
  }
  // Compared in C++: the name the application writes for a person is the person's own name.
  Statement enrolledNames(db,
                          "SELECT p.id, p.device_user_id, p.name, e.name_on_terminal"
                          " FROM app_people p JOIN app_person_terminals e ON e.person_id = p.id"
                          " WHERE e.person_id IN (SELECT person_id FROM app_person_terminals WHERE terminal_id = ?1)"
                          " ORDER BY p.id");
  enrolledNames.bind(1, terminalId);
  // Every enrolment, on any terminal, of people enrolled here; rows come grouped by person thanks
  // to ORDER BY p.id, and each run of one id gives that person's names.
  bool more = enrolledNames.step();
  while (more) {
    const std::int64_t personId = enrolledNames.integer(0);
    const std::string deviceUserId = enrolledNames.text(1), personName = enrolledNames.text(2);
    std::vector<std::string> names;
    // Stops at the first row of the next person, leaving it current for the outer loop, or when
    // the rows run out.
    for (; more && enrolledNames.integer(0) == personId; more = enrolledNames.step()) names.push_back(enrolledNames.text(3));
    if (namesOnTerminalsDisagree(personName, deviceUserId, names)) merge.conflicts.push_back(deviceUserId);
  }
  transaction.commit();
  return merge;
}

// Maps person key to name and department name. With no department it covers every person, removed
// ones too; with one it covers that department's members. It takes no lock of its own.
std::map<std::string, std::pair<std::string, std::string>> namesAndDepartmentsByKey(
    SqlConnection* db, std::optional<std::int64_t> departmentId) {
  Statement select(db,
                   "SELECT p.person_key, p.name, COALESCE(d.name, '') FROM app_people p"
                   " LEFT JOIN app_departments d ON d.id = p.department_id WHERE ?1 IS NULL OR p.department_id = ?1");
  if (departmentId) select.bind(1, *departmentId); else select.bindNull(1);
  std::map<std::string, std::pair<std::string, std::string>> byKey;
  while (select.step()) byKey[select.text(0)] = {select.text(1), select.text(2)};
  return byKey;
}

}  // namespace zunta::app
