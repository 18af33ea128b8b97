#include "store/database_copy.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "utc_stamp.h"

namespace zunta::app {
namespace {

// A column holding the id of a row in another table; merge uses it to turn a source id into that
// table's id in the target.
struct Reference {
  const char* column;
  const char* table;
};

// How one table of the application moves. Listed so that every table comes after the tables it
// refers to.
struct TableRule {
  const char* name;
  // The plural word used in summaries and described lines, e.g. "punches".
  const char* noun;
  std::vector<const char*> key;  // the primary key, for reading in key order
  bool ownId;                    // an integer `id` the database gives
  // Merge: the same row when these columns agree (after remapping); none: rows are appended.
  std::vector<const char*> sameWhen;
  std::vector<const char*> caseless;  // of `sameWhen`, compared without letter case
  // Each named table must come earlier in the list, so that its id map is already filled when
  // merge reads it.
  std::vector<Reference> references;
  // A pull lock belongs to the application that took it; a merge does not carry it over.
  bool perApplication = false;
};

// Built once, on the first call. This order is the order of copying, merging, checksumming and the
// history mark. app_pull_locks is last and marked per application: merge skips it, but a fresh
// copy carries it over like any other table.
const std::vector<TableRule>& tableRules() {
  static const std::vector<TableRule> rules = {
      {"app_sites", "sites", {"id"}, true, {"name"}, {"name"}, {}},
      {"app_departments", "departments", {"id"}, true, {"name"}, {"name"}, {}},
      {"app_leave_types", "leave types", {"id"}, true, {"name"}, {"name"}, {}},
      {"app_accounts", "accounts", {"id"}, true, {"user_name"}, {"user_name"}, {}},
      {"app_settings", "settings", {"key"}, false, {"key"}, {}, {}},
      {"app_terminals", "terminals", {"id"}, true, {"ip", "port"}, {"ip"}, {{"site_id", "app_sites"}}},
      {"app_people",
       "people",
       {"id"},
       true,
       {"person_key"},
       {},
       {{"department_id", "app_departments"}, {"home_site_id", "app_sites"}}},
      {"app_rotas", "rotas", {"id"}, true, {"name"}, {"name"}, {}},
      {"app_attendance",
       "punches",
       {"id"},
       true,
       {"terminal_id", "device_user_id", "punch_time", "verify_mode", "inout_mode"},
       {},
       {{"terminal_id", "app_terminals"}}},
      {"app_person_terminals",
       "terminal names of people",
       {"person_id", "terminal_id"},
       false,
       {"person_id", "terminal_id"},
       {},
       {{"person_id", "app_people"}, {"terminal_id", "app_terminals"}}},
      {"app_pull_schedules",
       "pull schedules",
       {"terminal_id"},
       false,
       {"terminal_id"},
       {},
       {{"terminal_id", "app_terminals"}}},
      {"app_leave_ranges",
       "leave ranges",
       {"id"},
       true,
       {},
       {},
       {{"person_id", "app_people"}, {"leave_type_id", "app_leave_types"}}},
      {"app_corrections",
       "corrections and day marks",
       {"id"},
       true,
       {},
       {},
       {{"person_id", "app_people"},
        {"punch_id", "app_attendance"},
        {"leave_type_id", "app_leave_types"},
        {"range_id", "app_leave_ranges"}}},
      {"app_working_times",
       "working times",
       {"id"},
       true,
       {},
       {},
       {{"department_id", "app_departments"}, {"person_id", "app_people"}}},
      {"app_person_departments",
       "department memberships",
       {"id"},
       true,
       {},
       {},
       {{"person_id", "app_people"}, {"department_id", "app_departments"}}},
      {"app_periods", "closed periods", {"id"}, true, {}, {}, {}},
      {"app_closed_days",
       "closed day lines",
       {"day", "period_id", "ordinal"},
       false,
       {},
       {},
       {{"period_id", "app_periods"}, {"person_id", "app_people"}, {"department_id", "app_departments"}}},
      {"app_rota_assignments",
       "rota assignments",
       {"id"},
       true,
       {},
       {},
       {{"rota_id", "app_rotas"}, {"department_id", "app_departments"}, {"person_id", "app_people"}}},
      {"app_holidays",
       "holidays",
       {"id"},
       true,
       {"day", "department_id"},
       {},
       {{"department_id", "app_departments"}}},
      {"app_audit",
       "audit entries",
       {"id"},
       true,
       {},
       {},
       {{"account_id", "app_accounts"}, {"terminal_id", "app_terminals"}, {"person_id", "app_people"}}},
      {"app_pull_locks", "pull locks", {"terminal_id"}, false, {}, {}, {{"terminal_id", "app_terminals"}}, true},
  };
  return rules;
}

// What a new database holds before anyone used it: the leave types every company starts with.
const std::set<std::string> kSeededLeaveTypes = {"annual leave", "sick", "unpaid"};

// integer is true when the declared SQLite type contains "int" in any case, e.g. INTEGER or
// BIGINT; the same flag decides how values are read, bound and hashed.
struct Column {
  std::string name;
  bool integer = false;
  bool notNull = false;
};

// A default Value is NULL, which is how merge clears a reference to a row that is gone.
struct Value {
  bool null = true;
  bool isInteger = false;
  std::int64_t number = 0;
  std::string text;
};

// Embedded double quotes are doubled, so the name a"b becomes "a""b".
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Only ASCII A to Z are changed; every other byte keeps its value.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// table_info gives the name in result column 1, the declared type in 2 and the not-null flag in 3.
// A table that does not exist yields no rows, so the list comes back empty, and copyDatabase takes
// that as a schema needing an update.
std::vector<Column> columnsOf(SqlConnection& source, const std::string& table) {
  std::vector<Column> columns;
  const std::string sql = "PRAGMA table_info(" + quoted(table) + ")";
  Statement info(source, sql.c_str());
  while (info.step()) {
    Column column;
    column.name = info.text(1);
    const std::string type = lowered(info.text(2));
    column.integer = type.find("int") != std::string::npos;
    column.notNull = info.integer(3) != 0;
    columns.push_back(column);
  }
  return columns;
}

// The declared type of the column, not the type of the stored value, chooses between reading a
// number and reading text.
Value valueAt(Statement& row, int index, const Column& column) {
  Value value;
  if (row.isNull(index)) return value;
  value.null = false;
  value.isInteger = column.integer;
  if (column.integer)
    value.number = row.integer(index);
  else
    value.text = row.text(index);
  return value;
}

// Indexes start at 1, matching the ?1, ?2 markers that placeholders produces.
void bindValue(Statement& statement, int index, const Value& value) {
  if (value.null)
    statement.bindNull(index);
  else if (value.isInteger)
    statement.bind(index, value.number);
  else
    statement.bind(index, value.text);
}

std::int64_t countRows(SqlConnection& db, const std::string& table) {
  const std::string sql = "SELECT COUNT(*) FROM " + quoted(table);
  Statement count(db, sql.c_str());
  count.step();
  return count.integer(0);
}

// SELECT and INSERT are built from the same list, so a value read at position i is bound at
// position i + 1.
std::string columnList(const std::vector<Column>& columns) {
  std::string list;
  for (const Column& column : columns) list += (list.empty() ? "" : ", ") + quoted(column.name);
  return list;
}

// FNV-1a: a fingerprint of the content to compare two copies, not a defence against anyone.
void mix(std::uint64_t& hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
}

void mixValue(std::uint64_t& hash, std::string& encoded, Statement& row, int index, const Column& column) {
  auto add = [&](const void* data, std::size_t size) {
    mix(hash, data, size);
    encoded.append(static_cast<const char*>(data), size);
  };
  if (row.isNull(index)) {
    add("N", 1);
  } else if (column.integer) {
    const std::int64_t number = row.integer(index);
    unsigned char bytes[9] = {'I'};
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(number) >> (8 * i));
    add(bytes, sizeof bytes);
  } else {
    const std::string_view text = row.textView(index);
    const std::uint64_t size = text.size();
    add("T", 1);
    add(&size, sizeof size);
    add(text.data(), text.size());
  }
}

// The table's content in key order. Keys with text are put in order here, byte by byte: the
// servers' own orders of text differ.
std::uint64_t checksumOf(SqlConnection& db, const TableRule& rule, const std::vector<Column>& columns) {
  // Finds each key column's position. textKey turns on when any key column is not declared as an
  // integer.
  std::vector<int> keyIndexes;
  bool textKey = false;
  for (const char* key : rule.key) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name != key) continue;
      keyIndexes.push_back(static_cast<int>(i));
      textKey = textKey || !columns[i].integer;
    }
  }
  std::string sql = "SELECT " + columnList(columns) + " FROM " + quoted(rule.name);
  // With integer keys only, the server's ORDER BY gives the same order on both databases, so rows
  // are hashed as they arrive.
  if (!textKey) {
    std::string order;
    for (const char* key : rule.key) order += (order.empty() ? "" : ", ") + quoted(key);
    sql += " ORDER BY " + order;
  }
  Statement rows(db, sql.c_str());
  std::vector<std::pair<std::string, std::uint64_t>> rowsByKey;
  // The 64-bit FNV-1a offset basis; each row starts from it too.
  std::uint64_t table = 14695981039346656037ull;
  std::string ignored;
  while (rows.step()) {
    // Each row is hashed on its own, and the row hashes are then mixed into the table hash in key
    // order, so the result depends on both content and order.
    std::uint64_t rowHash = 14695981039346656037ull;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // The encoded bytes are not needed here; only the hash is kept.
      ignored.clear();
      mixValue(rowHash, ignored, rows, static_cast<int>(i), columns[i]);
    }
    if (textKey) {
      std::string key;
      std::uint64_t unused = 0;
      // The key's encoded bytes (tag, length, content) become the sort key; the hash they produce
      // is thrown away.
      for (int index : keyIndexes) mixValue(unused, key, rows, index, columns[static_cast<std::size_t>(index)]);
      rowsByKey.emplace_back(std::move(key), rowHash);
    } else {
      mix(table, &rowHash, sizeof rowHash);
    }
  }
  if (textKey) {
    // Pairs sort by their key bytes, and by row hash where keys are equal; the row hashes are then
    // mixed in that order.
    std::sort(rowsByKey.begin(), rowsByKey.end());
    for (const auto& [key, rowHash] : rowsByKey) mix(table, &rowHash, sizeof rowHash);
  }
  return table;
}

