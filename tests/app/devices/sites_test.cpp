// Sites: the administrator's list, terminals that belong to a site, and lists filtered by site.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "store/attendance_store.h"

namespace zunta::app {
namespace {

using nlohmann::json;

// Sets the data root and prepares an operator account in it before the base SetUp runs, so the
// service starts with both in place.
class SitesTest : public ConsoleTest {
 protected:
  void SetUp() override {
    options_.dataRoot = pathText(folder_.path() / "root");
    prepareAccount(options_.dataRoot, "clerk", kAdminPassword, Role::operator_);
    ConsoleTest::SetUp();
  }
  // Posts a new site, expects 201, and returns the id the service gave it.
  std::int64_t addSite(const std::string& name) {
    ApiAnswer added = post("/api/sites", {{"name", name}});
    EXPECT_EQ(added.status, 201) << added.rawBody;
    return added.body["site"]["id"].get<std::int64_t>();
  }
  // Keeps only the site-related entries among the latest 50 audit entries, as "action detail
  // outcome" strings. The expectations below show them newest first.
  std::vector<std::string> auditActions() {
    std::vector<std::string> actions;
    ApiAnswer audit = get("/api/audit?limit=50");
    for (const json& entry : audit.body["entries"])
      if (entry["action"].get<std::string>().rfind("site-", 0) == 0)
        actions.push_back(entry["action"].get<std::string>() + " " + entry["detail"].get<std::string>() + " " +
                          entry["outcome"].get<std::string>());
    return actions;
  }
};

TEST_F(SitesTest, TheAdministratorAddsAndRenamesSitesWhoseNamesAreUniqueWithoutCase) {
  // Blanks around the name are trimmed; the audit detail shows the site stored as plain Harbour.
  std::int64_t harbour = addSite("  Harbour ");
  std::int64_t hill = addSite("Hill");
  struct Case {
    const char* what;
    std::string path;
    json body;
    int status;
    const char* error;
  };
  // Names compare without case, must not be empty or blank, must not hold a line break, and 101
  // characters is too long. Renaming one site onto another's name is a conflict.
  const Case cases[] = {
      {"the same name in other case", "/api/sites", {{"name", "HARBOUR"}}, 409, "site_exists"},
      {"no name", "/api/sites", json::object(), 400, "invalid_field"},
      {"blanks only", "/api/sites", {{"name", "   "}}, 400, "invalid_field"},
      {"a line break", "/api/sites", {{"name", "Har\nbour"}}, 400, "invalid_field"},
      {"too long", "/api/sites", {{"name", std::string(101, 's')}}, 400, "invalid_field"},
      {"renamed onto another", "/api/sites/" + std::to_string(hill) + "/update", {{"name", "harbour"}}, 409,
       "site_exists"},
      {"an unknown site", "/api/sites/999/update", {{"name", "Quay"}}, 404, "unknown_site"},
  };
  for (const Case& c : cases) {
    ApiAnswer answer = post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.rawBody;
    EXPECT_EQ(answer.body["error"], c.error) << c.what;
  }
  // Changing only the case of a site's own name does not conflict with itself.
  ApiAnswer renamed = post("/api/sites/" + std::to_string(harbour) + "/update", {{"name", "HARBOUR"}});
  EXPECT_EQ(renamed.status, 200) << "a site may change the case of its own name";
  EXPECT_EQ(renamed.body["site"]["name"], "HARBOUR");

  json sites = get("/api/sites").body["sites"];
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0]["name"], "HARBOUR");
  EXPECT_EQ(sites[1]["name"], "Hill");
  // Newest audit entry first; the rename records both the old and the new name.
  EXPECT_EQ(auditActions(), (std::vector<std::string>{"site-rename Harbour -> HARBOUR ok", "site-add Hill ok",
                                                      "site-add Harbour ok"}));

  // An operator reads the list and changes nothing.
  std::string clerk = signIn(port_, "clerk", kAdminPassword);
  // The operator signs in with a session of its own, and the Origin header names the service
  // itself.
  Headers headers = {{"Cookie", clerk}, {"Origin", own()}, {"Content-Type", "application/json"}};
  EXPECT_EQ(apiCall(port_, "GET", "/api/sites", headers).status, 200);
  EXPECT_EQ(apiCall(port_, "POST", "/api/sites", headers, R"({"name":"Quay"})").status, 403);
  EXPECT_EQ(apiCall(port_, "POST", "/api/sites/" + std::to_string(hill) + "/delete", headers, "{}").status, 403);
  // None of the operator's attempts changed the list.
  EXPECT_EQ(get("/api/sites").body["sites"].size(), 2u);
}

