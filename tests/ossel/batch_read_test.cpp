// A batch of reads through the plug-in's dispatcher against a local tenant:
// the same answers as reading one by one, deletions confirmed by id, the
// requests it sends, and the listing's states for export.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"

namespace ossel {
namespace {

using nlohmann::json;

// Drives one configured dispatcher against the emulated tenant. Created, Patched and Deleted go
// straight to the API, so they change the tenant behind the provider's back, while Imported and
// ReadEach go through Call as a host would. A test can thus record states, change the tenant and
// compare what the provider then answers. The journal is cleared just before a measured call, so
// that ApiRequests counts that call alone.
class BatchReadTest : public test_support::EmulatorTest {
 public:
  // The base class goes first because the configuration takes the domain and the credentials from
  // emulator_.
  void SetUp() override {
    EmulatorTest::SetUp();
    const json answer =
        Call("configure_provider", {{"config",
                                     {{"domain", emulator_->domain()},
                                      {"client_id", emulator_->client_id()},
                                      {"client_secret", emulator_->client_secret()}}}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
    // provider that refused its configuration.
    ASSERT_TRUE(answer["diagnostics"].empty()) << answer.dump();
  }

  // Dispatch answers either a JSON result or something else, such as an RpcError. Anything but a
  // result fails the test and gives null back, so a test that expects an RpcError has to call
  // Dispatch itself, as the malformed batch at the end does.
  json Call(const std::string& method, const json& params) {
    const auto answer = dispatcher_.Dispatch(method, params);
    const auto* result = std::get_if<json>(&answer);
    EXPECT_NE(result, nullptr) << method;
    return result ? *result : json();
  }
  json Created(const std::string& path, const json& body) {
    const auto answer = Api("POST", path, body.dump());
    EXPECT_TRUE(answer.status == 200 || answer.status == 201) << path << ": " << answer.body;
    return answer.Json();
  }
  void Patched(const std::string& path, const json& body) {
    const auto answer = Api("PATCH", path, body.dump());
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
  }
  void Deleted(const std::string& path) {
    const auto answer = Api("DELETE", path);
    EXPECT_LT(answer.status, 300) << path << ": " << answer.body;
  }
  // The state import then read gives `id`.
  json Imported(const std::string& type, const std::string& id) {
    const json imported = Call("import_resource", {{"type", type}, {"id", id}});
    EXPECT_TRUE(imported["diagnostics"].empty()) << imported.dump();
    // The imported state goes in unchanged as the prior state of the read, and the read's
    // new_state is what a host would keep.
    const json read = Call("read_resource", {{"type", type}, {"state", imported["state"]}});
    EXPECT_TRUE(read["diagnostics"].empty()) << read.dump();
    return read["new_state"];
  }
  // One read_resource per state, in the order given, so entry i belongs to states[i] just as it
  // must in a batch's results.
  json ReadEach(const std::string& type, const std::vector<json>& states) {
    json results = json::array();
    for (const json& state : states) {
      json read = Call("read_resource", {{"type", type}, {"state", state}});
      // A batch gives its count once, beside the results, and not in each of them; left in, the
      // count would make the two texts differ.
      read.erase("requests");
      results.push_back(std::move(read));
    }
    return results;
  }
  // The Management API requests the journal holds (tokens are not).
  std::size_t ApiRequests() const { return JournalFor("/api/v2/").size(); }

  // GoogleTest builds a new fixture for each test, so the configuration made in SetUp does not
  // reach the next one.
  framework::ProviderDispatcher dispatcher_{Provider()};
};

// An absent member gives the empty text, but one that is present and not a string throws.
std::string Text(const json& value, const char* member) { return value.value(member, ""); }

// How to make, change and name one object of a batchable type.
struct BatchCase {
  const char* type;
  const char* root;  // the collection's path
  // Clients are named by client_id, the other types in the table by id.
  const char* id_member;
  // Gets the fixture because a body may need other objects in the tenant first, as a client grant
  // does; the index keeps the objects of one type apart.
  std::function<json(BatchReadTest&, int)> body;
  json drift;  // a PATCH that changes what the state records
};

std::vector<BatchCase> Cases() {
  return {
      {"ossel_rule",
       "rules",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "rule-" + std::to_string(i)}, {"script", "function(){}"}};
       },
       {{"enabled", false}, {"script", "function(u){}"}}},
      {"ossel_client",
       "clients",
       "client_id",
       [](BatchReadTest&, int i) {
         return json{{"name", "app-" + std::to_string(i)},
                     {"jwt_configuration", {{"alg", "RS256"}, {"lifetime_in_seconds", 600}}}};
       },
       {{"jwt_configuration", {{"alg", "HS256"}, {"lifetime_in_seconds", 60}}}}},
      {"ossel_resource_server",
       "resource-servers",
       "id",
       [](BatchReadTest&, int i) {
         // The inner braces make an object and the outer ones a list, so scopes is a list holding
         // one object.
         return json{{"name", "api-" + std::to_string(i)},
                     {"identifier", "https://api" + std::to_string(i) + ".example"},
                     {"scopes", {{{"value", "read"}}}}};
       },
       {{"scopes", {{{"value", "read"}, {"description", "Read it"}}, {{"value", "write"}}}}}},
      {"ossel_connection",
       "connections",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "db-" + std::to_string(i)}, {"strategy", "ossel"}};
       },
       {{"options", {{"brute_force_protection", false}}}}},
      {"ossel_organization",
       "organizations",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "org-" + std::to_string(i)}, {"display_name", "Org"}};
       },
       {{"branding", {{"colors", {{"primary", "#101010"}}}}}}},
      {"ossel_role",
       "roles",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "role-" + std::to_string(i)}};
       },
       {{"description", "drifted"}}},
      {"ossel_action",
       "actions/actions",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "act-" + std::to_string(i)},
                     {"code", "c"},
                     {"supported_triggers", {{{"id", "post-login"}, {"version", "v3"}}}}};
       },
       {{"code", "changed"}}},
      {"ossel_log_stream",
       "log-streams",
       "id",
       [](BatchReadTest&, int i) {
         return json{{"name", "stream-" + std::to_string(i)},
                     {"type", "datadog"},
                     {"sink", {{"datadogApiKey", "k"}, {"datadogRegion", "us"}}}};
       },
       {{"filters", {{{"type", "category"}, {"name", "auth.login.fail"}}}}}},
      {"ossel_client_grant",
       "client-grants",
       "id",
       [](BatchReadTest& t, int i) {
         // A grant names an application and an API, so both are created before the body that
         // refers to them is returned.
         const json app = t.Created("clients", {{"name", "grantee-" + std::to_string(i)}});
         const std::string audience = "https://granted" + std::to_string(i) + ".example";
         t.Created("resource-servers",
                   {{"identifier", audience}, {"scopes", {{{"value", "read"}}}}});
         // The scope starts empty, so the drift to "read", which the API above defines, is a
         // change the recorded state lacks.
         return json{{"client_id", Text(app, "client_id")},
                     {"audience", audience},
                     {"scope", json::array()}};
       },
       {{"scope", {"read"}}}},
  };
}

