// What ossel_client sends: the request body built from a plan, on create and
// on update, and the validation of its one-of attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "management/client.h"
#include "management/wire.h"
#include "ossel/resource_ossel_client.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

const framework::Resource& Client() {
  static const framework::Resource resource = newClient();
  return resource;
}

framework::ResourceData Planned(const json& prior, const json& config) {
  return test_support::PlannedData(Client(), "ossel_client", prior, config);
}

// What an earlier apply of `config` recorded, with the values only the
// service knows left absent.
json Recorded(const json& config) {
  return test_support::RecordedAttributes(Client(), "ossel_client", config);
}

// The comparison is on the encoded text, so the order of the members counts as well as their
// values. The line feed that Encode puts at the end is cut off to keep the expected strings bare.
std::string Body(const framework::ResourceData& d) {
  const std::string encoded = management::wire::Encode(buildClient(d));
  return encoded.substr(0, encoded.size() - 1);  // without the line feed
}

// This is a fragment that starts at its key: the test wraps it in {"name":"app","addons":{ and }}.
// It has 19 members in alphabetical order, the number the size checks further down rely on, so a
// setting added to the block has to be counted there too.
const char* kSamlpDefaults =
    R"("samlp":{"audience":"","authn_context_class_ref":"","binding":"","create_upn_claim":true,)"
    R"("destination":"","digest_algorithm":"sha1","include_attribute_name_format":true,)"
    R"("lifetime_in_seconds":3600,"logout":{},"map_identities":true,)"
    R"("map_unknown_claims_as_is":false,"mappings":{},)"
    R"("name_identifier_format":"urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified",)"
    R"("name_identifier_probes":[],"passthrough_claims_with_no_mapping":true,"recipient":"",)"
    R"("sign_response":false,"signature_algorithm":"rsa-sha1","typed_attributes":true})";

