// Creates whose outcome is unknown: the request went out and its answer never
// came. The next apply must neither create a second copy nor stay stuck: it
// stops and names the one matching object, and --adopt imports it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "harness.h"
#include "management/client.h"
#include "management/email.h"
#include "management/role.h"
#include "management/rule.h"

namespace acceptance {
namespace {

int RulesNamed(management::Management& api, const std::string& name) {
  auto list = management::RuleManager(api).List();
  int named = 0;
  if (list.ok()) {
    for (const auto& rule : list->Rules) named += rule.GetName() == name;
  }
  return named;
}

void DropAfterActing(Harness& h, const std::string& path) {
  ossel_emulator::FaultRule drop;
  drop.method = "POST";
  drop.path = path;
  drop.drop_after_acting = true;
  h.tenant().AddFault(drop);
}

TEST(OutcomeUnknown, ACreateWithoutAnAnswerIsKeptInFlightFoundAndAdopted) {
  Harness h;
  h.WriteConfig({{"ossel_rule", {{"greet", {{"name", "greet users"}, {"script", "s"}}}}}});
  DropAfterActing(h, "/api/v2/rules");

  const CommandResult first = h.CairnLite({"apply"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_NE(first.err.find("the connection ended before the answer came"), std::string::npos)
      << first.err;
  EXPECT_EQ(h.State()["creates_in_flight"][0]["address"], "ossel_rule.greet") << h.State();
  ASSERT_EQ(RulesNamed(h.api(), "greet users"), 1);
  auto listed = management::RuleManager(h.api()).List();
  ASSERT_TRUE(listed.ok());
  std::string id;
  for (const auto& rule : listed->Rules) {
    if (rule.GetName() == "greet users") id = rule.GetID();
  }

  // A plain second apply creates nothing and names the match.
  h.tenant().ClearJournal();
  const CommandResult second = h.CairnLite({"apply"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("the tenant holds one object that matches its configuration: import "
                            "it with: cairn-lite import ossel_rule.greet " +
                            id),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(h.Writes().empty());
  EXPECT_EQ(RulesNamed(h.api(), "greet users"), 1);

  // A saved plan stops just the same, and says so when it is saved.
  const std::string plan_file = h.dir() + "/p.bin";
  const CommandResult saved = h.CairnLite({"plan", "--out", plan_file});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_NE(saved.err.find("will refuse the saved plan"), std::string::npos) << saved.err;
  const CommandResult from_file = h.CairnLite({"apply", plan_file});
  EXPECT_EQ(from_file.exit_code, 1);
  EXPECT_NE(from_file.err.find("import it with: cairn-lite import ossel_rule.greet " + id +
                               ", or apply with --adopt"),
            std::string::npos)
      << from_file.err;
  EXPECT_TRUE(h.Writes().empty());
  EXPECT_EQ(RulesNamed(h.api(), "greet users"), 1);
  EXPECT_EQ(h.State()["creates_in_flight"][0]["address"], "ossel_rule.greet") << h.State();

  const CommandResult adopted = h.CairnLite({"apply", "--adopt"});
  EXPECT_EQ(adopted.exit_code, 0) << adopted.err;
  EXPECT_NE(adopted.err.find("adopted " + id), std::string::npos) << adopted.err;
  EXPECT_EQ(h.Resource("ossel_rule.greet")["id"], id);
  EXPECT_FALSE(h.State().contains("creates_in_flight")) << h.State();
  EXPECT_TRUE(h.Writes().empty());
  EXPECT_EQ(RulesNamed(h.api(), "greet users"), 1);

  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
}

// One create made its object and the other did not: the adoption is kept
// although the apply stops on the other, which --create-anew then makes.
TEST(OutcomeUnknown, AnAdoptionIsKeptWhenAnotherCreateStopsTheApply) {
  Harness h;
  h.WriteConfig({{"ossel_rule",
                  {{"a", {{"name", "rule a"}, {"script", "s"}}},
                   {"b", {{"name", "rule b"}, {"script", "s"}}}}}});
  DropAfterActing(h, "/api/v2/rules");
  ossel_emulator::FaultRule drop;
  drop.method = "POST";
  drop.path = "/api/v2/rules";
  drop.drop_connection = true;
  h.tenant().AddFault(drop);
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 1);
  ASSERT_EQ(RulesNamed(h.api(), "rule a") + RulesNamed(h.api(), "rule b"), 1);

  const CommandResult adopt = h.CairnLite({"apply", "--adopt"});
  EXPECT_EQ(adopt.exit_code, 1);
  EXPECT_NE(adopt.err.find("the tenant holds no object that matches its configuration"),
            std::string::npos)
      << adopt.err;
  const bool a_made = RulesNamed(h.api(), "rule a") == 1;
  EXPECT_FALSE(h.Resource(a_made ? "ossel_rule.a" : "ossel_rule.b").is_null()) << h.State();

  const CommandResult anew = h.CairnLite({"apply", "--create-anew"});
  EXPECT_EQ(anew.exit_code, 0) << anew.err;
  EXPECT_EQ(RulesNamed(h.api(), "rule a"), 1);
  EXPECT_EQ(RulesNamed(h.api(), "rule b"), 1);
}

TEST(OutcomeUnknown, AmbiguousMatchesAreNeverAdopted) {
  Harness h;
  h.WriteConfig({{"ossel_client", {{"app", {{"name", "shop"}}}}}});
  DropAfterActing(h, "/api/v2/clients");
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 1);
  // Someone else made an application of the same name meanwhile.
  management::Client other;
  other.Name = "shop";
  ASSERT_TRUE(management::ClientManager(h.api()).Create(other).ok());

  h.tenant().ClearJournal();
  const CommandResult adopt = h.CairnLite({"apply", "--adopt"});
  EXPECT_EQ(adopt.exit_code, 1);
  EXPECT_NE(adopt.err.find("the tenant holds 2 objects that match its configuration"),
            std::string::npos)
      << adopt.err;
  EXPECT_NE(adopt.err.find("none is adopted"), std::string::npos) << adopt.err;
  EXPECT_TRUE(h.Resource("ossel_client.app").is_null());
  EXPECT_TRUE(h.Writes().empty());
}

// A create the tenant answers 2xx with an answer that cannot be turned into
// a record (no id, an id of the wrong type) may have made its object: it
// stays in flight, and a plain apply refuses instead of making a second one.
TEST(OutcomeUnknown, ACreateAnsweredWithoutAUsableIdStaysInFlight) {
  const auto rule = [](management::Management& api) {
    management::Rule made;
    made.Name = "greet users";
    made.Script = "s";
    EXPECT_TRUE(management::RuleManager(api).Create(made).ok());
    return made.GetID();
  };
  const auto client = [](management::Management& api) {
    management::Client made;
    made.Name = "shop";
    EXPECT_TRUE(management::ClientManager(api).Create(made).ok());
    return made.GetClientID();
  };
  const auto role = [](management::Management& api) {
    management::Role made;
    made.Name = "clerk";
    EXPECT_TRUE(management::RoleManager(api).Create(made).ok());
    return made.GetID();
  };
  const Json greet = {{"ossel_rule", {{"greet", {{"name", "greet users"}, {"script", "s"}}}}}};
  const Json shop = {{"ossel_client", {{"app", {{"name", "shop"}}}}}};
  const Json clerk = {{"ossel_role", {{"clerk", {{"name", "clerk"}}}}}};
  const Json alice = {{"ossel_user",
                       {{"alice",
                         {{"connection_name", "Username-Password-Authentication"},
                          {"user_id", "alice-7"},
                          {"email", "alice@example.com"}}}}}};
  Json alice_by_email = alice;
  alice_by_email["ossel_user"]["alice"].erase("user_id");
  const struct {
    const char* what;
    Json resources;
    std::string address;
    std::string path;
    std::string answer;
    std::string error;
    // The object the answer stands for, made beforehand so that the tenant
    // holds exactly one match; nullptr for a type that cannot be looked up.
    std::function<std::string(management::Management&)> existing;
  } cases[] = {
      {"a numeric id", greet, "ossel_rule.greet", "/api/v2/rules",
       R"({"id":5,"name":"greet users","script":"s"})", "cannot unmarshal number", rule},
      {"an empty id", greet, "ossel_rule.greet", "/api/v2/rules",
       R"({"id":"","name":"greet users","script":"s"})", "carries no id", rule},
      {"no id", greet, "ossel_rule.greet", "/api/v2/rules",
       R"({"name":"greet users","script":"s"})", "carries no id", rule},
      {"a client_id that is not a text", shop, "ossel_client.app", "/api/v2/clients",
       R"({"client_id":7,"name":"shop"})", "cannot unmarshal number", client},
      {"a role without an id", clerk, "ossel_role.clerk", "/api/v2/roles", R"({"name":"clerk"})",
       "carries no id", role},
      {"a user without a user_id", alice_by_email, "ossel_user.alice", "/api/v2/users",
       R"({"email":"alice@example.com"})", "carries no id", nullptr},
      // The id sent is kept, but the tenant knows no user by it.
      {"a user that cannot be read back", alice, "ossel_user.alice", "/api/v2/users",
       R"({"email":"alice@example.com"})", R"(cannot be read back under the user_id "alice-7")",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const std::string id = c.existing ? c.existing(h.api()) : "";
    h.WriteConfig(c.resources);
    ossel_emulator::FaultRule answer;
    answer.method = "POST";
    answer.path = c.path;
    answer.status = 201;
    answer.body = c.answer;
    answer.headers = {{"Content-Type", "application/json"}};
    h.tenant().AddFault(answer);

    const CommandResult first = h.CairnLite({"apply"});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find(c.error), std::string::npos) << first.err;
    EXPECT_EQ(h.State()["creates_in_flight"][0]["address"], c.address) << h.State();

    h.tenant().ClearJournal();
    const CommandResult second = h.CairnLite({"apply"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(h.Writes().empty()) << second.err;
    EXPECT_EQ(h.State()["creates_in_flight"][0]["address"], c.address) << h.State();
    if (c.existing) {
      EXPECT_NE(second.err.find("the tenant holds one object that matches its configuration: "
                                "import it with: cairn-lite import " +
                                c.address + " " + id),
                std::string::npos)
          << second.err;
    } else {
      EXPECT_NE(second.err.find("--create-anew"), std::string::npos) << second.err;
    }
  }
}

// A definite refusal says nothing was made: the entry goes and the next
// apply creates as usual.
TEST(OutcomeUnknown, ARefusedCreateIsNotKeptInFlight) {
  Harness h;
  h.WriteConfig({{"ossel_rule", {{"greet", {{"name", "greet users"}, {"script", "s"}}}}}});
  h.tenant().AddFault({"POST", "/api/v2/rules", 400, "", {}, 0, 1, false});
  EXPECT_EQ(h.CairnLite({"apply"}).exit_code, 1);
  EXPECT_FALSE(h.State().contains("creates_in_flight")) << h.State();
  const CommandResult again = h.CairnLite({"apply"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(RulesNamed(h.api(), "greet users"), 1);
}

// A create the tenant refuses because the object exists says how to import
// it: with its id when the plug-in finds exactly one that matches, else with
// ID to fill in (a type the plug-in cannot look up by its configuration).
TEST(OutcomeUnknown, ACreateOfWhatExistsSaysHowToImportIt) {
  Harness h;
  management::Rule rule;
  rule.Name = "greet users";
  rule.Script = "s";
  ASSERT_TRUE(management::RuleManager(h.api()).Create(rule).ok());
  management::Email email;
  email.Name = "mandrill";
  email.DefaultFromAddress = "b@example.com";
  email.Credentials = management::EmailCredentials{};
  email.Credentials->APIKey = "k";
  ASSERT_TRUE(management::EmailManager(h.api()).Create(email).ok());
  const struct {
    Json resources;
    std::string hint;
  } cases[] = {
      {{{"ossel_rule", {{"greet", {{"name", "greet users"}, {"script", "s"}}}}}},
       "the object exists in the tenant already: import it with: cairn-lite import "
       "ossel_rule.greet " +
           rule.GetID()},
      {{{"ossel_email",
         {{"mail",
           {{"name", "mandrill"},
            {"default_from_address", "a@example.com"},
            {"credentials", {{{"api_key", "k"}}}}}}}}},
       "the object exists in the tenant already: find its id and import it with: cairn-lite "
       "import ossel_email.mail ID"},
  };
  for (const auto& c : cases) {
    h.WriteConfig(c.resources);
    std::filesystem::remove(h.dir() + "/cairn.state.json");
    const CommandResult apply = h.CairnLite({"apply"});
    EXPECT_EQ(apply.exit_code, 1);
    EXPECT_NE(apply.err.find(c.hint), std::string::npos) << apply.err;
  }
}

}  // namespace
}  // namespace acceptance