// For each type: N recorded states, two drifted (one inside a block) and two
// deleted behind the host's back, then one read_resources against a read
// each: the answers are the same, byte for byte.
TEST_F(BatchReadTest, ABatchAnswersAsReadingEachStateDoes) {
  // Has to stay above 6, the highest index changed below; with 8, objects 0, 3, 4 and 7 are left
  // as recorded.
  constexpr int kObjects = 8;
  for (const BatchCase& c : Cases()) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> ids;
    std::vector<json> states;
    for (int i = 0; i < kObjects; ++i) {
      ids.push_back(Text(Created(c.root, c.body(*this, i)), c.id_member));
      // Recorded before the tenant is changed, so the states of objects 1, 2, 5 and 6 are out of
      // date when they are read.
      states.push_back(Imported(c.type, ids.back()));
    }
    const std::string root = c.root;
    Patched(root + "/" + ids[1], c.drift);
    Patched(root + "/" + ids[5], c.drift);
    Deleted(root + "/" + ids[2]);
    Deleted(root + "/" + ids[6]);
    states.push_back(nullptr);  // a null state answers null

    // Runs before the journal is cleared, so the single reads are not counted against the batch.
    const json each = ReadEach(c.type, states);
    emulator_->ClearJournal();
    const json batch = Call("read_resources", {{"type", c.type}, {"states", states}});
    EXPECT_TRUE(batch["diagnostics"].empty()) << batch.dump();
    // Texts are compared because JSON equality takes 1 and 1.0 for the same value, while dump
    // tells them apart.
    EXPECT_EQ(batch["results"].dump(), each.dump());
    EXPECT_EQ(batch["requests"], ApiRequests());
    // Checks the single reads themselves: without this and the next line, the two sides could
    // agree and both have missed the deletions or the drift.
    EXPECT_TRUE(each[2]["new_state"].is_null() && each[6]["new_state"].is_null()) << each.dump();
    EXPECT_NE(each[1]["new_state"], states[1]) << "the drift shows";
  }
}

