#include "ossel/value_helpers.h"

#include <gtest/gtest.h>

#include "framework/lifecycle.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

// The attribute "order" is the only one both optional and computed, so leaving it out of a
// configuration keeps the recorded value, where leaving out a plain optional one removes it.
const framework::Schema& TestSchema() {
  static const framework::Schema schema = {
      {"name", framework::String().Required()},
      {"description", framework::String().Optional()},
      {"enabled", framework::Bool().Optional()},
      {"order", framework::Int().Optional().Computed()},
      {"callbacks", framework::ListOf(Type::kString).Optional()},
      {"metadata", framework::Map().Optional()},
      {"permissions", framework::SetOf(Type::kString).Optional()},
      {"options", framework::String().Optional()},
      {"jwt", framework::ListOfBlock({{"alg", framework::String().Optional()},
                                      {"secret_encoded", framework::Bool().Optional()},
                                      {"lifetime", framework::Int().Optional()},
                                      {"scopes", framework::Map().Optional()}})
                  .Optional()
                  .MaxItems(1)},
  };
  return schema;
}

// Resource data as a callback sees it after planning `config` against `prior`.
framework::ResourceData Planned(const json& prior, const json& config) {
  // The resource data refers to its resource, so the resource is static and outlives every result
  // returned from here.
  static const framework::Resource r = [] {
    framework::Resource resource;
    resource.schema = TestSchema();
    return resource;
  }();
  return test_support::PlannedData(r, "test_thing", prior, config);
}

// The recorded state that updates start from. Its jwt block holds all four members, with zeros for
// those SameConfig leaves out.
json Prior() {
  return {{"name", "n"},
          {"description", "d"},
          {"enabled", true},
          {"order", 4},
          {"callbacks", {"https://a"}},
          {"metadata", {{"k", "v"}}},
          {"permissions", {"A", "B"}},
          {"options", R"({"x":1})"},
          {"jwt",
           {{{"alg", "RS256"},
             {"secret_encoded", false},
             {"lifetime", 0},
             {"scopes", json::object()}}}}};
}

// A configuration that must plan as no change against Prior, although it is not identical:
// permissions are in reverse order, "order" is absent, and jwt is a single object naming only alg.
// Tests copy it and alter one thing, so any other value that turns up is an error.
json SameConfig() {
  return {{"name", "n"},
          {"description", "d"},
          {"enabled", true},
          {"callbacks", {"https://a"}},
          {"metadata", {{"k", "v"}}},
          {"permissions", {"B", "A"}},
          {"options", R"({"x":1})"},
          {"jwt", {{"alg", "RS256"}}}};
}

// On a create, a false written at the top level is a value to send, while attributes left out give
// nullopt.
TEST(ValueHelpersTest, CreateWithFalseSendsFalse) {
  auto rd = Planned(nullptr, {{"name", "n"}, {"enabled", false}});
  ResourceDataView d(rd);
  EXPECT_EQ(Bool(d, "enabled"), std::optional<bool>(false));
  EXPECT_EQ(String(d, "name"), std::optional<std::string>("n"));
  EXPECT_EQ(String(d, "description"), std::nullopt);
  EXPECT_EQ(Int(d, "order"), std::nullopt);  // waits for the service
  EXPECT_EQ(Map(d, "metadata"), std::nullopt);
}

// Only the description differs from the recorded state, so every other helper must report nothing:
// nullopt for single values and maps, an empty result for lists and sets.
TEST(ValueHelpersTest, UpdateWithOneChangeGivesOnlyThatMember) {
  json config = SameConfig();
  config["description"] = "changed";
  auto rd = Planned(Prior(), config);
  ResourceDataView d(rd);
  EXPECT_EQ(String(d, "description"), std::optional<std::string>("changed"));
  EXPECT_EQ(String(d, "name"), std::nullopt);
  EXPECT_EQ(Bool(d, "enabled"), std::nullopt);
  EXPECT_EQ(Int(d, "order"), std::nullopt);
  EXPECT_TRUE(Slice(d, "callbacks").empty());
  EXPECT_EQ(Map(d, "metadata"), std::nullopt);
  EXPECT_TRUE(Set(d, "permissions").Slice().empty());
  EXPECT_EQ(JSON(d, "options").value, std::nullopt);
  EXPECT_TRUE(JSON(d, "options").status.ok());
  // An unchanged block list never calls the visitor, so a builder that fills its request inside
  // First adds nothing.
  int visited = 0;
  List(d, "jwt").First([&](const json&) { ++visited; });  // unchanged list
  EXPECT_EQ(visited, 0);
}

