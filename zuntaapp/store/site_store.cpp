/*
 * Lists, adds, renames and deletes sites, each shown with its counts of terminals and people not
 * marked removed. Lookups run on a leased read connection. Changes run on the writer under the
 * database mutex, inside a transaction committed only when the change succeeds. Names are unique
 * regardless of case: the code checks this before each write, and the table's unique key checks it
 * again when another application writes the same name first.
 */
#include "store/site_store.h"

#include "store/app_database.h"
#include "utc_stamp.h"

namespace zunta::app {
namespace {

// Columns in the order siteFrom reads them: id, name, creation stamp, then the two counts; callers
// append their own WHERE or ORDER BY.
constexpr const char* kSelect =
    "SELECT s.id, s.name, s.created_at,"
    " (SELECT COUNT(*) FROM app_terminals t WHERE t.site_id = s.id AND t.removed_at IS NULL),"
    " (SELECT COUNT(*) FROM app_people p WHERE p.home_site_id = s.id AND p.removed_at IS NULL)"
    " FROM app_sites s";

Site siteFrom(Statement& row) {
  return {row.integer(0), row.text(1), row.text(2), row.integer(3), row.integer(4)};
}

// The unique key compares without case on SQLite; the same check here keeps every server alike.
bool nameTaken(SqlConnection* db, const std::string& name, std::int64_t exceptId) {
  Statement taken(db, "SELECT 1 FROM app_sites WHERE LOWER(name) = LOWER(?1) AND id <> ?2");
  taken.bind(1, name);
  taken.bind(2, exceptId);
  return taken.step();
}

std::set<std::int64_t> idsOf(SqlConnection* db, const char* sql, std::int64_t siteId) {
  Statement select(db, sql);
  select.bind(1, siteId);
  std::set<std::int64_t> ids;
  while (select.step()) ids.insert(select.integer(0));
  return ids;
}

}  // namespace

// Unlike the counts in kSelect, both id lists include people and terminals marked removed.
std::set<std::int64_t> peopleOfHomeSite(SqlConnection* db, std::int64_t siteId) {
  return idsOf(db, "SELECT id FROM app_people WHERE home_site_id = ?1", siteId);
}

std::set<std::int64_t> terminalsOfSite(SqlConnection* db, std::int64_t siteId) {
  return idsOf(db, "SELECT id FROM app_terminals WHERE site_id = ?1", siteId);
}

std::vector<Site> SiteStore::all() {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(), (std::string(kSelect) + " ORDER BY LOWER(s.name), s.id").c_str());
  std::vector<Site> sites;
  while (select.step()) sites.push_back(siteFrom(select));
  return sites;
}

std::optional<Site> SiteStore::find(std::int64_t id) {
  ReadConnection reader = database_.reader();
  Statement select(reader.handle(), (std::string(kSelect) + " WHERE s.id = ?1").c_str());
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return siteFrom(select);
}

SiteStore::Change SiteStore::add(const std::string& name, std::int64_t* newId) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // With 0 as the excepted id, any existing site of that name counts as taken, as long as no site
  // has id 0.
  if (nameTaken(db, name, 0)) return Change::duplicate;
  Statement insert(db, "INSERT INTO app_sites (name, created_at) VALUES (?1, ?2) RETURNING id");
  insert.bind(1, name);
  insert.bind(2, utcStampNow());
  try {
    if (!insert.step()) return Change::duplicate;
    if (newId) *newId = insert.integer(0);
    // Stepping on to the end finishes the statement before the commit.
    while (insert.step()) {
    }
  } catch (const DatabaseError& error) {
    // Another application added the same name a moment before.
    if (error.problem() == DatabaseProblem::Duplicate) return Change::duplicate;
    throw;
  }
  transaction.commit();
  return Change::done;
}

SiteStore::Change SiteStore::rename(std::int64_t id, const std::string& name) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  // The site itself is excepted, so it may take its own name in another case.
  if (nameTaken(db, name, id)) return Change::duplicate;
  Statement update(db, "UPDATE app_sites SET name = ?2 WHERE id = ?1");
  update.bind(1, id);
  update.bind(2, name);
  try {
    update.step();
  } catch (const DatabaseError& error) {
    if (error.problem() == DatabaseProblem::Duplicate) return Change::duplicate;
    throw;
  }
  // No row changed means no site has that id.
  if (db->changes() != 1) return Change::notFound;
  transaction.commit();
  return Change::done;
}

SiteStore::Change SiteStore::remove(std::int64_t id) {
  std::lock_guard<std::mutex> lock(database_.mutex());
  SqlConnection* db = database_.handle();
  Transaction transaction(db);
  Statement used(db,
                 "SELECT CASE WHEN EXISTS (SELECT 1 FROM app_terminals WHERE site_id = ?1)"
                 " OR EXISTS (SELECT 1 FROM app_people WHERE home_site_id = ?1) THEN 1 ELSE 0 END");
  used.bind(1, id);
  used.step();
  // Any terminal or person naming the site counts here, removed ones too, though the listed counts
  // leave those out.
  const bool inUse = used.integer(0) != 0;
  Statement known(db, "SELECT 1 FROM app_sites WHERE id = ?1");
  known.bind(1, id);
  // An unknown id reports notFound before inUse is looked at, even when rows still name that id.
  if (!known.step()) return Change::notFound;
  if (inUse) return Change::inUse;
  Statement remove(db, "DELETE FROM app_sites WHERE id = ?1");
  remove.bind(1, id);
  remove.step();
  transaction.commit();
  return Change::done;
}

}  // namespace zunta::app