TEST(ClientBuildTest, CreateSendsWhatIsConfigured) {
  // Zero values do not count the same everywhere: sso false and leeway 0 are sent, while a
  // lifetime_in_seconds of 0 in jwt_configuration and an empty callbacks list are left out. A
  // block with one setting may bring others with it, such as scopes null or an empty
  // sha256_cert_fingerprints, whereas refresh_token sends just what is written.
  const struct {
    const char* what;
    json config;
    // An empty body sends the case to the member-by-member checks at the end of the loop instead
    // of the text comparison.
    std::string body;
  } cases[] = {
      {"only the name", {{"name", "app"}}, R"({"name":"app"})"},
      {"a false bool and an empty list",
       {{"name", "app"}, {"sso", false}, {"callbacks", json::array()}},
       R"({"name":"app","sso":false})"},
      {"jwt_configuration with only alg: scopes null, lifetime 0 left out",
       {{"name", "app"}, {"jwt_configuration", {{{"alg", "RS256"}, {"lifetime_in_seconds", 0}}}}},
       R"({"name":"app","jwt_configuration":{"scopes":null,"alg":"RS256"}})"},
      {"jwt_configuration with scopes and a lifetime",
       {{"name", "app"},
        {"jwt_configuration", {{{"lifetime_in_seconds", 300}, {"scopes", {{"read", "x"}}}}}}},
       R"({"name":"app","jwt_configuration":{"lifetime_in_seconds":300,"scopes":{"read":"x"}}})"},
      {"mobile with only android: both its settings",
       {{"name", "app"}, {"mobile", {{{"android", {{{"app_package_name", "com.x"}}}}}}}},
       R"({"name":"app","mobile":{"android":{"app_package_name":"com.x","sha256_cert_fingerprints":[]}}})"},
      {"mobile with only ios",
       {{"name", "app"}, {"mobile", {{{"ios", {{{"team_id", "T1"}}}}}}}},
       R"({"name":"app","mobile":{"ios":{"app_bundle_identifier":"","team_id":"T1"}}})"},
      {"encryption key and metadata",
       {{"name", "app"}, {"encryption_key", {{"pub", "P"}}}, {"client_metadata", {{"k", "v"}}}},
       R"({"name":"app","encryption_key":{"pub":"P"},"client_metadata":{"k":"v"}})"},
      {"addons whose maps are all empty and no samlp: no addons key",
       {{"name", "app"}, {"addons", {{{"zoom", json::object()}, {"aws", json::object()}}}}},
       R"({"name":"app"})"},
      {"an empty samlp block: all its settings with their defaults",
       {{"name", "app"}, {"addons", {{{"samlp", {json::object()}}}}}},
       std::string(R"({"name":"app","addons":{)") + kSamlpDefaults + "}}"},
      {"a free addon map converted, an empty one left out",
       {{"name", "app"},
        {"addons",
         {{{"aws", {{"lifetime_in_seconds", "3600"}, {"principal", "arn"}}},
           {"zoom", json::object()}}}}},
       R"({"name":"app","addons":{"aws":{"lifetime_in_seconds":3600,"principal":"arn"}}})"},
      {"refresh_token with one setting: only it, the tenant fills the rest",
       {{"name", "app"}, {"refresh_token", {{"rotation_type", "rotating"}, {"leeway", 0}}}},
       R"({"name":"app","refresh_token":{"rotation_type":"rotating","leeway":0}})"},
      {"samlp logout flag given as text becomes a boolean",
       {{"name", "app"},
        {"addons",
         {{{"samlp",
            {{{"logout", {{"slo_enabled", "true"}, {"callback", "https://x"}}},
              {"name_identifier_probes", {"123"}}}}}}}}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Planned(nullptr, c.config);
    if (!c.body.empty()) {
      EXPECT_EQ(Body(d), c.body);
      continue;
    }
    const json samlp = json::parse(Body(d))["addons"]["samlp"];
    // The block still has its 19 members: the two settings written here replace their defaults and
    // the other 17 go out with them.
    EXPECT_EQ(samlp.size(), 19u);
    EXPECT_EQ(samlp["logout"], json({{"callback", "https://x"}, {"slo_enabled", true}}));
    EXPECT_EQ(samlp["name_identifier_probes"], json({"123"})) << "list elements stay text";
  }
}

TEST(ClientBuildTest, UpdateSendsOnlyChangesAndAlwaysTheMetadata) {
  const json base = {{"name", "app"}, {"description", "a"}};
  json with_metadata = base;
  with_metadata["client_metadata"] = {{"team", "id"}};
  json with_addons = base;
  with_addons["addons"] = {{{"aws", {{"a", "1"}}}, {"samlp", {{{"audience", "x"}}}}}};
  json samlp_changed = with_addons;
  samlp_changed["addons"][0]["samlp"][0]["audience"] = "y";

  // config is taken by value, so base and the other starting points stay as they are from case to
  // case.
  auto with = [](json config, const char* key, json value) {
    config[key] = std::move(value);
    return config;
  };
  // What a removed attribute sends depends on its schema: an optional text goes as "" and an
  // optional bool as false, but an optional and computed one keeps its recorded value and is not
  // sent. The rotation trigger has no member in the body; with metadata present, an update it
  // causes still carries the unchanged client_metadata.
  const struct {
    const char* what;
    json prior;
    json config;
    std::string body;
  } cases[] = {
      {"nothing changed", base, base, "{}"},
      {"only the description", base, with(base, "description", "b"), R"({"description":"b"})"},
      {"a removed optional text goes as the empty text", base, json{{"name", "app"}},
       R"({"description":""})"},
      {"a removed optional bool goes as false", with(base, "sso", true), base, R"({"sso":false})"},
      {"a removed optional+computed bool is not sent", with(base, "is_first_party", true), base,
       "{}"},
      {"only the rotation trigger, no metadata: nothing to send", base,
       with(base, "client_secret_rotation_trigger", {{"v", "1"}}), "{}"},
      {"unchanged metadata rides along", with_metadata,
       with(with_metadata, "client_secret_rotation_trigger", {{"v", "1"}}),
       R"({"client_metadata":{"team":"id"}})"},
      {"jwt_configuration added with only alg", base,
       with(base, "jwt_configuration", {{{"alg", "HS256"}}}),
       R"({"jwt_configuration":{"scopes":null,"alg":"HS256"}})"},
      {"one samlp setting changed: the whole addons object", with_addons, samlp_changed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Planned(Recorded(c.prior), c.config);
    if (!c.body.empty()) {
      // A client with nothing set is recognised by its String() and counts as the body {};
      // anything else is compared as encoded text.
      EXPECT_EQ(buildClient(d).String() == "{}" ? "{}" : Body(d), c.body);
      continue;
    }
    const json addons = json::parse(Body(d))["addons"];
    // aws did not change and still goes out, with "1" converted to 1: one changed setting sends
    // the whole addons object, and samlp again has its 19 members.
    EXPECT_EQ(addons["aws"], json({{"a", 1}}));
    EXPECT_EQ(addons["samlp"]["audience"], "y");
    EXPECT_EQ(addons["samlp"].size(), 19u);
  }
}

// What an apply recorded from a tenant that fills every block.
json TenantFilled() {
  // Recorded leaves absent what only the service knows, so the secret and the blocks are filled in
  // afterwards, in the shape the state holds: a block is a list of one object, and the addon
  // values are texts, "3600" and not 3600.
  json recorded = Recorded({{"name", "app"}, {"client_secret_rotation_trigger", {{"v", "1"}}}});
  recorded["client_secret"] = "s1";
  recorded["refresh_token"] =
      json::parse(R"([{"rotation_type":"non-rotating","expiration_type":"non-expiring","leeway":0,)"
                  R"("token_lifetime":2592000,"infinite_token_lifetime":true,)"
                  R"("infinite_idle_token_lifetime":true,"idle_token_lifetime":1296000}])");
  recorded["jwt_configuration"] =
      json::parse(R"([{"alg":"RS256","lifetime_in_seconds":36000,"scopes":null}])");
  recorded["mobile"] = json::parse(R"([{"ios":[{"team_id":"T1","app_bundle_identifier":"a"}]}])");
  recorded["addons"] =
      json::parse(R"([{"aws":{"lifetime_in_seconds":"3600"},"zendesk":{"account":"acme"}}])");
  return recorded;
}

TEST(ClientBuildTest, BlocksTheTenantFillsPlanOnlyWhatTheConfigurationWrites) {
  // The trigger has to equal the one in TenantFilled. Another value would be a change of its own,
  // and the cases that expect no-op would plan an update.
  const json base = {{"name", "app"}, {"client_secret_rotation_trigger", {{"v", "1"}}}};
  auto with = [&](const char* key, json value) {
    json config = base;
    config[key] = std::move(value);
    return config;
  };
  // An update lays what is written over what is recorded. With leeway 5 the other six
  // refresh-token settings come from the state, and with alg HS256 the lifetime 36000 does. Addon
  // texts are compared by the value they convert to: "3.6e3" and the recorded "3600" are both
  // 3600, so nothing is planned, while "7200" differs. An empty map is the way to drop an addon,
  // as leaving it out keeps it.
  const struct {
    const char* what;
    json config;
    // The action is checked beside the body because {} alone does not tell a no-op from an update
    // with nothing to send.
    const char* action;
    std::string body;
  } cases[] = {
      {"blocks left out or removed: no longer managed", base, "no-op", "{}"},
      {"a block written as the tenant holds it", with("jwt_configuration", {{"alg", "RS256"}}),
       "no-op", "{}"},
      {"one refresh-token setting changed: the whole object",
       with("refresh_token", {{"leeway", 5}}), "update",
       R"({"refresh_token":{"rotation_type":"non-rotating","expiration_type":"non-expiring",)"
       R"("leeway":5,"token_lifetime":2592000,"infinite_token_lifetime":true,)"
       R"("infinite_idle_token_lifetime":true,"idle_token_lifetime":1296000}})"},
      {"one token setting changed: the block with the tenant's other settings",
       with("jwt_configuration", {{"alg", "HS256"}}), "update",
       R"({"jwt_configuration":{"lifetime_in_seconds":36000,"scopes":null,"alg":"HS256"}})"},
      {"an addon value written as another text of the same number",
       with("addons", {{"aws", {{"lifetime_in_seconds", "3.6e3"}}}}), "no-op", "{}"},
      {"an addon changed: the addons left out go back as the tenant holds them",
       with("addons", {{"aws", {{"lifetime_in_seconds", "7200"}}}}), "update",
       R"({"addons":{"aws":{"lifetime_in_seconds":7200},"zendesk":{"account":"acme"}}})"},
      {"an empty addon map drops the addon", with("addons", {{"zendesk", json::object()}}),
       "update", R"({"addons":{"aws":{"lifetime_in_seconds":3600}}})"},
      {"a platform written: the other one goes back as the tenant holds it",
       with("mobile", {{"android", {{"app_package_name", "com.x"}}}}), "update",
       R"({"mobile":{"android":{"app_package_name":"com.x","sha256_cert_fingerprints":[]},)"
       R"("ios":{"app_bundle_identifier":"a","team_id":"T1"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto applied = test_support::PlanThenApply(Client(), "ossel_client", TenantFilled(), c.config);
    EXPECT_EQ(applied.plan.action, c.action);
    EXPECT_EQ(buildClient(applied.data).String() == "{}" ? "{}" : Body(applied.data), c.body);
  }
}

TEST(ClientPlanTest, ANewRotationTriggerPlansTheSecretAsUnknown) {
  const json secret = json::array({"attributes", "client_secret"});
  // plan.unknown is a list of paths written as arrays of keys, so the secret is looked up as
  // ["attributes","client_secret"]. The recorded trigger is v=1: planning v=2 makes the secret
  // unknown until the apply, and planning v=1 again leaves the recorded s1 known.
  auto unknown = [&](const json& trigger) {
    json config = {{"name", "app"}, {"client_secret_rotation_trigger", trigger}};
    const auto plan = test_support::PlanOnly(Client(), "ossel_client", TenantFilled(), config);
    return std::find(plan.unknown.begin(), plan.unknown.end(), secret) != plan.unknown.end();
  };
  EXPECT_TRUE(unknown({{"v", "2"}}));
  EXPECT_FALSE(unknown({{"v", "1"}}));
}

TEST(ClientValidationTest, KindsAndAuthMethodsAreCaseSensitive) {
  // The error quotes the accepted kinds in order, so a kind added to the schema or moved in it
  // changes this text too.
  const std::string kinds =
      "[native spa regular_web non_interactive rms box cloudbees concur dropbox mscrm echosign "
      "egnyte newrelic office365 salesforce sentry sharepoint slack springcm zendesk zoom]";
  // Texts are matched exactly, so Native and CLIENT_SECRET_BASIC are refused. Numbers have a floor
  // instead: token_lifetime 0 passes and leeway -5 fails against (0). refresh_token is written as
  // one object, yet its errors carry the index 0, as for a block list with one element.
  const struct {
    const char* key;
    json value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"app_type", "native", ""},
      {"app_type", "zoom", ""},
      {"app_type", "Native", "expected app_type to be one of " + kinds + ", got Native"},
      {"app_type", 5, "expected type of app_type to be string"},
      {"refresh_token", {{"expiration_type", "expiring"}, {"token_lifetime", 0}}, ""},
      {"refresh_token",
       {{"expiration_type", "never"}},
       "expected refresh_token.0.expiration_type to be one of [expiring non-expiring], got "
       "never"},
      {"refresh_token",
       {{"leeway", -5}},
       "expected refresh_token.0.leeway to be at least (0), got -5"},
      {"token_endpoint_auth_method", "client_secret_basic", ""},
      {"token_endpoint_auth_method", "CLIENT_SECRET_BASIC",
       "expected token_endpoint_auth_method to be one of [none client_secret_post "
       "client_secret_basic], got CLIENT_SECRET_BASIC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    std::vector<std::string> errors;
    // name goes with every case, so the key under test is the one thing that varies. Warnings are
    // skipped; only errors decide whether a value is accepted.
    for (const auto& d : framework::ValidateConfig(
             Client().schema, {{"name", "app"}, {c.key, c.value}}, {}, "ossel_client")) {
      if (d.severity == "error") errors.push_back(d.summary);
    }
    if (c.error.empty()) {
      // front() is evaluated only when the expectation fails, and then errors has an element.
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
    }
  }
}

}  // namespace
}  // namespace ossel
