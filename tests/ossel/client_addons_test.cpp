// Addon settings given as text become numbers and booleans; a value with no
// JSON form stops the request.
#include <gtest/gtest.h>
#include <cmath>
#include <string>

#include "management/client.h"
#include "management/wire.h"
#include "ossel/resource_ossel_client_addons.h"

namespace ossel {
namespace {

using nlohmann::json;

// The value goes through buildClientAddon as the entry of a one-key map and is taken out again.
// at() throws if the key is gone, which fails the test instead of passing a null on.
json Converted(const json& value) { return buildClientAddon({{"v", value}}).at("v"); }

TEST(ClientAddonConversionTest, TextsBecomeTheFirstKindTheyReadAs) {
  // The cases fix the order of the readings: integer before boolean, so "1" and "0" are numbers
  // and not true and false, and integer before double, so "007" is 7 while "2e3" is the double
  // 2000.0. The text has to match as a whole: a leading space, a hex prefix or an underscore
  // leaves it a text.
  const struct {
    const char* text;
    json want;
  } cases[] = {
      {"3600", 3600},
      {"1", 1},
      {"0", 0},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"-9223372036854775808", INT64_MIN},
      {"1.5", 1.5},
      {".5", 0.5},
      {"2e3", 2000.0},
      {"-1.25E-2", -0.0125},
      {"1e-400", 0.0},  // an underflow is still a float
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"t", true},
      {"F", false},
      {"false", false},
      {"yes", "yes"},
      {"tRuE", "tRuE"},
      {"", ""},
      {"1e999", "1e999"},  // too large for a double: kept as text
      {"0x10", "0x10"},
      {" 1", " 1"},
      {"1_000", "1_000"},
      {"+nan", "+nan"},
      {"arn:aws:iam::1:role/x", "arn:aws:iam::1:role/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const json got = Converted(c.text);
    EXPECT_EQ(got, c.want);
    // The equality above treats 2000 and 2000.0 as the same json number, so the type is compared
    // too; without it "2e3" read as an integer would pass.
    EXPECT_EQ(got.type(), c.want.type()) << got.dump();
  }
}

TEST(ClientAddonConversionTest, OutOfRangeIntegersAndSpecialWordsAreDoubles) {
  const json big = Converted("9223372036854775808");
  ASSERT_TRUE(big.is_number_float()) << big.dump();
  EXPECT_EQ(big.get<double>(), 9223372036854775808.0);

  for (const char* text : {"inf", "Infinity", "+INF", "-inf", "NaN", "nan"}) {
    SCOPED_TRACE(text);
    const json got = Converted(text);
    ASSERT_TRUE(got.is_number_float()) << got.dump();
    EXPECT_FALSE(std::isfinite(got.get<double>()));
    // signbit also answers for a NaN, where a comparison with 0 would be false either way. Of
    // these texts only "-inf" starts with a minus; "+INF" must come out positive.
    EXPECT_EQ(std::signbit(got.get<double>()), text[0] == '-');
  }
}

TEST(ClientAddonConversionTest, NestedMapsAreConvertedAndListsAndOtherValuesKept) {
  // Maps are followed at both depths here, so "12" inside inner becomes 12, but the conversion
  // stops at a list: the elements of probes stay texts. The bool and the number that are typed
  // already pass through unchanged.
  const ValueMap input = {
      {"logout", {{"slo_enabled", "false"}, {"inner", {{"n", "12"}}}}},
      {"probes", {"1", "true"}},
      {"typed", true},
      {"number", 3600},
  };
  const ValueMap out = buildClientAddon(input);
  EXPECT_EQ(out.at("logout"), json({{"slo_enabled", false}, {"inner", {{"n", 12}}}}));
  EXPECT_EQ(out.at("probes"), json({"1", "true"}));
  EXPECT_EQ(out.at("typed"), true);
  EXPECT_EQ(out.at("number"), 3600);
  EXPECT_EQ(input.at("logout")["slo_enabled"], "false") << "the input is not changed";
}

TEST(ClientAddonEncodingTest, NonFiniteValuesHaveNoJsonForm) {
  const struct {
    json element;
    std::string error;  // empty: encodable
  } cases[] = {
      {{{"aws", {{"lifetime", "3600"}, {"ratio", "1.5"}}}}, ""},
      {{{"aws", {{"lifetime", "inf"}}}},
       "the number +Inf cannot be sent: the tenant takes finite numbers only"},
      {{{"slack", {{"x", "-Infinity"}}}},
       "the number -Inf cannot be sent: the tenant takes finite numbers only"},
      {{{"samlp", {{{"logout", {{"slo_enabled", "NaN"}}}}}}},
       "the number NaN cannot be sent: the tenant takes finite numbers only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element.dump());
    management::Client client;
    // Building the addons accepts inf and NaN as doubles; the refusal comes from EncodeBody, which
    // returns it in its status. The samlp case shows that a value inside the logout map is found
    // as well.
    client.Addons = buildClientAddons(c.element);
    const common::Status status = management::wire::EncodeBody(client).status();
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.message();
    } else {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.message(), c.error);
    }
  }
}

// The tenant answers with converted values, numbers read as doubles; the
// state holds the texts the configuration writes.
TEST(ClientAddonReadBackTest, AnswersBecomeTextsAndWithheldKeysKeepTheirValue) {
  management::Client answer;
  ASSERT_TRUE(management::wire::Decode(R"({"addons":{
      "aws":{"lifetime_in_seconds":3600,"ratio":0.5,"enabled":true,"principal":"arn"},
      "samlp":{"audience":"urn:a","lifetime_in_seconds":600,"sign_response":true,
               "logout":{"slo_enabled":false},"name_identifier_probes":["p"],"recipient":""}}})",
                                       answer)
                  .ok());
  const json recorded = {
      {{"aws", {{"principal", "arn"}, {"secret", "kept"}}}, {"zoom", {{"account", "gone"}}}}};
  const json block = ReadClientAddons(answer.Addons, recorded);
  ASSERT_TRUE(block.is_array());
  const json& element = block[0];
  EXPECT_EQ(element["aws"], json({{"lifetime_in_seconds", "3600"},
                                  {"ratio", "0.5"},
                                  {"enabled", "true"},
                                  {"principal", "arn"},
                                  {"secret", "kept"}}))
      << "a key the answer leaves out is a withheld credential";
  EXPECT_TRUE(element["zoom"].is_null()) << "an addon the tenant no longer holds";
  // samlp is a nested block with typed settings, so 600 stays a number and true a boolean, in
  // contrast to the free-form aws map above, where 3600 becomes "3600". Its logout member is
  // itself a map of texts, hence "false".
  const json& samlp = element["samlp"][0];
  EXPECT_EQ(samlp["lifetime_in_seconds"], 600);
  EXPECT_EQ(samlp["sign_response"], true);
  EXPECT_EQ(samlp["logout"], json({{"slo_enabled", "false"}}));
  EXPECT_EQ(samlp["name_identifier_probes"], json({"p"}));
  EXPECT_TRUE(samlp["recipient"].is_null()) << "an empty text plans as absent";
  // No addons in the answer gives null for the whole block, even though recorded still has aws and
  // zoom.
  EXPECT_TRUE(ReadClientAddons({}, recorded).is_null());
}

}  // namespace
}  // namespace ossel
