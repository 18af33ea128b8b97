// The company's calendar of public holidays: a dated name for the whole company or for one
// department. A holiday is a day off for the people it covers (everyone, or the members of its
// department on that day); the timesheet reads it as a holiday mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "attendance/timesheet_rules.h"



namespace zunta::app {

class SqlConnection;

class AppDatabase;

struct Holiday {
  std::int64_t id = 0;
  DayNumber day = 0;
  std::string name;
  std::optional<std::int64_t> departmentId;  // none: the whole company
  std::string departmentName;
  std::string createdBy, createdAt;

  bool sameDay(const Holiday& other) const { return day == other.day && departmentId == other.departmentId; }
};

nlohmann::json holidayJson(const Holiday& holiday);

// The holidays from `from` to `to` (inclusive), by date; the database lock is held by the caller.
std::vector<Holiday> holidaysLocked(SqlConnection* db, DayNumber from, DayNumber to);

class HolidayCalendar {
 public:
  explicit HolidayCalendar(AppDatabase& database) : database_(database) {}

  std::vector<Holiday> between(DayNumber from, DayNumber to);
  std::optional<Holiday> find(std::int64_t id);
  // Stores all of them or none; each gets its id. One of the same day and owner already stored
  // must be left out by the caller (the store refuses it and stores nothing).
  void addAll(std::vector<Holiday>& holidays, const std::string& by);
  bool remove(std::int64_t id);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
