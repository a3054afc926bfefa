// Data sources through cairn-lite, the real plug-in and the local tenant:
// objects made outside the configuration read and granted, a data source
// waiting for a resource of the same apply, lookup errors, paging and
// secrets kept out of every output.
#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "management/client.h"
#include "management/client_grant.h"

namespace acceptance {
namespace {

// An application made outside the configuration (by another team, say).
management::Client SeedApplication(Harness& h, const std::string& name) {
  // The same object is passed to Create and then returned; callers take the new id and secret from
  // it. A failed create is reported but still returns the object, since a fatal assertion can't be
  // used in a function that returns a value.
  management::Client client;
  client.Name = name;
  const auto created = management::ClientManager(h.api()).Create(client);
  EXPECT_TRUE(created.ok()) << created.message();
  return client;
}

// Finds an entry by its full address, with the "data." prefix for a data source. Returns a null
// value when the state isn't an object or no entry matches.
Json StateEntry(const Json& state, const std::string& address) {
  if (state.is_object()) {
    for (const Json& r : state["resources"]) {
      if (r["address"] == address) return r;
    }
  }
  return Json();
}

std::size_t ApiRequests(Harness& h) {
  std::size_t count = 0;
  // Adds 1 for a path that starts with /api/v2/ and 0 for others, so /api/v2/clients counts while
  // a request outside that prefix doesn't.
  for (const auto& e : h.tenant().Journal()) count += e.path.rfind("/api/v2/", 0) == 0;
  return count;
}

TEST(DataSourceAcceptance, GrantsAnOutsideApplicationAnApiOfTheConfigurationAndTheTenantApi) {
  Harness h;
  // The application has to exist before the first apply, because the data source looks it up by
  // name and nothing in the configuration creates it.
  const std::string partner_id = SeedApplication(h, "Partner reporting").GetClientID();
  // The references form a chain: the tenant's identifier feeds the resource server lookup, whose
  // identifier becomes the audience of one grant. The other grant joins an application that is
  // only read with an API that this configuration creates.
  h.WriteWholeConfig(
      {{"data",
        {{"ossel_tenant", {{"t", Json::object()}}},
         {"ossel_client", {{"partner", {{"name", "Partner reporting"}}}}},
         {"ossel_resource_server",
          {{"management", {{"identifier", "${data.ossel_tenant.t.management_api_identifier}"}}}}}}},
       {"resource",
        {{"ossel_resource_server",
          {{"orders",
            {{"name", "Orders API"},
             {"identifier", "https://orders.example.com/api"},
             {"scopes", {{{"value", "read:orders"}, {"description", "Read orders"}}}}}}}},
         {"ossel_client_grant",
          {{"orders",
            {{"client_id", "${data.ossel_client.partner.client_id}"},
             {"audience", "${ossel_resource_server.orders.identifier}"},
             {"scope", {"read:orders"}}}},
           {"management",
            {{"client_id", "${data.ossel_client.partner.client_id}"},
             {"audience", "${data.ossel_resource_server.management.identifier}"},
             {"scope", {"read:users"}}}}}}}}});
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << "the second plan is empty:\n" << plan.out << plan.err;

  const Json state = h.State();
  // The expected value is put together from the tenant's own domain, with the closing slash, so it
  // doesn't depend on what the data source returned.
  const std::string management_api = "https://" + h.tenant().domain() + "/api/v2/";
  const Json tenant = StateEntry(state, "data.ossel_tenant.t");
  EXPECT_EQ(tenant["mode"], "data");
  EXPECT_EQ(tenant["attributes"]["management_api_identifier"], management_api);
  const Json partner = StateEntry(state, "data.ossel_client.partner");
  EXPECT_EQ(partner["mode"], "data");
  EXPECT_EQ(partner["type"], "ossel_client");
  EXPECT_EQ(partner["id"], partner_id);
  EXPECT_EQ(StateEntry(state, "data.ossel_resource_server.management")["mode"], "data");
  // Both grants must have resolved the reference to the id of the seeded application.
  for (const char* grant : {"ossel_client_grant.orders", "ossel_client_grant.management"}) {
    EXPECT_EQ(h.Resource(grant)["attributes"]["client_id"], partner_id) << grant;
  }
  EXPECT_EQ(h.Resource("ossel_client_grant.management")["attributes"]["audience"], management_api);

  // The tenant holds both grants of the outside application.
  const auto grants = management::ClientGrantManager(h.api()).List();
  ASSERT_TRUE(grants.ok()) << grants.status().message();
  // Comparing whole sets catches a missing audience as well as an unexpected one. Grants of other
  // applications are left out first.
  std::set<std::string> audiences;
  for (const auto& g : grants->ClientGrants) {
    if (g.GetClientID() == partner_id) audiences.insert(g.GetAudience());
  }
  EXPECT_EQ(audiences, (std::set<std::string>{"https://orders.example.com/api", management_api}));

  // Destroy removes what the configuration made, never what it only read.
  const CommandResult destroy = h.CairnLite({"destroy"});
  ASSERT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  EXPECT_TRUE(management::ClientManager(h.api()).Read(partner_id).ok());
}

TEST(DataSourceAcceptance, ReadAfterAResourceOfTheSameApply) {
  Harness h;
  // The data source's name refers to a resource of the same configuration. Though "Made here" is
  // written out in the text, the lookup can't succeed until that application has been created, so
  // it has to wait for the apply.
  const Json config = {
      {"data", {{"ossel_client", {{"y", {{"name", "${ossel_client.made.name}"}}}}}}},
      {"resource",
       {{"ossel_client", {{"made", {{"name", "Made here"}}}}},
        {"ossel_resource_server",
         {{"api", {{"name", "Stock API"}, {"identifier", "https://stock.example.com"}}}}},
        {"ossel_client_grant",
         {{"y",
           {{"client_id", "${data.ossel_client.y.client_id}"},
            {"audience", "${ossel_resource_server.api.identifier}"},
            {"scope", Json::array()}}}}}}}};
  h.WriteWholeConfig(config);

  const CommandResult text = h.CairnLite({"plan"});
  ASSERT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("data.ossel_client.y will be read during apply"), std::string::npos)
      << text.out;
  const CommandResult planned = h.CairnLite({"plan", "--json"});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  // With exceptions turned off, bad JSON gives a discarded value, which the next line reports
  // together with the raw output.
  const Json plan = Json::parse(planned.out, nullptr, false);
  ASSERT_TRUE(plan.is_object()) << planned.out;
  bool grant_seen = false;
  for (const Json& change : plan["changes"]) {
    if (change["address"] != "ossel_client_grant.y") continue;
    grant_seen = true;
    EXPECT_EQ(change["action"], "create");
    // Unknown values are listed as paths, so a top-level attribute is an array of one name. The
    // client_id is unknown at this point because it comes from a read that has been put off.
    EXPECT_NE(std::find(change["after_unknown"].begin(), change["after_unknown"].end(),
                        Json::array({"client_id"})),
              change["after_unknown"].end())
        << change.dump();
  }
  // Without this flag a plan that lacks the grant would pass, as the checks in the loop would
  // never run.
  EXPECT_TRUE(grant_seen) << planned.out;

