/*
 * Sends rule and rule-config calls to an emulated tenant and checks both sides of the exchange:
 * what the emulator's journal recorded and what the caller got back. Most tests connect first,
 * then provoke an answer with AddFault or use the emulator's own, and read the journal last.
 * JournalFor picks entries by the start of their path, so a query for the rules path also returns
 * single rules and rules-configs. Clearing the journal before the calls under test keeps the
 * indexes and counts exact.
 */
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "management/rule.h"
#include "management/rule_config.h"

namespace management {
namespace {

using test_support::EmulatorTest;

class RequestTest : public EmulatorTest {};

TEST_F(RequestTest, DomainFormsAllReachTheHostOverHttps) {
  for (const std::string prefix : {"", "https://", "http://", "anything//"}) {
    auto client = Connect({}, prefix + emulator_->domain());
    ASSERT_NE(client, nullptr) << prefix;
    EXPECT_EQ(client->uri("rules", "r"), emulator_->base_url() + "/api/v2/rules/r");
    EXPECT_TRUE(RuleManager(*client).List().ok()) << prefix;
  }
  // A port ends at 65535, so this one can't be valid. New reports it as a bad argument, not as a
  // failed connection.
  auto bad = New("localhost:99999999", "id", "secret");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().kind(), common::ErrorKind::kInvalidArgument);
}

// A path, query or fragment after the host is an error and is not cut off silently. The message
// repeats the domain as it was given, so the caller can see which part is too much.
TEST_F(RequestTest, DomainWithMoreThanAHostIsRefusedBeforeAnyRequest) {
  for (const std::string suffix : {"/api/v2/", "/x", "?a=1", "#top"}) {
    const std::string domain = emulator_->domain() + suffix;
    auto made = New(domain, emulator_->client_id(), emulator_->client_secret());
    ASSERT_FALSE(made.ok()) << domain;
    EXPECT_EQ(made.status().kind(), common::ErrorKind::kInvalidArgument);
    EXPECT_EQ(made.status().message(),
              "domain \"" + domain +
                  "\" must be the tenant's host name or host:port (for example tenant.example or "
                  "localhost:8443), without a path");
  }
  // New normally asks for a token, so an empty journal proves the refusal came before that request
  // too. The check has to stand ahead of the next New, which does reach the tenant.
  EXPECT_TRUE(emulator_->Journal().empty());
  // A single closing slash is the exception to the rule above: it names no path and is accepted.
  auto slash = New("https://" + emulator_->domain() + "/", emulator_->client_id(),
                   emulator_->client_secret());
  EXPECT_TRUE(slash.ok()) << slash.status().message();
}

TEST_F(RequestTest, WrongSecretFailsNewWithTheTokenErrorAndNoSecret) {
  auto made = New(emulator_->domain(), emulator_->client_id(), "wrong-secret-value");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(
      made.status().message().rfind("oauth2: cannot fetch token: 401 Unauthorized\nResponse: ", 0),
      0u)
      << made.status().message();
  // The error quotes the tenant's response, so this makes sure the secret does not get into the
  // message with it.
  EXPECT_EQ(made.status().message().find("wrong-secret-value"), std::string::npos);
}

TEST_F(RequestTest, RuleLifecycleAndWireDetails) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  Rule rule;
  rule.Name = "greet";
  rule.Script = "function (u, c, cb) { cb(null, u, c); }";
  rule.Enabled = true;
  ASSERT_TRUE(RuleManager(*client).Create(rule).ok());
  // Create writes the tenant's answer back into the rule it was given; the calls below depend on
  // the ID that arrives this way.
  ASSERT_FALSE(rule.GetID().empty());

