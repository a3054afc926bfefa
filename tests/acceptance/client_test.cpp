// Applications end to end: bodies, the empty-update short cut, secret
// rotation (also after a failed one), metadata, blocks, drift and import.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "harness.h"
#include "management/client.h"

namespace acceptance {
namespace {

// Steps, plan expectations and the tenant hooks all find the application by this address, so a
// rename must also reach the request paths below that spell it out.
const char* kApp = "ossel_client.app";

// Counts the applications that one List call returns, without asking for further pages, which is
// enough for the single application made here. A failed listing gives -1, so it cannot pass for
// the 0 expected after a destroy.
int Clients(management::Management& api) {
  auto list = management::ClientManager(api).List();
  return list.ok() ? static_cast<int>(list->Clients.size()) : -1;
}

// Wraps the attributes as a configuration with this one application. The name is set last and so
// replaces any name passed in; keeping it the same across steps keeps it out of the expected PATCH
// bodies.
Json App(Json attributes) {
  attributes["name"] = "acceptance app";
  return Resources({{kApp, std::move(attributes)}});
}

// Returns a reference into the given state, so the state must outlive it. It looks at the first
// resource only and expects the state to hold one.
const Json& Attributes(const Json& state) { return state["resources"][0]["attributes"]; }

// Changes the application on the tenant, behind the host's back: `change`
// gets the tenant's copy and fills the PATCH to send.
std::function<void(Harness&)> OnTenant(
    std::function<void(const management::Client& held, management::Client& patch)> change) {
  // Nothing is read when the step list is built, because the application does not exist yet. The
  // returned hook looks up the id and the tenant's copy when the step runs.
  return [change = std::move(change)](Harness& harness) {
    const std::string id = harness.Resource(kApp)["id"];
    management::ClientManager clients(harness.api());
    auto held = clients.Read(id);
    // A fatal assertion returns from this hook only; it does not end the test function by itself.
    ASSERT_TRUE(held.ok()) << held.status().message();
    management::Client patch;
    // Starts empty so that the callback decides what changes; fields it does not touch are not
    // copied from the tenant's version.
    change(*held, patch);
    ASSERT_TRUE(clients.Update(id, patch).ok());
  };
}

// Builds the refresh-token object expected in a PATCH. The arguments are the settings the steps
// vary; the two idle settings are fixed to the tenant's defaults that the first step checks. With
// ("expiring", 10, 86400, false) the leeway is 10 and the lifetime 86400, while the idle lifetime
// stays 1296000.
std::string RefreshToken(const std::string& expiration, int leeway, int lifetime, bool infinite) {
  return R"({"rotation_type":"rotating","expiration_type":")" + expiration + R"(","leeway":)" +
         std::to_string(leeway) + R"(,"token_lifetime":)" + std::to_string(lifetime) +
         R"(,"infinite_token_lifetime":)" + (infinite ? "true" : "false") +
         R"(,"infinite_idle_token_lifetime":true,"idle_token_lifetime":1296000})";
}

// The configuration names only the audience of this add-on, yet the expected body carries the full
// set of settings. The others are the defaults that must go out with it, so a changed default has
// to be changed here too.
std::string SamlpWithAudience(const std::string& audience) {
  return R"({"audience":")" + audience +
         R"(","authn_context_class_ref":"","binding":"","create_upn_claim":true,)"
         R"("destination":"","digest_algorithm":"sha1","include_attribute_name_format":true,)"
         R"("lifetime_in_seconds":3600,"logout":{},"map_identities":true,)"
         R"("map_unknown_claims_as_is":false,"mappings":{},)"
         R"("name_identifier_format":"urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified",)"
         R"("name_identifier_probes":[],"passthrough_claims_with_no_mapping":true,"recipient":"",)"
         R"("sign_response":false,"signature_algorithm":"rsa-sha1","typed_attributes":true})";
}

