/*
 * Answers the site routes: GET and POST on /api/sites list or add sites, and POST on
 * /api/sites/<id>/update or /api/sites/<id>/delete renames or removes one. handle returns nothing
 * for any other path, so the request can go on to another module. Each change goes through the
 * site store first. It is written to the audit trail only after the store accepts it, except a
 * removal refused because the site is in use, which is recorded as refused. Names are trimmed of
 * spaces and tabs before they are stored or compared.
 */
#include "devices/sites_api.h"

#include "http/api_answers.h"
#include "http/request_fields.h"

namespace zunta::app {
namespace {

constexpr std::size_t kMaxSiteName = 100;

nlohmann::json siteJson(const Site& site) {
  return {{"id", site.id}, {"name", site.name}, {"created_at", site.createdAt}, {"terminals", site.terminals},
          {"people", site.people}};
}

// The name without blanks around it; a name of blanks only is no name.
std::optional<std::string> siteName(const nlohmann::json& body, FieldProblem& problem) {
  std::optional<std::string> name = textField(body, "name", kMaxSiteName, true, problem);
  if (!name) return std::nullopt;
  // Only spaces and tabs count as blanks here; "  North\t" becomes "North" (first is 2, last is 6,
  // so the length is 6 - 2 + 1 = 5).
  const std::size_t first = name->find_first_not_of(" \t");
  if (first == std::string::npos) {
    problem = {"invalid_field", "name", "name must say something: it holds only blanks"};
    return std::nullopt;
  }
  return name->substr(first, name->find_last_not_of(" \t") - first + 1);
}

HttpResponse nameTaken(const std::string& name) {
  return refusal(409, "site_exists", "A site named \"" + name + "\" exists already.");
}

}  // namespace

std::optional<HttpResponse> SitesApi::handle(const HttpRequest& request, std::string_view path,
                                             const nlohmann::json& body, const Caller& caller) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (path == "/api/sites") {
    if (get) {
      nlohmann::json list = nlohmann::json::array();
      for (const Site& site : sites_.all()) list.push_back(siteJson(site));
      return jsonAnswer(200, {{"ok", true}, {"sites", list}});
    }
    if (!post) return methodRefusal("GET, POST");
    return caller.administrator() ? add(body, caller) : administratorOnly();
  }
  // Paths under this prefix that are not <id>/update or <id>/delete return nothing rather than a
  // 404, for example "/api/sites/7" or "/api/sites/7/move".
  constexpr std::string_view prefix = "/api/sites/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<std::int64_t> id = idIn(rest.substr(0, slash));
  std::string_view what = rest.substr(slash + 1);
  if (!id || (what != "update" && what != "delete")) return std::nullopt;
  // The method is checked before the caller's role, so a non-administrator sending GET here gets
  // 405, not 403.
  if (!post) return methodRefusal("POST");
  if (!caller.administrator()) return administratorOnly();
  return what == "update" ? rename(*id, body, caller) : remove(*id, caller);
}

HttpResponse SitesApi::add(const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  std::optional<std::string> name = siteName(body, problem);
  if (!name) return fieldRefusal(problem);
  std::int64_t id = 0;
  if (sites_.add(*name, &id) == SiteStore::Change::duplicate) return nameTaken(*name);
  record(caller, "site-add", *name, "ok");
  // The site is read back after adding so the answer holds its stored creation time and counts; if
  // it cannot be found, the answer carries null.
  std::optional<Site> site = sites_.find(id);
  return jsonAnswer(201, {{"ok", true}, {"site", site ? siteJson(*site) : nlohmann::json(nullptr)}});
}

HttpResponse SitesApi::rename(std::int64_t id, const nlohmann::json& body, const Caller& caller) {
  FieldProblem problem;
  std::optional<std::string> name = siteName(body, problem);
  if (!name) return fieldRefusal(problem);
  // The old name is read first for the audit detail "old -> new"; a notFound from the store itself
  // is answered with the same 404.
  std::optional<Site> before = sites_.find(id);
  if (!before) return refusal(404, "unknown_site");
  switch (sites_.rename(id, *name)) {
    case SiteStore::Change::duplicate: return nameTaken(*name);
    case SiteStore::Change::notFound: return refusal(404, "unknown_site");
    default: break;
  }
  record(caller, "site-rename", before->name + " -> " + *name, "ok");
  std::optional<Site> site = sites_.find(id);
  return jsonAnswer(200, {{"ok", true}, {"site", site ? siteJson(*site) : nlohmann::json(nullptr)}});
}

HttpResponse SitesApi::remove(std::int64_t id, const Caller& caller) {
  std::optional<Site> site = sites_.find(id);
  if (!site) return refusal(404, "unknown_site");
  switch (sites_.remove(id)) {
    case SiteStore::Change::notFound: return refusal(404, "unknown_site");
    case SiteStore::Change::inUse:
      record(caller, "site-remove", site->name, "refused: in use");
      return refusal(409, "site_in_use",
                     "The site \"" + site->name + "\" still has terminals or people (also removed ones, whose punches "
                     "and history name it); move them to another site first.");
    default: break;
  }
  record(caller, "site-remove", site->name, "ok");
  return jsonAnswer(200, {{"ok", true}});
}

void SitesApi::record(const Caller& caller, const std::string& action, const std::string& detail,
                      const std::string& outcome) {
  audit_.record({0, {}, caller.accountId, caller.userName, action, std::nullopt, detail, outcome});
}

}  // namespace zunta::app