  // Drops the entries of Connect and Create, so that journal[0] below is the Read and journal[1]
  // the Update.
  emulator_->ClearJournal();
  auto read = RuleManager(*client).Read(rule.GetID());
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read->GetName(), "greet");

  // Only the member to change is set. Absent members stay out of the body, which is why the PATCH
  // carries nothing but "enabled" and leaves the name alone.
  Rule patch;
  patch.Enabled = false;
  ASSERT_TRUE(RuleManager(*client).Update(rule.GetID(), patch).ok());
  EXPECT_EQ(patch.GetName(), "greet");  // filled from the answer

  auto journal = JournalFor("/api/v2/rules");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method, "GET");
  // A call without a payload still sends a body: the JSON null and a line feed.
  EXPECT_EQ(journal[0].body, "null\n");
  EXPECT_EQ(journal[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(journal[0].headers.at("User-Agent"), kProductToken);
  EXPECT_EQ(journal[1].method, "PATCH");
  EXPECT_EQ(journal[1].body, "{\"enabled\":false}\n");

  ASSERT_TRUE(RuleManager(*client).Delete(rule.GetID()).ok());
  auto gone = RuleManager(*client).Read(rule.GetID());
  ASSERT_FALSE(gone.ok());
  // The ID was valid a moment ago, so this 404 comes from the Delete having taken effect.
  EXPECT_TRUE(IsNotFound(gone.status())) << gone.status().message();
  EXPECT_EQ(gone.status().message().rfind("404 Not Found: ", 0), 0u) << gone.status().message();
}

// An ID must not add or remove path segments. The slash in "a/b" becomes %2F, and the dots are
// encoded too, since URL normalisation would take a bare ".." as a step up the path.
TEST_F(RequestTest, IdentifiersStayOneSegment) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  for (const std::string id : {"a/b", "auth0|x", "..", ".", "sp ace"}) {
    EXPECT_TRUE(IsNotFound(RuleManager(*client).Read(id).status())) << id;
  }
  auto journal = JournalFor("/api/v2/rules/");
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[0].path, "/api/v2/rules/a%2Fb");
  EXPECT_EQ(journal[1].path, "/api/v2/rules/auth0%7Cx");
  EXPECT_EQ(journal[2].path, "/api/v2/rules/%2E%2E");
  EXPECT_EQ(journal[3].path, "/api/v2/rules/%2E");
  EXPECT_EQ(journal[4].path, "/api/v2/rules/sp%20ace");
}

// With no options, List asks for totals and 50 records a page. PerPage(10) replaces the 50, while
// IncludeTotals(false) leaves include_totals=true in the query. WithFields joins the names with an
// encoded comma and adds include_fields=true.
TEST_F(RequestTest, ListQueries) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(RuleManager(*client).List().ok());
  ASSERT_TRUE(RuleManager(*client).List({PerPage(10), IncludeTotals(false)}).ok());
  ASSERT_TRUE(RuleManager(*client).List({WithFields({"id", "name"})}).ok());
  ASSERT_TRUE(RuleConfigManager(*client).List().ok());
  auto rules = JournalFor("/api/v2/rules");
  // Three rule listings and the rules-configs one, whose path begins with the same text. That last
  // listing sends no query at all.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].query, "include_totals=true&per_page=50");
  EXPECT_EQ(rules[1].query, "include_totals=true&per_page=10");
  EXPECT_EQ(rules[2].query, "fields=id%2Cname&include_fields=true&include_totals=true&per_page=50");
  EXPECT_EQ(rules[3].path, "/api/v2/rules-configs");
  EXPECT_EQ(rules[3].query, "");
}

TEST_F(RequestTest, ErrorAnswers) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  struct Case {
    int status;
    std::string body;
    std::optional<int> api_status;
    std::string text_start;
  };
  // The API status is read from the body and not from the HTTP line: without a "statusCode" the
  // 400 answer yields 0, which also opens the text "0 Bad Request: m". A body that is not JSON
  // yields no status, only the decoder's message.
  const Case cases[] = {
      {404, R"({"statusCode":404,"error":"Not Found","message":"The rule does not exist"})", 404,
       "404 Not Found: The rule does not exist"},
      {400, R"({"error":"Bad Request","message":"m"})", 0, "0 Bad Request: m"},
      {502, "<html><body>Bad gateway</body></html>", std::nullopt,
       "the answer is not valid JSON: a word that is not a JSON value"},
  };
  for (const auto& c : cases) {
    // The last three fields are the delay in milliseconds, how many requests the fault answers (-1
    // for no end) and whether the connection closes without an answer. Once per case, so no fault
    // is left over for the next one.
    emulator_->AddFault({"GET", "/api/v2/rules/x", c.status, c.body, {}, 0, 1, false});
    auto read = RuleManager(*client).Read("x");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().api_status(), c.api_status) << c.body;
    EXPECT_EQ(read.status().message().rfind(c.text_start, 0), 0u) << read.status().message();
  }
}

