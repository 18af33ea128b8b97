/*
 * Turns the rows of a terminal's log answer into stored punches and reads them back for the
 * counts, the punch browser, timesheets and exports. storePull checks each JSON row, then inserts
 * in batches, taking the writer mutex for one transaction per batch. The lookups run on pooled
 * read connections and see only committed rows. browse assembles its filters as text with fixed
 * parameter numbers, so one binder serves both the count and the page. The span and export classes
 * prepare and bind their statement once when built, and the caller then steps it with next() and
 * reads each row through the accessors.
 */
#include "store/attendance_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Only a JSON integer counts: a missing key, a text such as "5" or a fractional number all give
// `fallback`.
std::int64_t integerOr(const nlohmann::json& row, const char* key, std::int64_t fallback) {
  auto value = row.find(key);
  if (value == row.end() || !value->is_number_integer()) return fallback;
  return value->get<std::int64_t>();
}

// An integer is rendered as its decimal text (42 gives "42"); anything else, such as a float, a
// bool or null, gives empty text, which storePull rejects as a user id or punch time.
std::string textOf(const nlohmann::json& row, const char* key) {
  auto value = row.find(key);
  if (value == row.end()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return value->dump();
  return {};
}

// The stored forms an id may have: "7" also stands for "07", "007", ... since terminals give
// numeric ids with or without leading zeros. Each form is an exact match on the index.
std::vector<std::string> idForms(const std::string& id) {
  // Only a non-empty run of decimal digits gets the zero-padded forms; any other id matches only
  // itself.
  bool digits = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return {id};
  // Strips the leading zeros but keeps at least one character: "007" gives "7"; "000" has no
  // non-zero digit, so npos is capped at size - 1 = 2 and the result is "0".
  std::string bare = id.substr(std::min(id.find_first_not_of('0'), id.size() - 1));
  std::vector<std::string> forms;
  // Prepends one zero per step up to 40 characters: "7" gives 40 forms, "7", "07", ... through 39
  // zeros followed by 7.
  for (std::string form = bare; form.size() <= 40; form.insert(form.begin(), '0')) forms.push_back(form);
  return forms;
}

// A whole number: a JSON integer or a text of decimal digits (some terminals report text).
std::optional<std::int64_t> numberOf(const nlohmann::json& row, const char* key) {
  auto value = row.find(key);
  if (value == row.end()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // At most nine digits keeps the value below 10^9, so the loop cannot overflow; "0012" gives 12,
  // while "" and "1a" give no number.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Works on any connection: the writer under its mutex inside storePull's transaction, or a pooled
// reader in count.
std::int64_t countLocked(SqlConnection* db, std::int64_t terminalId) {
  Statement count(db, "SELECT COUNT(*) FROM app_attendance WHERE terminal_id = ?1");
  count.bind(1, terminalId);
  count.step();
  return count.integer(0);
}

}  // namespace

bool isPunchTime(std::string_view text) {
  // "yyyy-MM-dd HH:mm:ss" exactly: stored punches sort and compare as text, so any other form
  // would sort before real punches or count the same punch twice.
  static constexpr char kLayout[] = "dddd-dd-dd dd:dd:dd";
  // First the shape: each 'd' position of the layout needs a digit and every other position the
  // same separator, so the number lambda below only ever sees digits.
  if (text.size() != sizeof kLayout - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) return false;
  }
  auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Year 0000, month 00 or 13 and day 00 are refused; the day's upper bound depends on the month
  // below.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: "2024-02-29" passes, while "2023-02-29" and "1900-02-29" fail, since 1900 is
  // divisible by 100 but not by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int daysInMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= daysInMonth && hour <= 23 && minute <= 59 && second <= 59;
}

StoreCounts AttendanceStore::storePull(std::int64_t terminalId, const nlohmann::json& rows) {
  StoreCounts counts;
  // Anything but an array stores nothing and returns all counts at zero.
  if (!rows.is_array()) return counts;
  counts.received = static_cast<std::int64_t>(rows.size());
  // One stamp for the whole pull, so every batch of the same pull records the same pulled_at.
  const std::string pulledAt = utcStampNow();

  // In batches, each its own transaction, the writer released between them: readers never
  // wait for the writer, but a sign-in's audit entry or a clerk's correction does.
  // A pull cut short keeps the batches stored; pulling again adds the rest, duplicates ignored.
  constexpr std::size_t kRowsPerBatch = 2000;
  // `next` survives across batches: the inner loop advances it and the following batch resumes
  // there.
  std::size_t next = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(database_.mutex());
      SqlConnection* db = database_.handle();
      Transaction transaction(db);
      Statement insert(db,
                       "INSERT INTO app_attendance"
                       " (terminal_id, device_user_id, punch_time, verify_mode, inout_mode, work_code, source, pulled_at)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT DO NOTHING");
      // `end` is fixed once per batch; 4500 rows give the batches 0–1999, 2000–3999 and 4000–4499,
      // three transactions in all.
      for (const std::size_t end = std::min(next + kRowsPerBatch, rows.size()); next < end; ++next) {
        const auto& row = rows[next];
        if (!row.is_object()) {
          ++counts.skipped;
          continue;
        }
        std::string userId = textOf(row, "device_user_id");
        std::string punchTime = textOf(row, "punch_time");
        std::optional<std::int64_t> verifyMode = numberOf(row, "verify_mode");
        std::optional<std::int64_t> inoutMode = numberOf(row, "inout_mode");
        // A row is skipped when its user id is missing or longer than 64 characters, its time is
        // not in the exact punch layout, or either mode is not a whole number; work_code instead
        // falls back to 0.
        if (userId.empty() || userId.size() > 64 || !isPunchTime(punchTime) || !verifyMode || !inoutMode) {
          ++counts.skipped;
          continue;
        }
        auto legacy = row.find("legacy");
        insert.bind(1, terminalId);
        insert.bind(2, userId);
        insert.bind(3, punchTime);
        insert.bind(4, *verifyMode);
        insert.bind(5, *inoutMode);
        insert.bind(6, integerOr(row, "work_code", 0));
        // Only a JSON true marks a row "legacy"; a missing key, false or the text "true" all give
        // "ssr".
        insert.bind(7, std::string(legacy != row.end() && legacy->is_boolean() && legacy->get<bool>() ? "legacy" : "ssr"));
        insert.bind(8, pulledAt);
        insert.step();
        // Adds the rows the last step changed, so a duplicate ignored by ON CONFLICT DO NOTHING
        // adds nothing and `added` counts only new punches.
        counts.added += (db)->changes();
        // The reset lets the same prepared insert run again for the next row, whose values replace
        // every binding.
        insert.reset();
      }
      // The total is counted inside the last batch's transaction, so it already includes that
      // batch; an empty array takes this path at once with a single empty transaction.
      const bool last = next >= rows.size();
      if (last) counts.total = countLocked(db, terminalId);
      transaction.commit();
      if (last) return counts;
    }
    // A moment in which waiting writers get the database (a released mutex is not handed on).
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes no writer lock, so a batch that is still open in storePull is not yet counted.
std::int64_t AttendanceStore::count(std::int64_t terminalId) {
  ReadConnection reader = database_.reader();
  return countLocked(reader.handle(), terminalId);
}

// Offset paging: the ties on punch time are ordered by user id and then id, so consecutive pages
// neither repeat nor skip a row.
std::vector<AttendanceRecord> AttendanceStore::page(std::int64_t terminalId, std::int64_t limit, std::int64_t offset) {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(),
                   "SELECT device_user_id, punch_time, verify_mode, inout_mode, work_code, source, pulled_at"
                   " FROM app_attendance WHERE terminal_id = ?1"
                   " ORDER BY punch_time DESC, device_user_id, id DESC LIMIT ?2 OFFSET ?3");
  select.bind(1, terminalId);
  select.bind(2, limit);
  select.bind(3, offset);
  std::vector<AttendanceRecord> records;
  while (select.step()) {
    records.push_back({select.text(0), select.text(1), select.integer(2), select.integer(3), select.integer(4),
                       select.text(5), select.text(6)});
  }
  return records;
}