// One application on one tenant goes through all the steps in order, and many expected bodies
// depend on what earlier steps left on the tenant. Moving, removing or inserting a step can
// therefore change the requests expected of later ones.
TEST(ClientAcceptance, CreateUpdateRotateMetadataBlocksDriftImportDestroy) {
  Harness h;
  // The secret recorded by the step before, to tell a rotation from none.
  auto secret = std::make_shared<std::string>();
  // Makes a check that compares the recorded secret with the remembered one and then remembers the
  // new value. The returned checks share one string through the pointer, so each compares with the
  // value stored by the check before it, even though they are all created before the first step
  // runs.
  auto remember_secret = [secret](bool rotated) {
    return [secret, rotated](const Json& state) {
      const std::string now = Attributes(state)["client_secret"].get<std::string>();
      EXPECT_FALSE(now.empty());
      if (rotated) {
        EXPECT_NE(now, *secret) << "a new secret is recorded";
      } else {
        EXPECT_EQ(now, *secret) << "the secret is unchanged";
      }
      *secret = now;
    };
  };
  const Json metadata = {{"team", "identity"}};
  // One key more than metadata, so that going from this map to the smaller one drops "tier" and
  // shows how a removed key is sent.
  const Json two_keys = {{"team", "identity"}, {"tier", "gold"}};
  // Add-on settings are written as strings here and go out typed: "3600" becomes the number 3600
  // and "true" the boolean true. The empty zoom add-on does not appear in the expected bodies. The
  // trigger repeats the value of the step before, so applying these blocks rotates nothing.
  const Json blocks = {
      {"client_metadata", metadata},
      {"client_secret_rotation_trigger", {{"v", "3"}}},
      {"jwt_configuration", {{"alg", "RS256"}}},
      {"mobile",
       {{"android",
         {{"app_package_name", "com.example.app"}, {"sha256_cert_fingerprints", {"AB"}}}}}},
      {"addons",
       {{"aws", {{"lifetime_in_seconds", "3600"}, {"enabled", "true"}}},
        {"zoom", Json::object()},
        {"samlp", {{"audience", "urn:acceptance"}}}}},
  };
  // What an update sends for addons: the configured aws and samlp, plus the zendesk account that
  // every_optional put on the tenant. Leaving zendesk out would lose a setting that the
  // configuration no longer manages.
  const std::string addons_body =
      R"("addons":{"aws":{"enabled":true,"lifetime_in_seconds":3600},"samlp":)" +
      SamlpWithAudience("urn:acceptance") + R"(,"zendesk":{"account":"acme"}})";
  // The android part is configured; the ios part is still held by the tenant from every_optional
  // and has to go back with it.
  const std::string mobile_body =
      R"("mobile":{"android":{"app_package_name":"com.example.app","sha256_cert_fingerprints":)"
      R"(["AB"]},"ios":{"app_bundle_identifier":"com.example.app","team_id":"T1"}})";
  // Keeps the metadata and the trigger of blocks. Moving from blocks to this configuration then
  // removes the blocks and nothing else, so neither a metadata change nor a rotation hides the
  // result.
  const Json no_blocks = {{"client_metadata", metadata},
                          {"client_secret_rotation_trigger", {{"v", "3"}}}};
  // Copies the base configuration on each call, so the refresh-token settings of one step do not
  // leak into the next.
  const auto with_refresh = [no_blocks](Json refresh) {
    Json config = no_blocks;
    config["refresh_token"] = std::move(refresh);
    return config;
  };
  // What a create sends for the same blocks. A new application has nothing held over on the
  // tenant, so unlike the update bodies this one has no zendesk, no ios and no token lifetime.
  const std::string blocks_body =
      R"("jwt_configuration":{"scopes":null,"alg":"RS256"},)"
      R"("addons":{"aws":{"enabled":true,"lifetime_in_seconds":3600},"samlp":)" +
      SamlpWithAudience("urn:acceptance") +
      R"(},"client_metadata":{"team":"identity"},)"
      R"("mobile":{"android":{"app_package_name":"com.example.app","sha256_cert_fingerprints":["AB"]}})";

  // Later steps build on these values after they have left the configuration: the token lifetime
  // of 600, the refresh-token leeway of 10, the zendesk account and the ios team all stay on the
  // tenant. The two metadata keys let the removal step show each one going out as null.
  const Json every_optional = {
      {"name", "acceptance app"},
      {"description", "all set"},
      {"app_type", "regular_web"},
      {"logo_uri", "https://app.example/logo.png"},
      {"is_first_party", false},
      {"is_token_endpoint_ip_header_trusted", true},
      {"oidc_conformant", true},
      {"callbacks", {"https://app.example/callback"}},
      {"allowed_logout_urls", {"https://app.example"}},
      {"grant_types", {"client_credentials"}},
      {"allowed_origins", {"https://app.example"}},
      {"web_origins", {"https://app.example"}},
      {"jwt_configuration", {{"alg", "RS256"}, {"lifetime_in_seconds", 600}}},
      {"encryption_key", {{"pub", "PEM"}}},
      {"sso", true},
      {"sso_disabled", true},
      {"cross_origin_auth", true},
      {"cross_origin_loc", "https://app.example/cross"},
      {"custom_login_page_on", false},
      {"custom_login_page", "<html/>"},
      {"custom_login_page_preview", "<html>preview</html>"},
      {"form_template", "<form/>"},
      {"addons", {{"zendesk", {{"account", "acme"}}}}},
      {"token_endpoint_auth_method", "client_secret_basic"},
      {"client_metadata", {{"team", "identity"}, {"tier", "gold"}}},
      {"mobile", {{"ios", {{"team_id", "T1"}, {"app_bundle_identifier", "com.example.app"}}}}},
      {"client_secret_rotation_trigger", {{"v", "0"}}},
      {"refresh_token", {{"rotation_type", "rotating"}, {"leeway", 10}}},
  };
  // The id is known only once the application exists, so the expected paths name it by its
  // address.
  const std::string path = "clients/{ossel_client.app}";

  Case test_case;
  test_case.import_address = kApp;
  // The trigger is never sent, so an import cannot know it; the plan after
  // the import records it and rotates the secret once.
  test_case.import_skips = {"client_secret_rotation_trigger"};
  test_case.import_diff = {"client_secret", "client_secret_rotation_trigger"};
  test_case.remaining = Clients;
  // The trigger appears in the full step and disappears in the removal step. Both count as a
  // change, so each step expects a PATCH followed by one rotation. The full step gives no body for
  // its PATCH; the other writes spell theirs out.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = kApp,
       .minimal = {{"name", "acceptance app"}},
       .full = every_optional,
       // Computed attributes that are not configured, empty lists and empty
       // maps are left out.
       .minimal_writes =
           std::vector<ExpectedRequest>{{"POST", "clients", R"({"name":"acceptance app"})"}},
       .full_writes = std::vector<ExpectedRequest>{{"PATCH", path, std::nullopt},
                                                   {"POST", path + "/rotate-secret", "null"}},
       // Lists and the encryption key go out empty and every metadata key as
       // null, or the tenant would keep them. What the tenant fills in (first
       // party, grant types, ...) stays the tenant's.
       .removal_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", path,
                R"({"description":"","app_type":"","logo_uri":"","callbacks":[],)"
                R"("allowed_origins":[],"web_origins":[],"allowed_logout_urls":[],)"
                R"("encryption_key":{},"sso":false,"sso_disabled":false,"cross_origin_auth":false,)"
                R"("cross_origin_loc":"","custom_login_page":"","custom_login_page_preview":"",)"
                R"("form_template":"","client_metadata":{"team":null,"tier":null}})"},
               {"POST", path + "/rotate-secret", "null"}},
       .after_removal = [](Harness& harness) {
         // Reads the application from the tenant, as the state alone could not show whether the
         // zero values and nulls took effect there.
         auto client = management::ClientManager(harness.api()).Read(harness.Resource(kApp)["id"]);
         ASSERT_TRUE(client.ok()) << client.status().message();
         EXPECT_TRUE(client->GetCallbacks().empty());
         EXPECT_TRUE(client->GetEncryptionKey().empty());
         EXPECT_TRUE(client->ClientMetadata.empty());
         // False is the value the full step sent, while the tenant's default is true. Finding it
         // here shows that removal neither sent the attribute nor reset it.
         EXPECT_FALSE(client->GetIsFirstParty());
         // Likewise the one grant type from the full step, not the four a new application starts
         // with.
         EXPECT_EQ(client->GetGrantTypes(), std::vector<Json>{"client_credentials"});
         // Removing the token settings, mobile or addons block sends
         // nothing: they are no longer managed and the tenant keeps them.
         ASSERT_NE(client->GetJWTConfiguration(), nullptr);
         EXPECT_EQ(client->GetJWTConfiguration()->GetAlgorithm(), "RS256");
         // These two members are what the later steps on the mobile and addons blocks expect to be
         // sent back.
         EXPECT_TRUE(client->Mobile.contains("ios"));
         EXPECT_TRUE(client->Addons.contains("zendesk"));
         ASSERT_TRUE(client->RefreshToken.has_value());
         EXPECT_EQ(client->RefreshToken->GetRotationType(), "rotating");
       }});
  // Copies the existing check into the new one before it is replaced, so the standard checks still
  // run first.
  test_case.steps.front().check = [created = test_case.steps.front().check,
                                   secret](const Json& state) {
    created(state);
    const Json& r = state["resources"][0];
    // The application's id and its client_id are the same value, which is why hooks can use the
    // recorded id in API calls.
    EXPECT_EQ(Attributes(state)["client_id"], r["id"]);
    EXPECT_EQ(Attributes(state)["is_first_party"], true) << "the tenant's default";
    EXPECT_EQ(Attributes(state)["grant_types"].size(), 4u) << "the tenant's default";
    // The tenant's object is recorded as a block, that is, a one-element array, although the
    // minimal configuration mentions no refresh token at all.
    EXPECT_EQ(Attributes(state)["refresh_token"],
              Json::parse(R"([{"rotation_type":"non-rotating","expiration_type":"non-expiring",)"
                          R"("leeway":0,"token_lifetime":2592000,"infinite_token_lifetime":true,)"
                          R"("infinite_idle_token_lifetime":true,"idle_token_lifetime":1296000}])"))
        << "the tenant's defaults";
    *secret = Attributes(state)["client_secret"].get<std::string>();
    // Gives remember_secret its first value to compare with. An empty one would let any secret
    // pass as rotated.
    EXPECT_FALSE(secret->empty());
  };
  // Runs after the convergence steps and starts from what the removal step left: no description,
  // no metadata and no trigger, with the token settings, mobile, addons and refresh token still on
  // the tenant. Each request body lists only what differs from that point on.
  const std::vector<Step> own = {
      {.description = "changing one attribute sends only it",
       .resources = App({{"description", "first"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"description":"first"})"}}},
      {.description = "a removed optional attribute is sent as its zero value",
       .resources = App(Json::object()),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"description":""})"}}},
      {.description = "only the trigger changed, no metadata: no PATCH, one rotation",
       .resources = App({{"client_secret_rotation_trigger", {{"v", "1"}}}}),
       .writes = std::vector<ExpectedRequest>{{"POST", "clients/{ossel_client.app}/rotate-secret",
                                               "null"}},
       .check = remember_secret(true)},
      {.description = "a failing rotation records neither the trigger nor a secret",
       .resources = App({{"client_secret_rotation_trigger", {{"v", "2"}}}}),
       .writes = std::vector<ExpectedRequest>{{"POST", "clients/{ossel_client.app}/rotate-secret",
                                               "null"}},
       .before =
           [](Harness& harness) {
             // The rule needs the real id, so it is made just before the step, from the recorded
             // state.
             const std::string id = harness.Resource(kApp)["id"];
             ossel_emulator::FaultRule fault;
             fault.method = "POST";
             // The fault matches the path as the tenant receives it, with the /api/v2/ prefix that
             // the expected writes leave out.
             fault.path = "/api/v2/clients/" + id + "/rotate-secret";
             fault.status = 500;
             // The error expected by this step is put together from these parts: status 500, the
             // error text and the message give "500 Internal Server Error: rotation is down".
             fault.body = R"({"statusCode":500,"error":"Internal Server Error",)"
                          R"("message":"rotation is down"})";
             harness.tenant().AddFault(fault);
           },
       .check =
           [remember = remember_secret(false)](const Json& state) {
             // The state has to keep "1" while the configuration says "2". That difference is what
             // makes the next apply try the rotation again; recording "2" here would lose it for
             // good.
             EXPECT_EQ(Attributes(state)["client_secret_rotation_trigger"], Json({{"v", "1"}}));
             remember(state);
           },
       .expect_error = "500 Internal Server Error: rotation is down"},
      {.description = "the next apply rotates again",
       .resources = App({{"client_secret_rotation_trigger", {{"v", "2"}}}}),
       .writes = std::vector<ExpectedRequest>{{"POST", "clients/{ossel_client.app}/rotate-secret",
                                               "null"}},
       .check =
           [remember = remember_secret(true)](const Json& state) {
             // The trigger is recorded together with the new secret, now that the rotation has
             // succeeded.
             EXPECT_EQ(Attributes(state)["client_secret_rotation_trigger"], Json({{"v", "2"}}));
             remember(state);
           }},
      {.description = "metadata is sent",
       .resources =
           App({{"client_secret_rotation_trigger", {{"v", "2"}}}, {"client_metadata", two_keys}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"client_metadata":{"team":"identity",)"
                                               R"("tier":"gold"}})"}},
       .check = remember_secret(false)},
      {.description = "non-empty metadata rides on the PATCH of a trigger-only change",
       .resources =
           App({{"client_secret_rotation_trigger", {{"v", "3"}}}, {"client_metadata", two_keys}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"client_metadata":{"team":"identity",)"
                                               R"("tier":"gold"}})"},
                                              {"POST", "clients/{ossel_client.app}/rotate-secret",
                                               "null"}},
       .check = remember_secret(true)},
      {.description = "a key dropped from the metadata goes as null: the tenant deletes it",
       .resources =
           App({{"client_secret_rotation_trigger", {{"v", "3"}}}, {"client_metadata", metadata}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"client_metadata":{"team":"identity",)"
                                               R"("tier":null}})"}},
       .check =
           [](const Json& state) {
             // A dropped key leaves the recorded map altogether; the null exists only in the
             // request.
             EXPECT_EQ(Attributes(state)["client_metadata"], Json({{"team", "identity"}}));
           }},
      // The tenant still holds the blocks of the removal step: what the
      // configuration leaves out of them (the token lifetime, ios, zendesk)
      // stays the tenant's, and a block that changes goes back whole.
      {.description = "token settings, mobile and addons blocks",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               "{" + addons_body + R"(,"client_metadata":)" +
                                                   R"({"team":"identity"},)" + mobile_body + "}"}},
       .check =
           [](const Json& state) {
             // The algorithm matched what the tenant already held from the full step, so the PATCH
             // above carries no jwt_configuration.
             EXPECT_EQ(Attributes(state)["jwt_configuration"][0]["alg"], "RS256");
             // The lifetime is not in this configuration; 600 is the tenant's value, recorded
             // beside the configured algorithm.
             EXPECT_EQ(Attributes(state)["jwt_configuration"][0]["lifetime_in_seconds"], 600);
             // Sent as a number but recorded as the string the configuration uses, so the next
             // plan does not take the two forms for a change.
             EXPECT_EQ(Attributes(state)["addons"][0]["aws"]["lifetime_in_seconds"], "3600");
           }},
      {.description = "a SAML audience changed on the tenant is drift, and restored",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               "{" + addons_body + R"(,"client_metadata":)" +
                                                   R"({"team":"identity"}})"}},
       .before = OnTenant([](const management::Client& held, management::Client& patch) {
         // Starts from the whole held map so that the audience is the only difference; the plan
         // should then blame addons alone.
         patch.Addons = held.Addons;
         patch.Addons["samlp"]["audience"] = "urn:evil";
       }),
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kApp, {"addons"}}}},
      {.description = "a token algorithm changed on the tenant is drift, and restored",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"jwt_configuration":{"lifetime_in_seconds":)"
                                               R"(600,"scopes":null,"alg":"RS256"},)"
                                               R"("client_metadata":{"team":"identity"}})"}},
       .before = OnTenant([](const management::Client& held, management::Client& patch) {
         // Copying the held settings keeps the lifetime of 600 next to the changed algorithm. The
         // repair has to send both, as the expected body shows, although the configuration names
         // only the algorithm.
         patch.JWTConfiguration = held.JWTConfiguration;
         patch.JWTConfiguration->Algorithm = "HS256";
       }),
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{{kApp, {"jwt_configuration"}}}},
      {.description = "an android package changed on the tenant is drift, and restored",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                               R"({"client_metadata":{"team":"identity"},)" +
                                                   mobile_body + "}"}},
       .before = OnTenant([](const management::Client& held, management::Client& patch) {
         // Keeps the fingerprints and the ios part as they are, so the package name is all that
         // drifts; the repair still sends the complete mobile block.
         patch.Mobile = held.Mobile;
         patch.Mobile["android"]["app_package_name"] = "com.evil";
       }),
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kApp, {"mobile"}}}},
      {.description = "a setting the configuration leaves out is the tenant's: no drift",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{},
       .before = OnTenant([](const management::Client& held, management::Client& patch) {
         // Both values changed here, the token lifetime and the zendesk account, are ones that
         // blocks does not mention. The same kind of edit to a configured value is drift in the
         // steps above.
         patch.JWTConfiguration = held.JWTConfiguration;
         patch.JWTConfiguration->LifetimeInSeconds = 900;
         patch.Addons = held.Addons;
         patch.Addons["zendesk"]["account"] = "other";
       }),
       .plan_changes = std::map<std::string, std::vector<std::string>>{},
       .check =
           [](const Json& state) {
             // The refresh still records the tenant's new values, 900 in place of 600, even though
             // nothing is planned or sent for them.
             EXPECT_EQ(Attributes(state)["jwt_configuration"][0]["lifetime_in_seconds"], 900);
             EXPECT_EQ(Attributes(state)["addons"][0]["zendesk"]["account"], "other");
           }},
      {.description = "removing the blocks: no longer managed, nothing planned or sent",
       .resources = App(no_blocks),
       .writes = std::vector<ExpectedRequest>{},
       .plan_changes = std::map<std::string, std::vector<std::string>>{}},
      {.description = "refresh-token settings set: the whole object goes, the rest the tenant's",
       .resources = App(with_refresh({{"rotation_type", "rotating"},
                                      {"expiration_type", "expiring"},
                                      {"token_lifetime", 86400},
                                      {"infinite_token_lifetime", false}})),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                         R"({"client_metadata":{"team":"identity"},)"
                                         R"("refresh_token":)" +
                                             RefreshToken("expiring", 10, 86400, false) + "}"}}},
      {.description = "one refresh-token setting changed: the whole object goes again",
       .resources = App(with_refresh({{"rotation_type", "rotating"},
                                      {"expiration_type", "expiring"},
                                      {"token_lifetime", 86400},
                                      {"infinite_token_lifetime", false},
                                      {"leeway", 0}})),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                         R"({"client_metadata":{"team":"identity"},)"
                                         R"("refresh_token":)" +
                                             RefreshToken("expiring", 0, 86400, false) + "}"}}},
      {.description = "a refresh-token setting changed on the tenant is drift, and restored",
       .resources = App(with_refresh({{"rotation_type", "rotating"},
                                      {"expiration_type", "expiring"},
                                      {"token_lifetime", 86400},
                                      {"infinite_token_lifetime", false},
                                      {"leeway", 0}})),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "clients/{ossel_client.app}",
                                         R"({"client_metadata":{"team":"identity"},)"
                                         R"("refresh_token":)" +
                                             RefreshToken("expiring", 0, 86400, false) + "}"}},
       .before = OnTenant([](const management::Client& held, management::Client& patch) {
         // The copy keeps the expiry, lifetimes and the leeway of 0 from the step before, so the
         // repair body equals the one that step sent.
         patch.RefreshToken = held.RefreshToken;
         patch.RefreshToken->RotationType = "non-rotating";
       }),
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kApp, {"refresh_token"}}}},
      {.description = "an application deleted behind the host's back is created again",
       .resources = App(blocks),
       .writes = std::vector<ExpectedRequest>{{"POST", "clients",
                                               R"({"name":"acceptance app",)" + blocks_body + "}"}},
       .before =
           [](Harness& harness) {
             // The state still lists this id after the delete, so the host has to find out from
             // the tenant that the application is gone. The create that follows is expected to be
             // the only write: a configured trigger does not add a rotation to a create.
             const std::string id = harness.Resource(kApp)["id"];
             ASSERT_TRUE(management::ClientManager(harness.api()).Delete(id).ok());
           }},
      {.description = "an app_type that differs only in case fails validation",
       .resources = App({{"app_type", "Native"}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected app_type to be one of [native spa "},
      {.description = "an unknown rotation type fails validation, naming the setting",
       .resources = App({{"refresh_token", {{"rotation_type", "sometimes"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected refresh_token.0.rotation_type to be one of [rotating "
                       "non-rotating], got sometimes"},
      {.description = "a negative lifetime fails validation, naming the setting",
       .resources = App({{"refresh_token", {{"idle_token_lifetime", -1}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected refresh_token.0.idle_token_lifetime to be at least (0), got -1"},
  };
  // The order matters: these steps rely on values the convergence steps left on the tenant.
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// A new rotation trigger makes a new secret: the plan says it is not known
// yet rather than only that it is secret.
TEST(ClientAcceptance, RotationPlansTheSecretAsKnownAfterApply) {
  // The first apply creates the application with trigger "1", so that changing it to "2" is an
  // update that rotates an existing secret. Only a plan is run for that change, and its text is
  // what the test examines.
  Harness h;
  h.WriteConfig(App({{"client_secret_rotation_trigger", {{"v", "1"}}}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  h.WriteConfig(App({{"client_secret_rotation_trigger", {{"v", "2"}}}}));
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find("~ client_secret = (known after apply)"), std::string::npos) << plan.out;
  // Searches the whole output, so the marker must not show up for any other attribute either.
  EXPECT_EQ(plan.out.find("(sensitive value)"), std::string::npos) << plan.out;
}

// JSON has no way to write an infinity or NaN, so such a value must be refused while the body is
// being prepared. The test covers both routes: first a create with "inf", then an update with
// "NaN".
TEST(ClientAcceptance, NonFiniteAddonValueFailsBeforeAnyRequest) {
  Harness h;
  h.WriteConfig(App({{"addons", {{"aws", {{"ratio", "inf"}}}}}}));
  CommandResult apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 1);
  EXPECT_NE(apply.err.find("the number +Inf cannot be sent: the tenant takes finite numbers only"),
            std::string::npos)
      << apply.err;
  EXPECT_TRUE(h.Writes().empty());
  EXPECT_TRUE(h.Resource(kApp).is_null()) << "a failed create records nothing";

  // A finite value makes the same configuration valid, which creates the application that the
  // update below needs.
  h.WriteConfig(App({{"addons", {{"aws", {{"ratio", "0.5"}}}}}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // Forgets the create's POST, so that the later check for no writes looks at the failed update
  // alone.
  h.tenant().ClearJournal();
  h.WriteConfig(App({{"addons", {{"aws", {{"ratio", "NaN"}}}}}}));
  apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 1);
  EXPECT_NE(apply.err.find("the number NaN cannot be sent: the tenant takes finite numbers only"),
            std::string::npos)
      << apply.err;
  EXPECT_TRUE(h.Writes().empty()) << "no PATCH is sent";

  // The configuration still holds the NaN value at this point; destroy must succeed all the same,
  // since it has no need to send it.
  EXPECT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  // Zero also shows that the listing itself worked, because a failed one would give -1.
  EXPECT_EQ(Clients(h.api()), 0);
}

}  // namespace
}  // namespace acceptance