// Numbered markers, e.g. count 3 gives "?1, ?2, ?3".
std::string placeholders(std::size_t count, std::size_t first = 1) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? ", ?" : "?") + std::to_string(first + i);
  return text;
}

// True when the target holds nothing but what a new database holds.
bool holdsNothingYet(SqlConnection& target) {
  for (const TableRule& rule : tableRules()) {
    if (std::string(rule.name) == "app_leave_types") {
      Statement names(target, "SELECT name FROM app_leave_types");
      while (names.step())
        if (!kSeededLeaveTypes.count(lowered(names.text(0)))) return false;
    } else if (countRows(target, rule.name) > 0) {
      return false;
    }
  }
  return true;
}

// ids_ maps each table's source ids to target ids as merge proceeds. Merging a table reads the
// maps of the tables it refers to, so tables must be merged in rule order with one Copier.
// lookups_ keeps the prepared match statements, keyed by their SQL text.
class Copier {
 public:
  Copier(SqlConnection& source, SqlConnection& target) : source_(source), target_(target) {}

  // Rows keep every column, ids included, so sourceRows and copied always end equal.
  TableCopy copyWhole(const TableRule& rule, const std::vector<Column>& columns) {
    TableCopy result = started(rule);
    const std::string select = "SELECT " + columnList(columns) + " FROM " + quoted(rule.name);
    const std::string insert = "INSERT INTO " + quoted(rule.name) + " (" + columnList(columns) + ") VALUES (" +
                               placeholders(columns.size()) + ")";
    Statement rows(source_, select.c_str());
    Statement add(target_, insert.c_str());
    while (rows.step()) {
      for (std::size_t i = 0; i < columns.size(); ++i)
        bindValue(add, static_cast<int>(i + 1), valueAt(rows, static_cast<int>(i), columns[i]));
      add.step();
      // Reset so the same prepared insert can take the next row's bindings.
      add.reset();
      ++result.sourceRows;
      ++result.copied;
    }
    return result;
  }

