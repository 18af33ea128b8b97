// The company's sites: each terminal belongs to one, each person has a home site. A company
// with one office needs none; lists and reports without a site cover every site.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zunta::app {

class AppDatabase;
class SqlConnection;

// The ids of the people (listed or removed) whose home site it is, and of the terminals (listed
// or removed) of the site; the caller holds the connection.
std::set<std::int64_t> peopleOfHomeSite(SqlConnection* db, std::int64_t siteId);
std::set<std::int64_t> terminalsOfSite(SqlConnection* db, std::int64_t siteId);

struct Site {
  std::int64_t id = 0;
  std::string name;
  std::string createdAt;
  std::int64_t terminals = 0;  // listed terminals of the site
  std::int64_t people = 0;     // listed people whose home site it is
};

class SiteStore {
 public:
  explicit SiteStore(AppDatabase& database) : database_(database) {}

  std::vector<Site> all();  // by name
  std::optional<Site> find(std::int64_t id);

  enum class Change { done, notFound, duplicate, inUse };
  // Names are unique without regard to case ("Harbour" and "HARBOUR" are one site).
  Change add(const std::string& name, std::int64_t* newId);
  Change rename(std::int64_t id, const std::string& name);
  // A site that a terminal (listed or removed, whose punches still name it) or a person
  // (listed or removed) belongs to stays.
  Change remove(std::int64_t id);

 private:
  AppDatabase& database_;
};

}  // namespace zunta::app
