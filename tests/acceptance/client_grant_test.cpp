// Application grants, end to end. The application and the APIs are made
// directly in the tenant, and enough other grants to fill more than one page,
// so that every read has to page.
#include <gtest/gtest.h>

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

// The `page` of every client-grants GET since the journal was cleared.
std::vector<int> GrantPagesRead(Harness& h) {
  std::vector<int> pages;
  for (const auto& e : h.tenant().Journal()) {
    if (e.method != "GET" || e.path != "/api/v2/client-grants") continue;
    std::istringstream query(e.query);
    int page = -1;
    for (std::string pair; std::getline(query, pair, '&');) {
      if (pair.rfind("page=", 0) == 0) page = std::stoi(pair.substr(5));
    }
    pages.push_back(page);
  }
  return pages;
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
          // The list is sent empty; the read pages to the grant.
          .minimal_writes = std::vector<ExpectedRequest>{
              {"POST", "client-grants", prefix + R"("https://orders.example","scope":[]})"}}});
  test_case.steps.front().check = [&h, first_id,
                                   created = test_case.steps.front().check](const Json& state) {
    created(state);
    *first_id = state["resources"][0]["id"].get<std::string>();
    EXPECT_EQ(state["resources"][0]["attributes"]["scope"], Json::array());
    EXPECT_EQ(GrantPagesRead(h), (std::vector<int>{0, 1}));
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
             // The refresh walks every page without finding it; the read
             // after the create finds it again on the second page.
             EXPECT_EQ(GrantPagesRead(h), (std::vector<int>{0, 1, 0, 1}));
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

}  // namespace
}  // namespace acceptance
