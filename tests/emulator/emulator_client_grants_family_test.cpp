// The client-grants family over HTTPS: references to clients and APIs, conflicts,
// scope-only updates, paging, and grants going with their client or API.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Exercises grants that tie a client to an API by client_id and audience, so tests first create
// both ends with NewClient and NewApi and then join them with NewGrant. The first two helpers
// check for 201 themselves and return only the identifier; NewGrant hands back the raw answer,
// because refusals are tested through it as well. AllGrants reads the stored state back, which
// shows whether a refused or cascading request changed anything. The expected counts assume that a
// test starts without grants.
class EmulatorClientGrants : public test_support::EmulatorTest {
 protected:
  // Returns the new client's client_id.
  std::string NewClient(const std::string& name) {
    HttpAnswer answer = Api("POST", "clients", json{{"name", name}}.dump());
    // A helper that returns a value cannot use ASSERT, so a failure is recorded and the test goes
    // on, with an empty string if the member is missing.
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Json().value("client_id", "");
  }
  // Returns the new API's id.
  std::string NewApi(const std::string& identifier) {
    HttpAnswer answer = Api("POST", "resource-servers", json{{"identifier", identifier}}.dump());
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Json().value("id", "");
  }
  // Leaving out scope sends an empty array, which is valid; leaving the member out of the body is
  // not.
  HttpAnswer NewGrant(const std::string& client_id, const std::string& audience,
                      const json& scope = json::array()) {
    return Api("POST", "client-grants",
               json{{"client_id", client_id}, {"audience", audience}, {"scope", scope}}.dump());
  }
  // Returns a plain array of at most 100 grants, so the test with 120 has to page for itself.
  json AllGrants() { return Api("GET", "client-grants?per_page=100").Json(); }
};

TEST_F(EmulatorClientGrants, CreateValidatesReferencesAndRefusesDuplicates) {
  const std::string app = NewClient("m2m");
  NewApi("https://api.example");

  // The braced strings become a JSON array, since they are not key and value pairs.
  HttpAnswer created = NewGrant(app, "https://api.example", {"read:a", "write:a"});
  ASSERT_EQ(created.status, 201) << created.body;
  json grant = created.Json();
  const std::string id = grant["id"];
  EXPECT_EQ(id.rfind("cgr_", 0), 0u);
  EXPECT_EQ(id.size(), 20u);
  // Comparing the whole object also fails on an unexpected extra member. The outer parentheses
  // stop the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(grant, (json{{"id", id},
                         {"client_id", app},
                         {"audience", "https://api.example"},
                         {"scope", {"read:a", "write:a"}}}));
  EXPECT_EQ(AllGrants(), json::array({grant}));

  // The scope differs from the first grant's, yet this conflicts: client and audience alone decide
  // what is a duplicate.
  ExpectError(NewGrant(app, "https://api.example"), 409);
  ExpectError(NewGrant("no-such-client", "https://api.example"), 404, "The client does not exist");
  ExpectError(NewGrant(app, "https://elsewhere"), 404, "The resource server does not exist");
  // Scope as null, absent or a string, then no audience, then no client_id. The first three name
  // the pair already granted and still get 400, not 409, so the body's form is checked before
  // duplicates.
  const std::string bad_bodies[] = {
      json{{"client_id", app}, {"audience", "https://api.example"}, {"scope", nullptr}}.dump(),
      json{{"client_id", app}, {"audience", "https://api.example"}}.dump(),
      json{{"client_id", app}, {"audience", "https://api.example"}, {"scope", "read:a"}}.dump(),
      json{{"client_id", app}, {"scope", json::array()}}.dump(),
      json{{"audience", "https://api.example"}, {"scope", json::array()}}.dump(),
  };
  for (const std::string& body : bad_bodies) {
    SCOPED_TRACE(body);
    ExpectError(Api("POST", "client-grants", body), 400);
  }
  // None of the refused requests left a grant behind.
  EXPECT_EQ(AllGrants().size(), 1u);
}