TEST_F(SitesTest, TerminalsBelongToASiteAndTheListsFilterByIt) {
  std::int64_t harbour = addSite("Harbour");
  std::int64_t hill = addSite("Hill");
  // A terminal can be given its site when it is added.
  ApiAnswer atHarbour = post("/api/terminals", {{"ip", "10.0.0.5"}, {"site_id", harbour}});
  ASSERT_EQ(atHarbour.status, 201) << atHarbour.rawBody;
  EXPECT_EQ(atHarbour.body["terminal"]["site_id"], harbour);
  const std::int64_t door = atHarbour.body["terminal"]["id"];
  const std::int64_t gate = addTerminal("10.0.0.6");
  // The second terminal, added without a site, lists its site_id as null.
  EXPECT_TRUE(get("/api/terminals").body["terminals"][1]["site_id"].is_null());
  // Rejected site ids are an unknown one, a string, zero and a fraction. Each refusal names
  // site_id as the field.
  for (const json& wrong : {json(999), json("1"), json(0), json(1.5)}) {
    ApiAnswer refused = post("/api/terminals", {{"ip", "10.0.0.7"}, {"site_id", wrong}});
    EXPECT_EQ(refused.status, 400) << wrong.dump();
    EXPECT_EQ(refused.body["field"], "site_id") << wrong.dump();
  }
  ApiAnswer moved = post("/api/terminals/" + std::to_string(gate) + "/update", {{"site_id", hill}});
  ASSERT_EQ(moved.status, 200) << moved.rawBody;
  EXPECT_EQ(moved.body["terminal"]["site_id"], hill);
  EXPECT_EQ(post("/api/terminals/" + std::to_string(gate) + "/update", {{"site_id", 999}}).status, 400);
  // An update that leaves site_id out keeps the site; sending null, further down, clears it.
  EXPECT_EQ(post("/api/terminals/" + std::to_string(gate) + "/update", {{"name", "Gate"}}).body["terminal"]["site_id"],
            hill)
      << "an update without site_id keeps the site";

  // Punches go straight into the database through a second connection rather than through a pull:
  // two on the first terminal and one on the second.
  AppDatabase database(DataRootLayout(options_.dataRoot).database);
  AttendanceStore punches(database);
  auto punch = [](const char* id, const char* time) {
    return json{{"device_user_id", id}, {"punch_time", time}, {"verify_mode", 1}, {"inout_mode", 0}};
  };
  punches.storePull(door, json::array({punch("7", "2026-12-16 08:00:00"), punch("8", "2026-12-16 08:01:00")}));
  punches.storePull(gate, json::array({punch("9", "2026-12-16 08:02:00")}));

  struct Case {
    std::string query;
    std::size_t terminals, punches;
  };
  // An empty site filter means no filter. An id that matches no site lists nothing instead of
  // failing. A non-numeric id gives 400.
  const Case cases[] = {
      {"", 2, 3},
      {"site=", 2, 3},
      {"site=" + std::to_string(harbour), 1, 2},
      {"site=" + std::to_string(hill), 1, 1},
      {"site=" + std::to_string(hill + 10), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get("/api/terminals?" + c.query).body["terminals"].size(), c.terminals) << c.query;
    EXPECT_EQ(get("/api/punches?" + c.query).body["total"], c.punches) << c.query;
  }
  EXPECT_EQ(get("/api/terminals?site=x").status, 400);
  EXPECT_EQ(get("/api/punches?site=x").status, 400);
  // The site filter combines with the user filter: of the two punches at that site, one is user 8.
  EXPECT_EQ(get("/api/punches?site=" + std::to_string(harbour) + "&user_id=8").body["total"], 1);

  json sites = get("/api/sites").body["sites"];
  // Each listed site carries its count of terminals.
  EXPECT_EQ(sites[0]["terminals"], 1);

  // A site in use stays; so does one whose only terminal was taken off the list, whose punches
  // still name it.
  ApiAnswer inUse = post("/api/sites/" + std::to_string(hill) + "/delete", json::object());
  EXPECT_EQ(inUse.status, 409);
  EXPECT_EQ(inUse.body["error"], "site_in_use");
  // Removing the terminal does not free its site, so a second attempt to remove that site is
  // refused as well.
  ASSERT_EQ(post("/api/terminals/" + std::to_string(gate) + "/delete", json::object()).status, 200);
  EXPECT_EQ(post("/api/sites/" + std::to_string(hill) + "/delete", json::object()).status, 409);
  // With its terminal moved off it (site_id null), the first site can be removed; a second removal
  // then finds it gone.
  ASSERT_EQ(post("/api/terminals/" + std::to_string(door) + "/update", {{"site_id", nullptr}}).status, 200);
  EXPECT_EQ(post("/api/sites/" + std::to_string(harbour) + "/delete", json::object()).status, 200);
  EXPECT_EQ(post("/api/sites/" + std::to_string(harbour) + "/delete", json::object()).status, 404);
  EXPECT_EQ(get("/api/sites").body["sites"].size(), 1u);
  std::vector<std::string> actions = auditActions();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[0], "site-remove Harbour ok");
  // Newest first: the removal, then the earlier refusal, recorded with its reason.
  EXPECT_EQ(actions[1], "site-remove Hill refused: in use");
}

}  // namespace
}  // namespace zunta::app
