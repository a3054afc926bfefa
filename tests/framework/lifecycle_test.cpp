/*
 * Checks how ResourceData combines prior, planned and stored values, and how the states returned
 * by ApplyChange, ReadResource and ImportResource follow from what the callbacks did. The
 * callbacks of ThingResource choose success or failure by the object's name or id, so a test picks
 * an outcome through its data alone. The apply tests plan first and pass the planned state and
 * unknown paths on. The states select the operation: a null prior state creates, a null planned
 * state deletes, and two present states update.
 */
#include <gtest/gtest.h>

#include "framework/lifecycle.h"
#include "framework/values.h"

namespace framework {
namespace {

using nlohmann::json;

// The order may be written by the user or left to the service, so a create that omits it plans it
// as unknown. The secret can come from a callback alone.
Schema ThingSchema() {
  return {
      {"name", String().Required()},
      {"order", Int().Optional().Computed()},
      {"permissions", SetOf(Type::kString).Optional()},
      {"secret", String().Computed().Sensitive()},
      {"jwt", ListOfBlock({{"alg", String().Optional()}, {"lifetime", Int().Optional()}})
                  .Optional()
                  .MaxItems(1)},
  };
}

TEST(ResourceDataTest, ReadsCurrentPlannedAndStoredValues) {
  Schema schema = ThingSchema();
  json prior = {{"name", "a"}, {"permissions", {"x", "y"}}, {"jwt", {{{"alg", "RS256"}}}}};
  json planned = {{"name", "a"}, {"permissions", {"y", "x"}}, {"jwt", {{{"alg", "HS256"}}}}};
  // The arguments are the prior and the planned attributes, the paths not known yet, the id and
  // whether the object is new. The order is marked unknown here, which is why it reads as changed,
  // and as zero, until a value is stored.
  ResourceData d(schema, prior, planned, {{"order"}}, "id1", false);

  EXPECT_FALSE(d.HasChange("name"));
  EXPECT_FALSE(d.HasChange("permissions"));  // same set, other order
  EXPECT_TRUE(d.HasChange("jwt"));
  EXPECT_TRUE(d.HasChange("jwt.0.alg"));
  EXPECT_FALSE(d.HasChange("jwt.0.lifetime"));  // absent equals zero
  EXPECT_TRUE(d.HasChange("order"));            // unknown

  // GetOk pairs the value with whether it differs from the type's zero value; an attribute left
  // out reads as that zero value.
  auto [alg, alg_ok] = d.GetOk("jwt.0.alg");
  EXPECT_EQ(alg, "HS256");
  EXPECT_TRUE(alg_ok);
  auto [lifetime, lifetime_ok] = d.GetOk("jwt.0.lifetime");
  EXPECT_EQ(lifetime, 0);
  EXPECT_FALSE(lifetime_ok);
  // Blocks read with every attribute filled in.
  EXPECT_EQ(d.Get("jwt"), json::parse(R"([{"alg":"HS256","lifetime":0}])"));
  EXPECT_FALSE(d.GetOkExists("order").second);  // waits for the service
  EXPECT_EQ(d.Get("order"), 0);

  // Storing a value settles the unknown. GetOkExists then reports the 0 as present, whereas GetOk
  // cannot tell it from an absent value.
  d.Set("order", json(0));
  auto [order, order_exists] = d.GetOkExists("order");
  EXPECT_EQ(order, 0);
  EXPECT_TRUE(order_exists);  // a stored 0 still counts
  EXPECT_FALSE(d.GetOk("order").second);

  // An empty optional removes the value, so it no longer exists even though the plan held "a".
  d.Set("name", std::optional<std::string>());
  EXPECT_FALSE(d.GetOkExists("name").second);

  auto [before, after] = d.GetChange("jwt.0.alg");
  EXPECT_EQ(before, "RS256");
  EXPECT_EQ(after, "HS256");
  // The result is what the first set has and the second lacks: x and z without x leaves z.
  EXPECT_EQ(d.SetDifference("permissions", json({"x", "z"}), json({"x"})), std::vector<json>{"z"});
}

// The state lists every set in its listing order, also one inside a block,
// so a service answering a set in another order records the same state.
TEST(ResourceDataTest, StoredSetsInsideBlocksAreInListingOrder) {
  const Schema schema = {
      {"name", String().Required()},
      {"policy",
       ListOfBlock({{"enable", Bool().Optional()},
                    {"words", SetOf(Type::kString).Optional()},
                    {"rules", ListOfBlock({{"tags", SetOf(Type::kString).Optional()}}).Optional()}})
           .Optional()},
  };
  // Records one policy in a ResourceData of its own and returns the state's form of it, so that
  // two calls can differ in nothing but the order of the set elements.
  const auto recorded = [&](json words, json tags) {
    ResourceData d(schema, nullptr, json{{"name", "a"}}, {}, "id1", false);
    d.Set("policy", json::array({{{"enable", true},
                                  {"words", std::move(words)},
                                  {"rules", json::array({{{"tags", std::move(tags)}}})}}}));
    return d.State()["attributes"]["policy"];
  };
  const json one = recorded({"red", "green", "blue"}, {"x", "y", "z"});
  EXPECT_EQ(one, recorded({"blue", "red", "green"}, {"z", "x", "y"}));
  // The expected order comes from SortSet rather than a written list, because listing order is not
  // alphabetical.
  EXPECT_EQ(one[0]["words"], values::SortSet(SetOf(Type::kString), json({"green", "blue", "red"})));
  EXPECT_EQ(one[0]["rules"][0]["tags"],
            values::SortSet(SetOf(Type::kString), json({"y", "z", "x"})));
  EXPECT_EQ(one[0]["enable"], true);  // what is not a set is kept as given
}

TEST(ResourceDataDeathTest, UnknownAttributeAborts) {
  Schema schema = ThingSchema();
  ResourceData d(schema, nullptr, nullptr, {}, "", true);
  // A misspelt name is a programming mistake and ends the process, on reading as well as on
  // storing, with the name in the message.
  EXPECT_DEATH(d.Get("nmae"), "nmae");
  EXPECT_DEATH(d.Set("nmae", "x"), "nmae");
}

// Builds callbacks that fail at chosen points, so that tests can see which part of the state
// survives.
Resource ThingResource() {
  Resource r;
  r.schema = ThingSchema();
  r.read = [](ResourceData& d, const std::any&) {
    if (d.Id() == "gone") {
      // Clearing the id says that the object no longer exists; ReadResource then returns a null
      // state.
      d.SetId("");
      return common::Status();
    }
    d.Set("order", json(3));
    return common::Status();
  };
  // The read callback is copied into the capture, so create does not depend on the local resource,
  // which is gone once this function returns. It has to be assigned before this line.
  r.create = [read = r.read](ResourceData& d, const std::any& meta) {
    if (!d.IsNewResource()) return common::Status::Error("create outside a new resource");
    d.SetId("new-id");
    // The id is set before the failure, so the error leaves an object that exists and must stay in
    // the state.
    if (d.Get("name") == "fail-after-id") return common::Status::Error("500 Internal: boom");
    return read(d, meta);
  };
  r.update = [](ResourceData& d, const std::any&) {
    if (d.Get("name") == "plain-failure") return common::Status::Error("500 Internal: boom");
    // This value is stored before partial mode begins and is not marked afterwards, so the failing
    // update must drop it.
    d.Set("secret", "rotated-but-not-saved");
    d.Partial(true);
    d.Set("order", json(9));
    // Marks the order as saved. The permissions stored next stay unmarked, so after the error the
    // state takes the order 9 and keeps the prior permissions.
    d.SetPartial("order");
    d.Set("permissions", json({"z"}));
    return common::Status::Error("403 Forbidden: no permission");
  };
  r.del = [](ResourceData& d, const std::any& meta) {
    if (d.Id() == "undeletable") return common::Status::Error("409 Conflict: in use");
    // Succeeds if the meta is the 1 that the tests pass to ApplyChange, which shows that the value
    // reaches the callback.
    return std::any_cast<int>(meta) == 1 ? common::Status() : common::Status::Error("bad meta");
  };
  r.importer = ImportStatePassthrough;
  return r;
}

TEST(ApplyTest, CreateStoresCallbackValuesAndClearsUnstoredUnknowns) {
  Resource r = ThingResource();
  PlanResult plan =
      PlanChange(r, "thing", nullptr, {{"name", "n"}, {"permissions", {"b", "a"}}}, {});
  ApplyResult applied = ApplyChange(r, nullptr, plan.planned_state, plan.unknown, std::any(1));
  ASSERT_TRUE(applied.diagnostics.empty());
  // The order 3 comes from read, which create calls. The secret was planned as unknown and no
  // callback stored it, so it becomes null instead of staying unknown. The permissions appear in
  // listing order, not as written.
  EXPECT_EQ(applied.new_state, json::parse(R"({"id":"new-id","attributes":{"name":"n","order":3,
              "permissions":["a","b"],"secret":null,"jwt":null}})"));
}

TEST(ApplyTest, FailingCreateKeepsTheStateItReached) {
  Resource r = ThingResource();
  PlanResult plan = PlanChange(r, "thing", nullptr, {{"name", "fail-after-id"}}, {});
  ApplyResult applied = ApplyChange(r, nullptr, plan.planned_state, plan.unknown, std::any(1));
  ASSERT_EQ(applied.diagnostics.size(), 1u);
  EXPECT_EQ(applied.diagnostics[0].summary, "500 Internal: boom");
  EXPECT_EQ(applied.new_state["id"], "new-id");
}

TEST(ApplyTest, PartialModeSavesOnlyMarkedAttributesOnError) {
  Resource r = ThingResource();
  json prior = {
      {"id", "t1"},
      {"attributes",
       {{"name", "old"}, {"order", 1}, {"permissions", {"x"}}, {"secret", "s"}, {"jwt", nullptr}}}};
  PlanResult plan = PlanChange(r, "thing", prior, {{"name", "new"}, {"permissions", {"z"}}}, {});
  ASSERT_EQ(plan.action, "update");
  ApplyResult applied = ApplyChange(r, prior, plan.planned_state, plan.unknown, std::any(1));
  ASSERT_EQ(applied.diagnostics.size(), 1u);
  EXPECT_EQ(applied.diagnostics[0].summary, "403 Forbidden: no permission");
  const json& a = applied.new_state["attributes"];
  EXPECT_EQ(applied.new_state["id"], "t1");
  EXPECT_EQ(a["order"], 9);     // marked as saved
  EXPECT_EQ(a["name"], "old");  // planned, but not saved
  EXPECT_EQ(a["permissions"], json({"x"}));
  EXPECT_EQ(a["secret"], "s");
}

// A failed update records none of what it planned, so the next apply sends
// the same change again.
TEST(ApplyTest, FailedUpdateKeepsThePriorState) {
  Resource r = ThingResource();
  json prior = {
      {"id", "t1"},
      {"attributes",
       {{"name", "old"}, {"order", 1}, {"permissions", {"x"}}, {"secret", "s"}, {"jwt", nullptr}}}};
  PlanResult plan =
      PlanChange(r, "thing", prior, {{"name", "plain-failure"}, {"permissions", {"z"}}}, {});
  ASSERT_EQ(plan.action, "update");
  ApplyResult applied = ApplyChange(r, prior, plan.planned_state, plan.unknown, std::any(1));
  ASSERT_EQ(applied.diagnostics.size(), 1u);
  // The callback fails before it stores anything or turns on partial mode, so the whole state must
  // equal the prior one, including the name.
  EXPECT_EQ(applied.new_state, prior);
}

TEST(ApplyTest, DeleteReadAndImport) {
  Resource r = ThingResource();
  json state = {{"id", "t1"}, {"attributes", {{"name", "n"}}}};
  // A null planned state asks for deletion, and success leaves no state. The failing case below
  // keeps its state, so the deletion can be tried again.
  EXPECT_TRUE(ApplyChange(r, state, nullptr, {}, std::any(1)).new_state.is_null());
  ApplyResult failed = ApplyChange(r, {{"id", "undeletable"}, {"attributes", json::object()}},
                                   nullptr, {}, std::any(1));
  EXPECT_EQ(failed.new_state["id"], "undeletable");
  EXPECT_EQ(failed.diagnostics.at(0).summary, "409 Conflict: in use");

  EXPECT_TRUE(ReadResource(r, {{"id", "gone"}, {"attributes", json::object()}}, std::any(1))
                  .new_state.is_null());
  EXPECT_EQ(ReadResource(r, state, std::any(1)).new_state["attributes"]["order"], 3);

  ApplyResult imported = ImportResource(r, "rul_123", std::any(1));
  // The order is null, not the 3 that the read callback would store, so importing by itself does
  // not read the object.
  EXPECT_EQ(imported.new_state,
            json::parse(R"({"id":"rul_123","attributes":{"name":null,"order":null,
              "permissions":null,"secret":null,"jwt":null}})"));
}

}  // namespace
}  // namespace framework
