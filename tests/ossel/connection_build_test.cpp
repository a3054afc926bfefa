// What ossel_connection sends: the options block built from a plan (which
// settings count as given, totp, the password maps, the TWILIO_TOKEN
// default), what an update carries, and the checks and difference rules of
// its schema.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "management/connection.h"
#include "management/wire.h"
#include "ossel/resource_ossel_connection.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Builds the resource definition once, on first use, and hands the same one to every test, so
// plans, recorded attributes and schema checks all work from one schema. The helpers below put a
// configuration through planning against earlier attributes, and Body turns the outcome into the
// request text that the tests compare. Other tests look at the plan's action and diagnostics, at
// the element read back from a tenant's answer, or at the schema's checks alone.
const framework::Resource& Connection() {
  static const framework::Resource resource = newConnection();
  return resource;
}

// Stops at the plan, for tests that look at its action or its diagnostics; those that compare a
// request use Planned and Body instead.
framework::PlanResult Plan(const json& prior, const json& config) {
  return test_support::PlanOnly(Connection(), "ossel_connection", prior, config, "con_1");
}

// The resource data an apply hands to the callback after planning `config`
// against the recorded attributes `prior` (null: a create).
framework::ResourceData Planned(const json& prior, const json& config) {
  return test_support::PlannedData(Connection(), "ossel_connection", prior, config, "con_1");
}

// What an earlier apply of `config` recorded, with what only the tenant
// knows left absent.
json Recorded(const json& config) {
  return test_support::RecordedAttributes(Connection(), "ossel_connection", config);
}

// The text keeps the order in which the encoder writes the members, so a comparison with a literal
// checks that order as well as the values.
std::string Body(const framework::ResourceData& d) {
  const std::string encoded = management::wire::Encode(buildConnection(d));
  return encoded.substr(0, encoded.size() - 1);  // without the line feed
}

// The options block is a list in the configuration, which is why messages speak of options.0; the
// one object given becomes its only element. Taking ["options"][0] of the result gives that object
// back.
json Db(json options) {
  return {{"name", "db"}, {"strategy", "ossel"}, {"options", json::array({std::move(options)})}};
}

// The options object a create of Db(options) sends.
std::string OptionsBody(const json& options) {
  // Parsed as ordered_json so that dump gives the members back in the order sent. Plain json sorts
  // its keys and would put community_base_url ahead of totp, and the expected texts would not
  // match.
  const auto body = nlohmann::ordered_json::parse(Body(Planned(nullptr, Db(options))));
  // Tells a body without options from one that sends an empty options object, which would give {}.
  return body.contains("options") ? body["options"].dump() : "(none)";
}

