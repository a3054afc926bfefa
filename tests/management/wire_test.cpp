/*
 * Pins down how records become JSON and how JSON is read back into them. Small records are
 * declared from field tables, and the same table drives encoding, decoding, the getters and the
 * indented text. Writing is tested first, with the rules for leaving members out; reading follows,
 * where an answer is merged into a record that may already hold values. Failures are checked by
 * kind and by message.
 */
#include "management/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace management {
namespace {

// Each row gives a member's type, its C++ name, its JSON name and the rule for leaving it out. The
// order of rows is also the order of members in the JSON and in brace initialisation.
#define TEST_INNER_FIELDS(X)                                \
  X(std::optional<std::string>, Label, "label", kOmitEmpty) \
  X(std::optional<int>, Weight, "weight", kOmitEmpty)

struct TestInner {
  OSSEL_RECORD_BODY(TestInner, TEST_INNER_FIELDS)
};

// Scope is the only row marked kAlways, so it appears in every encoded TestRecord, as null when
// unset.
#define TEST_RECORD_FIELDS(X)                             \
  X(std::optional<std::string>, Name, "name", kOmitEmpty) \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty)  \
  X(std::optional<int>, Count, "count", kOmitEmpty)       \
  X(std::optional<double>, Ratio, "ratio", kOmitEmpty)    \
  X(std::optional<TestInner>, Inner, "inner", kOmitEmpty) \
  X(wire::List<TestInner>, Items, "items", kOmitEmpty)    \
  X(wire::StringMap, Tags, "tags", kOmitEmpty)            \
  X(wire::AnyMap, Extra, "extra", kOmitEmpty)             \
  X(std::optional<wire::List<std::string>>, Scope, "scope", kAlways)

struct TestRecord {
  OSSEL_RECORD_BODY(TestRecord, TEST_RECORD_FIELDS)
};

TEST(WireWrite, MembersInTableOrderCompactWithOneNewline) {
  TestRecord record;
  // Members are set here in roughly the reverse of table order, so the expected text proves that
  // the table decides the order and not the assignments.
  record.Extra["z"] = 1.0;
  record.Tags = {{"b", "2"}, {"a", "1"}};
  record.Inner = TestInner{};
  record.Inner->Weight = 0;
  record.Enabled = false;
  // For an optional, "empty" means unset. The empty name, the false and the zero weight are all
  // present values and are written.
  record.Name = "";
  record.Items.push_back(TestInner{std::string("x"), std::nullopt});
  EXPECT_EQ(
      wire::Encode(record),
      "{\"name\":\"\",\"enabled\":false,\"inner\":{\"weight\":0},\"items\":[{\"label\":\"x\"}],"
      "\"tags\":{\"a\":\"1\",\"b\":\"2\"},\"extra\":{\"z\":1},\"scope\":null}\n");
}

TEST(WireWrite, AbsentAndEmptyLeftOutButAlwaysSentIsNullOrPresent) {
  TestRecord record;
  EXPECT_EQ(wire::Encode(record), "{\"scope\":null}\n");
  record.Scope = wire::List<std::string>{};
  EXPECT_EQ(wire::Encode(record), "{\"scope\":[]}\n");
  std::optional<TestRecord> unset;
  // There is no member to leave out at the top level, so an unset record is written as null.
  EXPECT_EQ(wire::Encode(unset), "null\n");
}

// With kOmitAbsent only an unset optional is left out. A present but empty collection is sent,
// which lets a caller clear a list with [].
#define TEST_CLEARABLE_FIELDS(X)                                           \
  X(std::optional<wire::List<std::string>>, Scopes, "scopes", kOmitAbsent) \
  X(std::optional<wire::StringMap>, Options, "options", kOmitAbsent)

struct TestClearable {
  OSSEL_RECORD_BODY(TestClearable, TEST_CLEARABLE_FIELDS)
};

TEST(WireWrite, OmitAbsentSendsPresentEmptyCollections) {
  TestClearable record;
  EXPECT_EQ(wire::Encode(record), "{}\n");
  record.Scopes = wire::List<std::string>{};
  record.Options = wire::StringMap{};
  EXPECT_EQ(wire::Encode(record), "{\"scopes\":[],\"options\":{}}\n");
  record.Scopes->push_back("read");
  EXPECT_EQ(wire::Encode(record), "{\"scopes\":[\"read\"],\"options\":{}}\n");
}

