/*
 * Checks clients, client grants and resource servers against answers scripted beforehand, which
 * pins both the request sent and how a chosen answer is decoded. One table holds a row per
 * operation and goes to ExpectEachRequest. A second drives the grant Read, which looks for an ID
 * by walking the list pages. Answers must be set up before the call that consumes them, and the
 * search test clears answers and journal between cases so that one case cannot affect the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "management/client.h"
#include "management/client_grant.h"
#include "management/resource_server.h"
#include "scripted_answers.h"

namespace management {
namespace {

using test_support::ScriptedAnswersTest;
using test_support::ScriptedOperation;

class EndpointsTest : public ScriptedAnswersTest {
 protected:
  // Builds one list answer. Only length follows from ids; start, limit and total are taken as
  // given, so a page can claim 120 grants while holding one. That lets a test steer the paging
  // without writing out full pages.
  static std::string GrantPage(int start, int limit, int total,
                               const std::vector<std::string>& ids) {
    nlohmann::json page = {{"start", start},
                           {"limit", limit},
                           {"length", ids.size()},
                           {"total", total},
                           {"client_grants", nlohmann::json::array()}};
    // A braced list of pairs that start with a string becomes a JSON object, while {"read"}
    // becomes an array of one element.
    for (const auto& id : ids) {
      page["client_grants"].push_back({{"id", id}, {"client_id", "c"}, {"scope", {"read"}}});
    }
    return page.dump();
  }
};

constexpr char kGrants[] = "/api/v2/client-grants";

// There is no row for reading a single grant, because that operation sends list requests instead;
// GrantReadSearchesPageByPage covers it.
TEST_F(EndpointsTest, EachOperationSendsItsMethodPathAndBody) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);

  // A row gives the method, path, status and answer to script, then the call, then the query and
  // body expected on the wire. Bodies are compared as exact text, including the final newline. The
  // GET rows and the secret rotation expect "null" as their body, while the DELETE rows expect an
  // empty one.
  const std::vector<ScriptedOperation> cases = {
      {"POST", "/api/v2/clients", 201, R"({"client_id":"new-id","name":"app"})",
       [](const Management& m) {
         Client client;
         client.Name = "app";
         ASSERT_TRUE(ClientManager(m).Create(client).ok());
         // The ID was not set before the call, so it can only have come from the answer: Create
         // decodes into the record it was given.
         EXPECT_EQ(client.GetClientID(), "new-id");
       },
       "", "{\"name\":\"app\"}\n"},
      {"GET", "/api/v2/clients/c1", 200, R"({"client_id":"c1","app_type":"spa"})",
       [](const Management& m) {
         auto client = ClientManager(m).Read("c1");
         ASSERT_TRUE(client.ok()) << client.status().message();
         EXPECT_EQ(client->GetAppType(), "spa");
       },
       "", "null\n"},
      {"PATCH", "/api/v2/clients/c1", 200, R"({"client_id":"c1","description":"d","sso":true})",
       [](const Management& m) {
         Client patch;
         patch.Description = "d";
         ASSERT_TRUE(ClientManager(m).Update("c1", patch).ok());
         // Update decodes into the patch as well. SSO was never set here, and it is missing from
         // the expected body, so true comes from the answer.
         EXPECT_TRUE(patch.GetSSO());
       },
       "", "{\"description\":\"d\"}\n"},
      {"POST", "/api/v2/clients/c1/rotate-secret", 200,
       R"({"client_id":"c1","client_secret":"fresh-secret"})",
       [](const Management& m) {
         auto client = ClientManager(m).RotateSecret("c1");
         ASSERT_TRUE(client.ok()) << client.status().message();
         EXPECT_EQ(client->GetClientSecret(), "fresh-secret");
       },
       "", "null\n"},
      {"DELETE", "/api/v2/clients/c1", 204, "",
       [](const Management& m) { EXPECT_TRUE(ClientManager(m).Delete("c1").ok()); }, "", ""},
      {"GET", "/api/v2/clients", 200, R"({"total":1,"limit":50,"clients":[{"client_id":"c1"}]})",
       [](const Management& m) {
         // PerPage replaces the default of 50 that a List without options sends, as the grant and
         // resource server rows show; include_totals stays in the query.
         auto page = ClientManager(m).List({PerPage(10)});
         ASSERT_TRUE(page.ok()) << page.status().message();
         EXPECT_EQ(page->Clients.at(0).GetClientID(), "c1");
       },
       "include_totals=true&per_page=10", "null\n"},
      {"POST", kGrants, 201, R"({"id":"g1","client_id":"c1","audience":"https://api","scope":[]})",
       [](const Management& m) {
         ClientGrant grant;
         grant.ClientID = "c1";
         grant.Audience = "https://api";
         // An empty but present scope must be sent as "scope":[]; an unset field would be left out
         // of the body.
         grant.Scope.emplace();
         ASSERT_TRUE(ClientGrantManager(m).Create(grant).ok());
         EXPECT_EQ(grant.GetID(), "g1");
       },
       "", "{\"client_id\":\"c1\",\"audience\":\"https://api\",\"scope\":[]}\n"},
      {"PATCH", "/api/v2/client-grants/g1", 200, R"({"id":"g1","scope":["read"]})",
       [](const Management& m) {
         ClientGrant patch;
         patch.Scope = wire::List<wire::Any>{"read"};
         ASSERT_TRUE(ClientGrantManager(m).Update("g1", patch).ok());
         EXPECT_EQ(patch.GetID(), "g1");
       },
       "", "{\"scope\":[\"read\"]}\n"},
      {"DELETE", "/api/v2/client-grants/g1", 204, "",
       [](const Management& m) { EXPECT_TRUE(ClientGrantManager(m).Delete("g1").ok()); }, "", ""},
      {"GET", kGrants, 200, GrantPage(0, 50, 1, {"g1"}),
       [](const Management& m) {
         auto page = ClientGrantManager(m).List();
         ASSERT_TRUE(page.ok()) << page.status().message();
         EXPECT_EQ(page->ClientGrants.at(0).GetID(), "g1");
       },
       "include_totals=true&per_page=50", "null\n"},
      {"POST", "/api/v2/resource-servers", 201, R"({"id":"rs1","identifier":"https://api"})",
       [](const Management& m) {
         ResourceServer server;
         server.Identifier = "https://api";
         // The second member of the scope is unset, so the expected body holds only its value.
         server.Scopes = {ResourceServerScope{"read", std::nullopt}};
         ASSERT_TRUE(ResourceServerManager(m).Create(server).ok());
         EXPECT_EQ(server.GetID(), "rs1");
       },
       "", "{\"identifier\":\"https://api\",\"scopes\":[{\"value\":\"read\"}]}\n"},
      {"GET", "/api/v2/resource-servers/rs1", 200, R"({"id":"rs1","token_lifetime":600})",
       [](const Management& m) {
         auto server = ResourceServerManager(m).Read("rs1");
         ASSERT_TRUE(server.ok()) << server.status().message();
         EXPECT_EQ(server->GetTokenLifetime(), 600);
       },
       "", "null\n"},
      {"PATCH", "/api/v2/resource-servers/rs1", 200, R"({"id":"rs1","name":"n"})",
       [](const Management& m) {
         ResourceServer patch;
         patch.Name = "n";
         ASSERT_TRUE(ResourceServerManager(m).Update("rs1", patch).ok());
         EXPECT_EQ(patch.GetID(), "rs1");
       },
       "", "{\"name\":\"n\"}\n"},
      {"DELETE", "/api/v2/resource-servers/rs1", 204, "",
       [](const Management& m) { EXPECT_TRUE(ResourceServerManager(m).Delete("rs1").ok()); }, "",
       ""},
      {"GET", "/api/v2/resource-servers", 200,
       R"({"start":0,"limit":50,"total":1,"resource_servers":[{"id":"rs1"}]})",
       [](const Management& m) {
         auto page = ResourceServerManager(m).List();
         ASSERT_TRUE(page.ok()) << page.status().message();
         EXPECT_EQ(page->ResourceServers.at(0).GetID(), "rs1");
       },
       "include_totals=true&per_page=50", "null\n"},
  };

  ExpectEachRequest(*api, cases);
}

// The status text is put together from the answer's statusCode, error and message: 404, "Not
// Found" and the sentence become "404 Not Found: The client does not exist".
TEST_F(EndpointsTest, OperationsReturnTheServiceErrorUnchanged) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  Answer("POST", "/api/v2/clients/gone/rotate-secret", 404,
         R"({"statusCode":404,"error":"Not Found","message":"The client does not exist"})");
  auto rotated = ClientManager(*api).RotateSecret("gone");
  ASSERT_FALSE(rotated.ok());
  EXPECT_TRUE(IsNotFound(rotated.status()));
  EXPECT_EQ(rotated.status().message(), "404 Not Found: The client does not exist");
}

// One scripted search: the pages the service answers, in order.
struct SearchCase {
  const char* what;
  std::vector<std::pair<int, std::string>> pages;  // status, body
  std::string id;
  // Can be lower than the number of scripted pages. The case with 120 grants scripts four and
  // expects three requests, so a search that runs on too far is noticed.
  std::size_t want_requests;
  std::string want_found;  // empty: an error is expected
  std::string want_error;
};

// Read stops at the first page that holds the ID, at an error, or when the paging numbers say
// nothing is left.
TEST_F(EndpointsTest, GrantReadSearchesPageByPage) {
  // No scripted answer contains this text: when the pages run out, Read makes the not-found error
  // itself.
  const std::string kNotFound = "404 Not Found: Client grant not found";
  const std::string kFailed = R"({"statusCode":500,"error":"Internal Server Error","message":"x"})";
  // The expected counts follow from start + limit < total meaning that another page exists. With
  // 120 grants, 0 + 50 and 50 + 50 are below the total and 100 + 50 is not, so the search ends
  // after three pages. With 100 grants, 50 + 50 already reaches the total, so two pages are
  // enough. Zero or missing paging numbers give 0 < 0, which is false, so the search ends after
  // one page instead of asking forever.
  std::vector<SearchCase> cases = {
      {"found on the first page costs one GET",
       {{200, GrantPage(0, 50, 120, {"g0", "g1"})}},
       "g1",
       1,
       "g1",
       ""},
      {"absent among 120 fetches pages 0, 1 and 2",
       {{200, GrantPage(0, 50, 120, {"a"})},
        {200, GrantPage(50, 50, 120, {"b"})},
        {200, GrantPage(100, 50, 120, {"c"})},
        {200, GrantPage(150, 50, 120, {"never-asked"})}},
       "missing",
       3,
       "",
       kNotFound},
      {"found on the last page",
       {{200, GrantPage(0, 50, 120, {"a"})},
        {200, GrantPage(50, 50, 120, {"b"})},
        {200, GrantPage(100, 50, 120, {"c"})}},
       "c",
       3,
       "c",
       ""},
      {"a zero paging header ends after one page",
       {{200, GrantPage(0, 0, 0, {"a"})}, {200, GrantPage(0, 0, 0, {"b"})}},
       "b",
       1,
       "",
       kNotFound},
      {"a missing paging header ends after one page",
       {{200, R"({"client_grants":[{"id":"a"}]})"}, {200, GrantPage(0, 50, 0, {"b"})}},
       "b",
       1,
       "",
       kNotFound},
      {"matching is case-sensitive and exact",
       {{200, GrantPage(0, 50, 100, {"CGR_1", "cgr_1 ", "cgr_"})},
        {200, GrantPage(50, 50, 100, {"cgr_1"})}},
       "cgr_1",
       2,
       "cgr_1",
       ""},
      {"a failing middle page ends the search with its error",
       {{200, GrantPage(0, 50, 150, {"a"})},
        {500, kFailed},
        {200, GrantPage(100, 50, 150, {"wanted"})}},
       "wanted",
       2,
       "",
       "500 Internal Server Error: x"},
  };

  auto api = Connect();
  ASSERT_NE(api, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may leave answers unused, such as the fourth page of the 120-grant case. Left in
    // place, they would be served to the next case.
    emulator_->ClearFaults();
    emulator_->ClearJournal();
    for (const auto& [status, body] : c.pages) Answer("GET", kGrants, status, body);

    auto grant = ClientGrantManager(*api).Read(c.id);
    if (c.want_found.empty()) {
      ASSERT_FALSE(grant.ok());
      EXPECT_EQ(grant.status().message(), c.want_error);
      // Checks both directions: running out of pages must count as not found, and the failing
      // middle page with its 500 must not.
      EXPECT_EQ(IsNotFound(grant.status()), c.want_error == kNotFound);
    } else {
      ASSERT_TRUE(grant.ok()) << grant.status().message();
      EXPECT_EQ(grant->GetID(), c.want_found);
    }

    auto journal = JournalFor(kGrants);
    // The size must match before the loop below, which relies on the journal's order to work out
    // each page number.
    ASSERT_EQ(journal.size(), c.want_requests);
    for (std::size_t page = 0; page < journal.size(); ++page) {
      EXPECT_EQ(journal[page].method, "GET");
      // Pages count from zero, and the first request names page=0 explicitly, unlike a plain List,
      // whose query carries no page.
      EXPECT_EQ(journal[page].query,
                "include_totals=true&page=" + std::to_string(page) + "&per_page=50");
    }
  }
}

}  // namespace
}  // namespace management
