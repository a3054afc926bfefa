// What ossel_user plans and sends: the metadata rules, the user_id rules,
// the connection rule and the empty-update short cut.
#include <gtest/gtest.h>
#include <string>

#include "framework/lifecycle.h"
#include "management/wire.h"
#include "ossel/resource_ossel_user.h"
#include "ossel/user_metadata.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// One user resource serves all the tests below, and being static it outlives the planned data that
// refers to its schema.
const framework::Resource& UserType() {
  static const framework::Resource resource = newUser();
  return resource;
}

// Adds the same connection name that Recorded adds, so the connection never causes a planned
// change by itself. The argument is taken by value, which leaves the case's own object untouched.
json InConnection(json config) {
  config["connection_name"] = "db";
  return config;
}

// The plan of `config` against the recorded attributes `prior` (null: a
// create), alone or with the resource data the callback then sees.
framework::PlanResult PlanOnly(const json& prior, const json& config) {
  // Stops after the plan, for tests that only look at diagnostics. A configuration that fails
  // validation has nothing to build a body from.
  return test_support::PlanOnly(UserType(), "ossel_user", prior, InConnection(config), "ossel|u1");
}
// Goes on past the plan to the resource data, which Body then hands to buildUser.
test_support::PlannedApply Plan(const json& prior, const json& config) {
  return test_support::PlanThenApply(UserType(), "ossel_user", prior, InConnection(config),
                                     "ossel|u1");
}

json Recorded(json attributes) {
  // Indexing a null value by key turns it into an object, so Recorded({}) gives a user with only a
  // connection recorded.
  attributes["connection_name"] = "db";
  return attributes;
}

// The body buildUser makes, or the error text.
std::string Body(const test_support::PlannedApply& planned) {
  // buildUser can fail, so its result is checked before use. The error comes back as text, which
  // makes an unexpected failure show its message where the body was expected.
  auto user = buildUser(planned.data);
  if (!user.ok()) return "error: " + user.status().message();
  const std::string encoded = management::wire::Encode(*user);
  // Cuts off the line break that ends the encoded text.
  return encoded.substr(0, encoded.size() - 1);
}

// Checks the comparison that decides whether two metadata texts count as a change. Key order,
// spacing and the form of a number (1 or 1.0) do not matter, and empty text, "null" and an empty
// object all mean no metadata.
TEST(UserMetadataTest, DifferenceIsEqualityAsData) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: compared as doubles it would equal
  // 9007199254740992 and a real change would be lost. Texts that are not objects are equal only
  // character for character, so one added space makes [1] differ.
  const struct {
    const char* prior;
    const char* planned;
    bool same;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({ "b" : [1, 2], "a" : 1 })", true},
      {R"({"a":1})", R"({"a":1.0})", true},
      {R"({"a":1})", R"({"a":2})", false},
      {R"({"n":9007199254740992})", R"({"n":9007199254740993})", false},
      {"", "{}", true},  // no metadata either way
      {"", "null", true},
      {"", " { } ", true},
      {"", R"({"a":1})", false},
      {R"({"a":1})", "", false},
      {"[1]", "[1]", true},  // not objects: compared as texts
      {"[1]", "[ 1 ]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prior) + " vs " + c.planned);
    EXPECT_EQ(SuppressMetadataDiff("user_metadata", c.prior, c.planned), c.same);
  }
}

TEST(UserMetadataTest, RecordedCompactSortedEscapedAndExact) {
  management::wire::ExactAnyMap object;
  // z is set before a, and y is written before x inside it, so the sorted order expected below
  // does not simply repeat the order of input.
  object["z"] = {json::parse(R"({"y":"<b>&","x":[1.5,-3]})")};
  object["a"] = {json::parse("9007199254740993")};
  EXPECT_EQ(MetadataText(object),
            R"({"a":9007199254740993,"z":{"x":[1.5,-3],"y":"\u003cb\u003e\u0026"}})");
  // No metadata is recorded as empty text rather than "{}". SuppressMetadataDiff takes the two as
  // equal, so a configured "{}" plans no change against it.
  EXPECT_EQ(MetadataText({}), "");
}

