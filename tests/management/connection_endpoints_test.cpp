// The connection records on the wire, and the connection endpoints against
// scripted answers of a local tenant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "management/connection.h"
#include "scripted_answers.h"

namespace management {
namespace {

using test_support::ScriptedAnswersTest;

TEST(ConnectionWireTest, EveryFieldKeepsItsKeyAndTableOrder) {
  // The keys mix snake case and camel case, as in "password_history" and "passwordPolicy", and
  // must be kept letter for letter. "max_groups_to_retrieve" is text even though it holds digits.
  // Several flags are false, so dropping present false values would break the comparison.
  const std::string body =
      R"({"id":"con_1","name":"db","strategy":"ossel","is_domain_connection":false,)"
      R"("options":{"validation":{"username":{"max":15,"min":1}},"passwordPolicy":"good",)"
      R"("password_history":{"enable":true,"size":5},"password_no_personal_info":{"enable":true},)"
      R"("password_dictionary":{"dictionary":["a"],"enable":false},)"
      R"("password_complexity_options":{"min_length":8},"api_enable_users":true,)"
      R"("basic_profile":true,"ext_admin":true,"ext_is_suspended":true,"ext_agreed_terms":true,)"
      R"("ext_groups":true,"ext_nested_groups":true,"ext_assigned_plans":true,"ext_profile":true,)"
      R"("enabledDatabaseCustomization":true,"brute_force_protection":true,"import_mode":false,)"
      R"("disable_signup":false,"requires_username":true,"upstream_params":{"screen_name":{}},)"
      R"("client_id":"idp","client_secret":"s","tenant_domain":"t.example","domain_aliases":["a"],)"
      R"("use_wsfed":false,"waad_protocol":"openid-connect","waad_common_endpoint":false,)"
      R"("app_id":"app","app_domain":"d.example","max_groups_to_retrieve":"250",)"
      R"("customScripts":{"login":"function () {}"},"configuration":{"K":"2.0$x"},)"
      R"("totp":{"time_step":300,"length":6},"name":"n","twilio_sid":"sid","twilio_token":"tok",)"
      R"("from":"+100","syntax":"md_with_macros","template":"@@password@@",)"
      R"("messaging_service_sid":"ms","adfs_server":"https://adfs","community_base_url":"https://c"},)"
      R"("enabled_clients":["c1","c2"],"realms":["db"],"metadata":{"k":"v"}})"
      "\n";
  Connection connection;
  auto status = wire::Decode(body, connection);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(wire::Encode(connection), body);
  // The round trip alone would not notice two fields swapped in both directions, so two nested
  // values are also read through their getters.
  EXPECT_EQ(connection.GetOptions()->GetTotp()->GetLength(), 6);
  EXPECT_EQ(connection.GetOptions()->GetTwilioToken(), "tok");
}

// Sets one field per record, so that the body shows how its absent, empty and null states are
// written. An unset community_base_url appears as null in each options body, even when nothing
// else is set.
TEST(ConnectionWireTest, BodiesOfTheFieldsThatNeedTwoStates) {
  ConnectionOptions empty_totp;
  empty_totp.Totp.emplace();
  ConnectionOptions null_members;
  // The map has a null member inside it; the member must be kept, not dropped like an unset field.
  null_members.PasswordHistory = {{"enable", true}, {"size", nullptr}};
  Connection no_clients;
  // A present but empty list is sent as [], in contrast to the untouched record below, where the
  // key does not appear.
  no_clients.EnabledClients.emplace();
  Connection untouched_clients;
  untouched_clients.Name = "db";
  Connection with_options;
  with_options.Options.emplace();

  const struct {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"nothing set: only the always-sent base URL", wire::Encode(ConnectionOptions{}),
       R"({"community_base_url":null})"},
      {"present but empty totp is {}", wire::Encode(empty_totp),
       R"({"totp":{},"community_base_url":null})"},
      {"a password map keeps a member without a value as null", wire::Encode(null_members),
       R"({"password_history":{"enable":true,"size":null},"community_base_url":null})"},
      {"an empty enabled_clients that is present clears the list", wire::Encode(no_clients),
       R"({"enabled_clients":[]})"},
      {"an absent enabled_clients is left out", wire::Encode(untouched_clients),
       R"({"name":"db"})"},
      {"options nested in a connection", wire::Encode(with_options),
       R"({"options":{"community_base_url":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Encode ends a body with a line break, added here to keep the table free of it.
    EXPECT_EQ(c.got, c.want + "\n");
  }
}

// Absent text reads as "", a flag as false, a number as 0 and a nested record as a null pointer,
// so callers must check GetOptions and GetTotp before following them. String gives "{}" without
// the line break that Encode adds.
TEST(ConnectionWireTest, GettersYieldZeroValuesWhenAbsent) {
  Connection connection;
  EXPECT_EQ(connection.GetID(), "");
  EXPECT_FALSE(connection.GetIsDomainConnection());
  EXPECT_EQ(connection.GetOptions(), nullptr);
  ConnectionOptions options;
  EXPECT_EQ(options.GetTotp(), nullptr);
  EXPECT_EQ(options.GetCommunityBaseURL(), "");
  EXPECT_EQ(ConnectionOptionsTotp{}.GetTimeStep(), 0);
  EXPECT_EQ(Connection{}.String(), "{}");
}

class ConnectionEndpointsTest : public ScriptedAnswersTest {
 protected:
  // Builds the text of a complete listing page: total equals length, so no further page is
  // announced. Ids are derived from names, "db" giving "con_db", which lets a test name the
  // connection it expects. An empty list of names still gives an empty connections array.
  static std::string PageOf(const std::vector<std::string>& names) {
    nlohmann::json page = {{"start", 0},
                           {"limit", 50},
                           {"length", names.size()},
                           {"total", names.size()},
                           {"connections", nlohmann::json::array()}};
    for (const auto& name : names) {
      page["connections"].push_back({{"id", "con_" + name}, {"name", name}});
    }
    return page.dump();
  }
};

TEST_F(ConnectionEndpointsTest, ReadByNameAsksTheFilteredFirstPage) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  const struct {
    const char* what;
    std::vector<std::string> page;
    std::string want_id;  // empty: not found
  } cases[] = {
      {"one match", {"db"}, "con_db"},
      {"several: the first in the tenant's order", {"b", "a"}, "con_b"},
      {"none: a 404 of its own", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the requests of the previous round, so the count of one below covers this lookup
    // alone.
    emulator_->ClearJournal();
    // The scripted page is returned whatever the query asks for, so its names need not match the
    // name looked up. It has to be in place before the call.
    Answer("GET", "/api/v2/connections", 200, PageOf(c.page));
    auto found = ConnectionManager(*api).ReadByName("db x");
    const auto journal = JournalFor("/api/v2/connections");
    ASSERT_EQ(journal.size(), 1u);
    // The space in "db x" travels as a plus sign, and the parameters are in alphabetical order.
    // The exact match also shows that a single page of 50 is asked for.
    EXPECT_EQ(journal[0].query, "include_totals=true&name=db+x&per_page=50");
    // This request has no record to send, and its body is recorded as an encoded null.
    EXPECT_EQ(journal[0].body, "null\n");
    if (c.want_id.empty()) {
      // The tenant answered 200 with an empty list here, so the 404 is made by ReadByName.
      // IsNotFound must accept it, so that callers can treat a missing name like a missing id.
      ASSERT_FALSE(found.ok());
      EXPECT_TRUE(IsNotFound(found.status()));
      EXPECT_EQ(found.status().message(), "404 Not Found: Connection not found");
    } else {
      ASSERT_TRUE(found.ok()) << found.status().message();
      EXPECT_EQ(found->GetID(), c.want_id);
    }
  }
}

TEST_F(ConnectionEndpointsTest, ListKeepsTotalsOnAndTakesTheCallersPageSize) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  // The caller turns totals off, but the query still says include_totals=true. The page size of 10
  // does reach the query, and the order of the options in the list does not affect the order of
  // the parameters.
  ASSERT_TRUE(ConnectionManager(*api).List({PerPage(10), IncludeTotals(false), Page(2)}).ok());
  const auto journal = JournalFor("/api/v2/connections");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].query, "include_totals=true&page=2&per_page=10");
}

