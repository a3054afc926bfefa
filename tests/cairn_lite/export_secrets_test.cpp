// Export copies no secret and sends none in its place: each one the tenant
// holds is listed to fill in, and a required one comes from a variable.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/export.h"
#include "rpc/schema.h"

namespace cairn_lite {
namespace {

Json Setting(bool sensitive = false) {
  return {{"type", "string"}, {"optional", true}, {"computed", true}, {"sensitive", sensitive}};
}

Json Block(Json attributes, bool required) {
  return {{"type", "list"},
          {"required", required},
          {"optional", !required},
          {"computed", !required},
          {"block", {{"attributes", std::move(attributes)}}}};
}

Json SchemaAnswer() {
  const Json required_text = {{"type", "string"}, {"required", true}};
  Json secret = required_text;
  secret["sensitive"] = true;
  return {
      {"resources",
       {{"t_setting", {{"attributes", {{"key", required_text}, {"value", secret}}}}},
        {"t_sender",
         {{"attributes",
           {{"name", required_text},
            {"provider", Block({{"from", Setting()}, {"token", Setting(true)}}, false)},
            {"credentials", Block({{"user", Setting()}, {"password", Setting(true)}}, true)}}}}}}}};
}

TEST(ExportSecrets, ListedToFillInNeverCopiedRequiredOnesFromVariables) {
  auto schema = ParseProviderSchema(SchemaAnswer());
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  const auto object = [](const char* type, const char* id, Json attributes) {
    return TenantObject{type, id, {{"id", id}, {"attributes", std::move(attributes)}}};
  };
  ExportResult result;
  ExportObjects(*schema,
                {object("t_setting", "AUDIT", {{"key", "AUDIT"}, {"value", "held-in-state"}}),
                 object("t_sender", "s-1",
                        {{"name", "set"},
                         {"provider", {{{"from", "+1555"}, {"token", nullptr}}}},
                         {"credentials", {{{"user", "u"}, {"password", nullptr}}}}}),
                 object("t_sender", "s-2",
                        {{"name", "bare"},
                         {"provider", {{{"from", nullptr}, {"token", nullptr}}}},
                         {"credentials", {{{"password", nullptr}}}}})},
                result);
  const auto listed = [&](const std::string& place) {
    return std::find(result.fill_in.begin(), result.fill_in.end(), place) != result.fill_in.end();
  };
  const struct {
    const char* place;
    bool expected;
  } cases[] = {
      {"t_setting.audit.value", true},
      {"t_sender.set.provider.0.token", true},
      {"t_sender.set.credentials.0.password", true},
      // A required block's secrets are listed even when it holds nothing else.
      {"t_sender.bare.credentials.0.password", true},
      // No provider set up: no secret to fill in.
      {"t_sender.bare.provider.0.token", false},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.place), c.expected) << c.place;

  const Json& config = result.config;
  // Written empty, as the state holds it, so the first plan is empty.
  EXPECT_EQ(config["resource"]["t_setting"]["audit"]["value"], "");
  EXPECT_FALSE(config.contains("variable"));
  EXPECT_EQ(config.dump().find("held-in-state"), std::string::npos);
  EXPECT_EQ(config["resource"]["t_sender"]["set"]["provider"],
            Json::parse(R"([{"from":"+1555"}])"));
  EXPECT_EQ(config["resource"]["t_sender"]["set"]["credentials"], Json::parse(R"([{"user":"u"}])"));
  EXPECT_EQ(config["resource"]["t_sender"]["bare"]["credentials"], Json::parse("[{}]"));
}

}  // namespace
}  // namespace cairn_lite