// The line drawn here is between written and absent: a false that is written is sent, while an
// empty text, list or map is dropped. Two members are there even for an empty block, totp as {}
// and community_base_url as null, so each expected text carries them.
TEST(ConnectionOptionsBuildTest, WhichSettingsCountAsGiven) {
  const struct {
    const char* what;
    json options;
    // Empty for the one case that cannot be compared as text, because its dictionary words are a
    // set and their order is not part of the contract.
    std::string want;
  } cases[] = {
      {"an empty block: empty totp, null base URL, nothing else", json::object(),
       R"({"totp":{},"community_base_url":null})"},
      {"0 and the empty text are not given; an empty list or map is left out",
       {{"name", ""},
        {"from", ""},
        {"domain_aliases", json::array()},
        {"custom_scripts", json::object()}},
       R"({"totp":{},"community_base_url":null})"},
      {"a false written explicitly is sent, true too",
       {{"brute_force_protection", false}, {"disable_signup", true}},
       R"({"brute_force_protection":false,"disable_signup":true,"totp":{},)"
       R"("community_base_url":null})"},
      {"texts, lists and maps in their members and keys",
       {{"password_policy", "good"},
        {"domain_aliases", {"a.example"}},
        {"custom_scripts", {{"login", "run"}}},
        {"community_base_url", "https://c"},
        {"enabled_database_customization", true}},
       R"({"passwordPolicy":"good","enabledDatabaseCustomization":true,)"
       R"("domain_aliases":["a.example"],"customScripts":{"login":"run"},"totp":{},)"
       R"("community_base_url":"https://c"})"},
      {"totp entries reach the API as integers",
       {{"totp", {{"time_step", 300}, {"length", 6}}}},
       R"({"totp":{"time_step":300,"length":6},"community_base_url":null})"},
      {"a validation text holding an object goes as the object",
       {{"validation", {{"username", R"({"min":1,"max":15})"}, {"note", "plain"}}}},
       R"({"validation":{"note":"plain","username":{"max":15,"min":1}},"totp":{},)"
       R"("community_base_url":null})"},
      {"password_history with enable and no size: size null",
       {{"password_history", {{{"enable", true}}}}},
       R"({"password_history":{"enable":true,"size":null},"totp":{},"community_base_url":null})"},
      {"only the first of two password_history blocks",
       {{"password_history", {{{"enable", true}, {"size", 5}}, {{"enable", true}, {"size", 9}}}}},
       R"({"password_history":{"enable":true,"size":5},"totp":{},"community_base_url":null})"},
      {"an explicit false inside a password block is sent; a block left empty sends nulls",
       {{"password_no_personal_info", {{{"enable", false}}}},
        {"password_complexity_options", {json::object()}}},
       R"({"password_no_personal_info":{"enable":false},)"
       R"("password_complexity_options":{"min_length":null},"totp":{},)"
       R"("community_base_url":null})"},
      {"a dictionary block: the set's words, an empty set as []",
       {{"password_dictionary", {{{"enable", true}}}}},
       R"({"password_dictionary":)"
       R"({"dictionary":[],"enable":true},)"
       R"("totp":{},"community_base_url":null})"},
      {"a dictionary block given as one object, with words",
       {{"password_dictionary", {{"dictionary", {"b", "a"}}, {"enable", false}}}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new case with an empty want would land in the dictionary check below, not in a comparison
    // with nothing.
    if (!c.want.empty()) {
      EXPECT_EQ(OptionsBody(c.options), c.want);
      continue;
    }
    // Plain json is enough here, since the members are looked up by name.
    const json dictionary = json::parse(OptionsBody(c.options))["password_dictionary"];
    EXPECT_EQ(dictionary["enable"], false);
    std::vector<std::string> words = dictionary["dictionary"];
    // The words are configured as b, a; sorted, they compare the same in whatever order the set
    // gave them.
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  }
}

// The variable belongs to the whole process, so each case sets or unsets it before planning and
// the last line removes it. Other tests compare whole options objects that hold no token, and a
// value left behind would show up in them. The checks in the loop are not fatal, so a failed one
// still reaches that last line.
TEST(ConnectionOptionsBuildTest, TwilioTokenDefaultsFromTheEnvironment) {
  const struct {
    const char* what;
    const char* env;  // null: unset
    json options;
    // A null matches an absent member, because the lookup below falls back to null.
    json want;  // the twilio_token sent, null: none
  } cases[] = {
      {"set and not configured: the variable's value", "env-token", json::object(), "env-token"},
      {"configured: the configuration wins", "env-token", {{"twilio_token", "mine"}}, "mine"},
      {"unset: none", nullptr, json::object(), nullptr},
      {"empty: none", "", json::object(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before OptionsBody, which does the planning. Connection() is built only once,
    // yet the cases expect different tokens, so the default must be looked up for each plan and
    // not when the resource is built.
    if (c.env) {
      ::setenv("TWILIO_TOKEN", c.env, 1);
    } else {
      ::unsetenv("TWILIO_TOKEN");
    }
    const json options = json::parse(OptionsBody(c.options));
    EXPECT_EQ(options.value("twilio_token", json()), c.want);
  }
  ::unsetenv("TWILIO_TOKEN");
}

// Each case records prior as an earlier apply would, plans config against it and compares the
// update's body, where {} means that there is nothing to send. Top-level attributes are sent one
// by one, but options go as a whole: changing password_policy from good to fair sends
// brute_force_protection again too, with the empty totp and the null base URL.
TEST(ConnectionBuildTest, UpdateSendsOnlyWhatChanged) {
  const json base = {
      {"name", "db"},
      {"strategy", "ossel"},
      {"enabled_clients", {"c1", "c2"}},
      {"options", {{{"brute_force_protection", true}, {"password_policy", "good"}}}}};
  // Copies base and replaces one top-level attribute, so a case differs from base in that
  // attribute alone. A null value stands for an attribute that is not configured.
  auto with = [&base](const char* key, json value) {
    json config = base;
    config[key] = std::move(value);
    return config;
  };
  json without_clients = base;
  // Erased, not set to []: an absent list sends nothing, while an empty one sends [] and clears
  // the clients.
  without_clients.erase("enabled_clients");
  // The same configuration used as the recorded side, for the case where neither side has clients.
  json no_clients_before = without_clients;

  const struct {
    const char* what;
    json prior;
    json config;
    std::string body;
  } cases[] = {
      {"nothing changed", base, base, "{}"},
      {"only enabled_clients", base, with("enabled_clients", {"c1"}),
       R"({"enabled_clients":["c1"]})"},
      // Optional+computed: left out, the list is someone else's to manage.
      {"enabled_clients left out: no longer managed, nothing sent", base, without_clients, "{}"},
      {"enabled_clients emptied to []: sent empty", base, with("enabled_clients", json::array()),
       R"({"enabled_clients":[]})"},
      {"no clients before or after: left out", no_clients_before, no_clients_before, "{}"},
      {"one option changed: the whole options object", base,
       with("options", {{{"brute_force_protection", true}, {"password_policy", "fair"}}}),
       R"({"options":{"passwordPolicy":"fair","brute_force_protection":true,"totp":{},)"
       R"("community_base_url":null}})"},
      {"an option switched off explicitly is sent as false", base,
       with("options", {{{"brute_force_protection", false}, {"password_policy", "good"}}}),
       R"({"options":{"passwordPolicy":"good","brute_force_protection":false,"totp":{},)"
       R"("community_base_url":null}})"},
      // Optional+computed: the recorded value stands, so nothing changes.
      {"an option left out is no longer managed", base,
       with("options", {{{"password_policy", "good"}}}), "{}"},
      {"the options block removed: no options sent", base, with("options", nullptr), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the prior side goes through Recorded, since it has to look like stored attributes; the
    // configuration is planned as written.
    EXPECT_EQ(Body(Planned(Recorded(c.prior), c.config)), c.body);
  }

  // Create: an empty set sends nothing, there is nothing to clear.
  EXPECT_EQ(Body(Planned(nullptr, {{"name", "db"}, {"enabled_clients", json::array()}})),
            R"({"name":"db"})");
}

// Covers differences the plan has to ignore and, next to each, a close one it must still report,
// so that neither rule can grow too wide unnoticed. A change of letter case in the strategy is
// ignored, for instance, but samlp to ad replaces the connection.
TEST(ConnectionPlanTest, StrategyCaseAndEncryptedConfigurationAreNoDifference) {
  const json samlp = {{"name", "corp"}, {"strategy", "samlp"}};
  auto strategy = [](const char* value) { return json{{"name", "corp"}, {"strategy", value}}; };
  // The 2.0$ rule works entry by entry: a recorded K of 2.0$abc hides an edit or a removal of K,
  // but adding L beside it is still an update.
  auto configured = [](json configuration) {
    return Db({{"configuration", std::move(configuration)}});
  };
  const struct {
    const char* what;
    json prior;
    json config;
    std::string action;
  } cases[] = {
      {"the tenant's lower case against capitals", samlp, strategy("SAMLP"), "no-op"},
      {"another strategy replaces", samlp, strategy("ad"), "replace"},
      {"another name replaces", samlp, json{{"name", "corp2"}, {"strategy", "samlp"}}, "replace"},
      {"a recorded 2.0$ value hides an edit", configured({{"K", "2.0$abc"}}),
       configured({{"K", "new"}}), "no-op"},
      {"a recorded 2.0$ value hides a removal", configured({{"K", "2.0$abc"}}),
       configured(json::object()), "no-op"},
      {"a plain value is compared", configured({{"K", "old"}}), configured({{"K", "new"}}),
       "update"},
      {"another entry next to a 2.0$ one is compared", configured({{"K", "2.0$abc"}}),
       configured({{"K", "2.0$abc"}, {"L", "x"}}), "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    framework::PlanResult plan = Plan(Recorded(c.prior), c.config);
    // Fatal, so that the action of a plan that failed is not compared.
    ASSERT_FALSE(framework::HasError(plan.diagnostics)) << plan.diagnostics.front().summary;
    EXPECT_EQ(plan.action, c.action);
  }

  // Written in capitals on create, the strategy is sent as written.
  EXPECT_EQ(Body(Planned(nullptr, strategy("SAMLP"))), R"({"name":"corp","strategy":"SAMLP"})");
}

// The recorded strategy decides about the warning, not the planned one: going from ossel to email
// warns, while renaming an email connection does not. The action matters as well, since a database
// connection updated in place keeps its users and gives no warning.
TEST(ConnectionPlanTest, ReplacingADatabaseConnectionWarnsThatItsUsersGo) {
  const json database = {{"name", "db"}, {"strategy", "ossel"}};
  // Has the same name as the database above, so a plan from one to the other differs in the
  // strategy alone.
  const json passwordless = {{"name", "db"}, {"strategy", "email"}};
  // Takes the configuration by value, so the two shared ones above stay as they are for the other
  // cases.
  auto with = [](json config, const char* key, const char* value) {
    config[key] = value;
    return config;
  };
  const struct {
    const char* what;
    json prior;
    json config;
    const char* action;
    // The recorded OSSEL is expected to warn like ossel, so the check for a database connection
    // must not depend on letter case.
    bool warned;
  } cases[] = {
      {"a database renamed", database, with(database, "name", "db-2"), "replace", true},
      {"a database recorded in capitals", with(database, "strategy", "OSSEL"),
       with(database, "name", "db-2"), "replace", true},
      {"a database given another strategy", database, passwordless, "replace", true},
      {"a passwordless connection renamed", passwordless, with(passwordless, "name", "db-2"),
       "replace", false},
      {"a database updated in place", database, with(database, "is_domain_connection", "x"),
       "update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json config = c.config;
    // The helper above writes texts only, while this attribute is a boolean, so the value is set
    // here before planning.
    if (config.contains("is_domain_connection")) config["is_domain_connection"] = true;
    const framework::PlanResult plan = Plan(Recorded(c.prior), config);
    EXPECT_EQ(plan.action, c.action);
    std::vector<std::string> warnings;
    for (const auto& d : plan.diagnostics) {
      // Other severities are left out, so a further kind of diagnostic would not upset the count.
      if (d.severity == "warning") warnings.push_back(d.summary);
    }
    // Fatal, because the text of the first warning is read next; it also catches a warning given
    // twice.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      // Finding the text at position 0 means that the warning starts with it. What follows may
      // change freely, but the name has to be the old one, db, and not db-2.
      EXPECT_EQ(warnings[0].rfind("replacing the database connection \"db\" deletes every user "
                                  "in the connection",
                                  0),
                0u)
          << warnings[0];
    }
  }
}

// The tenant's options become the block's element: rules and scripts as
// texts, numbers of free-form maps as integers, absent blocks empty, and the
// secret the tenant never returns as recorded.
TEST(ConnectionReadTest, OptionsElementFromTheTenantsAnswer) {
  // Decoded from JSON text, not filled in by hand, so the names used on the wire, such as
  // passwordPolicy and tokenURL, are tested along with the conversion.
  management::ConnectionOptions answer;
  ASSERT_TRUE(management::wire::Decode(R"({"validation":{"username":{"min":1,"max":15}},
      "passwordPolicy":"none","brute_force_protection":false,"client_secret":"leaked?",
      "password_history":{"enable":true,"size":5},"scope":["openid"],
      "mfa":{"active":true},"tokenURL":"https://t","scripts":{"fetchUserProfile":"f"},
      "totp":{"length":6}})",
                                       answer)
                  .ok());
  // The second argument is the element recorded before. Its client_secret has to win even though
  // this answer holds one, or the value from the tenant would replace the configured secret.
  const json element = ConnectionOptionsElement(answer, {{"client_secret", "configured"}});
  // The object of rules becomes one text with its keys sorted, so {"min":1,"max":15} is kept as
  // {"max":15,"min":1}.
  EXPECT_EQ(element["validation"], json({{"username", R"({"max":15,"min":1})"}}));
  EXPECT_EQ(element["password_policy"], "none");
  EXPECT_EQ(element["brute_force_protection"], false);
  EXPECT_EQ(element["client_secret"], "configured") << "never read back";
  // A block the tenant answers as one object becomes a list of one element, the shape the
  // configuration has.
  EXPECT_EQ(element["password_history"], json::parse(R"([{"enable":true,"size":5}])"));
  // Checked apart from the line above because JSON equality takes 5 and 5.0 for the same value.
  EXPECT_TRUE(element["password_history"][0]["size"].is_number_integer());
  // A block missing from the answer is an empty list, not null.
  EXPECT_EQ(element["password_dictionary"], json::array());
  EXPECT_EQ(element["scopes"], json({"openid"}));
  // Inside a block that is present, a member the tenant left out is null.
  EXPECT_EQ(element["mfa"], json::parse(R"([{"active":true,"return_enroll_settings":null}])"));
  EXPECT_EQ(element["token_endpoint"], "https://t");
  // A missing text is null and not "", so it stays distinct from one the tenant holds as empty.
  EXPECT_TRUE(element["authorization_endpoint"].is_null());
  EXPECT_EQ(element["scripts"], json({{"fetchUserProfile", "f"}}));
  EXPECT_EQ(element["totp"], json({{"length", 6}}));

  // Only what the configuration writes is compared: the same policy in
  // another spacing of the rules is no change; the tenant's "none" against
  // a written "good" is.
  json recorded = Recorded(Db({{"password_policy", "good"}}));
  // Puts the element read from the tenant in place of the recorded options, as a refresh before
  // the plan would.
  recorded["options"] = json::array({element});
  // The key order differs too, min before max here and max before min in the record, so the rules
  // have to be compared as JSON and not as text.
  EXPECT_EQ(
      Plan(recorded, Db({{"validation", {{"username", R"({ "min": 1, "max": 15 })"}}}})).action,
      "no-op");
  EXPECT_EQ(Plan(recorded, Db({{"password_policy", "good"}})).action, "update");
  EXPECT_EQ(Plan(recorded, {{"name", "db"}, {"strategy", "ossel"}}).action, "no-op")
      << "the block left out is no longer managed";
}

// Checks the schema alone, without a plan. Limits are tested from both sides: min_length 1 passes
// and 0 does not, good passes and Good does not. Messages name the full path down to the entry at
// fault, such as options.0.totp.lenght, so a user can find it inside nested blocks.
TEST(ConnectionValidationTest, StrategyPolicyMinLengthTotpRootAttributesAndMfa) {
  const struct {
    const char* what;
    // Either top-level attributes or just the contents of the options block; the loop tells them
    // apart by their keys.
    json config;
    std::string error;  // empty: accepted
  } cases[] = {
      {"a strategy in capitals", {{"strategy", "SAMLP"}}, ""},
      {"the service's own strategy", {{"strategy", "ossel-oidc"}}, ""},
      {"an unknown strategy",
       {{"strategy", "myspace"}},
       "expected strategy to be one of [ad adfs "},
      {"a password policy in its own case", Db({{"password_policy", "good"}})["options"][0], ""},
      {"a capitalised password policy", Db({{"password_policy", "Good"}})["options"][0],
       "expected options.0.password_policy to be one of [none low fair good excellent], got "
       "Good"},
      {"min_length 1", Db({{"password_complexity_options", {{{"min_length", 1}}}}})["options"][0],
       ""},
      {"min_length 0", Db({{"password_complexity_options", {{{"min_length", 0}}}}})["options"][0],
       "expected options.0.password_complexity_options.0.min_length to be at least (1), got 0"},
      {"a totp entry that is not an integer", Db({{"totp", {{"time_step", "30"}}}})["options"][0],
       "\"options.0.totp.time_step\": expected an integer, got string"},
      {"a totp entry that is a fraction", Db({{"totp", {{"length", 6.5}}}})["options"][0],
       "\"options.0.totp.length\": expected an integer, got number"},
      {"a totp entry of another name", Db({{"totp", {{"lenght", 6}}}})["options"][0],
       "\"options.0.totp.lenght\": not an entry of totp (expected time_step or length)"},
      {"each root-attribute rule",
       Db({{"set_user_root_attributes", "on_first_login"}})["options"][0], ""},
      {"a root-attribute rule of another name",
       Db({{"set_user_root_attributes", "always"}})["options"][0],
       "expected options.0.set_user_root_attributes to be one of [on_each_login on_first_login], "
       "got always"},
      {"an mfa setting that is not a bool", Db({{"mfa", {{{"active", "yes"}}}}})["options"][0],
       "expected type of options.0.mfa.0.active to be bool"},
      {"two mfa blocks", Db({{"mfa", {json::object(), json::object()}}})["options"][0],
       "\"options.0.mfa\": attribute supports 1 item maximum, but config has 2 declared"},
      {"a script that is not a text", Db({{"scripts", {{"fetchUserProfile", 1}}}})["options"][0],
       "\"options.0.scripts.fetchUserProfile\": expected a string, got number"},
      {"two options blocks",
       {{"options", {json::object(), json::object()}}},
       "\"options\": attribute supports 1 item maximum, but config has 2 declared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json config = {{"name", "db"}};
    // Only strategy and options mark a case as top-level. A case for another top-level attribute
    // needs its key added here, or it would be checked as an option.
    if (c.config.contains("strategy") || c.config.contains("options")) {
      config.update(c.config);
    } else {
      // The rest is wrapped into the one-element list that the block expects, which is where
      // options.0 in the messages comes from.
      config["options"] = json::array({c.config});
    }
    std::vector<std::string> errors;
    for (const auto& d :
         framework::ValidateConfig(Connection().schema, config, {}, "ossel_connection")) {
      // Warnings do not make a configuration invalid, so they are left out of the count.
      if (d.severity == "error") errors.push_back(d.summary);
    }
    if (c.error.empty()) {
      // The message is built only when the check fails, and then there is at least one error for
      // front() to return.
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      // One mistake has to give one error, not a second one from another rule; the check is fatal
      // because the next line reads that error.
      ASSERT_EQ(errors.size(), 1u);
      // Only the start is compared, so a case may stop early, as the one for an unknown strategy
      // does after the first two names of the list.
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
  }
}

}  // namespace
}  // namespace ossel