PunchPage AttendanceStore::browse(const PunchQuery& query) {
  // The constant true condition lets every filter append " AND ..." without tracking which one
  // comes first.
  std::string where = " WHERE 1 = 1";
  // The numbers are fixed per filter (?1 terminal, ?2 from, ?3 to, ?4 cursor, ?5 limit, ?10 onward
  // the id forms), so an absent filter leaves its number simply unused.
  if (query.terminalId) where += " AND a.terminal_id = ?1";
  if (!query.fromDate.empty()) where += " AND a.punch_time >= ?2";
  // The bare date is extended to the end of that day: "2024-03-31" compares against "2024-03-31
  // 23:59:59" as text. Likewise "2024-03-01" sorts before "2024-03-01 00:00:00", so fromDate takes
  // in its whole day too.
  if (!query.toDate.empty()) where += " AND a.punch_time <= ?3 || ' 23:59:59'";
  std::vector<std::string> forms = query.deviceUserId.empty() ? std::vector<std::string>() : idForms(query.deviceUserId);
  if (!forms.empty()) {
    where += " AND a.device_user_id IN (";
    // For "7" this yields the placeholders ?10 through ?49, one per form from idForms.
    for (std::size_t i = 0; i < forms.size(); ++i) where += (i ? ", ?" : "?") + std::to_string(10 + i);
    where += ")";
  }
  auto bindFilters = [&](Statement& statement) {
    if (query.terminalId) statement.bind(1, *query.terminalId);
    if (!query.fromDate.empty()) statement.bind(2, query.fromDate);
    if (!query.toDate.empty()) statement.bind(3, query.toDate);
    for (std::size_t i = 0; i < forms.size(); ++i) statement.bind(static_cast<int>(10 + i), forms[i]);
  };

  ReadConnection reader = database_.reader();
  ReadSnapshot snapshot(reader);  // the count, the names and the page agree
  SqlConnection* db = reader.handle();
  PunchPage page;
  // Only the first page (no cursor) is counted; later pages leave total empty.
  if (!query.afterId) {
    Statement count(db, ("SELECT COUNT(*) FROM app_attendance a" + where).c_str());
    bindFilters(count);
    count.step();
    page.total = count.integer(0);
  }
  // The row comparison continues strictly after the previous page's last punch in the shown order:
  // an earlier time, or the same time with a smaller id.
  std::string cursor = query.afterId ? " AND (a.punch_time, a.id) < ((SELECT punch_time FROM app_attendance WHERE id = ?4), ?4)" : "";
  // Terminal names come from a lookup of their own: a join could lead the planner away from
  // the index that gives the order.
  std::map<std::int64_t, std::pair<std::string, bool>> terminals;
  {
    // Unnamed terminals show their address, and a removal time marks them as removed.
    Statement names(db, "SELECT id, COALESCE(NULLIF(name, ''), ip), CASE WHEN removed_at IS NULL THEN 0 ELSE 1 END"
                        " FROM app_terminals");
    while (names.step()) terminals[names.integer(0)] = {names.text(1), names.integer(2) != 0};
  }
  Statement select(db, ("SELECT a.id, a.terminal_id, a.device_user_id, a.punch_time, a.verify_mode, a.inout_mode,"
                        " a.work_code, a.source, a.pulled_at FROM app_attendance a" +
                        where + cursor + " ORDER BY a.punch_time DESC, a.id DESC LIMIT ?5")
                           .c_str());
  bindFilters(select);
  if (query.afterId) select.bind(4, *query.afterId);
  // Asking for one row more than the limit shows whether another page follows: with limit 100, a
  // 101st row sets nextAfter to the 100th punch's id and is itself dropped.
  select.bind(5, query.limit + 1);
  while (select.step()) {
    if (static_cast<std::int64_t>(page.punches.size()) == query.limit) {
      page.nextAfter = page.punches.back().id;
      break;
    }
    // operator[] returns an empty entry for a terminal id absent from the list, giving an empty
    // name and "not removed".
    const auto& terminal = terminals[select.integer(1)];
    page.punches.push_back({select.integer(0), select.integer(1), terminal.first, terminal.second,
                            {select.text(2), select.text(3), select.integer(4), select.integer(5), select.integer(6),
                             select.text(7), select.text(8)}});
  }
  return page;
}