// Follows a user from plan to request body. Creates send what is given, and updates send only what
// has to change on the tenant.
TEST(UserBuildTest, WhatCreateAndUpdateSend) {
  // The starting point of most updates below. A case that repeats a value from here expects it to
  // stay out of the body, as app_metadata does throughout.
  const json recorded = Recorded({{"user_id", "ossel|u1"},
                                  {"email", "a@example.com"},
                                  {"user_metadata", R"({"lang":"en","theme":"dark"})"},
                                  {"app_metadata", R"({"plan":"gold"})"},
                                  {"nickname", "a"}});
  // Metadata updates work key by key. With lang and theme recorded and only theme configured, lang
  // goes out as null to delete it; with no metadata configured, or "{}", both keys go out as null.
  // The connection accompanies a password but not a metadata change. A removed email is sent as
  // empty text, while a removed password sends nothing.
  const struct {
    const char* what;
    json prior;
    json config;
    const char* body;
  } cases[] = {
      {"create: the id lower-cased, metadata as objects with exact integers",
       nullptr,
       {{"user_id", "Alice"}, {"user_metadata", R"({"n":9007199254740993})"}},
       R"({"user_id":"alice","connection":"db","user_metadata":{"n":9007199254740993}})"},
      {"create: an empty object is not sent",
       nullptr,
       {{"user_metadata", "{}"}, {"app_metadata", ""}},
       R"({"connection":"db"})"},
      {"create: email_verified false is sent, with the connection",
       nullptr,
       {{"email_verified", false}},
       R"({"connection":"db","email_verified":false})"},
      {"update: a dropped metadata key goes out as null",
       recorded,
       {{"user_id", "u1"},
        {"email", "a@example.com"},
        {"user_metadata", R"({"theme":"light"})"},
        {"app_metadata", R"({"plan":"gold"})"}},
       R"({"user_metadata":{"lang":null,"theme":"light"}})"},
      {"update: removed metadata nulls every recorded key, no error",
       recorded,
       {{"user_id", "u1"}, {"email", "a@example.com"}, {"app_metadata", R"({"plan":"gold"})"}},
       R"({"user_metadata":{"lang":null,"theme":null}})"},
      {"update: \"{}\" also empties it",
       recorded,
       {{"email", "a@example.com"},
        {"user_metadata", "{}"},
        {"app_metadata", R"({"plan":"gold"})"}},
       R"({"user_metadata":{"lang":null,"theme":null}})"},
      {"update: the password with its connection; a removed email as the empty text",
       recorded,
       {{"password", "pw"},
        {"user_metadata", R"({"lang":"en","theme":"dark"})"},
        {"app_metadata", R"({"plan":"gold"})"}},
       R"({"connection":"db","email":"","password":"pw"})"},
      {"update: a removed password is not sent; the nickname stays the tenant's",
       Recorded({{"user_id", "ossel|u1"}, {"password", "pw"}, {"nickname", "a"}}), json::object(),
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Body(Plan(c.prior, c.config)), c.body);
  }
}

