// A database of the version before dated attendance rules opens without losing anything: its
// schedules apply from the earliest stored punch (and so to every day computed), each person
// keeps their department from the beginning, and corrections and punches stay as they were.
#include <gtest/gtest.h>

#include "attendance/working_time.h"
#include "store/sqlite_connection.h"
#include "store/app_database.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

// The schema version just before dated attendance rules. The file below is built by hand up to it.
constexpr int kVersionBeforeDatedRules = 5;

TEST(AttendanceHistoryMigration, SchedulesDepartmentsAndCorrectionsSurvive) {
  TestFolder folder;
  const auto file = folder.path() / "zunta.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.u8string().c_str(), &db), SQLITE_OK);
    // Applying only the first five migrations and stamping version 5 reproduces a database left at
    // that version.
    for (int step = 0; step < kVersionBeforeDatedRules; ++step) executeSql(db, schemaMigrations()[static_cast<std::size_t>(step)]);
    executeSql(db, "PRAGMA user_version = " + std::to_string(kVersionBeforeDatedRules));
    // Department 3 has a night schedule from 22:00 to 06:00. Person 9 punched at 22:00 on
    // 2024-03-04, and a correction adds a 06:00 punch on 2024-03-05. The earliest stored punch is
    // on 2024-02-05.
    executeSql(db,
               "INSERT INTO app_terminals (id, ip, port, machine_no) VALUES (1, '10.0.0.1', 4370, 1);"
               "INSERT INTO app_departments (id, name) VALUES (3, 'Night');"
               "INSERT INTO app_people (id, person_key, device_user_id, name, department_id) VALUES (9, '7', '7', 'Ana', 3);"
               "INSERT INTO app_schedules (department_id, working_days, start_time, end_time, grace_late, grace_early,"
               " day_change_hour) VALUES (NULL, '1,2,3,4,5', '08:00', '16:00', 0, 0, 0),"
               " (3, '1,2,3,4,5', '22:00', '06:00', 5, 0, 12);"
               "INSERT INTO app_attendance (terminal_id, device_user_id, punch_time, verify_mode, inout_mode, source,"
               " pulled_at) VALUES (1, '7', '2024-03-04 22:00:00', 1, 0, 'ssr', 'x'), (1, '7', '2024-02-05 22:03:00', 1, 0, 'ssr', 'x');"
               "INSERT INTO app_corrections (person_id, kind, work_date, punch_time, reason, created_by, created_at)"
               " VALUES (9, 'punch', '2024-03-05', '2024-03-05 06:00:00', 'forgot', 'admin', 'x');");
    sqlite3_close(db);
  }
  AppDatabase database(file);
  ASSERT_EQ(database.schemaVersion(), currentSchemaVersion());

  WorkingTimeStore store(database);
  auto history = store.history();
  ASSERT_EQ(history.size(), 2u);
  // Both schedules get the earliest punch's day, 2024-02-05, as their start, so they cover every
  // day that has punches.
  for (const ScheduleRecord& record : history) EXPECT_EQ(record.validFrom, "2024-02-05");
  EXPECT_EQ(store.corrections(*parseDate("2024-03-05"), *parseDate("2024-03-05"), 9).size(), 1u);

  // Asks for 2024-03-04 in department 3, as of 2024-04-01.
  TimesheetCursor cursor(database, {*parseDate("2024-03-04"), *parseDate("2024-03-04"), 3, std::nullopt},
                         *parseDate("2024-04-01"));
  std::vector<TimesheetLine> lines;
  ASSERT_TRUE(cursor.next(lines));
  ASSERT_EQ(lines.size(), 1u) << "the person keeps their department on past days";
  EXPECT_EQ(lines[0].departmentName, "Night");
  // The 22:00 punch and the corrected 06:00 punch span 8 hours, which is 480 minutes.
  EXPECT_EQ(lines[0].row.workedMinutes, 480) << "the night schedule and its old correction still apply";
}

}  // namespace
}  // namespace zunta::app
