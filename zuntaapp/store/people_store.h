// The people list and the departments. People fill themselves from terminal rosters and are
// edited by hand; a person is one device user id across all terminals ("007" and "7" alike).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunta::app {

class AppDatabase;

class SqlConnection;

// Each person's name and current department name by person key, of one department or of all
// (the caller holds the database mutex).
std::map<std::string, std::pair<std::string, std::string>> namesAndDepartmentsByKey(
    SqlConnection* db, std::optional<std::int64_t> departmentId);

struct Enrolment {
  std::int64_t terminalId = 0;
  std::string terminalName;
  std::string nameOnTerminal, cardNo, seenAt;
};

struct Person {
  std::int64_t id = 0;
  std::string key, deviceUserId, name, employeeCode;
  std::optional<std::int64_t> departmentId;
  std::string departmentName;
  std::string cardNo;
  int privilege = 0;
  bool enabled = true;
  bool removed = false;  // kept with their history; adding the id again brings them back
  std::string employedFrom, employedUntil;  // "yyyy-MM-dd" or empty (open)
  std::vector<Enrolment> terminals;
  // One id, different names on two terminals: shown, never settled by the merge.
  bool conflict = false;
};

struct Department {
  std::int64_t id = 0;
  std::string name;
  std::int64_t people = 0;
};

// What a hand edit changes; absent members stay as they are.
struct PersonFields {
  std::optional<std::string> deviceUserId, name, employeeCode, cardNo;
  std::optional<std::optional<std::int64_t>> departmentId;
  std::optional<bool> enabled;
  std::optional<std::string> employedFrom, employedUntil;
  // The first day of a department change ("yyyy-MM-dd"); a person's first department applies
  // from the beginning.
  std::string departmentFrom;
};

struct RosterMerge {
  bool complete = false;  // the read holds every user of the terminal
  std::int64_t received = 0, added = 0, updated = 0, left = 0;  // left: no longer on the terminal
  std::vector<std::string> conflicts;  // device user ids whose terminals disagree on the name
};

class PeopleStore {
 public:
  explicit PeopleStore(AppDatabase& database) : database_(database) {}

  std::vector<Person> all();  // removed people are not listed
  std::optional<Person> find(std::int64_t id);  // removed people too

  enum class Change { done, notFound, duplicate, unknownDepartment };
  // Adding the id of a removed person brings that person back with the history they had.
  Change add(const PersonFields& fields, std::int64_t* newId, bool* rejoined = nullptr);
  Change update(std::int64_t id, const PersonFields& fields);
  // Marks the person removed: punches, corrections, marks and department dates stay.
  bool remove(std::int64_t id);
  // Department dates of a person, oldest first: (first day or "" for the beginning, department).
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> departmentHistory(std::int64_t personId);

  std::vector<Department> departments();
  // Nothing when the name is taken.
  std::optional<std::int64_t> addDepartment(const std::string& name);
  Change renameDepartment(std::int64_t id, const std::string& name);
  // Marked removed: its people belong to no department from `fromDate` on; earlier days keep it.
  bool removeDepartment(std::int64_t id, const std::string& fromDate);

  // Merges the result of a users read of a terminal. New ids are added with the terminal's
  // name, card, privilege and enabled flag; a known person only gains a name or card it lacks
  // (a name edited by hand is never replaced). Only a complete read takes people off the
  // terminal's enrolment list.
  RosterMerge mergeRoster(std::int64_t terminalId, const nlohmann::json& result);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