TEST_F(ConnectionEndpointsTest, ServiceErrorsComeBackUnchanged) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  // The expected message is put together from the status code, its name and the message member of
  // this body: "500 Internal Server Error: down".
  Answer("GET", "/api/v2/connections", 500,
         R"({"statusCode":500,"error":"Internal Server Error","message":"down"})");
  auto found = ConnectionManager(*api).ReadByName("db");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.status().message(), "500 Internal Server Error: down");
  // A failing service must not look like a missing connection, or a caller could take an outage
  // for a deletion.
  EXPECT_FALSE(IsNotFound(found.status()));

  // Here the 404 comes from the service itself, and its own text is kept instead of the wording
  // ReadByName uses.
  Answer("DELETE", "/api/v2/connections/con_gone", 404,
         R"({"statusCode":404,"error":"Not Found","message":"The connection does not exist"})");
  auto deleted = ConnectionManager(*api).Delete("con_gone");
  EXPECT_TRUE(IsNotFound(deleted));
  EXPECT_EQ(deleted.message(), "404 Not Found: The connection does not exist");
}

// Against the tenant's own connections family: what is sent comes back.
TEST_F(ConnectionEndpointsTest, CreateReadUpdateDeleteRoundTrip) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  Connection connection;
  connection.Name = "db";
  // Sent in upper case on purpose, to show that the record afterwards holds what the tenant
  // answered and not what was sent.
  connection.Strategy = "OSSEL";
  connection.Options.emplace();
  // An explicit false, which must reach the tenant and come back as a present value.
  connection.Options->BruteForceProtection = false;
  connection.Options->Totp.emplace();
  // Create writes the answer back into the record. The later steps depend on this, since they take
  // the id from it.
  ASSERT_TRUE(ConnectionManager(*api).Create(connection).ok());
  ASSERT_FALSE(connection.GetID().empty());
  EXPECT_EQ(connection.GetStrategy(), "ossel") << "the tenant's lower-case form";
  // Realms was not set before the call; the tenant filled it with the name of the connection.
  EXPECT_EQ(connection.Realms, wire::List<wire::Any>{"db"});

  // The patch holds just the enabled clients. The checks after the next read show that options
  // left out of an update keep their stored values.
  Connection patch;
  patch.EnabledClients = wire::List<wire::Any>{"c1"};
  ASSERT_TRUE(ConnectionManager(*api).Update(connection.GetID(), patch).ok());
  auto read = ConnectionManager(*api).Read(connection.GetID());
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read->GetEnabledClients(), wire::List<wire::Any>{"c1"});
  EXPECT_EQ(read->GetOptions()->GetBruteForceProtection(), false);
  // The getter returns false for an absent flag as well, so the field itself is checked to prove
  // that the false was stored.
  EXPECT_TRUE(read->GetOptions()->BruteForceProtection.has_value());

  // Unlike the scripted pages above, this lookup runs against the connection really stored, and
  // must find the same id.
  auto by_name = ConnectionManager(*api).ReadByName("db");
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(by_name->GetID(), connection.GetID());

  ASSERT_TRUE(ConnectionManager(*api).Delete(connection.GetID()).ok());
  // Reading after the delete must give not found, which shows that the connection is gone and not
  // merely that Delete reported success.
  EXPECT_TRUE(IsNotFound(ConnectionManager(*api).Read(connection.GetID()).status()));
}

}  // namespace
}  // namespace management