// A half-open span compared as text: from "2024-03-01" takes in midnight of the 1st, and until
// "2024-03-02" leaves out every punch of the 2nd.
PunchTimesBetween::PunchTimesBetween(SqlConnection* db, const std::string& from, const std::string& until)
    : select_(db, "SELECT device_user_id, punch_time, id FROM app_attendance WHERE punch_time >= ?1 AND punch_time < ?2") {
  select_.bind(1, from);
  select_.bind(2, until);
}

// With Order::none the statement has no ORDER BY, so the rows come in whatever order the database
// returns them.
NamedPunchesBetween::NamedPunchesBetween(SqlConnection* db, const std::string& from, const std::string& until,
                                         Order order)
    : select_(db, order == Order::byTime
                      ? "SELECT a.id, a.punch_time, a.terminal_id, COALESCE(t.name, ''), a.device_user_id"
                        " FROM app_attendance a LEFT JOIN app_terminals t ON t.id = a.terminal_id"
                        " WHERE a.punch_time >= ?1 AND a.punch_time < ?2 ORDER BY a.punch_time, a.id"
                      : "SELECT a.id, a.punch_time, a.terminal_id, COALESCE(t.name, ''), a.device_user_id"
                        " FROM app_attendance a LEFT JOIN app_terminals t ON t.id = a.terminal_id"
                        " WHERE a.punch_time >= ?1 AND a.punch_time < ?2") {
  select_.bind(1, from);
  select_.bind(2, until);
}