TEST(WireWrite, EscapesHtmlCharactersInTexts) {
  TestRecord record;
  record.Scope = wire::List<std::string>{};
  record.Name = "<a href=\"x\">&</a>";
  // Map keys are escaped like values, so the key is covered as well as the name.
  record.Tags["k<>&"] = "v";
  EXPECT_EQ(wire::Encode(record),
            "{\"name\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\","
            "\"tags\":{\"k\\u003c\\u003e\\u0026\":\"v\"},\"scope\":[]}\n");
}

TEST(WireRead, FillsMergesAndIgnoresUnknownMembers) {
  TestRecord record;
  record.Name = "kept";
  record.Count = 7;
  record.Tags = {{"a", "old"}, {"keep", "yes"}};
  record.Inner = TestInner{std::string("inner kept"), 1};
  // The record starts with values so that each outcome shows: a missing member is kept, null
  // clears Count, map entries are merged by key, and the inner record keeps its label while its
  // weight goes from 1 to 5.
  ASSERT_TRUE(wire::Decode(R"({"count":null,"tags":{"a":"new","b":"2"},"unknown":[1,2],
      "inner":{"weight":5},"items":[{"label":"i"},null],"extra":{"n":3,"l":[1,{"m":2}]},
      "ratio":2})",
                           record)
                  .ok());
  EXPECT_EQ(record.GetName(), "kept");  // a member the answer lacks stays
  EXPECT_FALSE(record.Count.has_value());
  EXPECT_EQ(record.Tags, (wire::StringMap{{"a", "new"}, {"b", "2"}, {"keep", "yes"}}));
  ASSERT_NE(record.GetInner(), nullptr);
  EXPECT_EQ(record.GetInner()->GetLabel(), "inner kept");
  EXPECT_EQ(record.GetInner()->GetWeight(), 5);
  ASSERT_EQ(record.Items.size(), 2u);
  EXPECT_EQ(record.Items[0].GetLabel(), "i");
  // A null element isn't dropped; it becomes a default record, so the list keeps its two
  // positions.
  EXPECT_EQ(record.Items[1], TestInner{});
  // Numbers in free-form values are read as floating point even when written as whole numbers, at
  // the top and inside nested arrays and objects.
  EXPECT_TRUE(record.Extra.at("n").is_number_float());
  EXPECT_TRUE(record.Extra.at("l")[1]["m"].is_number_float());
  EXPECT_DOUBLE_EQ(record.GetRatio(), 2.0);
}

TEST(WireRead, NullHolderBecomesRecordAndTypeMismatchFails) {
  std::optional<TestRecord> holder;
  // Reading stops after the first complete JSON value, so the text behind it is no error. The
  // unset optional is filled with a new record.
  ASSERT_TRUE(wire::Decode("{\"name\":\"n\"} trailing", holder).ok());
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->GetName(), "n");

  TestRecord record;
  // In turn: a number for a text, a fraction for an int, a text for a bool, and an array where the
  // record needs an object.
  for (const char* body : {R"({"name":5})", R"({"count":1.5})", R"({"enabled":"yes"})", "[1]"}) {
    auto status = wire::Decode(body, record);
    EXPECT_EQ(status.kind(), common::ErrorKind::kDecode) << body;
  }
  // The message names what came and what the value takes.
  EXPECT_EQ(wire::Decode("[1]", record).message(),
            "json: cannot unmarshal array into a value of type TestRecord");
  std::vector<TestRecord> records;
  EXPECT_EQ(wire::Decode("{}", records).message(),
            "json: cannot unmarshal object into a value of type array");
  // Empty input is an error too, unlike the JSON text null, and is reported as text that ended
  // early.
  auto empty = wire::Decode("", record);
  EXPECT_EQ(empty.kind(), common::ErrorKind::kDecode);
  EXPECT_NE(empty.message().find("the text ends before the JSON does"), std::string::npos)
      << empty.message();
}

TEST(WireText, IndentedByTwoSpacesAndEmptyBraces) {
  TestInner empty;
  EXPECT_EQ(empty.String(), "{}");
  // On an unset member the getters return the type's zero value, so telling unset from zero means
  // looking at the optional itself.
  EXPECT_EQ(empty.GetLabel(), "");
  EXPECT_EQ(empty.GetWeight(), 0);
  TestRecord record;
  record.Scope = wire::List<std::string>{"a"};
  record.Inner = TestInner{std::string("<x>"), std::nullopt};
  // The indented text follows the same omission and escaping rules as the compact form but has no
  // newline at the end.
  EXPECT_EQ(record.String(),
            "{\n  \"inner\": {\n    \"label\": \"\\u003cx\\u003e\"\n  },\n  \"scope\": [\n    "
            "\"a\"\n  ]\n}");
}

}  // namespace
}  // namespace management