// Delete succeeds on 204. A 200 with a body, even an empty object, is a decode error, so a tenant
// that answers otherwise is noticed.
TEST_F(RequestTest, DeleteNeedsNoContent) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  emulator_->AddFault({"DELETE", "/api/v2/rules/x", 204, "", {}, 0, 1, false});
  EXPECT_TRUE(RuleManager(*client).Delete("x").ok());
  emulator_->AddFault({"DELETE", "/api/v2/rules/x", 200, "{}", {}, 0, 1, false});
  EXPECT_EQ(RuleManager(*client).Delete("x").kind(), common::ErrorKind::kDecode);
  // Blank is all the decoder sees of an empty answer.
  emulator_->AddFault({"GET", "/api/v2/rules/x", 200, " ", {}, 0, 1, false});
  auto empty = RuleManager(*client).Read("x");
  EXPECT_EQ(empty.status().kind(), common::ErrorKind::kDecode);
  EXPECT_NE(empty.status().message().find("the text ends before the JSON does"), std::string::npos)
      << empty.status().message();
}

TEST_F(RequestTest, TransportErrorNamesMethodAndUrl) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  // Twice: libcurl resends once by itself when a reused connection dies unanswered.
  emulator_->AddFault({"GET", "/api/v2/rules/x", 0, "", {}, 0, 2, true});
  auto read = RuleManager(*client).Read("x");
  ASSERT_FALSE(read.ok());
  // The message opens with the method and the quoted URL. The transport's own wording after the
  // colon is not checked, as it may vary.
  EXPECT_EQ(
      read.status().message().rfind("Get \"" + emulator_->base_url() + "/api/v2/rules/x\": ", 0),
      0u)
      << read.status().message();
}

// Read finds a config by searching the listing, as the faked listing further down shows. The key
// is compared by exact case, and a miss gives a 404 that IsNotFound recognises like one from the
// tenant.
TEST_F(RequestTest, RuleConfigReadSearchesTheListExactly) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  RuleConfig config;
  config.Value = "v1";
  ASSERT_TRUE(RuleConfigManager(*client).Upsert("Key", config).ok());
  // The key travels in the path only; the body holds just the value.
  EXPECT_EQ(JournalFor("/api/v2/rules-configs/Key").at(0).body, "{\"value\":\"v1\"}\n");

  auto found = RuleConfigManager(*client).Read("Key");
  ASSERT_TRUE(found.ok()) << found.status().message();
  EXPECT_EQ(found->GetKey(), "Key");
  auto other_case = RuleConfigManager(*client).Read("key");
  ASSERT_FALSE(other_case.ok());
  EXPECT_EQ(other_case.status().message(), "404 Not Found: Rule config not found");
  EXPECT_TRUE(IsNotFound(other_case.status()));

  // A null element must not stop the search, and of two entries with the same key the first wins.
  // The fault serves one request, so the Delete at the end meets the emulator's normal answers.
  emulator_->AddFault({"GET",
                       "/api/v2/rules-configs",
                       200,
                       R"([null,{"key":"d","value":"first"},{"key":"d","value":"second"}])",
                       {},
                       0,
                       1,
                       false});
  auto first = RuleConfigManager(*client).Read("d");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->GetValue(), "first");
  ASSERT_TRUE(RuleConfigManager(*client).Delete("Key").ok());
}

}  // namespace
}  // namespace management