  // For tables with their own id, the id column is left out of the insert so the target assigns a
  // new one; the old-to-new pair is recorded. A row found by sameWhen is not inserted, and its
  // source id is mapped to the existing row instead.
  TableCopy merge(const TableRule& rule, const std::vector<Column>& columns) {
    TableCopy result = started(rule);
    auto& ids = ids_[rule.name];
    int idIndex = -1;
    std::vector<int> referenceTable(columns.size(), -1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (rule.ownId && columns[i].name == "id") idIndex = static_cast<int>(i);
      // referenceTable[i] is the position in rule.references of the reference held by column i, or
      // -1 if the column holds none.
      for (std::size_t r = 0; r < rule.references.size(); ++r)
        if (columns[i].name == rule.references[r].column) referenceTable[i] = static_cast<int>(r);
    }
    if (rule.ownId && idIndex < 0) throw std::runtime_error(std::string("the table ") + rule.name + " has no id");
    std::vector<Column> written;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (static_cast<int>(i) != idIndex) written.push_back(columns[i]);
    const std::string insert = "INSERT INTO " + quoted(rule.name) + " (" + columnList(written) + ") VALUES (" +
                               placeholders(written.size()) + ")";
    Statement add(target_, insert.c_str());
    const std::string select = "SELECT " + columnList(columns) + " FROM " + quoted(rule.name);
    Statement rows(source_, select.c_str());
    std::vector<Value> row(columns.size());
    while (rows.step()) {
      ++result.sourceRows;
      for (std::size_t i = 0; i < columns.size(); ++i) row[i] = valueAt(rows, static_cast<int>(i), columns[i]);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (referenceTable[i] < 0 || row[i].null) continue;
        const Reference& reference = rule.references[static_cast<std::size_t>(referenceTable[i])];
        // This map has an entry for every source row of the referenced table, whether copied or
        // matched; a miss means the source holds no row with that id.
        const auto& known = ids_[reference.table];
        const auto found = known.find(row[i].number);
        if (found != known.end()) {
          // For example, source department 7 inserted as target 42 turns a person's department_id
          // 7 into 42.
          row[i].number = found->second;
        } else if (!columns[i].notNull) {
          // The row it named is gone from the source; naming whichever row of the target has
          // that number would be wrong.
          row[i] = Value{};
          ++result.referencesCleared;
        } else {
          throw std::runtime_error(std::string("a row of ") + rule.name + " names " + reference.table + " " +
                                   std::to_string(row[i].number) + ", which the database to copy does not hold");
        }
      }
      // Matching runs after remapping, so punches compare terminal_id in the target's numbering.
      if (!rule.sameWhen.empty()) {
        if (std::optional<std::int64_t> existing = findSame(rule, columns, row, idIndex)) {
          // Tables without ids only skip the row; nothing needs mapping.
          if (idIndex >= 0) ids[row[static_cast<std::size_t>(idIndex)].number] = *existing;
          ++result.alreadyThere;
          continue;
        }
      }
      int index = 1;
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (static_cast<int>(i) != idIndex) bindValue(add, index++, row[i]);
      add.step();
      add.reset();
      // The id the target just assigned becomes this source row's new id.
      if (idIndex >= 0) ids[row[static_cast<std::size_t>(idIndex)].number] = target_.lastInsertId();
      ++result.copied;
    }
    return result;
  }

 private:
  static TableCopy started(const TableRule& rule) {
    TableCopy result;
    result.table = rule.name;
    result.noun = rule.noun;
    return result;
  }

  // The target's row that is the same as `row`, by the rule's columns; its id, or 0 for a table
  // without ids.
  std::optional<std::int64_t> findSame(const TableRule& rule, const std::vector<Column>& columns,
                                       const std::vector<Value>& row, int idIndex) {
    // Builds one condition per sameWhen column. A NULL is matched with IS NULL, since = never
    // matches NULL, so the SQL text changes with which columns are null. Markers count only the
    // bound values; for example, a holiday with no department gives "day" = ?1 AND "department_id"
    // IS NULL.
    std::string where, nullPattern;
    std::vector<const Value*> bound;
    for (const char* name : rule.sameWhen) {
      std::size_t i = 0;
      while (i < columns.size() && columns[i].name != name) ++i;
      if (i == columns.size()) throw std::runtime_error(std::string("the table ") + rule.name + " has no " + name);
      const bool caseless = std::any_of(rule.caseless.begin(), rule.caseless.end(),
                                        [&](const char* c) { return std::string(c) == name; });
      where += where.empty() ? "" : " AND ";
      if (row[i].null) {
        where += quoted(name) + " IS NULL";
        nullPattern += 'N';
        continue;
      }
      bound.push_back(&row[i]);
      const std::string marker = "?" + std::to_string(bound.size());
      where += caseless ? "lower(" + quoted(name) + ") = lower(" + marker + ")" : quoted(name) + " = " + marker;
      nullPattern += 'V';
    }
    const std::string sql = std::string("SELECT ") + (idIndex >= 0 ? "id" : "1") + " FROM " + quoted(rule.name) +
                            " WHERE " + where;
    auto& cached = lookups_[sql];
    // Each distinct SQL text is prepared once and reused for later rows.
    if (!cached) cached = std::make_unique<Statement>(target_, sql.c_str());
    Statement& lookup = *cached;
    for (std::size_t b = 0; b < bound.size(); ++b) bindValue(lookup, static_cast<int>(b + 1), *bound[b]);
    std::optional<std::int64_t> found;
    // Only the first match counts. For a table without ids, 0 stands for "found".
    if (lookup.step()) found = idIndex >= 0 ? lookup.integer(0) : 0;
    lookup.reset();
    return found;
  }

  SqlConnection& source_;
  SqlConnection& target_;
  std::unordered_map<std::string, std::unordered_map<std::int64_t, std::int64_t>> ids_;
  std::map<std::string, std::unique_ptr<Statement>> lookups_;
};

