// The one body check: which fault a body with several is answered for, and
// what null means, decide the message a client sees.
#include <gtest/gtest.h>

#include <string>

#include "body_schema.h"

namespace ossel_emulator {
namespace {

// Runs CheckBody over a table of bodies and rules: a body that fits gets no answer, a faulty one
// gets a 400 whose text holds the expected message. The rules give the known members with their
// kinds, then the required members, the treatment of null and the order of checks; a case that
// leaves out the later ones takes their defaults. The same faulty body appears under both orders
// with a different message for each.
struct Case {
  const char* what;
  const char* body;
  BodyRules rules;
  std::string message;  // "" when the body fits
};

TEST(BodyCheck, AnswersTheFirstFaultInTheRouteOrder) {
  // Only these two members are known, which makes zone the unknown one in the bodies below.
  const MemberKinds members = {{"name", JsonKind::kString}, {"roles", JsonKind::kStringList}};
  const Case cases[] = {
      {"each member in turn: a bad kind before a later unknown member",
       R"({"name": 5, "zone": 1})",
       {members},
       "'Invalid type for name'."},
      {"unknown first: the later unknown member before the bad kind",
       R"({"name": 5, "zone": 1})",
       {members, {}, Nulls::kRejected, Order::kUnknownFirst},
       "'Additional properties not allowed: zone'."},
      {"unknown first: a missing member before a bad kind",
       R"({"name": 5})",
       {members, {"roles"}, Nulls::kRejected, Order::kUnknownFirst},
       "'Missing required property: roles'."},
      {"each member in turn: a bad kind before a missing member",
       R"({"name": 5})",
       {members, {"roles"}},
       "'Invalid type for name'."},
      {"a list holding a number", R"({"roles": ["a", 1]})", {members}, "'Invalid type for roles'."},
      {"null is a bad kind unless it clears",
       R"({"name": null})",
       {members},
       "'Invalid type for name'."},
      {"null clears", R"({"name": null})", {members, {}, Nulls::kClear}, ""},
      {"everything fits", R"({"name": "a", "roles": []})", {members, {"name"}}, ""},
  };
  for (const Case& c : cases) {
    auto answer = CheckBody(nlohmann::json::parse(c.body), c.rules);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so answer holds a value whenever
      // it is read here.
      EXPECT_FALSE(answer) << c.what << ": " << answer->body;
      continue;
    }
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, 400) << c.what;
    EXPECT_NE(answer->body.find(c.message), std::string::npos) << c.what << ": " << answer->body;
  }
}

}  // namespace
}  // namespace ossel_emulator