// Leaving out a plain optional attribute that was recorded clears it: "d" becomes "" and true
// becomes false. The value must be present in the optional, since nullopt would leave the old one
// in place.
TEST(ValueHelpersTest, RemovedOptionalIsSentAsZeroButOptionalComputedIsNot) {
  json config = SameConfig();
  config.erase("description");
  config.erase("enabled");
  config["callbacks"] = json::array();
  auto rd = Planned(Prior(), config);
  ResourceDataView d(rd);
  EXPECT_EQ(String(d, "description"), std::optional<std::string>(""));
  EXPECT_EQ(Bool(d, "enabled"), std::optional<bool>(false));
  EXPECT_EQ(Int(d, "order"), std::nullopt);  // optional+computed left out of config
  // Slice is empty both for an unchanged list and for one just emptied; HasChange tells the two
  // apart.
  auto callbacks = Slice(d, "callbacks");
  EXPECT_TRUE(callbacks.empty());
  EXPECT_TRUE(rd.HasChange("callbacks"));
}

// A list, set or map goes out empty only when an update empties it.
TEST(ClearableTest, EmptyOnlyWhenAnUpdateEmptiesIt) {
  struct Case {
    const char* what;
    json prior;
    json config;
    // Here nullopt means there is nothing to send, while an empty list that is present means the
    // stored one must be cleared. The metadata member follows the same rule.
    std::optional<std::vector<json>> callbacks;
    std::optional<ValueMap> metadata;
    // True only when an update takes the set from some elements to none.
    bool permissions_emptied;
  };
  // Writing an empty collection and leaving it out must give the same result on an update, so both
  // forms are tried against the same prior.
  json emptied = SameConfig();
  emptied["callbacks"] = json::array();
  emptied["metadata"] = json::object();
  emptied["permissions"] = json::array();
  json removed = SameConfig();
  removed.erase("callbacks");
  removed.erase("metadata");
  removed.erase("permissions");
  json changed = SameConfig();
  changed["callbacks"] = {"https://b"};
  const Case cases[] = {
      {"create with empty ones: nothing to clear",
       nullptr,
       {{"name", "n"},
        {"callbacks", json::array()},
        {"metadata", json::object()},
        {"permissions", json::array()}},
       std::nullopt,
       std::nullopt,
       false},
      {"create without them", nullptr, {{"name", "n"}}, std::nullopt, std::nullopt, false},
      {"untouched on update", Prior(), SameConfig(), std::nullopt, std::nullopt, false},
      {"emptied on update", Prior(), emptied, std::vector<json>{}, ValueMap{}, true},
      {"removed on update", Prior(), removed, std::vector<json>{}, ValueMap{}, true},
      {"changed to another value", Prior(), changed, std::vector<json>{"https://b"}, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    // Adds the case's description to any failure in this pass of the loop.
    SCOPED_TRACE(c.what);
    auto rd = Planned(c.prior, c.config);
    ResourceDataView d(rd);
    EXPECT_EQ(ClearableSlice(d, "callbacks"), c.callbacks);
    EXPECT_EQ(ClearableMap(d, "metadata"), c.metadata);
    EXPECT_EQ(Emptied(d, "permissions"), c.permissions_emptied);
  }
}

// Inside a block, MapData alone cannot tell a zero that was written from one filled in, so "",
// false and 0 all read as nullopt. The block itself is still visited, because the create brings it
// in.
TEST(ValueHelpersTest, NestedBlockZeroValuesCountAsNotGiven) {
  auto rd = Planned(nullptr, {{"name", "n"}, {"jwt", {{"alg", ""}, {"secret_encoded", false}}}});
  ResourceDataView d(rd);
  int visited = 0;
  List(d, "jwt").First([&](const json& element) {
    ++visited;
    MapData block(element);
    EXPECT_EQ(String(block, "alg"), std::nullopt);
    EXPECT_EQ(Bool(block, "secret_encoded"), std::nullopt);
    EXPECT_EQ(Int(block, "lifetime"), std::nullopt);
    EXPECT_EQ(Map(block, "scopes"), std::optional<ValueMap>(ValueMap{}));  // empty map counts
  });
  EXPECT_EQ(visited, 1);

  // Values other than zero come through unchanged, without any plan behind them.
  MapData given(json{{"secret_encoded", true}, {"lifetime", 36000}, {"alg", "HS256"}});
  EXPECT_EQ(Bool(given, "secret_encoded"), std::optional<bool>(true));
  EXPECT_EQ(Int(given, "lifetime"), std::optional<long long>(36000));
  EXPECT_EQ(String(given, "alg"), std::optional<std::string>("HS256"));
}

// A false written inside a block reaches the tenant; one left out does not,
// and 0 and "" stay "not given" either way.
TEST(ValueHelpersTest, NestedBlockBoolWrittenExplicitlyCountsEvenWhenFalse) {
  const struct {
    const char* name;
    json jwt;  // as written: an object or a list of one
    std::optional<bool> secret_encoded;
  } cases[] = {
      {"false written", {{"secret_encoded", false}, {"lifetime", 0}}, false},
      {"false written in a list", json::array({{{"secret_encoded", false}}}), false},
      {"true written", {{"secret_encoded", true}}, true},
      {"left out", {{"alg", "HS256"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const json& prior : {json(), Prior()}) {
      json config = SameConfig();
      config["jwt"] = c.jwt;
      auto rd = Planned(prior, config);
      ResourceDataView d(rd);
      int visited = 0;
      List(d, "jwt").First([&](const json& element) {
        ++visited;
        const MapData block = BlockElement(rd, "jwt", element);
        EXPECT_EQ(Bool(block, "secret_encoded"), c.secret_encoded) << c.name;
        EXPECT_EQ(String(block, "alg"), c.name == std::string("left out")
                                            ? std::optional<std::string>("HS256")
                                            : std::nullopt)
            << c.name;
        EXPECT_EQ(Int(block, "lifetime"), std::nullopt) << c.name;
      });
      EXPECT_EQ(visited, 1) << c.name;
    }
  }
  auto no_config = framework::ResourceData(TestSchema(), nullptr, json::object(), {}, "", true);
  EXPECT_TRUE(no_config.GetRawConfig("jwt.0.secret_encoded").is_null());
}

// Additions come out in sorted order whatever the configuration's order: B, A gives A, B. On the
// update from {A, B} to {C, B}, C is added, A is removed, and B appears in neither list.
// Reordering alone gives two empty lists.
TEST(DiffTest, CreateUpdateAndUntouched) {
  auto created = Planned(nullptr, {{"name", "n"}, {"permissions", {"B", "A"}}});
  SetDiff on_create = Diff(created, "permissions");
  EXPECT_EQ(on_create.add, (std::vector<json>{"A", "B"}));
  EXPECT_TRUE(on_create.remove.empty());

  json config = SameConfig();
  config["permissions"] = {"C", "B"};
  SetDiff on_update = Diff(Planned(Prior(), config), "permissions");
  EXPECT_EQ(on_update.add, std::vector<json>{"C"});
  EXPECT_EQ(on_update.remove, std::vector<json>{"A"});

  SetDiff untouched = Diff(Planned(Prior(), SameConfig()), "permissions");
  EXPECT_TRUE(untouched.add.empty());
  EXPECT_TRUE(untouched.remove.empty());
}

// Presence and status are separate answers. A text that is broken or not an object still has a
// value but a failed status, while "null" has no value and a good status, so a caller must look at
// the status before using the value.
TEST(JsonHelperTest, ObjectArrayNullAndBrokenTexts) {
  struct Case {
    std::string text;
    bool present;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":{"c":[2]}})", true, true},
      {"[1,2]", true, false},
      {"42", true, false},
      {"", true, false},
      {"{\"a\":", true, false},
      {"null", false, true},
  };
  for (const auto& c : cases) {
    auto rd = Planned(nullptr, {{"name", "n"}, {"options", c.text}});
    JsonValue v = JSON(ResourceDataView(rd), "options");
    EXPECT_EQ(v.value.has_value(), c.present) << c.text;
    EXPECT_EQ(v.status.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(v.status.message().empty());
    }
  }
  // Integers stay exact (a double would make 9007199254740993 ...992), other
  // numbers are doubles.
  auto rd = Planned(nullptr,
                    {{"name", "n"}, {"options", R"({"a":9007199254740993,"b":{"c":[-2,2.5]}})"}});
  JsonValue v = JSON(ResourceDataView(rd), "options");
  // Must be an ASSERT, since the lines below dereference the value.
  ASSERT_TRUE(v.value);
  EXPECT_EQ(v.value->at("a").dump(), "9007199254740993");
  EXPECT_EQ(v.value->at("b")["c"][0].get<long long>(), -2);
  EXPECT_TRUE(v.value->at("b")["c"][1].is_number_float());
}

// All passes each element with its index from 0, and First stops after one element.
TEST(IteratorTest, AllFirstAndZeroRules) {
  iterator it({json("x"), json("y")});
  std::vector<std::pair<std::size_t, json>> seen;
  it.All([&](std::size_t i, const json& e) { seen.emplace_back(i, e); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, json>>{{0, "x"}, {1, "y"}}));
  std::vector<json> first;
  it.First([&](const json& e) { first.push_back(e); });
  EXPECT_EQ(first, std::vector<json>{"x"});

  // Zero covers null, the empty string, both number kinds and false. Empty arrays and objects do
  // not count as zero, which agrees with the empty scopes map above being reported.
  for (const json& zero : {json(), json(""), json(0), json(0.0), json(false)})
    EXPECT_TRUE(isZero(zero));
  for (const json& value : {json::array(), json::object(), json("a"), json(1), json(true)}) {
    EXPECT_FALSE(isZero(value)) << value.dump();
  }
}

// Asking for a bool where a string is stored ends the process instead of giving nullopt. The
// second argument is a pattern that must match the error output, so the message has to name the
// attribute.
TEST(ValueHelpersDeathTest, WrongKindAbortsNamingTheAttribute) {
  MapData block(json{{"alg", "RS256"}});
  EXPECT_DEATH(Bool(block, "alg"), "alg");
}

}  // namespace
}  // namespace ossel