// Keyset paging: the row comparison resumes right after the last punch written, in the same order
// as ORDER BY. "?5 IS NULL" lets a single statement text serve both one terminal and all of them.
PunchExportPiece::PunchExportPiece(SqlConnection* db, const std::string& before, const After& after,
                                   std::optional<std::int64_t> terminalId, std::int64_t limit)
    : select_(db,
              "SELECT punch_time, device_user_id, id, terminal_id, verify_mode, inout_mode, work_code"
              " FROM app_attendance"
              " WHERE punch_time < ?1 AND (punch_time, device_user_id, id) > (?2, ?3, ?4)"
              " AND (?5 IS NULL OR terminal_id = ?5)"
              " ORDER BY punch_time, device_user_id, id LIMIT ?6") {
  select_.bind(1, before);
  select_.bind(2, after.punchTime);
  select_.bind(3, after.deviceUserId);
  select_.bind(4, after.id);
  // Binding NULL to ?5 makes the terminal condition true for every row.
  if (terminalId) select_.bind(5, *terminalId); else select_.bindNull(5);
  select_.bind(6, limit);
}

std::optional<StoredPunchOwner> storedPunchOwner(SqlConnection* db, std::int64_t id) {
  Statement select(db, "SELECT device_user_id, punch_time FROM app_attendance WHERE id = ?1");
  select.bind(1, id);
  // An id that matches no row gives an empty result instead of throwing.
  if (!select.step()) return std::nullopt;
  return StoredPunchOwner{select.text(0), select.text(1)};
}

}  // namespace zunta::app