TEST_F(EmulatorClientGrants, NoSingleReadAndOnlyScopeChanges) {
  const std::string app = NewClient("m2m");
  NewApi("https://api.example");
  const std::string id = NewGrant(app, "https://api.example", {"a"}).Json()["id"];

  // Like a path the service does not have, not like a missing grant.
  ExpectError(Api("GET", "client-grants/" + id), 404, "Not Found");

  HttpAnswer patched = Api("PATCH", "client-grants/" + id, R"({"scope":["b","c"]})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  // The new scope replaces the old one: "a" is gone, not merged with "b" and "c".
  EXPECT_EQ(patched.Json()["scope"], json::array({"b", "c"}));
  EXPECT_EQ(patched.Json()["audience"], "https://api.example");
  // An empty scope is a valid update and is the state the refused requests below must leave alone.
  ASSERT_EQ(Api("PATCH", "client-grants/" + id, R"({"scope":[]})").status, 200);

  // Only scope may be sent. Repeating the grant's own audience unchanged is refused too, as are a
  // null scope and a misspelt member.
  for (const char* body : {R"({"scope":["x"],"client_id":"other"})",
                           R"({"scope":["x"],"audience":"https://api.example"})",
                           R"({"scope":null})", R"({"scopes":["x"]})"}) {
    SCOPED_TRACE(body);
    ExpectError(Api("PATCH", "client-grants/" + id, body), 400);
  }
  // Had a refused body been applied even in part, "x" would show up here.
  EXPECT_EQ(AllGrants()[0]["scope"], json::array());

  // The body is valid, so the unknown id alone causes the 404.
  ExpectError(Api("PATCH", "client-grants/cgr_missing", R"({"scope":[]})"), 404);
  EXPECT_EQ(Api("DELETE", "client-grants/" + id, "").status, 204);
  ExpectError(Api("DELETE", "client-grants/" + id, ""), 404);
  EXPECT_EQ(AllGrants(), json::array());
}

// Makes 12 clients times 10 APIs, which is 120 grants: two full pages of 50 and a last one of 20.
TEST_F(EmulatorClientGrants, PagingOver120GrantsIsStable) {
  std::vector<std::string> apps, audiences, created;
  for (int i = 0; i < 12; ++i) apps.push_back(NewClient("app " + std::to_string(i)));
  for (int i = 0; i < 10; ++i) {
    audiences.push_back("https://api/" + std::to_string(i));
    NewApi(audiences.back());
  }
  for (const std::string& app : apps) {
    for (const std::string& audience : audiences) {
      HttpAnswer answer = NewGrant(app, audience);
      ASSERT_EQ(answer.status, 201) << answer.body;
      // Ids are kept in the order of creation, to be compared with the order of listing.
      created.push_back(answer.Json()["id"]);
    }
  }
  struct Page {
    int page, start, length;
  };
  std::vector<std::string> listed;
  // start is page times 50, so page 2 starts at 100 and holds the remaining 20.
  for (const Page& p : {Page{0, 0, 50}, Page{1, 50, 50}, Page{2, 100, 20}}) {
    SCOPED_TRACE(p.page);
    json page =
        Api("GET", "client-grants?include_totals=true&per_page=50&page=" + std::to_string(p.page))
            .Json();
    ASSERT_TRUE(page.is_object()) << page;
    EXPECT_EQ(page["start"], p.start);
    EXPECT_EQ(page["limit"], 50);
    EXPECT_EQ(page["length"], p.length);
    EXPECT_EQ(page["total"], 120);
    ASSERT_EQ(page["client_grants"].size(), static_cast<std::size_t>(p.length));
    for (const json& grant : page["client_grants"]) listed.push_back(grant["id"]);
  }
  EXPECT_EQ(listed, created);  // creation order, nothing repeated or skipped
}

TEST_F(EmulatorClientGrants, DeletingAClientOrAnApiDeletesItsGrants) {
  const std::string kept_app = NewClient("kept");
  const std::string doomed_app = NewClient("doomed");
  NewApi("https://kept");
  const std::string doomed_api = NewApi("https://doomed");
  // Of the four pairs made here, this is the only one that touches neither the doomed client nor
  // the doomed API.
  const std::string survivor = NewGrant(kept_app, "https://kept").Json()["id"];
  ASSERT_EQ(NewGrant(kept_app, "https://doomed").status, 201);
  ASSERT_EQ(NewGrant(doomed_app, "https://kept").status, 201);
  ASSERT_EQ(NewGrant(doomed_app, "https://doomed").status, 201);
  ASSERT_EQ(AllGrants().size(), 4u);

  ASSERT_EQ(Api("DELETE", "clients/" + doomed_app, "").status, 204);
  // Both grants of the doomed client went with it; the kept client still has one for each API.
  EXPECT_EQ(AllGrants().size(), 2u);
  // An API is deleted by its id, while grants refer to it by its identifier, so the server has to
  // get from one to the other to find them.
  ASSERT_EQ(Api("DELETE", "resource-servers/" + doomed_api, "").status, 204);
  json left = AllGrants();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], survivor);

  // A new API with the old identifier does not bring old grants back, and can be granted anew.
  NewApi("https://doomed");
  EXPECT_EQ(AllGrants().size(), 1u);
  // The same pair was granted before; 201 instead of 409 shows that the deleted grant no longer
  // counts as a duplicate.
  EXPECT_EQ(NewGrant(kept_app, "https://doomed").status, 201);
}

// The list's filters: each alone keeps the grants of that value, both
// together at most one; paging and the total count only what is kept.
TEST_F(EmulatorClientGrants, ListFiltersByClientAndAudience) {
  const std::string a = NewClient("a"), b = NewClient("b");
  NewApi("https://one.example");
  NewApi("https://two.example");
  // Two clients times two audiences make four grants, so one filter keeps 2 and both together keep
  // 1.
  for (const auto& client : {a, b}) {
    for (const char* audience : {"https://one.example", "https://two.example"}) {
      ASSERT_EQ(NewGrant(client, audience).status, 201);
    }
  }
  // Audiences are percent-encoded because they are URLs inside a query string. A value that
  // matches nothing gives an empty list, not an error.
  const struct {
    std::string query;
    size_t kept;
  } cases[] = {
      {"client_id=" + a, 2},
      {"audience=https%3A%2F%2Ftwo.example", 2},
      {"client_id=" + b + "&audience=https%3A%2F%2Fone.example", 1},
      {"client_id=" + b + "&audience=https%3A%2F%2Fnowhere.example", 0},
      {"client_id=nobody", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const json page = Api("GET", "client-grants?include_totals=true&" + c.query).Json();
    // The total is counted after filtering: 2 for a single client, not the 4 that are stored.
    EXPECT_EQ(page["total"], c.kept);
    ASSERT_EQ(page["client_grants"].size(), c.kept);
    for (const auto& grant : page["client_grants"]) {
      // The query text decides which member to check, so the case for the first client is covered
      // by its counts alone.
      if (c.query.find("client_id=" + b) != std::string::npos) {
        EXPECT_EQ(grant["client_id"], b);
      }
      if (c.query.find("two.example") != std::string::npos) {
        EXPECT_EQ(grant["audience"], "https://two.example");
      }
    }
  }
  // This client's grant for one.example was created first, so index 1 is the one for two.example.
  const json second = Api("GET", "client-grants?per_page=1&page=1&client_id=" + a).Json();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["client_id"], a);
  EXPECT_EQ(second[0]["audience"], "https://two.example");
}

}  // namespace