  // Drops the requests made by the two plans, so the positions below come from the apply alone.
  h.tenant().ClearJournal();
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  // The read (a walk over the applications' pages) comes after the create
  // it waits for, and only then.
  const auto journal = h.tenant().Journal();
  // A signed index, with -1 meaning that no create was seen; 0 is a valid position in the journal.
  std::ptrdiff_t created = -1;
  std::vector<std::ptrdiff_t> walks;
  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (journal[i].method == "POST" && journal[i].path == "/api/v2/clients") created = i;
    // The page parameter tells the walk over the list from other reads of the same path.
    if (journal[i].method == "GET" && journal[i].path == "/api/v2/clients" &&
        journal[i].query.find("page=") != std::string::npos) {
      walks.push_back(i);
    }
  }
  ASSERT_GE(created, 0);
  ASSERT_FALSE(walks.empty()) << "the data source is read during the apply";
  // Positions are added in rising order, so the front is the earliest walk. If it follows the
  // create, the later ones do too: with the create at 3 and walks at 5 and 6, comparing 5 with 3
  // is enough.
  EXPECT_GT(walks.front(), created);
  const std::string made_id = h.Resource("ossel_client.made")["id"];
  EXPECT_EQ(StateEntry(h.State(), "data.ossel_client.y")["id"], made_id);
  EXPECT_EQ(h.Resource("ossel_client_grant.y")["attributes"]["client_id"], made_id);
  const CommandResult again = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
}

