// Export turns the texts the served schema declares as copies of another
// object's attribute into references to that object.
#include <gtest/gtest.h>

#include "engine/export.h"
#include "rpc/schema.h"

namespace cairn_lite {
namespace {

// Required and optional are opposites: Text() yields required false and optional true, Text(true)
// the reverse.
Json Text(bool required = false) {
  return {{"type", "string"}, {"required", required}, {"optional", !required}};
}

// Takes the attribute by value, so the caller's schema piece stays as it was and the copy gains
// the references entry.
Json Refers(Json attribute, const char* type, const char* to) {
  attribute["references"] = {{"type", type}, {"attribute", to}};
  return attribute;
}

Json SetOfTexts() { return {{"type", "set"}, {"element", "string"}, {"optional", true}}; }

// The references to t_app and t_api cover a plain text, a set of texts, a text inside a nested
// block, the target's id, and, through twin, the declaring type itself.
Json SchemaAnswer() {
  Json grant = {
      {"type", "set"},
      {"optional", true},
      {"block",
       {{"attributes", {{"api", Refers(Text(true), "t_api", "identifier")}, {"label", Text()}}}}}};
  return {{"resources",
           {{"t_app",
             {{"attributes",
               {{"name", Text(true)},
                {"app_id", {{"type", "string"}, {"computed", true}}},
                {"twin", Refers(Text(), "t_app", "app_id")}}}}},
            {"t_api", {{"attributes", {{"name", Text(true)}, {"identifier", Text(true)}}}}},
            {"t_link",
             {{"attributes",
               {{"name", Text(true)},
                {"app", Refers(Text(true), "t_app", "app_id")},
                {"apps", Refers(SetOfTexts(), "t_app", "app_id")},
                {"owner", Refers(Text(), "t_api", "id")},
                {"grants", grant}}}}}}}};
}

std::vector<TenantObject> Tenant() {
  // The id is stored twice, as the object's own field and inside its JSON beside the attributes.
  const auto object = [](const char* type, const char* id, Json attributes) {
    return TenantObject{type, id, {{"id", id}, {"attributes", std::move(attributes)}}};
  };
  return {
      object("t_app", "a-1", {{"name", "web"}, {"app_id", "A1"}, {"twin", "A1"}}),
      object("t_api", "api-1", {{"name", "orders"}, {"identifier", "https://orders"}}),
      object("t_link", "l-1",
             {{"name", "one"},
              {"app", "A1"},
              {"apps", {"A1", "A2"}},
              {"owner", "api-1"},
              {"grants", {{{"api", "https://orders"}, {"label", "https://orders"}}}}}),
      // Texts another type holds, but not the referred one, stay texts.
      object("t_link", "l-2", {{"name", "two"}, {"app", "https://orders"}, {"owner", "a-1"}}),
  };
}

TEST(ExportReferences, SchemaDeclaredCopiesBecomeReferences) {
  auto schema = ParseProviderSchema(SchemaAnswer());
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  ExportResult result;
  ExportObjects(*schema, Tenant(), result);
  const Json& config = result.config["resource"];

  // Each pointer runs type, name attribute, then attribute path: object l-1 is found under
  // /t_link/one because its name is "one", not by its id.
  const struct {
    const char* pointer;
    Json expected;
  } cases[] = {
      {"/t_link/one/app", "${t_app.web.app_id}"},
      {"/t_link/one/apps", {"${t_app.web.app_id}", "A2"}},  // element-wise; A2 is no app
      {"/t_link/one/owner", "${t_api.orders.id}"},
      {"/t_link/one/grants/0/api", "${t_api.orders.identifier}"},
      {"/t_link/one/grants/0/label", "https://orders"},  // declares no reference
      {"/t_link/two/app", "https://orders"},
      {"/t_link/two/owner", "a-1"},
      {"/t_app/web/twin", "A1"},  // an object does not refer to itself
  };
  for (const auto& c : cases) {
    const Json::json_pointer at(c.pointer);
    // Checked first because a const lookup cannot add a missing path. A failure ends the whole
    // test, so later cases do not run.
    ASSERT_TRUE(config.contains(at)) << c.pointer << " in " << config.dump();
    EXPECT_EQ(config[at], c.expected) << c.pointer;
  }
  // The comparison is exact in order and count: app and apps both point at t_app.web, owner and
  // grants at t_api.orders, yet each target is listed once, with t_api first.
  EXPECT_EQ(result.state.resources.at("t_link.one").depends_on,
            (std::vector<std::string>{"t_api.orders", "t_app.web"}));
  EXPECT_TRUE(result.state.resources.at("t_link.two").depends_on.empty());
}

// A plug-in of an older protocol declares no references: export copies texts.
TEST(ExportReferences, NoDeclarationNoReference) {
  Json answer = SchemaAnswer();
  for (auto& [type, block] : answer["resources"].items()) {
    // Erasing a key that is absent does nothing, so attributes without a declaration pass through
    // unharmed.
    for (auto& [name, attribute] : block["attributes"].items()) attribute.erase("references");
  }
  // The loop above reaches top-level attributes only; api sits one level deeper, in the block of
  // grants, and needs its own erase.
  answer["resources"]["t_link"]["attributes"]["grants"]["block"]["attributes"]["api"].erase(
      "references");
  auto schema = ParseProviderSchema(answer);
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  ExportResult result;
  ExportObjects(*schema, Tenant(), result);
  EXPECT_EQ(result.config["resource"]["t_link"]["one"]["app"], "A1");
  EXPECT_TRUE(result.state.resources.at("t_link.one").depends_on.empty());

  // With every other declaration already erased, this half-filled one, a type without an
  // attribute, is the only thing left for parsing to reject.
  answer["resources"]["t_link"]["attributes"]["app"]["references"] = {{"type", "t_app"}};
  auto malformed = ParseProviderSchema(answer);
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.status().message(),
            "plug-in schema: t_link.app.references needs a type and an attribute");
}

}  // namespace
}  // namespace cairn_lite
