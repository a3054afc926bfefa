// Export writes every setting whose value differs from what leaving it out
// plans, and every required setting of a block it writes, so that the
// configuration validates and its first plan is empty.
#include <gtest/gtest.h>

#include "engine/export.h"
#include "rpc/schema.h"

namespace cairn_lite {
namespace {

Json Optional(const char* type, Json default_value = nullptr) {
  Json attribute = {{"type", type}, {"optional", true}};
  if (!default_value.is_null()) attribute["default"] = std::move(default_value);
  return attribute;
}

Json Required(const char* type) { return {{"type", type}, {"required", true}}; }

Json Block(Json attributes) {
  return {{"type", "list"},
          {"optional", true},
          {"computed", true},
          {"max_items", 1},
          {"block", {{"attributes", std::move(attributes)}}}};
}

Json SchemaAnswer() {
  return {{"resources",
           {{"t_app",
             {{"attributes",
               {{"name", Required("string")},
                {"saml", Block({{"upn_claim", Optional("bool", true)},
                                {"lifetime", Optional("int", 3600)},
                                {"algorithm", Optional("string", "rsa-sha1")},
                                {"signed", Optional("bool")},
                                {"audience", Optional("string")}})},
                {"page", Block({{"enabled", Required("bool")},
                                {"html", Required("string")},
                                {"url", Required("string")}})},
                {"tags", {{"type", "set"}, {"element", "string"}, {"optional", true}}}}}}}}}};
}

TEST(ExportSettings, WrittenWhereLeavingThemOutPlansOtherwise) {
  auto schema = ParseProviderSchema(SchemaAnswer());
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  const auto app = [](const char* id, Json attributes) {
    return TenantObject{"t_app", id, {{"id", id}, {"attributes", std::move(attributes)}}};
  };
  ExportResult result;
  ExportObjects(*schema,
                {app("a-1", {{"name", "off"},
                             {"saml",
                              {{{"upn_claim", false},
                                {"lifetime", 0},
                                {"algorithm", "rsa-sha256"},
                                {"signed", false},
                                {"audience", ""}}}},
                             {"page", {{{"enabled", false}, {"html", nullptr}}}},
                             {"tags", {"zeta", "alpha", "mu"}}}),
                 app("a-2", {{"name", "defaults"},
                             {"saml",
                              {{{"upn_claim", true},
                                {"lifetime", 3600},
                                {"algorithm", "rsa-sha1"},
                                {"signed", true},
                                {"audience", "urn:x"}}}},
                             {"page", {{{"enabled", true}, {"html", ""}, {"url", "https://e"}}}}})},
                result);
  const Json& config = result.config["resource"]["t_app"];
  // false and 0 beside a default of true and 3600 are the tenant's choice;
  // an optional false or "" without a default plans as left out.
  EXPECT_EQ(config["off"]["saml"],
            Json::parse(R"([{"upn_claim":false,"lifetime":0,"algorithm":"rsa-sha256"}])"));
  // A value equal to its default needs no line.
  EXPECT_EQ(config["defaults"]["saml"], Json::parse(R"([{"signed":true,"audience":"urn:x"}])"));
  // Every required setting of a written block, "" where the tenant holds none.
  EXPECT_EQ(config["off"]["page"], Json::parse(R"([{"enabled":false,"html":"","url":""}])"));
  EXPECT_EQ(config["defaults"]["page"],
            Json::parse(R"([{"enabled":true,"html":"","url":"https://e"}])"));
  // A set is written sorted; the state keeps the tenant's listing.
  EXPECT_EQ(config["off"]["tags"], Json::parse(R"(["alpha","mu","zeta"])"));
  EXPECT_EQ(result.state.resources.at("t_app.off").attributes.Get()["tags"],
            Json::parse(R"(["zeta","alpha","mu"])"));
}

}  // namespace
}  // namespace cairn_lite