// An id the listing lacks is asked for by id before it is called gone; the
// requests the answer counts are the journal's.
TEST_F(BatchReadTest, ADeletionIsConfirmedByIdAndEveryRequestIsCounted) {
  std::vector<json> states;
  for (int i = 0; i < 5; ++i) {
    const json rule =
        Created("rules", {{"name", "rule-" + std::to_string(i)}, {"script", "function(){}"}});
    states.push_back(Imported("ossel_rule", rule["id"]));
  }
  const std::string gone = states[3]["id"];
  Deleted("rules/" + gone);
  // Drops the creations, imports and the deletion, so that the journal starts with the batch.
  emulator_->ClearJournal();
  const json batch = Call("read_resources", {{"type", "ossel_rule"}, {"states", states}});
  // Fatal, because the next line reads entry 3.
  ASSERT_EQ(batch["results"].size(), 5U);
  EXPECT_TRUE(batch["results"][3]["new_state"].is_null());
  const auto lists = JournalFor("/api/v2/rules");
  std::vector<std::string> paths;
  for (const auto& entry : lists) paths.push_back(entry.method + " " + entry.path);
  // Four of the five rules are found in the listing and only the deleted one is asked for by id,
  // after the listing: 1 + 1 = 2 requests.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/v2/rules", "GET /api/v2/rules/" + gone}));
  EXPECT_EQ(batch["requests"], 2);
}

// A big batch costs about a request per page (plus a role's permission read
// each), a small one a request per state, and a retried page counts.
TEST_F(BatchReadTest, ABigBatchCostsItsPagesAndASmallOneItsStates) {
  // Creates n objects and makes states of just an id and empty attributes, without an import and a
  // read for each of several hundred objects.
  auto seeded = [&](const char* root, const char* type, int n,
                    const std::function<json(int)>& body) {
    std::vector<json> states;
    for (int i = 0; i < n; ++i) {
      const json object = Created(root, body(i));
      states.push_back({{"id", Text(object, "id")}, {"attributes", json::object()}});
    }
    (void)type;
    return states;
  };
  const auto rules = seeded("rules", "ossel_rule", 250, [](int i) {
    return json{{"name", "r-" + std::to_string(i)}, {"script", "s"}};
  });
  const auto roles = seeded("roles", "ossel_role", 120, [](int i) {
    return json{{"name", "role-" + std::to_string(i)}};
  });
  // With 100 objects a page, 250 rules take 100 + 100 + 50, so 3 requests, and 120 roles take 100
  // + 20, so 2, with 120 permission reads on top: 122.
  const struct {
    const char* type;
    std::vector<json> states;
    long requests;
  } cases[] = {
      {"ossel_rule", rules, 3},                               // 3 pages of 100
      {"ossel_rule", {rules[0], rules[1]}, 2},                // too few to list
      {"ossel_role", roles, 2 + 120},                         // 2 pages, a permission read each
      {"ossel_rule", {rules[0], rules[120], rules[249]}, 3},  // a page, then 2 reads beat 2 pages
  };
  for (const auto& c : cases) {
    // The size is part of the label because three of the cases have the same type.
    SCOPED_TRACE(std::string(c.type) + " x" + std::to_string(c.states.size()));
    emulator_->ClearJournal();
    const json batch = Call("read_resources", {{"type", c.type}, {"states", c.states}});
    EXPECT_EQ(batch["requests"], c.requests);
    // The expected figure and the journal are both checked, so the provider's own count is held to
    // what the tenant received.
    EXPECT_EQ(batch["requests"], ApiRequests());
    // The seeded objects all still exist, so a null here would be an object wrongly reported as
    // deleted.
    for (const json& result : batch["results"]) EXPECT_TRUE(result["new_state"].is_object());
  }
  // A page answered 429 once is sent again, and both count.
  emulator_->AddFault({.method = "GET",
                       .path = "/api/v2/rules",
                       .status = 429,
                       .headers = {{"X-RateLimit-Reset", "0"}}});
  emulator_->ClearJournal();
  const json retried = Call("read_resources", {{"type", "ossel_rule"}, {"states", rules}});
  // The 3 pages of the 250 rules and the one sent twice: 3 + 1.
  EXPECT_EQ(retried["requests"], 4);
  EXPECT_EQ(retried["requests"], ApiRequests());
}

