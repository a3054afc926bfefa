// Application grants, end to end. The application and the APIs are made
// directly in the tenant, and enough other grants to fill more than one page,
// so that a read that walked the list would have to page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "harness.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/resource_server.h"

namespace acceptance {
namespace {

constexpr int kOtherGrants = 55;  // with ours: two pages of 50

std::string MakeClient(management::Management& api, const std::string& name) {
  management::Client client;
  client.Name = name;
  EXPECT_TRUE(management::ClientManager(api).Create(client).ok()) << name;
  return client.GetClientID();
}

void MakeApi(management::Management& api, const std::string& identifier) {
  management::ResourceServer server;
  server.Identifier = identifier;
  EXPECT_TRUE(management::ResourceServerManager(api).Create(server).ok()) << identifier;
}

// Every client-grants GET since the journal was cleared: its page, and
// "filtered" when it asks for one application's grants for one API.
std::vector<std::string> GrantListingsRead(Harness& h) {
  std::vector<std::string> reads;
  for (const auto& e : h.tenant().Journal()) {
    if (e.method != "GET" || e.path != "/api/v2/client-grants") continue;
    std::istringstream query(e.query);
    std::string page = "?";
    bool client = false, audience = false;
    for (std::string pair; std::getline(query, pair, '&');) {
      if (pair.rfind("page=", 0) == 0) page = pair.substr(5);
      client = client || pair.rfind("client_id=", 0) == 0;
      audience = audience || pair.rfind("audience=", 0) == 0;
    }
    reads.push_back(page + (client && audience ? " filtered" : ""));
  }
  return reads;
}

Json Grant(const std::string& client_id, const char* audience, Json scope) {
  return Resources({{"ossel_client_grant.orders",
                     {{"client_id", client_id}, {"audience", audience}, {"scope", scope}}}});
}

TEST(ClientGrantAcceptance, CreateUpdateReplaceDriftImportDestroy) {
  Harness h;
  management::Management& api = h.api();
  const std::string app = MakeClient(api, "storefront");
  MakeApi(api, "https://orders.example");
  MakeApi(api, "https://billing.example");
  MakeApi(api, "https://fixture.example");
  for (int i = 0; i < kOtherGrants; ++i) {
    management::ClientGrant other;
    other.ClientID = MakeClient(api, "other-" + std::to_string(i));
    other.Audience = "https://fixture.example";
    other.Scope.emplace();
    ASSERT_TRUE(management::ClientGrantManager(api).Create(other).ok());
  }

  auto first_id = std::make_shared<std::string>();
  const std::string prefix = R"({"client_id":")" + app + R"(","audience":)";
  Case test_case;
  test_case.import_address = "ossel_client_grant.orders";
  test_case.remaining = [app](management::Management& m) {
    int ours = 0;
    for (int page = 0;; ++page) {
      auto list = management::ClientGrantManager(m).List({management::Page(page)});
      if (!list.ok()) return -1;
      for (const auto& g : list->ClientGrants) ours += g.GetClientID() == app;
      if (!list->HasNext()) return ours;
    }
  };
  // Every attribute is required: the minimal configuration is the whole one.
  const Json without_scopes = {
      {"client_id", app}, {"audience", "https://orders.example"}, {"scope", Json::array()}};
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_client_grant.orders",
          .minimal = without_scopes,
          .full = without_scopes,
          // The list is sent empty; the read asks for this grant alone.
          .minimal_writes = std::vector<ExpectedRequest>{
              {"POST", "client-grants", prefix + R"("https://orders.example","scope":[]})"}}});
  test_case.steps.front().check = [&h, first_id,
                                   created = test_case.steps.front().check](const Json& state) {
    created(state);
    *first_id = state["resources"][0]["id"].get<std::string>();
    EXPECT_EQ(state["resources"][0]["attributes"]["scope"], Json::array());
    EXPECT_EQ(GrantListingsRead(h), (std::vector<std::string>{"0 filtered"}));
  };
  const std::vector<Step> own = {
      {.description = "change only the scopes: the PATCH holds the whole list alone",
       .resources = Grant(app, "https://orders.example", {"read:orders", "write:orders"}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "client-grants/{ossel_client_grant.orders}",
                                               R"({"scope":["read:orders","write:orders"]})"}}},
      {.description = "a new audience replaces the grant",
       .resources = Grant(app, "https://billing.example", {"read:orders", "write:orders"}),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "client-grants/{ossel_client_grant.orders}", ""},
               {"POST", "client-grants",
                prefix + R"("https://billing.example","scope":["read:orders","write:orders"]})"}},
       .check =
           [first_id](const Json& state) {
             const Json& r = state["resources"][0];
             EXPECT_NE(r["id"], *first_id);
             EXPECT_EQ(r["attributes"]["audience"], "https://billing.example");
           }},
      {.description = "a grant deleted behind the host's back is found missing and created again",
       .resources = Grant(app, "https://billing.example", {"read:orders", "write:orders"}),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "client-grants",
                prefix + R"("https://billing.example","scope":["read:orders","write:orders"]})"}},
       .before =
           [](Harness& harness) {
             const std::string id = harness.Resource("ossel_client_grant.orders")["id"];
             ASSERT_TRUE(management::ClientGrantManager(harness.api()).Delete(id).ok());
           },
       .check =
           [&h](const Json&) {
             // The refresh's filtered read finds nothing; the read after
             // the create finds the new grant the same way.
             EXPECT_EQ(GrantListingsRead(h),
                       (std::vector<std::string>{"0 filtered", "0 filtered"}));
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// Reads never walk the whole list per grant: a plan of G grants (two pages
// of them) reads them all from one walk of the listing, or, read one by
// one, each with one filtered listing; export reads them from the listing
// it walks anyway.
TEST(ClientGrantAcceptance, ReadsCostOneRequestPerGrantOrOneWalkAndExportNone) {
  constexpr int kGrants = 120;
  Harness h;
  management::Management& api = h.api();
  MakeApi(api, "https://orders.example");
  Json grants = Json::object();
  for (int i = 0; i < kGrants; ++i) {
    const std::string app = MakeClient(api, "app-" + std::to_string(i));
    grants["g" + std::to_string(i)] = {
        {"client_id", app}, {"audience", "https://orders.example"}, {"scope", {"read"}}};
  }
  h.WriteConfig({{"ossel_client_grant", grants}});
  const CommandResult applied = h.CairnLite({"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;

  h.tenant().ClearJournal();
  const CommandResult planned = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(planned.exit_code, 0) << planned.out << planned.err;
  EXPECT_EQ(GrantListingsRead(h), (std::vector<std::string>{"0", "1"}));

  h.tenant().ClearJournal();
  const CommandResult one_by_one =
      h.CairnLite({"plan", "--detailed-exitcode"}, {"CAIRN_REFRESH=single"});
  EXPECT_EQ(one_by_one.exit_code, 0) << one_by_one.out << one_by_one.err;
  const std::vector<std::string> reads = GrantListingsRead(h);
  EXPECT_EQ(reads.size(), size_t{kGrants});
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "0 filtered"), kGrants);

  // A grant deleted behind the host's back, another one's scopes changed:
  // the filtered reads see both, as the walk would.
  const std::string gone = h.Resource("ossel_client_grant.g1")["id"];
  ASSERT_TRUE(management::ClientGrantManager(api).Delete(gone).ok());
  management::ClientGrant rescoped;
  rescoped.Scope = std::vector<management::wire::Any>{"read", "write"};
  ASSERT_TRUE(management::ClientGrantManager(api)
                  .Update(h.Resource("ossel_client_grant.g2")["id"], rescoped)
                  .ok());
  const CommandResult drift = h.CairnLite({"plan", "--json"});
  ASSERT_EQ(drift.exit_code, 0) << drift.err;
  std::map<std::string, std::string> actions;
  const Json plan = Json::parse(drift.out);
  for (const auto& change : plan["changes"]) {
    if (change["action"] != "no-op") actions[change["address"]] = change["action"];
  }
  EXPECT_EQ(actions, (std::map<std::string, std::string>{{"ossel_client_grant.g1", "create"},
                                                         {"ossel_client_grant.g2", "update"}}));

  h.tenant().ClearJournal();
  const CommandResult exported =
      h.CairnLite({"export", "--types", "ossel_client_grant", "--config", "exported.cairn.json",
                   "--state", "exported.state.json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::vector<std::string> export_reads = GrantListingsRead(h);
  EXPECT_LE(export_reads.size(), 3u) << "the listing's pages, and nothing per grant";
  const Json exported_state = h.State("exported.state.json");
  EXPECT_EQ(exported_state["resources"].size(), size_t{kGrants - 1});
  // What export records comes from the listing, as the tenant holds it now.
  const Json rescoped_id = h.Resource("ossel_client_grant.g2")["id"];
  int found = 0;
  for (const auto& r : exported_state["resources"]) {
    if (r["id"] != rescoped_id) continue;
    ++found;
    EXPECT_EQ(r["attributes"]["scope"], Json::array({"read", "write"}));
    EXPECT_EQ(r["attributes"]["audience"], "https://orders.example");
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace acceptance