// Checks the planned action only. The two spellings of an id, or of a metadata text, must not show
// up as a change on each plan.
TEST(UserBuildTest, UserIdAndMetadataPlanNoChangeWhenTheyMeanTheSame) {
  // A configured id is compared in lower case and with or without the "ossel|" prefix: ABC matches
  // the recorded ossel|abc, while abd does not and plans an update rather than a replacement.
  // Removing recorded metadata is a real change, but "{}" against none recorded is not.
  const struct {
    const char* what;
    json prior;
    json config;
    const char* action;
  } cases[] = {
      {"the tenant's prefixed id for a configured bare one",
       Recorded({{"user_id", "ossel|abc"}}),
       {{"user_id", "ABC"}},
       "no-op"},
      {"another id", Recorded({{"user_id", "ossel|abc"}}), {{"user_id", "abd"}}, "update"},
      {"the same id with the prefix",
       Recorded({{"user_id", "ossel|abc"}}),
       {{"user_id", "ossel|abc"}},
       "no-op"},
      {"metadata in another spacing",
       Recorded({{"user_metadata", R"({"a":1,"b":2})"}}),
       {{"user_metadata", R"({ "b":2, "a":1 })"}},
       "no-op"},
      {"\"{}\" against none recorded", Recorded({}), {{"user_metadata", "{}"}}, "no-op"},
      {"metadata removed", Recorded({{"user_metadata", R"({"a":1})"}}), json::object(), "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Plan(c.prior, c.config).plan.action, c.action);
  }
}

// The tenant takes only an object as either document, so anything else fails
// at validation, before any request.
// A replaced user is a new one: only one without a configured password is
// named, by what identifies it best.
TEST(UserPlanTest, AReplacementWithoutAPasswordIsNamed) {
  const auto moved = [](json config) {
    config["connection_name"] = "db-2";
    return config;
  };
  const struct {
    const char* what;
    json prior;
    json config;
    std::string warning;  // "": none
  } cases[] = {
      {"with a password",
       {{"email", "a@example.com"}},
       moved({{"email", "a@example.com"}, {"password", "pw"}}),
       ""},
      {"without one, by its e-mail",
       {{"email", "a@example.com"}, {"username", "al"}},
       moved({{"email", "a@example.com"}, {"username", "al"}}),
       "\"a@example.com\""},
      {"without one, by its username", {{"username", "al"}}, moved({{"username", "al"}}), "\"al\""},
      {"an update without one",
       {{"email", "a@example.com"}},
       InConnection({{"email", "b@example.com"}}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const framework::PlanResult plan =
        test_support::PlanOnly(UserType(), "ossel_user", Recorded(c.prior), c.config, "ossel|u1");
    std::vector<std::string> warnings;
    for (const auto& d : plan.diagnostics) {
      if (d.severity == "warning") warnings.push_back(d.summary);
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    EXPECT_EQ(plan.action, "replace");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "replacing the user " + c.warning +
                               " makes a new user without a password: the configuration writes "
                               "none, and passwords are never read back");
  }
}

// The tenant takes only an object as either document, so anything else fails
// at validation, before any request.
TEST(UserBuildTest, MetadataThatIsNoObjectFailsValidation) {
  // Each refused text is either broken JSON or valid JSON of another kind, and the message names
  // the key and the kind found. "null" and empty text pass because they stand for no metadata.
  const struct {
    const char* key;
    const char* text;
    const char* error;  // null: valid
  } cases[] = {
      {"app_metadata", "{oops", R"("app_metadata" contains an invalid JSON: )"},
      {"user_metadata", "[1,2]", R"("user_metadata": must hold a JSON object, not an array)"},
      {"app_metadata", R"("gold")", R"("app_metadata": must hold a JSON object, not a string)"},
      {"user_metadata", "3", R"("user_metadata": must hold a JSON object, not a number)"},
      {"user_metadata", "true", R"("user_metadata": must hold a JSON object, not a boolean)"},
      {"user_metadata", R"({"a":[1]})", nullptr},
      {"app_metadata", "null", nullptr},
      {"app_metadata", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.text);
    const framework::PlanResult plan = PlanOnly(nullptr, {{c.key, c.text}});
    // Valid texts need only a plan without errors, and there is no message to compare.
    if (c.error == nullptr) {
      EXPECT_FALSE(framework::HasError(plan.diagnostics));
      continue;
    }
    // Guards front() below. This assertion sits directly in the test body, so a failure ends the
    // whole test and skips the remaining cases.
    ASSERT_TRUE(framework::HasError(plan.diagnostics));
    // Searches for the text instead of comparing the whole summary, because the message for broken
    // JSON goes on after the colon with details that are not fixed here.
    EXPECT_NE(plan.diagnostics.front().summary.find(c.error), std::string::npos)
        << plan.diagnostics.front().summary;
  }
}

}  // namespace
}  // namespace ossel
