#include "text/address.h"

#include <gtest/gtest.h>

#include "text/plan_action.h"

#include <string>
#include <utility>
#include <vector>

namespace cairn_lite {
namespace {

struct Case {
  std::string text;
  ResourceMode mode;
  std::string type;
  std::string name;
  InstanceKey key = {};
};

TEST(Address, ParsesAndPrintsBackEveryForm) {
  const std::vector<Case> cases = {
      {"toy_item.a", ResourceMode::kManaged, "toy_item", "a"},
      {"data.toy_item.a", ResourceMode::kData, "toy_item", "a"},
      // One dot after "data." is a resource whose type is "data".
      {"data.a", ResourceMode::kManaged, "data", "a"},
      {"data.a[\"x.y\"]", ResourceMode::kManaged, "data", "a", std::string("x.y")},
      {"toy_item.a[0]", ResourceMode::kManaged, "toy_item", "a", 0LL},
      {"toy_item.a[12]", ResourceMode::kManaged, "toy_item", "a", 12LL},
      {"data.toy_item.a[\"k.e]y\"]", ResourceMode::kData, "toy_item", "a", std::string("k.e]y")},
      {"toy_item.a[\"say \\\"hi\\\"\"]", ResourceMode::kManaged, "toy_item", "a",
       std::string("say \"hi\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Address::Parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->mode, c.mode);
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->Text(), c.text);
  }
  for (const char* text : {"", "toy_item", ".a", "toy_item.", "toy_item.a.b", "data.toy_item.a.b",
                           "toy_item.a[]", "toy_item.a[x]", "toy_item.a[0", "toy_item.a[-1]",
                           "toy_item.a[0][1]", "toy_item.a[\"unterminated]", "toy_item[0].a"}) {
    EXPECT_EQ(Address::Parse(text), std::nullopt) << text;
  }
}

TEST(Address, PlainResourcesAndTheModesWords) {
  EXPECT_TRUE(Address::Parse("toy_item.a")->IsPlainResource());
  EXPECT_FALSE(Address::Parse("toy_item.a[0]")->IsPlainResource());
  EXPECT_FALSE(Address::Parse("data.toy_item.a")->IsPlainResource());
  EXPECT_EQ(AddressText(ResourceMode::kData, "t", "n"), "data.t.n");
  EXPECT_EQ(ModeType(ResourceMode::kData, "t"), "data.t");
  EXPECT_EQ(ModeType(ResourceMode::kManaged, "t"), "t");
  for (ResourceMode m : {ResourceMode::kManaged, ResourceMode::kData}) {
    EXPECT_EQ(ParseMode(ModeText(m)), m);
  }
  EXPECT_EQ(ParseMode("resource"), std::nullopt);
}

// Saved plans and --json carry these words; a saved plan is read back by them.
TEST(PlanActionText, EachActionHasItsWordAndReadsBack) {
  const std::pair<PlanAction, const char*> words[] = {
      {PlanAction::kNoOp, "no-op"},    {PlanAction::kCreate, "create"},
      {PlanAction::kUpdate, "update"}, {PlanAction::kReplace, "replace"},
      {PlanAction::kDelete, "delete"}, {PlanAction::kRead, "read"},
      {PlanAction::kForget, "forget"},
  };
  for (const auto& [action, word] : words) {
    EXPECT_STREQ(ActionText(action), word);
    EXPECT_EQ(ParseAction(word), action) << word;
  }
  for (const char* other : {"", "noop", "Create", "destroy"}) {
    EXPECT_EQ(ParseAction(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace cairn_lite