TEST(DataSourceAcceptance, LookupErrorsNameTheDataSourceAndTheValue) {
  Harness h;
  // Two applications share a name on purpose, to make the lookup by name ambiguous in the "twins"
  // row.
  SeedApplication(h, "Twin");
  SeedApplication(h, "Twin");
  struct Row {
    std::string type, name;
    Json arguments;
    std::vector<std::string> error;  // substrings of the one Error: line
    bool at_validate = false;        // refused before any request
  };
  // The rows fall into two groups. Lookups that find nothing or too much fail in plan, after
  // asking the tenant; giving both keys or neither is an error in the arguments themselves and
  // must already fail in validate.
  const std::vector<Row> rows = {
      {"ossel_client", "gone", {{"name", "Nobody"}}, {"data.ossel_client.gone", "\"Nobody\""}},
      {"ossel_client", "gone_id", {{"client_id", "no-such-app"}}, {"\"no-such-app\""}},
      {"ossel_client",
       "twins",
       {{"name", "Twin"}},
       {"data.ossel_client.twins", "2 objects have name \"Twin\"", "client_id"}},
      {"ossel_connection", "gone", {{"name", "no-such-db"}}, {"\"no-such-db\""}},
      {"ossel_role", "gone", {{"name", "no-such-role"}}, {"\"no-such-role\""}},
      {"ossel_resource_server",
       "gone",
       {{"identifier", "https://nowhere.example.com"}},
       {"\"https://nowhere.example.com\""}},
      {"ossel_user", "gone", {{"user_id", "auth0|nobody"}}, {"\"auth0|nobody\""}},
      {"ossel_client",
       "both",
       {{"name", "Twin"}, {"client_id", "x"}},
       {"data.ossel_client.both"},
       true},
      {"ossel_client", "neither", Json::object(), {"data.ossel_client.neither"}, true},
      {"ossel_role", "both", {{"name", "r"}, {"role_id", "x"}}, {"data.ossel_role.both"}, true},
      {"ossel_connection", "neither", Json::object(), {"data.ossel_connection.neither"}, true},
      {"ossel_resource_server",
       "both",
       {{"identifier", "https://a.example.com"}, {"resource_server_id", "x"}},
       {"data.ossel_resource_server.both"},
       true},
  };
  for (const Row& row : rows) {
    const std::string address = "data." + row.type + "." + row.name;
    SCOPED_TRACE(address);
    // Each row replaces the whole configuration, so the error can only come from the one data
    // source under test.
    h.WriteWholeConfig({{"data", {{row.type, {{row.name, row.arguments}}}}}});
    // Emptied for each row, otherwise the requests of an earlier plan would be counted against a
    // later validate.
    h.tenant().ClearJournal();
    const CommandResult r = h.CairnLite({row.at_validate ? "validate" : "plan"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    const auto at = r.err.find("Error:");
    ASSERT_NE(at, std::string::npos) << r.err;
    // Cuts out the text from "Error:" up to the line end: with the marker at 10 and the newline at
    // 60, 50 characters are taken. If no newline follows, the length is too large and substr stops
    // at the end of the text. The address and the value must therefore stand on the same line.
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(address), std::string::npos) << line;
    for (const auto& part : row.error) EXPECT_NE(line.find(part), std::string::npos) << line;
    if (row.at_validate) {
      EXPECT_EQ(ApiRequests(h), 0u) << "validate asked the tenant";
    }
  }
}

TEST(DataSourceAcceptance, ByNamePastTheFirstPage) {
  Harness h;
  std::string wanted;
  // Creates app-0 to app-249 and remembers the id of app-240, which lies near the end of the
  // creation order.
  for (int i = 0; i < 250; ++i) {
    const std::string id = SeedApplication(h, "app-" + std::to_string(i)).GetClientID();
    if (i == 240) wanted = id;
  }
  h.WriteWholeConfig({{"data", {{"ossel_client", {{"late", {{"name", "app-240"}}}}}}}});
  // Forgets the 250 creates, so that only the requests of the apply are looked at.
  h.tenant().ClearJournal();
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  EXPECT_EQ(StateEntry(h.State(), "data.ossel_client.late")["id"], wanted);
  EXPECT_EQ(StateEntry(h.State(), "data.ossel_client.late")["attributes"]["name"], "app-240");
  // Collects distinct query strings, so a page that is asked for again counts once and can't make
  // up for one that was skipped.
  std::set<std::string> pages;
  for (const auto& e : h.tenant().Journal()) {
    if (e.method == "GET" && e.path == "/api/v2/clients") pages.insert(e.query);
  }
  EXPECT_GE(pages.size(), 3u) << "every page is walked";
}

TEST(DataSourceAcceptance, AnApplicationSecretIsHiddenEverywhere) {
  Harness h;
  const std::string secret = SeedApplication(h, "Backend").GetClientSecret();
  // An empty secret would make the searches below meaningless, because an empty string is found in
  // any text.
  ASSERT_FALSE(secret.empty());
  // The debug setting turns on the plug-in's trace, which puts the log to the test as well as the
  // command output.
  Json config = {{"provider", {{"ossel", {{"debug", true}}}}},
                 {"data", {{"ossel_client", {{"backend", {{"name", "Backend"}}}}}}}};
  // Looks at both output streams, since a secret could also slip out through a warning or an error
  // message.
  auto expect_hidden = [&secret](const char* what, const CommandResult& r) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << what << " shows the secret:\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << what << ":\n" << r.err;
  };

  // Read alone, with the plug-in's trace on.
  h.WriteWholeConfig(config);
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  const CommandResult show = h.CairnLite({"show"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  // The state does hold the real value, so the output of show is hidden by masking and not because
  // the secret was never stored.
  EXPECT_EQ(StateEntry(h.State(), "data.ossel_client.backend")["attributes"]["client_secret"],
            secret)
      << "the state keeps it, as it keeps every secret";
  // The attribute's name must still appear: only its value is hidden, not the whole line.
  EXPECT_NE(show.out.find("client_secret"), std::string::npos) << show.out;
  expect_hidden("plan", plan);
  expect_hidden("apply", apply);
  expect_hidden("show", show);
  const std::string log = h.ProviderLog();
  // Checked before the search for the secret, as an empty log would pass that search without
  // proving anything.
  EXPECT_NE(log.find("/api/v2/clients"), std::string::npos) << "the trace is on:\n" << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << "the plug-in log holds the secret";
}

// A value built from a data source's secret is a secret too: the host
// follows sensitivity through references (variables, locals and data
// sources alike).
TEST(DataSourceAcceptance, AValueDerivedFromAnApplicationSecretIsHidden) {
  Harness h;
  const std::string secret = SeedApplication(h, "Backend").GetClientSecret();
  ASSERT_FALSE(secret.empty());
  auto expect_hidden = [&secret](const char* what, const CommandResult& r) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << what << " shows the secret:\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << what << ":\n" << r.err;
  };
  // A resource attribute that is not sensitive itself, set from the secret.
  const Json config = {
      {"data", {{"ossel_client", {{"backend", {{"name", "Backend"}}}}}}},
      {"resource",
       {{"ossel_rule",
         {{"uses_secret",
           {{"name", "uses-secret"},
            {"script",
             "function (u, c, cb) { var s = '${data.ossel_client.backend.client_secret}'; "
             "cb(null, u, c); }"}}}}}}}};
  h.WriteWholeConfig(config);
  const CommandResult derived = h.CairnLite({"plan"});
  ASSERT_EQ(derived.exit_code, 0) << derived.out << derived.err;
  // The rule must be listed in the plan; otherwise the secret could be absent merely because
  // nothing was printed about the rule.
  EXPECT_NE(derived.out.find("ossel_rule.uses_secret"), std::string::npos) << derived.out;
  expect_hidden("plan", derived);
  const CommandResult applied = h.CairnLite({"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  expect_hidden("apply", applied);
  // By now the script, with the secret inside it, has been applied, so this covers printing it
  // from the recorded state and not just from the planned change.
  expect_hidden("show", h.CairnLite({"show"}));
}

}  // namespace
}  // namespace acceptance
