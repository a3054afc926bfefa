/*
 * Pins down the texts and decisions of the schema layer: quoting, config validation, schema checks
 * and the two diff suppressors. TestSchema gives the validation tests a shared set of attributes,
 * and Summaries runs ValidateConfig over it and reduces the diagnostics to their summary texts.
 * Most checks are tables of an input and the message it must give, so a change of wording in a
 * validator shows up here. CheckSchema is tested on misused schemas and then on TestSchema itself.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "framework/lifecycle.h"
#include "framework/text_format.h"
#include "framework/validators.h"

namespace framework {
namespace {

using nlohmann::json;

TEST(QuoteTest, EscapesLikeTheHost) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"name", R"("name")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
  EXPECT_EQ(FormatList({"a", "b", "c"}), "[a b c]");
}

const RE2& NamePattern() {
  // Needs at least three characters: a first, one or more in the middle and a last. So "ab" fails
  // while "a b" passes with the space as its middle. The static keeps one compiled pattern alive
  // behind the returned reference.
  static const RE2 re("^[^\\s-][\\w -]+[^\\s-]$");
  return re;
}

Schema TestSchema() {
  return {
      {"name", String().Required().ValidateWith(
                   MatchesPattern(NamePattern(), "Can only contain alphanumeric characters."))},
      {"kind", String().Optional().ValidateWith(OneOf({"spa", "native"}))},
      {"strategy", String().Optional().ValidateWith(OneOfIgnoreCase({"Auth0", "sms"}))},
      {"order", Int().Optional().ValidateWith(AtLeast(1))},
      {"script", String().Optional().ValidateWith(ValidJson())},
      {"old", String().Optional().Removed("use \"name\" instead")},
      {"client_id", String().Computed()},
      {"tags", SetOf(Type::kString).Optional().ValidateWith(OneOf({"x", "y"}))},
      {"jwt", ListOfBlock({{"alg", String().Required()}}).Optional().MaxItems(1)},
  };
}

// Keeps the diagnostics in the order ValidateConfig gives them. The type name passed here is the
// one that appears in the message about an attribute that does not exist.
std::vector<std::string> Summaries(const json& config, const std::vector<Path>& unknown = {}) {
  std::vector<std::string> out;
  for (const auto& d : ValidateConfig(TestSchema(), config, unknown, "test_thing")) {
    out.push_back(d.summary);
  }
  return out;
}

// Each config has a single fault, because the whole list of summaries is compared with one
// message. That is why the later cases carry a valid name: without it the required-field message
// would come as well. Positions in paths count from zero, so the bad "z" in ["x", "z"] is reported
// as tags.1.
TEST(ValidateConfigTest, MessagesWordForWord) {
  struct Case {
    json config;
    std::string message;
  } cases[] = {
      {json::object(), R"("name": required field is not set)"},
      {{{"name", "ab"}}, "invalid value for name (Can only contain alphanumeric characters.)"},
      {{{"name", "abc"}, {"kind", "SPA"}}, "expected kind to be one of [spa native], got SPA"},
      {{{"name", "abc"}, {"strategy", "email"}},
       "expected strategy to be one of [Auth0 sms], got email"},
      {{{"name", "abc"}, {"order", 0}}, "expected order to be at least (1), got 0"},
      {{{"name", "abc"}, {"old", "x"}}, R"("old": [REMOVED] use "name" instead)"},
      {{{"name", "abc"}, {"client_id", "x"}}, R"("client_id": this field cannot be set)"},
      {{{"name", "abc"}, {"tags", {"x", "z"}}}, "expected tags.1 to be one of [x y], got z"},
      {{{"name", "abc"}, {"jwt", {{{"alg", nullptr}}}}},
       R"("jwt.0.alg": required field is not set)"},
      {{{"name", "abc"}, {"jwt", {{{"alg", "a"}}, {{"alg", "b"}}}}},
       R"("jwt": attribute supports 1 item maximum, but config has 2 declared)"},
      {{{"name", "abc"}, {"nmae", "abc"}}, R"("nmae" is not an attribute of test_thing)"},
      {{{"name", "abc"}, {"order", "1"}}, "expected type of order to be integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Summaries(c.config), std::vector<std::string>{c.message}) << c.config.dump();
  }
}

// These values sit on the edges of the rules: "AUTH0" matches "Auth0" without regard to case,
// order 1 equals its minimum, and an empty script passes although it is not JSON. In the second
// call name is null but listed as unknown, so the required rule stays silent.
TEST(ValidateConfigTest, AcceptsValidAndUnknownValues) {
  EXPECT_TRUE(Summaries({{"name", "a b"},
                         {"kind", "spa"},
                         {"strategy", "AUTH0"},
                         {"order", 1},
                         {"script", ""},
                         {"jwt", {{"alg", "RS256"}}}})
                  .empty());
  // Unknown values are checked once they are known.
  EXPECT_TRUE(Summaries({{"name", nullptr}, {"order", nullptr}}, {{"name"}, {"order"}}).empty());
}

TEST(ValidateConfigTest, InvalidJsonCarriesTheParserMessage) {
  auto messages = Summaries({{"name", "abc"}, {"script", "{\"a\":"}});
  ASSERT_EQ(messages.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest is the parser's own wording, so the test asks only that some text follows.
  EXPECT_EQ(messages[0].rfind(R"("script" contains an invalid JSON: )", 0), 0u) << messages[0];
  EXPECT_GT(messages[0].size(), std::string(R"("script" contains an invalid JSON: )").size());
}

// Both attributes are required and missing from the config. The function of domain returns a
// value, which satisfies the rule, while that of id returns nullopt and leaves the field unset,
// hence exactly one diagnostic.
TEST(ValidateConfigTest, EnvironmentDefaultCountsAsGiven) {
  Schema schema = {{"domain", String().Required().EnvDefault([] { return json("from-env"); })},
                   {"id", String().Required().EnvDefault([] { return std::nullopt; })}};
  auto diagnostics = ValidateConfig(schema, json::object(), {}, "provider");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].summary, R"("id": required field is not set)");
  EXPECT_EQ(WithDefaults(schema, json::object())["domain"], "from-env");
}

TEST(CheckSchemaTest, ReportsMisuse) {
  struct Case {
    Schema schema;
    std::string fragment;
  } cases[] = {
      {{{"a", String().Required().Default("x")}}, "is required and has a default"},
      {{{"a", String().Computed().Default("x")}}, "is computed and has a default"},
      {{{"a", String().Optional().MaxItems(1)}}, "max or min items"},
      {{{"a", String()}}, "needs one of required, optional or computed"},
      {{{"a", Int().Optional().Default("1")}}, "default of the wrong kind"},
      {{{"b", ListOfBlock({{"c", Bool().Required().Optional()}}).Optional()}}, "block b"},
      {{{"a", Int().Optional().References("t", "id")}}, "refers to another type but is not a text"},
      {{{"a", Map().Optional().References("t", "id")}}, "refers to another type but is not a text"},
  };
  // Only a fragment is compared, so the text around it may change without breaking the table.
  for (const auto& c : cases) {
    common::Status s = CheckSchema(c.schema, "test_thing");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.fragment), std::string::npos) << s.message();
  }
  EXPECT_TRUE(CheckSchema(TestSchema(), "test_thing").ok());
}

// Objects are compared after parsing, so key order and spacing do not count. Arrays that differ
// only in spacing still count as a change, and so do texts that fail to parse.
TEST(SuppressJsonFormattingDiffTest, ComparesObjectsNotTexts) {
  EXPECT_TRUE(SuppressJsonFormattingDiff("p", R"({"a":1,"b":[2]})", "{ \"b\": [2],\n \"a\": 1 }"));
  EXPECT_FALSE(SuppressJsonFormattingDiff("p", R"({"a":1})", R"({"a":2})"));
  EXPECT_FALSE(SuppressJsonFormattingDiff("p", "[1, 2]", "[1,2]"));  // not objects
  EXPECT_FALSE(SuppressJsonFormattingDiff("p", "{bad", "{bad "));
}

// The whole text must match apart from case; a shared beginning such as "access_token" is not
// enough. A null old value is a change too.
TEST(SuppressLetterCaseDiffTest, OnlyLetterCaseIsNoDifference) {
  EXPECT_TRUE(SuppressLetterCaseDiff("p", "access_token_authz", "ACCESS_Token_AUTHZ"));
  EXPECT_FALSE(SuppressLetterCaseDiff("p", "access_token", "access_token_authz"));
  EXPECT_FALSE(SuppressLetterCaseDiff("p", "access_token", ""));  // left out is a change
  EXPECT_FALSE(SuppressLetterCaseDiff("p", nullptr, "access_token"));
}

}  // namespace
}  // namespace framework