// Export's listing with states: each is what import then read gives, from
// the pages the ids came from; a type read by id answers ids alone.
TEST_F(BatchReadTest, ListingWithStatesGivesWhatImportAndReadGive) {
  for (int i = 0; i < 4; ++i) {
    Created("rules", {{"name", "rule-" + std::to_string(i)}, {"script", "function(){}"}});
  }
  // Gives the listing of users below something to find.
  Created("users", {{"connection", "Username-Password-Authentication"},
                    {"email", "ada@example.com"},
                    {"password", "Secret-123"}});
  emulator_->ClearJournal();
  const json listed = Call("list_resource_ids", {{"type", "ossel_rule"}, {"states", true}});
  EXPECT_EQ(listed["requests"], 1) << "the one page, not fetched again for the states";
  EXPECT_EQ(listed["requests"], ApiRequests());
  ASSERT_EQ(listed["ids"].size(), 4U);
  // Both sizes are fatal checks because the loop indexes the two lists side by side.
  ASSERT_EQ(listed["states"].size(), 4U) << listed.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    // State i belongs to id i. These imports and reads come after the count was compared, so they
    // do not disturb it.
    EXPECT_EQ(listed["states"][i], Imported("ossel_rule", listed["ids"][i]));
  }
  // Without the flag the member is absent, not an empty list.
  const json plain = Call("list_resource_ids", {{"type", "ossel_rule"}});
  EXPECT_FALSE(plain.contains("states"));
  // Asking for states does not guarantee them: a caller has to look for the member before using
  // it.
  const json users = Call("list_resource_ids", {{"type", "ossel_user"}, {"states", true}});
  EXPECT_EQ(users["ids"].size(), 1U);
  EXPECT_FALSE(users.contains("states"));
}

// Two ways to fail: an unknown type or a missing configuration is answered as a result with
// diagnostics and no entries, while parameters of the wrong shape make the call itself an
// RpcError.
TEST_F(BatchReadTest, CallFaultsAreAnsweredForTheWholeBatch) {
  // The type is reported even though there is no state to read.
  const json unknown =
      Call("read_resources", {{"type", "ossel_nothing"}, {"states", json::array()}});
  EXPECT_EQ(unknown["results"], json::array());
  ASSERT_EQ(unknown["diagnostics"].size(), 1U);
  // A second dispatcher, because SetUp has already configured the fixture's own.
  framework::ProviderDispatcher unconfigured{Provider()};
  const auto answer = unconfigured.Dispatch(
      "read_resources", {{"type", "ossel_rule"}, {"states", {{{"id", "rul_1"}}}}});
  const json& result = std::get<json>(answer);
  // Empty although one state was sent, so a caller cannot count on one result per state when there
  // are diagnostics.
  EXPECT_EQ(result["results"], json::array());
  EXPECT_EQ(result["diagnostics"][0]["summary"], "the provider is not configured");
  // The state here is the number 1, neither an object nor null.
  const auto malformed =
      dispatcher_.Dispatch("read_resources", {{"type", "ossel_rule"}, {"states", {1}}});
  EXPECT_TRUE(std::holds_alternative<plugin_server::RpcError>(malformed));
}

}  // namespace
}  // namespace ossel
