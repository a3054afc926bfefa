// The provider definition: settings, environment defaults, the registry and
// the rule-name pattern.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "framework/lifecycle.h"
#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"
#include "ossel/type_table.h"

namespace ossel {
namespace {

std::vector<std::string> Errors(const framework::Schema& schema, const nlohmann::json& config,
                                const std::string& owner) {
  std::vector<std::string> texts;
  for (const auto& d : framework::ValidateConfig(schema, config, {}, owner)) {
    if (d.severity == "error") texts.push_back(d.summary);
  }
  return texts;
}

nlohmann::json ServedSchema() {
  framework::ProviderDispatcher dispatcher(Provider());
  const auto answer = dispatcher.Dispatch("schema", nullptr);
  const auto* schema = std::get_if<nlohmann::json>(&answer);
  return schema != nullptr ? *schema : nlohmann::json();
}

TEST(ProviderTest, RegistersTheResourceTypesAndPassesItsOwnChecks) {
  const framework::Provider provider = Provider();
  EXPECT_TRUE(framework::CheckProvider(provider).ok());
  // The type table is the registry: every row is served and listable, nothing else is.
  EXPECT_EQ(provider.resources.size(), TypeTable().size());
  const nlohmann::json listable = ServedSchema()["listable"];
  for (const TypeRow& row : TypeTable()) {
    const std::string type(row.name);
    ASSERT_EQ(provider.resources.count(type), 1u) << type;
    EXPECT_EQ(static_cast<bool>(provider.resources.at(type).lister), row.lister != nullptr) << type;
    EXPECT_EQ(std::count(listable.begin(), listable.end(), type), row.lister ? 1 : 0) << type;
  }
  EXPECT_TRUE(provider.schema.at("client_secret").sensitive());
  EXPECT_TRUE(provider.resources.at("ossel_rule_config").schema.at("value").sensitive());
  EXPECT_TRUE(provider.resources.at("ossel_rule_config").schema.at("key").force_new());
}

// Export writes a reference where an attribute copies another object's value;
// the served schema is where the host learns which attributes do.
TEST(ProviderTest, ServedSchemaDeclaresWhichAttributesReferToOtherTypes) {
  const nlohmann::json resources = ServedSchema()["resources"];
  const auto ref = [](const char* type, const char* attribute) {
    return nlohmann::json{{"type", type}, {"attribute", attribute}};
  };
  const struct {
    const char* pointer;
    nlohmann::json references;
  } cases[] = {
      {"/ossel_client_grant/attributes/client_id", ref("ossel_client", "client_id")},
      {"/ossel_client_grant/attributes/audience", ref("ossel_resource_server", "identifier")},
      {"/ossel_connection/attributes/enabled_clients", ref("ossel_client", "client_id")},
      {"/ossel_user/attributes/roles", ref("ossel_role", "id")},
      {"/ossel_user/attributes/connection_name", ref("ossel_connection", "name")},
      {"/ossel_tenant/attributes/default_audience", ref("ossel_resource_server", "identifier")},
      {"/ossel_tenant/attributes/default_directory", ref("ossel_connection", "name")},
      {"/ossel_role/attributes/permissions/block/attributes/resource_server_identifier",
       ref("ossel_resource_server", "identifier")},
      {"/ossel_organization_connection/attributes/organization_id",
       ref("ossel_organization", "id")},
      {"/ossel_organization_connection/attributes/connection_id", ref("ossel_connection", "id")},
      {"/ossel_organization_member/attributes/organization_id", ref("ossel_organization", "id")},
      {"/ossel_organization_member/attributes/user_id", ref("ossel_user", "id")},
      {"/ossel_organization_member/attributes/roles", ref("ossel_role", "id")},
      // The association types name the object whose list they own.
      {"/ossel_role_permissions/attributes/role_id",
       {{"type", "ossel_role"}, {"attribute", "id"}, {"owns_list", "permissions"}}},
      {"/ossel_user_roles/attributes/user_id",
       {{"type", "ossel_user"}, {"attribute", "id"}, {"owns_list", "roles"}}},
      {"/ossel_resource_server_scope/attributes/resource_server_identifier",
       {{"type", "ossel_resource_server"}, {"attribute", "identifier"}, {"owns_list", "scopes"}}},
      {"/ossel_connection_client/attributes/connection_id",
       {{"type", "ossel_connection"}, {"attribute", "id"}, {"owns_list", "enabled_clients"}}},
      {"/ossel_connection_client/attributes/client_id", ref("ossel_client", "client_id")},
      {"/ossel_user_roles/attributes/roles", ref("ossel_role", "id")},
      {"/ossel_trigger_actions/attributes/actions/block/attributes/id", ref("ossel_action", "id")},
      // Neighbours that hold no copied id declare none.
      {"/ossel_client_grant/attributes/scope", nullptr},
      {"/ossel_role/attributes/permissions", nullptr},
      {"/ossel_role/attributes/permissions/block/attributes/name", nullptr},
  };
  for (const auto& c : cases) {
    const nlohmann::json::json_pointer at(c.pointer);
    ASSERT_TRUE(resources.contains(at)) << c.pointer;
    EXPECT_EQ(resources[at].value("references", nlohmann::json()), c.references) << c.pointer;
  }
  int declared = 0;
  const std::function<void(const nlohmann::json&)> count = [&](const nlohmann::json& schema) {
    for (const auto& [name, attribute] : schema["attributes"].items()) {
      declared += attribute.contains("references") ? 1 : 0;
      if (attribute.contains("block")) count(attribute["block"]);
    }
  };
  for (const auto& [type, schema] : resources.items()) count(schema);
  EXPECT_EQ(declared, 21);
}

TEST(ProviderTest, DebugFlagParsingIsExactAndCaseSensitive) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"true", true}, {"1", true}, {"on", true}, {"True", false}, {"TRUE", false},
               {"yes", false}, {"", false}, {"0", false}, {"On", false},   {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDebugFlag(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProviderTest, BuildTimeoutTakesSecondsOrADurationAboveZero) {
  using std::chrono::milliseconds;
  const struct {
    const char* text;
    std::optional<milliseconds> parsed;
  } cases[] = {
      {"300", milliseconds(300000)}, {"5m", milliseconds(300000)},  {"1m30s", milliseconds(90000)},
      {"500ms", milliseconds(500)},  {"1h", milliseconds(3600000)}, {"2s500ms", milliseconds(2500)},
      {"0", std::nullopt},           {"0s", std::nullopt},          {"", std::nullopt},
      {"5 minutes", std::nullopt},   {"-5s", std::nullopt},         {"1.5s", std::nullopt},
      {"m", std::nullopt},           {"25h", std::nullopt},         {"5x", std::nullopt},
      {"9999999999s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBuildTimeout(c.text), c.parsed) << c.text;
}

TEST(ProviderTest, UserAgentNamesTheClientAndTheFrameworkVersion) {
  const std::string agent = UserAgent();
  EXPECT_EQ(agent.rfind("ossel-management-cpp/3", 0), 0u) << agent;
  const std::string suffix = "; Cairn/1.4.1";
  ASSERT_GE(agent.size(), suffix.size());
  EXPECT_EQ(agent.substr(agent.size() - suffix.size()), suffix);
}

TEST(ProviderTest, RequiredSettingsComeFromTheEnvironmentUnlessEmpty) {
  const framework::Schema schema = Provider().schema;
  ::setenv("OSSEL_DOMAIN", "", 1);  // empty counts as unset
  ::setenv("OSSEL_CLIENT_ID", "id-from-env", 1);
  ::setenv("OSSEL_CLIENT_SECRET", "secret-from-env", 1);
  const auto errors = Errors(schema, nlohmann::json::object(), "provider");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "\"domain\": required field is not set (or set the environment variable "
            "OSSEL_DOMAIN)");

  ::setenv("OSSEL_DOMAIN", "tenant.example", 1);
  EXPECT_TRUE(Errors(schema, nlohmann::json::object(), "provider").empty());
  for (const char* v : {"OSSEL_DOMAIN", "OSSEL_CLIENT_ID", "OSSEL_CLIENT_SECRET"}) ::unsetenv(v);
}

TEST(RuleNamePatternTest, AcceptsAndRejectsNamesAsDocumented) {
  const framework::Schema schema = Provider().resources.at("ossel_rule").schema;
  const std::string message =
      "invalid value for name (Can only contain alphanumeric characters, spaces and '-'. Can "
      "neither start nor end with '-' or spaces.)";
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"a b", true},
      {"ab", false},
      {" abc", false},
      {"abc ", false},
      {"-abc", false},
      {"abc-", false},
      {"a-b_c d", true},
      {"!abc?", true},
      {"a.bc", false},
      {"a\xc3\xa9"
       "bc",
       false},  // a non-ASCII letter inside
      {"\xc3\xa9"
       "bc",
       true},  // ...and as the first character
      {"\tabc", false},
      {"abc\n", false},
  };
  for (const auto& c : cases) {
    const auto errors = Errors(schema, {{"name", c.name}, {"script", "s"}}, "ossel_rule");
    if (c.valid) {
      EXPECT_TRUE(errors.empty()) << '"' << c.name << '"';
    } else {
      ASSERT_EQ(errors.size(), 1u) << '"' << c.name << '"';
      EXPECT_EQ(errors[0], message);
    }
  }
}

}  // namespace
}  // namespace ossel