// Where the server gives ids itself, the next one must come after the copied rows.
void moveIdsPastCopiedRows(SqlConnection& target, const TableRule& rule) {
  if (target.dialect() != SqlDialect::postgresql || !rule.ownId) return;
  const std::string sql = std::string("SELECT setval(pg_get_serial_sequence('") + rule.name +
                          "', 'id'), COALESCE((SELECT MAX(id) FROM " + quoted(rule.name) + "), 0) + 1, false)";
  Statement move(target, sql.c_str());
  move.step();
}

// The source's whole content, so that the same history is never brought in twice: the rows a
// merge appends (corrections, closed periods, audit) would then stand twice in the payroll.
std::string historyMark(SqlConnection& source, std::map<std::string, std::vector<Column>>& columns) {
  std::uint64_t whole = 14695981039346656037ull;
  for (const TableRule& rule : tableRules()) {
    const std::uint64_t table = checksumOf(source, rule, columns[rule.name]);
    mix(whole, &table, sizeof table);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Sixteen lowercase hex digits, most significant first.
  for (int shift = 60; shift >= 0; shift -= 4) hex += digits[(whole >> shift) & 0xf];
  return "copied_history:" + hex;
}

// Tables with no source rows are left out; if every table is empty, the text is "nothing to copy".
// The text ends up in the merge's audit entry.
std::string summary(const CopyOutcome& outcome) {
  std::string text;
  for (const TableCopy& table : outcome.tables) {
    if (table.sourceRows == 0) continue;
    text += (text.empty() ? "" : "; ") + groupedNumber(table.copied) + " " + table.noun + " copied";
    if (table.alreadyThere > 0) text += ", " + groupedNumber(table.alreadyThere) + " already there";
  }
  return text.empty() ? "nothing to copy" : text;
}

}  // namespace

