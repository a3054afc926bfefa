/*
 * Plans configurations against prior states with PlanChange and checks the action, the planned
 * state, the unknown paths and the paths that force a replacement. PriorState and SameConfig are a
 * matching pair that plans no change, so a single edit to the configuration accounts for whatever
 * a case expects. The schemas have no callbacks, since planning here works from the schema and the
 * data. Other tests build small schemas for one rule at a time, and two pin the order in which
 * sets are listed, which decides whether reordered elements count as a change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/validators.h"
#include "framework/values.h"

namespace framework {
namespace {

using nlohmann::json;

// The parameter is an unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Gives nearly every attribute a planning rule of its own, so that a test can reach a rule by
// changing one value.
Resource TestResource() {
  Resource r;
  r.schema = {
      {"name", String().Required()},
      {"description", String().Optional()},
      {"order", Int().Optional().Computed()},
      {"client_id", String().Computed()},
      {"mode", String().Optional().Default("auto")},
      {"region", String().Optional().ForceNew()},
      {"meta", String().Optional().SuppressDiff(SuppressJsonFormattingDiff)},
      {"labels",
       Map().Optional().SuppressDiff([](const std::string&, const json& a, const json& b) {
         // For a map the function is asked about single entries, so one label can be suppressed
         // while another changes. The type checks come first because reading a string from any
         // other JSON value throws, as it would for an entry missing on one side.
         return a.is_string() && b.is_string() &&
                Lower(a.get<std::string>()) == Lower(b.get<std::string>());
       })},
      {"email",
       String().Optional().StoredAs([](const json& v) { return Lower(v.get<std::string>()); })},
      {"tags", SetOf(Type::kString).Optional()},
      {"jwt",
       ListOfBlock({{"alg", String().Optional()}, {"secret_encoded", Bool().Optional().Computed()}})
           .Optional()
           .MaxItems(1)},
      {"perms",
       SetOfBlock({{"name", String().Required()}, {"server", String().Required()}}).Optional()},
  };
  return r;
}

// Built once and shared as a constant, so no test can change the schema under another.
const Resource& R() {
  static const Resource r = TestResource();
  return r;
}

// Taking JSON values in the braces lets a nested list be read as a JSON path and not as arguments
// of a vector.
std::vector<Path> Paths(std::initializer_list<json> paths) { return {paths.begin(), paths.end()}; }

// A state as an earlier apply would have left it. The order 7, the client_id and the
// secret_encoded flag are not in SameConfig, so they show whether a plan keeps values the user did
// not write.
json PriorState() {
  return {{"id", "abc"},
          {"attributes",
           {{"name", "one"},
            {"description", "first"},
            {"order", 7},
            {"client_id", "cid"},
            {"mode", "auto"},
            {"region", "eu"},
            {"meta", R"({"a":1})"},
            {"labels", {{"env", "prod"}, {"team", "x"}}},
            {"email", "a@b.c"},
            {"tags", {"a", "b"}},
            {"jwt", {{{"alg", "RS256"}, {"secret_encoded", true}}}},
            {"perms", json::array()}}}};
}

// Describes the same object as PriorState in a different form: the tags are reversed, the jwt
// block is a bare object instead of a list of one, and the computed, defaulted and empty
// attributes are left out.
json SameConfig() {
  return {{"name", "one"},
          {"description", "first"},
          {"region", "eu"},
          {"meta", R"({"a":1})"},
          {"labels", {{"env", "prod"}, {"team", "x"}}},
          {"email", "a@b.c"},
          {"tags", {"b", "a"}},
          {"jwt", {{"alg", "RS256"}}}};
}

TEST(PlanTest, CreatePlansComputedUnknownAndDefaults) {
  json config = {{"name", "one"}, {"email", "Mixed@Case.IO"}, {"jwt", {{"alg", "HS256"}}}};
  PlanResult plan = PlanChange(R(), "test_thing", nullptr, config, {});
  ASSERT_TRUE(plan.diagnostics.empty());
  EXPECT_EQ(plan.action, "create");
  const json& a = plan.planned_state["attributes"];
  // The planned id is an empty text, and its path is among the unknown ones below; the two belong
  // together.
  EXPECT_EQ(plan.planned_state["id"], "");
  EXPECT_EQ(a["mode"], "auto");
  EXPECT_EQ(a["email"], "mixed@case.io");
  EXPECT_TRUE(a["description"].is_null());
  EXPECT_EQ(a["jwt"][0]["alg"], "HS256");
  auto unknown = plan.unknown;
  // Sorted because the test does not care in which order the unknown paths are reported.
  std::sort(unknown.begin(), unknown.end());
  EXPECT_EQ(unknown, Paths({{"attributes", "client_id"},
                            {"attributes", "jwt", 0, "secret_encoded"},
                            {"attributes", "order"},
                            {"id"}}));
}

TEST(PlanTest, UnchangedConfigIsNoOpEvenWithSetsReordered) {
  PlanResult plan = PlanChange(R(), "test_thing", PriorState(), SameConfig(), {});
  EXPECT_EQ(plan.action, "no-op");
  // The planned state keeps the prior order of the tags, so a plan without a change is equal to
  // the prior state in full.
  EXPECT_EQ(plan.planned_state, PriorState());
}

// Each case changes the unchanged configuration in one way and plans it
// against the same prior state.
TEST(PlanTest, OneChangeToTheConfiguration) {
  // The unknown paths belong to the configuration and so start at an attribute's name. The check
  // may be null when the action says enough.
  const struct {
    const char* what;
    std::function<void(json&)> change;
    std::vector<Path> unknown_config;
    const char* action;
    std::function<void(const PlanResult&)> check;
  } cases[] = {
      {"update keeps computed values and zeroes a removed optional",
       [](json& config) {
         config.erase("description");  // optional: planned as ""
         // The new block does not mention secret_encoded. The value is taken from the prior block,
         // so true is kept beside the new alg.
         config["jwt"] = {{{"alg", "HS256"}}};
       },
       {},
       "update",
       [](const PlanResult& plan) {
         EXPECT_TRUE(plan.unknown.empty());
         EXPECT_TRUE(plan.requires_replace.empty());
         const json& a = plan.planned_state["attributes"];
         EXPECT_EQ(plan.planned_state["id"], "abc");
         EXPECT_EQ(a["description"], "");
         EXPECT_EQ(a["order"], 7);  // optional+computed left out: prior kept
         EXPECT_EQ(a["client_id"], "cid");
         EXPECT_EQ(a["jwt"], json::parse(R"([{"alg":"HS256","secret_encoded":true}])"));
       }},
      {"a force-new change replaces, with computed values unknown again",
       [](json& config) { config["region"] = "us"; },
       {},
       "replace",
       [](const PlanResult& plan) {
         // These paths start at the attribute, unlike the unknown ones, which start at the state
         // object.
         EXPECT_EQ(plan.requires_replace, Paths({{"region"}}));
         // A replacement is planned like a create: the old id and the computed values belong to
         // the object being removed, so even the prior order 7 is given up and becomes unknown.
         EXPECT_EQ(plan.planned_state["id"], "");
         EXPECT_NE(
             std::find(plan.unknown.begin(), plan.unknown.end(), json({"attributes", "order"})),
             plan.unknown.end());
         EXPECT_NE(std::find(plan.unknown.begin(), plan.unknown.end(), json({"id"})),
                   plan.unknown.end());
         EXPECT_TRUE(plan.planned_state["attributes"]["client_id"].is_null());
       }},
      {"difference suppression keeps the prior value",
       [](json& config) {
         config["meta"] = "{ \"a\": 1 }";
         // One entry differs in letter case alone and the other in its value, so the plan takes
         // "prod" from the prior state and "y" from the configuration.
         config["labels"] = {{"env", "PROD"}, {"team", "y"}};
       },
       {},
       "update",
       [](const PlanResult& plan) {
         const json& a = plan.planned_state["attributes"];
         EXPECT_EQ(a["meta"], R"({"a":1})");
         EXPECT_EQ(a["labels"], json({{"env", "prod"}, {"team", "y"}}));
       }},
      {"only suppressed differences plan nothing",
       [](json& config) {
         config["meta"] = "{ \"a\": 1 }";
         config["labels"] = {{"env", "Prod"}, {"team", "x"}};
       },
       {},
       "no-op",
       nullptr},
      {"the stored form is compared",
       [](json& config) { config["email"] = "A@B.C"; },
       {},
       "no-op",
       nullptr},
      {"an unknown configuration value plans unknown",
       [](json& config) { config["description"] = nullptr; },
       {{"description"}},
       "update",
       [](const PlanResult& plan) {
         // The configuration holds null for a value not known yet, and the separate path is what
         // tells it from one left out, which would be planned as an empty text.
         EXPECT_EQ(plan.unknown, Paths({{"attributes", "description"}}));
         EXPECT_TRUE(plan.planned_state["attributes"]["description"].is_null());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits its own copy of the configuration.
    json config = SameConfig();
    c.change(config);
    PlanResult plan = PlanChange(R(), "test_thing", PriorState(), config, c.unknown_config);
    EXPECT_EQ(plan.action, c.action);
    if (c.check) c.check(plan);
  }
}

TEST(PlanTest, DifferenceSuppressionIsAskedWhenAValueIsLeftOut) {
  // Suppresses every difference whose planned side is empty.
  auto keep_when_emptied = [](const std::string&, const json&, const json& planned) {
    // A left-out value may reach the function as null or as an empty text, so both count as
    // emptied.
    return planned.is_null() || planned == "";
  };
  Resource r;
  r.schema = {
      {"name", String().Required()},
      {"note", String().Optional().SuppressDiff(keep_when_emptied)},
      {"labels", Map().Optional().SuppressDiff(keep_when_emptied)},
  };
  json prior = {{"id", "abc"},
                {"attributes", {{"name", "one"}, {"note", "kept"}, {"labels", {{"env", "prod"}}}}}};
  PlanResult plan = PlanChange(r, "test_thing", prior, {{"name", "one"}}, {});
  // Without the suppression, leaving out an optional text would plan it as empty and give an
  // update. The map is covered as well: its entries stay although the whole attribute is missing.
  EXPECT_EQ(plan.action, "no-op");
  EXPECT_EQ(plan.planned_state["attributes"]["note"], "kept");
  EXPECT_EQ(plan.planned_state["attributes"]["labels"], json({{"env", "prod"}}));
}

TEST(PlanTest, ARenewedValueIsUnknownOnlyWhenItsTriggerChanges) {
  Resource r;
  r.schema = {
      {"name", String().Required()},
      {"trigger", Map().Optional()},
      {"secret", String().Computed().Sensitive().RenewedOnChangeOf({"trigger"})},
  };
  ASSERT_TRUE(CheckSchema(r.schema, "test_thing").ok());
  const json prior = {
      {"id", "abc"},
      {"attributes", {{"name", "one"}, {"trigger", {{"v", "1"}}}, {"secret", "s1"}}}};
  // The complete list of unknown paths is compared, so a renewed secret has to be the sole unknown
  // value.
  const json unknown_secret = json::array({json::array({"attributes", "secret"})});
  const struct {
    const char* what;
    json config;
    const char* action;
    bool secret_unknown;
  } cases[] = {
      {"trigger changed", {{"name", "one"}, {"trigger", {{"v", "2"}}}}, "update", true},
      {"trigger removed", {{"name", "one"}}, "update", true},
      {"only another attribute changed",
       {{"name", "two"}, {"trigger", {{"v", "1"}}}},
       "update",
       false},
      {"nothing changed", {{"name", "one"}, {"trigger", {{"v", "1"}}}}, "no-op", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlanResult plan = PlanChange(r, "test_thing", prior, c.config, {});
    EXPECT_EQ(plan.action, c.action);
    // Removing the trigger counts as a change just as a new value does. With the trigger unchanged
    // the secret must stay known, even when another attribute causes an update.
    EXPECT_EQ(json(plan.unknown) == unknown_secret, c.secret_unknown) << json(plan.unknown);
    if (!c.secret_unknown) {
      EXPECT_EQ(plan.planned_state["attributes"]["secret"], "s1");
    }
  }

  // A trigger that is not in the schema could not renew anything, so CheckSchema has to refuse it.
  Resource wrong;
  wrong.schema = {{"secret", String().Computed().RenewedOnChangeOf({"missing"})}};
  EXPECT_FALSE(CheckSchema(wrong.schema, "test_thing").ok());
}

TEST(PlanTest, NullConfigPlansDelete) {
  EXPECT_EQ(PlanChange(R(), "test_thing", PriorState(), nullptr, {}).action, "delete");
  // With neither a prior state nor a configuration there is nothing to delete.
  EXPECT_EQ(PlanChange(R(), "test_thing", nullptr, nullptr, {}).action, "no-op");
}

TEST(PlanTest, InvalidConfigGivesDiagnosticsAndNoChange) {
  PlanResult plan = PlanChange(R(), "test_thing", PriorState(), {{"name", 3}}, {});
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].path, json({"name"}));
  // A number where a text is required stops the planning. The action is "no-op" and not "update",
  // so the faulty configuration asks for no change.
  EXPECT_EQ(plan.action, "no-op");
}

TEST(SetOrderTest, ListingOrderFollowsFnv1aOfCanonicalEncoding) {
  const Attribute tags = SetOf(Type::kString);
  // FNV-1a 64 of the encodings "\"a\"" ... "\"d\"": d < a < c < b.
  EXPECT_EQ(values::ElementHash(tags, "a"), 0xd4272417d7c77eeaull);
  // Five elements go in and four come out, since the repeated "a" is dropped. Because the order
  // follows the hash, a different hash or encoding would reorder sets in states already recorded.
  EXPECT_EQ(values::SortSet(tags, {"a", "b", "c", "d", "a"}), json({"d", "a", "c", "b"}));
  EXPECT_EQ(values::SortSet(tags, {"b", "d", "c", "a"}), json({"d", "a", "c", "b"}));
}

TEST(SetOrderTest, BlockElementsHashAllAttributes) {
  json a = {{"name", "read"}, {"server", "api1"}};
  json b = {{"name", "read"}, {"server", "api2"}};
  json prior = PriorState();
  // The two elements share their name and differ in the server. An order or comparison based on
  // the name alone could not tell them apart.
  prior["attributes"]["perms"] = {a, b};
  json config = SameConfig();
  config["perms"] = {b, a};
  EXPECT_EQ(PlanChange(R(), "test_thing", prior, config, {}).action, "no-op");
  // Dropping one element is a real change, and the plan must keep the one whose server is "api2".
  config["perms"] = {b};
  PlanResult plan = PlanChange(R(), "test_thing", prior, config, {});
  EXPECT_EQ(plan.action, "update");
  EXPECT_EQ(plan.planned_state["attributes"]["perms"], json({b}));
}

}  // namespace
}  // namespace framework

namespace framework {
namespace {

// Blocks as other tools write them: empty, as [], with empty texts, or
// repeated where only the first element counts.
TEST(PlanTest, BlocksThatWriteNothingNewPlanNoChange) {
  // The mobile block and the blocks inside it are optional and computed, so what the user leaves
  // empty may keep the held value. The history block has no such rule and uses its first element
  // alone.
  Resource r;
  r.schema = {
      {"name", String().Required()},
      {"mobile",
       ListOfBlock(
           {{"android",
             ListOfBlock({{"pkg", String().Optional()}, {"team", String().Optional().Computed()}})
                 .Optional()
                 .Computed()
                 .MaxItems(1)},
            {"ios", ListOfBlock({{"id", String().Optional()}}).Optional().Computed().MaxItems(1)}})
           .Optional()
           .Computed()
           .MaxItems(1)},
      {"history", ListOfBlock({{"size", Int().Optional()}}).Optional().OnlyFirstUsed()},
  };
  // The held state: one mobile block with an android block inside and no ios block.
  const json android = {{{"android", {{{"pkg", "p"}, {"team", "t"}}}}, {"ios", nullptr}}};
  const struct {
    const char* what;
    json prior_mobile;
    json config;  // besides the name
    // Names the values not known yet. The text "${x}" is just a placeholder in the configuration;
    // its path in this list is what makes the plan an update.
    std::vector<Path> unknown;
    std::string action;
  } cases[] = {
      {"an empty block over none", nullptr, {{"mobile", {json::object()}}}, {}, "no-op"},
      {"a nested block as [] over none",
       nullptr,
       {{"mobile", {{{"android", json::array()}}}}},
       {},
       "no-op"},
      {"a block as [] over a held one", android, {{"mobile", json::array()}}, {}, "no-op"},
      {"empty text over a held one",
       android,
       {{"mobile", {{{"android", {{{"pkg", ""}}}}}}}},
       {},
       "no-op"},
      {"a written text over none",
       nullptr,
       {{"mobile", {{{"android", {{{"pkg", "q"}}}}}}}},
       {},
       "update"},
      {"a value not known yet over none",
       nullptr,
       {{"mobile", {{{"android", {{{"pkg", "${x}"}}}}}}}},
       {Path::array({"mobile", 0, "android", 0, "pkg"})},
       "update"},
      {"a second repeated block",
       nullptr,
       {{"history", {{{"size", 5}}, {{"size", 9}}}}},
       {},
       "no-op"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json prior = {
        {"id", "abc"},
        {"attributes", {{"name", "n"}, {"mobile", c.prior_mobile}, {"history", {{{"size", 5}}}}}}};
    json config = c.config;
    config["name"] = "n";
    // The prior state has a history of size 5, so cases about the mobile block get the same
    // history and cannot differ there. The case that repeats the block brings its own, whose first
    // size 5 matches and whose 9 is ignored.
    if (!config.contains("history")) config["history"] = {{{"size", 5}}};
    PlanResult plan = PlanChange(r, "test_thing", prior, config, c.unknown);
    EXPECT_EQ(plan.action, c.action) << plan.planned_state.dump();
  }
  // A create still sends the empty block as written.
  PlanResult created =
      PlanChange(r, "test_thing", nullptr, {{"name", "n"}, {"mobile", {json::object()}}}, {});
  EXPECT_EQ(created.action, "create");
  EXPECT_EQ(created.planned_state["attributes"]["mobile"].size(), 1u);
  // The second repeated block is ignored, and validation says so.
  const auto diagnostics = ValidateConfig(
      r.schema, {{"name", "n"}, {"history", {json::object(), json::object()}}}, {}, "test_thing");
  // Two blocks were written and one is used, so the message counts 1 as ignored. It is a warning,
  // not an error, in line with the case above that still plans normally.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].severity, "warning");
  EXPECT_EQ(diagnostics[0].summary,
            "\"history\": only the first block is used; the other 1 is ignored");
}

}  // namespace
}  // namespace framework
