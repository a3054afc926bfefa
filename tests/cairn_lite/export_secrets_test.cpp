// Export copies no secret and sends none in its place: each one the tenant
// holds is listed to fill in, and a required one comes from a variable.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/export.h"
#include "rpc/schema.h"

namespace cairn_lite {
namespace {

// Exports objects that hold secrets and checks that no secret value reaches the configuration
// while the places to fill in are listed. The builders describe attributes and nested blocks,
// ParseProviderSchema turns them into a schema, and ExportObjects fills result.config with what is
// written and result.fill_in with places such as t_sender.set.provider.0.token. One test varies
// where a secret sits and whether its block holds anything, the other which strategy a secret
// belongs to.
Json Setting(bool sensitive = false) {
  return {{"type", "string"}, {"optional", true}, {"computed", true}, {"sensitive", sensitive}};
}

// The one flag sets three: a required block is neither optional nor computed, and one that is not
// required is both.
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
  // A null secret is the tenant object naming the attribute without giving its value. The two
  // senders differ in what stands beside the secrets: s-1 has a from next to its token, while the
  // blocks of s-2 hold nothing but nulls.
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
  // Searching the dumped text covers the whole configuration, so the value would be found wherever
  // the export put it.
  EXPECT_EQ(config.dump().find("held-in-state"), std::string::npos);
  EXPECT_EQ(config["resource"]["t_sender"]["set"]["provider"],
            Json::parse(R"([{"from":"+1555"}])"));
  EXPECT_EQ(config["resource"]["t_sender"]["set"]["credentials"], Json::parse(R"([{"user":"u"}])"));
  // The required block is still written, as one empty object; its password is left out here and
  // appears in fill_in alone.
  EXPECT_EQ(config["resource"]["t_sender"]["bare"]["credentials"], Json::parse("[{}]"));
}

// The served schema says which strategies use which secret; a connection
// lists only those, and one whose strategy is not known lists them all.
TEST(ExportSecrets, ListedOnlyWhereTheObjectUsesThem) {
  Json secret = Setting(true);
  secret.erase("computed");
  // Copies secret on each call, so that a condition added for one attribute does not reach the
  // next. The condition names strategy, an attribute of the object itself, although the secrets
  // sit inside its options block.
  const auto when = [&](std::vector<std::string> strategies) {
    Json s = secret;
    s["applies_when"] = {{"attribute", "strategy"}, {"values", std::move(strategies)}};
    return s;
  };
  auto schema =
      ParseProviderSchema({{"resources",
                            {{"t_link",
                              {{"attributes",
                                {{"name", {{"type", "string"}, {"required", true}}},
                                 {"strategy", Setting()},
                                 {"options", Block({{"client_id", Setting()},
                                                    {"client_secret", when({"github", "oauth2"})},
                                                    {"twilio_token", when({"sms"})},
                                                    {"configuration", when({"database"})}},
                                                   false)}}}}}}}});
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  std::vector<TenantObject> objects;
  for (const char* strategy : {"database", "github", "sms", ""}) {
    Json attributes = {{"name", std::string("via ") + strategy},
                       {"options",
                        {{{"client_id", "id"},
                          {"client_secret", nullptr},
                          {"twilio_token", nullptr},
                          {"configuration", nullptr}}}}};
    // For the empty strategy the attribute is left out altogether, which is the case where the
    // strategy is not known. The trailing space of its name is dropped, so it appears as via in
    // the addresses below.
    if (*strategy != '\0') attributes["strategy"] = strategy;
    objects.push_back({"t_link", strategy, {{"id", strategy}, {"attributes", attributes}}});
  }
  ExportResult result;
  ExportObjects(*schema, std::move(objects), result);
  // The comparison below is exact, so sorting takes the order of the export out of it. A dot sorts
  // before an underscore, which puts the places of via ahead of those of via_database.
  std::sort(result.fill_in.begin(), result.fill_in.end());
  EXPECT_EQ(result.fill_in, (std::vector<std::string>{
                                "t_link.via.options.0.client_secret",
                                "t_link.via.options.0.configuration",
                                "t_link.via.options.0.twilio_token",
                                "t_link.via_database.options.0.configuration",
                                "t_link.via_github.options.0.client_secret",
                                "t_link.via_sms.options.0.twilio_token",
                            }));

  // The condition is a plain text here and not an object, and the parse must refuse it with the
  // path of the attribute.
  auto malformed = ParseProviderSchema(
      {{"resources", {{"t", {{"attributes", {{"s", {{"applies_when", "sms"}}}}}}}}}});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.status().message(),
            "plug-in schema: t.s.applies_when needs an attribute and values");
}

}  // namespace
}  // namespace cairn_lite