// Commas are inserted from the right every three digits: "1234567" becomes "1234,567", then
// "1,234,567".
std::string groupedNumber(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return (number < 0 ? "-" : "") + digits;
}

// Merge lines add matched rows and cleared references. Copy lines end in "checked", since every
// copied table passed the read-back comparison.
std::vector<std::string> describeCopy(const CopyOutcome& outcome) {
  std::vector<std::string> lines;
  for (const TableCopy& table : outcome.tables) {
    std::string line = table.table + ": " + groupedNumber(table.copied) + " " + table.noun + " copied";
    if (outcome.merged) {
      if (table.alreadyThere > 0) line += ", " + groupedNumber(table.alreadyThere) + " already there";
      if (table.referencesCleared > 0)
        line += ", " + groupedNumber(table.referencesCleared) + " references to rows no longer there left empty";
    } else {
      line += ", checked";
    }
    lines.push_back(line);
  }
  return lines;
}

// Order of steps: open a read on the source, check its table names and columns, open the target
// transaction, decide fresh or merge, compute the mark, copy or merge, record the mark, and commit
// only after every check has passed.
CopyOutcome copyDatabase(SqlConnection& source, SqlConnection& target, bool merge) {
  if (source.dialect() != SqlDialect::sqlite) throw std::runtime_error("the database to copy must be a SQLite file");
  CopyOutcome outcome;
  // One consistent state of the source, whatever else reads it.
  source.beginRead();
  struct EndRead {
    SqlConnection& db;
    ~EndRead() { db.rollback(); }
  } endRead{source};

  std::set<std::string> known;
  for (const TableRule& rule : tableRules()) known.insert(rule.name);
  {
    Statement tables(source, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    // An unknown app_ table is refused, e.g. "app_export"; any other table is listed in leftOut
    // and not copied, e.g. "notes". Names beginning with sqlite_ are skipped.
    while (tables.step()) {
      const std::string name = tables.text(0);
      if (known.count(name)) continue;
      if (name.rfind("app_", 0) == 0)
        throw std::runtime_error("the table " + name + " of the database to copy is not known to this version of ZUNTA");
      if (name.rfind("sqlite_", 0) != 0) outcome.leftOut.push_back(name);
    }
  }
  std::map<std::string, std::vector<Column>> columns;
  // The source's column lists are used for the target too: in inserts, matches and checksums.
  for (const TableRule& rule : tableRules()) {
    columns[rule.name] = columnsOf(source, rule.name);
    if (columns[rule.name].empty())
      throw std::runtime_error(std::string("the database to copy has no table ") + rule.name +
                               ": start this version of ZUNTA on it once to bring it up to date");
  }

  Transaction transaction(&target);
  // Decided before any write, since deleting the seeded leave types would otherwise change the
  // answer.
  const bool fresh = holdsNothingYet(target);
  if (!fresh && !merge)
    throw TargetNotEmpty("the target database already holds data; merging this site's history into it has to be asked for");
  outcome.merged = !fresh;
  const std::string mark = historyMark(source, columns);
  // A fresh target cannot hold the mark, because holdsNothingYet requires app_settings to be
  // empty.
  if (!fresh) {
    Statement earlier(target, "SELECT value FROM app_settings WHERE key = ?1");
    earlier.bind(1, mark);
    if (earlier.step())
      throw std::runtime_error("this history was already brought into that database (" + earlier.text(0) +
                               "); bringing it in again would add its corrections, closed periods and audit "
                               "entries a second time");
  }
  Copier copier(source, target);
  if (fresh) {
    // The target's own starting leave types give way to the source's, ids and all.
    target.execute("DELETE FROM app_leave_types");
    for (const TableRule& rule : tableRules()) outcome.tables.push_back(copier.copyWhole(rule, columns[rule.name]));
    for (const TableRule& rule : tableRules()) moveIdsPastCopiedRows(target, rule);
    for (TableCopy& table : outcome.tables) {
      // Always found: outcome.tables was filled from these same rules.
      const TableRule& rule = *std::find_if(tableRules().begin(), tableRules().end(),
                                            [&](const TableRule& r) { return table.table == r.name; });
      const std::int64_t targetRows = countRows(target, rule.name);
      // Both sums read the same columns in key order, so text keys sorted differently by the two
      // servers still agree.
      const std::uint64_t sourceSum = checksumOf(source, rule, columns[rule.name]);
      const std::uint64_t targetSum = checksumOf(target, rule, columns[rule.name]);
      if (targetRows != table.sourceRows || sourceSum != targetSum)
        throw std::runtime_error("the copy of " + table.table + " does not read back as it was written (" +
                                 groupedNumber(table.sourceRows) + " rows written, " + groupedNumber(targetRows) +
                                 " read back" + (sourceSum != targetSum ? ", content differs" : "") + ")");
      table.checksum = targetSum;
    }
  } else {
    std::map<std::string, std::int64_t> before;
    for (const TableRule& rule : tableRules()) before[rule.name] = countRows(target, rule.name);
    for (const TableRule& rule : tableRules()) {
      // Pull locks are skipped here, so they are absent from outcome.tables and from the checks
      // below.
      if (rule.perApplication) continue;
      outcome.tables.push_back(copier.merge(rule, columns[rule.name]));
    }
    for (const TableCopy& table : outcome.tables) {
      const std::int64_t after = countRows(target, table.table);
      // Two checks: the target grew by exactly the rows copied, and every source row was either
      // copied or found. For example, 100 rows before and 30 copied must give 130 after.
      if (after != before[table.table] + table.copied ||
          table.copied + table.alreadyThere != table.sourceRows)
        throw std::runtime_error("the merge of " + table.table + " does not add up (" +
                                 groupedNumber(before[table.table]) + " rows before, " + groupedNumber(table.copied) +
                                 " added, " + groupedNumber(after) + " now)");
    }
    // The merge itself stays on the shared audit trail.
    Statement audit(target,
                    "INSERT INTO app_audit (user_name, action, detail, outcome) VALUES (?1, ?2, ?3, ?4)");
    // Columns not listed here take the table's defaults.
    audit.bind(1, "ZUNTA --copy-database-to");
    audit.bind(2, "database-merge");
    audit.bind(3, "another site's history merged: " + summary(outcome));
    audit.bind(4, "ok");
    audit.step();
  }
  // Recorded on both paths; a later merge of the same content finds this row and quotes its value,
  // such as "copied " followed by the stamp.
  Statement remember(target, "INSERT INTO app_settings (key, value) VALUES (?1, ?2)");
  remember.bind(1, mark);
  remember.bind(2, std::string(outcome.merged ? "merged " : "copied ") + utcStampNow());
  remember.step();
  transaction.commit();
  return outcome;
}

}  // namespace zunta::app
