// Type conversion, ignored changes, variables, locals and secrets, below
// the command line.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/lifecycle.h"
#include "config/resolve.h"
#include "config/sensitivity.h"
#include "config/type_conversion.h"
#include "config/variables.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

// Calls the configuration functions directly on short JSON texts and compares what they return or
// change. The first three tests share the schema from TestSchema, whose attributes come from this
// helper and are optional unless a flag is changed afterwards; the other three parse a whole
// configuration with WithVariables. Planned values travel as a pair, the configuration and a list
// of paths still unknown, and both ignoring changes and resolving references work on that pair.
// Variables have to be resolved before references to them are looked up, whereas the search for
// secrets needs only the parsed configuration and the provider schema.
AttributeSchema Attr(const std::string& type, const std::string& element = "") {
  AttributeSchema a;
  a.type = type;
  a.element = element;
  a.optional = true;
  return a;
}

// Scalars, a block with a bool and a map of ints, lists, a set and a map.
BlockSchema TestSchema() {
  // The same block is used twice, in a list and in a set, because paths treat the two differently:
  // an index into options means something, one into rules does not.
  BlockSchema inner;
  inner.attributes["flag"] = Attr("bool");
  inner.attributes["totp"] = Attr("map", "int");
  inner.attributes["html"] = Attr("string");
  BlockSchema schema;
  schema.attributes["name"] = Attr("string");
  schema.attributes["enabled"] = Attr("bool");
  schema.attributes["lifetime"] = Attr("int");
  schema.attributes["ratio"] = Attr("float");
  schema.attributes["ports"] = Attr("list", "int");
  schema.attributes["flags"] = Attr("set", "bool");
  schema.attributes["tags"] = Attr("list", "string");
  schema.attributes["metadata"] = Attr("map", "string");
  // A nested block is an attribute with a collection type and a block pointer, and its element
  // type stays empty.
  AttributeSchema options = Attr("list");
  options.block = std::make_shared<BlockSchema>(inner);
  schema.attributes["options"] = options;
  AttributeSchema scripts = Attr("set");
  scripts.block = std::make_shared<BlockSchema>(inner);
  schema.attributes["rules"] = scripts;
  schema.attributes["id_only"] = Attr("string");
  // Computed and not optional marks a value only the tenant gives. The tests for ignored changes
  // rely on it being left out even when it is in the prior.
  schema.attributes["id_only"].optional = false;
  schema.attributes["id_only"].computed = true;
  return schema;
}

TEST(TypeConversion, ConvertsByTheSchemaAndLeavesTheRestForValidation) {
  // A text converts only if the whole of it is a value of the type: 3600 does, but 12abc, a number
  // with a leading space and 3.5 for an int do not. The twenty-digit number is past the 64-bit
  // range and stays text too.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"enabled":"true"})", R"({"enabled":true})"},
      {R"({"enabled":"false"})", R"({"enabled":false})"},
      {R"({"lifetime":"3600"})", R"({"lifetime":3600})"},
      {R"({"lifetime":"-5"})", R"({"lifetime":-5})"},
      {R"({"ratio":"2.5"})", R"({"ratio":2.5})"},
      {R"({"ratio":"7"})", R"({"ratio":7})"},
      {R"({"name":12})", R"({"name":"12"})"},
      {R"({"name":true})", R"({"name":"true"})"},
      {R"({"name":1.5})", R"({"name":"1.5"})"},
      {R"({"options":[{"flag":"true","totp":{"time_step":"30"},"html":7}]})",
       R"({"options":[{"flag":true,"totp":{"time_step":30},"html":"7"}]})"},
      {R"({"ports":["80","443"]})", R"({"ports":[80,443]})"},
      {R"({"flags":["true","false"]})", R"({"flags":[true,false]})"},
      {R"({"tags":[1,false]})", R"({"tags":["1","false"]})"},
      {R"({"metadata":{"owner":5,"on":true}})", R"({"metadata":{"owner":"5","on":"true"}})"},
      {R"({"rules":[{"flag":"false"}]})", R"({"rules":[{"flag":false}]})"},
      // What does not convert stays, for validation to name it and its type.
      {R"({"enabled":"yes"})", R"({"enabled":"yes"})"},
      {R"({"enabled":"True"})", R"({"enabled":"True"})"},
      {R"({"lifetime":"3.5"})", R"({"lifetime":"3.5"})"},
      {R"({"lifetime":"12abc"})", R"({"lifetime":"12abc"})"},
      {R"({"lifetime":" 12"})", R"({"lifetime":" 12"})"},
      {R"({"lifetime":"99999999999999999999"})", R"({"lifetime":"99999999999999999999"})"},
      {R"({"ratio":"1."})", R"({"ratio":"1."})"},
      {R"({"name":["a"]})", R"({"name":["a"]})"},
      {R"({"ports":["eighty"]})", R"({"ports":["eighty"]})"},
      {R"({"options":[{"totp":{"time_step":"thirty"}}]})",
       R"({"options":[{"totp":{"time_step":"thirty"}}]})"},
      {R"({"enabled":null,"unknown_name":"true"})", R"({"enabled":null,"unknown_name":"true"})"},
  };
  const BlockSchema schema = TestSchema();
  for (const auto& c : cases) {
    Json value = Json::parse(c.in);
    // Works in place and returns no status, so a value that cannot be converted shows only by
    // being unchanged. The comparison is on parsed JSON, where 12 and "12" differ but key order
    // does not count.
    ConvertToSchema(value, schema);
    EXPECT_EQ(value, Json::parse(c.out)) << c.in;
  }
}

TEST(IgnoreChanges, PlansAgainstThePriorValuesOfIgnoredPaths) {
  const BlockSchema schema = TestSchema();
  // The values differ from those in the configurations below, so each expected result shows which
  // side a value was taken from.
  const Json prior = Json::parse(R"({"name":"dashboard","lifetime":60,
      "metadata":{"owner":"ops","team":"a"},
      "options":[{"flag":true,"html":"<p>edited</p>"}],
      "rules":[{"flag":true}],"id_only":"x"})");
  // unknown is a JSON list of paths, each a list of its own: [["name"]] says that name is not
  // known yet, and config then holds null in its place.
  struct Case {
    std::vector<const char*> paths;
    bool all;
    const char* config;
    const char* unknown;
    const char* want;
  } cases[] = {
      {{"name"},
       false,
       R"({"name":"mine","lifetime":5})",
       "[]",
       R"({"name":"dashboard","lifetime":5})"},
      // Not in the prior: not given either.
      {{"ratio"}, false, R"({"ratio":1.5})", "[]", R"({})"},
      {{"options.0.html"},
       false,
       R"({"options":[{"flag":false,"html":"<p>mine</p>"}]})",
       "[]",
       R"({"options":[{"flag":false,"html":"<p>edited</p>"}]})"},
      // A block the configuration leaves out is not made up.
      {{"options.0.html"}, false, R"({"name":"n"})", "[]", R"({"name":"n"})"},
      {{"metadata.owner"},
       false,
       R"({"metadata":{"owner":"me","team":"b"}})",
       "[]",
       R"({"metadata":{"owner":"ops","team":"b"}})"},
      {{"metadata.owner"},
       false,
       R"({"name":"n"})",
       "[]",
       R"({"name":"n","metadata":{"owner":"ops"}})"},
      // A set has no lasting index: the whole set is ignored.
      {{"rules.0.flag"},
       false,
       R"({"rules":[{"flag":false},{"flag":true}]})",
       "[]",
       R"({"rules":[{"flag":true}]})"},
      // What only the tenant computes is never given.
      {{"id_only"}, false, R"({"name":"n"})", "[]", R"({"name":"n"})"},
      // A value still unknown is no longer waited for.
      {{"name"}, false, R"({"name":null})", R"([["name"]])", R"({"name":"dashboard"})"},
      // Everything a configuration may give, never what only the tenant computes.
      {{},
       true,
       R"({"name":"mine","enabled":true})",
       R"([["metadata"]])",
       R"({"name":"dashboard","lifetime":60,"metadata":{"owner":"ops","team":"a"},
           "options":[{"flag":true,"html":"<p>edited</p>"}],"rules":[{"flag":true}]})"},
  };
  for (const auto& c : cases) {
    Lifecycle l;
    // With all set, the result is rebuilt from the prior: enabled is dropped because the prior has
    // none, lifetime 60 comes in, and id_only stays out as computed.
    l.ignore_all = c.all;
    for (const char* p : c.paths) {
      l.ignore_changes.push_back(ParseAttributePath(p));
      // The paths are checked first, since the function under test is meant for paths that name an
      // attribute. A typing error in the table stops the test here.
      ASSERT_TRUE(CheckAttributePath(l.ignore_changes.back(), schema, "t").ok()) << p;
    }
    // Both are fresh copies for each case because the call rewrites them.
    Json config = Json::parse(c.config);
    Json unknown = Json::parse(c.unknown);
    ApplyIgnoreChanges(l, schema, prior, config, unknown);
    EXPECT_EQ(config, Json::parse(c.want)) << c.config;
    // Empty in each case, also in those that began with an unknown path: once the prior value
    // stands in, for example dashboard for a null name, there is nothing left to wait for.
    EXPECT_EQ(unknown, Json::array()) << c.config;
  }
}

TEST(IgnoreChanges, PathsThatNameNoAttributeAreRefused) {
  const BlockSchema schema = TestSchema();
  // Paths are judged by the schema alone. Index 1 of options is valid without any value at hand,
  // and a map takes any key, but metadata.a.b goes below a string and options.html lacks the index
  // a list needs.
  struct Case {
    const char* path;
    const char* error;  // empty: valid
  } cases[] = {
      {"metadata.owner", ""},
      {"options.0.totp.time_step", ""},
      {"options.1", ""},
      {"ports.0", ""},
      {"nmae", "\"nmae\" names no attribute of t; did you mean \"name\"?"},
      {"options.0.htm", "did you mean \"options.0.html\"?"},
      {"options.html", "\"options.html\" names no attribute of t"},
      {"name.0", "\"name.0\" names no attribute of t"},
      {"metadata.a.b", "\"metadata.a.b\" names no attribute of t"},
  };
  for (const auto& c : cases) {
    common::Status s = CheckAttributePath(ParseAttributePath(c.path), schema, "t");
    // Valid paths need their own branch: an empty text is found in any message, so the search
    // below would accept an error for them.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(s.ok()) << c.path << ": " << s.message();
    } else {
      EXPECT_NE(s.message().find(c.error), std::string::npos) << c.path << ": " << s.message();
    }
  }
}

// Paths are read strictly: no empty part anywhere, and every message quotes
// the path as it was written.
TEST(IgnoreChanges, PathsAreParsedStrictlyAndQuotedAsWritten) {
  const BlockSchema schema = TestSchema();
  struct Case {
    const char* path;
    const char* error;  // empty: valid
  } cases[] = {
      {"name", ""},
      {"metadata.key", ""},
      {"options.0.html", ""},
      {"", "\"\" is not an attribute path: it is empty"},
      {".name", "\".name\" is not an attribute path: it starts with a dot; did you mean \"name\"?"},
      {".", "\".\" is not an attribute path: it starts with a dot"},
      {"metadata.",
       "\"metadata.\" is not an attribute path: it ends with a dot; did you mean \"metadata\"?"},
      {"options..html",
       "\"options..html\" is not an attribute path: it has two dots in a row; did you mean "
       "\"options.0.html\"?"},
      {"a..b", "\"a..b\" is not an attribute path: it has two dots in a row"},
      // An index has one spelling; other digits are not read as one.
      {"options.00.html",
       "\"options.00.html\" names no attribute of t; did you mean \"options.0.html\"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json path = ParseAttributePath(c.path);
    EXPECT_EQ(AttributePathText(path), c.path);
    common::Status s = CheckAttributePath(path, schema, "t");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      EXPECT_EQ(s.message(), c.error);
    }
  }
  // A map key of digits is kept as written.
  EXPECT_EQ(ParseAttributePath("metadata.007"), Json::parse(R"(["metadata","007"])"));
  EXPECT_EQ(ParseAttributePath("options.12"), Json::parse(R"(["options",12])"));
}

// A parse failure is reported here and an empty configuration returned, so the caller goes on
// instead of reading a value that is not there.
Configuration WithVariables(const char* text) {
  auto config = ParseConfiguration(text, "main.json");
  EXPECT_TRUE(config.ok()) << config.status().message();
  return config.ok() ? *config : Configuration{};
}

TEST(Variables, ConvertToTheirTypesOrNameTheVariableAndType) {
  struct Case {
    const char* type;
    std::string given;  // --var text
    const char* want;   // JSON; empty: refused
  } cases[] = {
      {"string", "12", R"("12")"},
      {"number", "3600", "3600"},
      {"number", "2.5", "2.5"},
      {"number", "many", ""},
      {"bool", "true", "true"},
      {"bool", "yes", ""},
      {"list", R"(["a",1])", R"(["a",1])"},
      {"list", R"({"a":1})", ""},
      {"map", R"({"a":1})", R"({"a":1})"},
      {"map", "a=1", ""},
  };
  for (const auto& c : cases) {
    // The text is put together for each type. The temporary string lives until the call has
    // returned, so the pointer from c_str stays valid while it is parsed.
    Configuration config =
        WithVariables((std::string(R"({"variable":{"v":{"type":")") + c.type + R"("}}})").c_str());
    // The input has the form name=value and the name ends at the first equals sign: the map case
    // gives v=a=1, and its error is still about v.
    common::Status s = ResolveVariables(config, VariableInputs{{"v=" + c.given}, ""});
    if (std::string(c.want).empty()) {
      // The whole message is compared, so it must name the variable, the source and the type and
      // cannot repeat the refused value.
      EXPECT_EQ(s.message(), std::string("variable \"v\": the value from --var is not a ") + c.type)
          << c.given;
    } else {
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(config.variable_values["v"], Json::parse(c.want)) << c.given;
    }
  }
}

TEST(Variables, LocalsFollowVariablesAndResources) {
  // whole leads to url, url to host and host to env, so a single lookup has to follow locals
  // through several levels. ids leads to a resource instead.
  Configuration config = WithVariables(R"({
      "variable": {"env": {"default": "dev"}, "port": {"type": "number", "default": 8080}},
      "locals": {"host": "${var.env}.example.org", "url": "https://${local.host}:${var.port}",
                 "ids": "${toy_item.app.tags}", "whole": "${local.url}"}})");
  // No inputs are given, so both variables take their defaults.
  ASSERT_TRUE(ResolveVariables(config, {}).ok());
  KnownResource app{Json::parse(R"({"id":"1","attributes":{"tags":["a"]}})"), Json::array()};
  // The lookup below holds this by reference, so changing it later makes the resource appear
  // without another lambda.
  bool app_known = false;
  // A null pointer says that the resource is not known yet. The reference then ends up in the
  // unknown list and is not an error.
  const ResourceLookup resources = [&](const std::string& a) -> const KnownResource* {
    return a == "toy_item.app" && app_known ? &app : nullptr;
  };
  const ResourceLookup lookup = WithConfigValues(config, resources);
  auto r = ResolveReferences(Json::parse(R"({"u":"${local.whole}","p":"${var.port}",
                                           "ids":"${local.ids}","esc":"$${var.env}"})"),
                             lookup);
  ASSERT_TRUE(r.ok()) << r.status().message();
  // Inside a longer text the number 8080 is written as digits, while the next line expects the
  // bare reference to keep it a number.
  EXPECT_EQ(r->config["u"], "https://dev.example.org:8080");
  EXPECT_EQ(r->config["p"], 8080);  // exactly one reference: the value as it is
  EXPECT_EQ(r->config["esc"], "${var.env}");
  EXPECT_EQ(r->unknown, Json::parse(R"([["ids"]])"));  // waits for the resource
  app_known = true;
  // The same reference that waited before now gives the list itself, not a text, and leaves no
  // unknown path.
  auto known = ResolveReferences(Json::parse(R"({"ids":"${local.ids}"})"),
                                 WithConfigValues(config, resources));
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->config["ids"], Json::parse(R"(["a"])"));
  EXPECT_EQ(known->unknown, Json::array());
}

// Variables are converted once for a run's many resolves, yet each resolve
// reads them as they are now: set anew, written in place, declared secret,
// and in a copy of the configuration given other values.
TEST(Variables, ConvertedOnceAndReadAsTheyAreNow) {
  Configuration config = WithVariables(R"({"variable": {"env": {"default": "dev"}}})");
  ASSERT_TRUE(ResolveVariables(config, {}).ok());
  const Json body = Json::parse(R"({"name":"${upper(var.env)}"})");
  const auto resolve = [&](const Configuration& c) {
    auto r = ResolveReferences(body, WithConfigValues(c, nullptr));
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : ResolvedConfig{};
  };
  EXPECT_EQ(resolve(config).config["name"], "DEV");
  const Configuration before = config;
  ASSERT_TRUE(ResolveVariables(config, VariableInputs{{"env=prod"}, ""}).ok());
  EXPECT_EQ(resolve(config).config["name"], "PROD");
  config.variable_values["env"] = "qa";
  EXPECT_EQ(resolve(config).config["name"], "QA");
  EXPECT_FALSE(resolve(config).sensitive);
  config.variables["env"].sensitive = true;
  EXPECT_TRUE(resolve(config).sensitive);
  EXPECT_EQ(resolve(before).config["name"], "DEV");
  EXPECT_FALSE(resolve(before).sensitive);
}

// A text's references are worked out once and met again by every later
// walk: each walk still answers for its own place and instance.
TEST(References, ATextWalkedAgainAnswersForItsOwnPlace) {
  ExpressionSite first, second;
  first.file = "a.cairn.json";
  first.count_index = 0;
  second.file = "b.cairn.json";
  second.count_index = 1;
  const Json named = Json::parse(R"({"name": "x-${var}"})");
  const Json listed = Json::parse(R"({"tags": ["ok", "x-${var}"]})");
  for (int round = 0; round < 2; ++round) {
    auto a = ReferencesIn(named, &first);
    auto b = ReferencesIn(listed, &second);
    ASSERT_FALSE(a.ok());
    ASSERT_FALSE(b.ok());
    EXPECT_NE(a.status().message().find("name (a.cairn.json, column 5): invalid reference"),
              std::string::npos)
        << a.status().message();
    EXPECT_NE(b.status().message().find("tags.1 (b.cairn.json, column 5): invalid reference"),
              std::string::npos)
        << b.status().message();
  }
  KnownResource prefix{Json::parse(R"({"attributes": "p"})"), Json::array()};
  const ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
    return a == "var.prefix" ? &prefix : nullptr;
  };
  const Json body = Json::parse(R"({"v": "${var.prefix}-${count.index}"})");
  for (int round = 0; round < 2; ++round) {
    auto zero = ResolveReferences(body, lookup, &first);
    auto one = ResolveReferences(body, lookup, &second);
    ASSERT_TRUE(zero.ok() && one.ok());
    EXPECT_EQ(zero->config["v"], "p-0");
    EXPECT_EQ(one->config["v"], "p-1");
    auto refs = ReferencedAddresses(body);
    ASSERT_TRUE(refs.ok());
    EXPECT_EQ(*refs, std::set<std::string>{"var.prefix"});
  }
}

TEST(Sensitivity, FollowsSecretsThroughLocalsResourcesAndOutputs) {
  // The password passes from pw to the local dsn, to the name of a, to the name of b and to the
  // output dsn. env takes a similar route through plain and the tags of a, and nothing on it may
  // be marked.
  Configuration config = WithVariables(R"({
      "variable": {"pw": {"sensitive": true}, "env": {}},
      "locals": {"dsn": "db://u:${var.pw}@h", "plain": "${var.env}"},
      "resource": {"toy_item": {
        "a": {"name": "${local.dsn}", "tags": ["${local.plain}"]},
        "b": {"name": "from-${toy_item.a.name}", "value": "${toy_item.a.tags}",
              "settings": [{"label": "${toy_item.a.secret}"}]}}},
      "output": {"dsn": {"value": "${toy_item.b.name}"}, "env": {"value": "${local.plain}"},
                 "marked": {"value": "${var.env}", "sensitive": true}}})");
  ProviderSchema schema;
  BlockSchema item;
  item.attributes["name"] = Attr("string");
  item.attributes["tags"] = Attr("list", "string");
  item.attributes["value"] = Attr("string");
  item.attributes["secret"] = Attr("string");
  // A second source of secrets, marked by the provider and not by a variable. It reaches b only
  // through the label in its settings.
  item.attributes["secret"].sensitive = true;
  BlockSchema settings;
  settings.attributes["label"] = Attr("string");
  item.attributes["settings"] = Attr("list");
  item.attributes["settings"].block = std::make_shared<BlockSchema>(settings);
  schema.resources["toy_item"] = item;
  // Runs without resolved variables, though pw and env have no default: what counts is which
  // references lead where, not their values.
  Sensitivity found = FindSensitive(config, schema);
  EXPECT_EQ(found.locals, std::set<std::string>{"dsn"});
  EXPECT_EQ(found.attributes["toy_item.a"], std::vector<Json>{Json::parse(R"(["name"])")});
  // Paths are as exact as the configuration allows: the label is found at index 0 of settings, and
  // the value of b, which takes the harmless tags, is not listed.
  EXPECT_EQ(
      found.attributes["toy_item.b"],
      (std::vector<Json>{Json::parse(R"(["name"])"), Json::parse(R"(["settings",0,"label"])")}));
  // dsn is here because of what it refers to, marked because the configuration says so.
  EXPECT_EQ(found.outputs, (std::set<std::string>{"dsn", "marked"}));

  BlockSchema shown = MarkedSensitive(item, found.attributes["toy_item.b"]);
  EXPECT_TRUE(shown.attributes["name"].sensitive);
  EXPECT_FALSE(shown.attributes["value"].sensitive);
  // The path had an index, but a schema has one block for all elements, so the mark goes on the
  // label of the block itself.
  EXPECT_TRUE(shown.attributes["settings"].block->attributes["label"].sensitive);
  // Blocks are held by shared pointer, so copying the outer schema alone would have marked this
  // label too. The block has to be copied with it.
  EXPECT_FALSE(item.attributes["settings"].block->attributes["label"].sensitive);  // a copy

  // The secret is replaced where it stands inside a longer text, and the rest of the message stays
  // readable.
  EXPECT_EQ(Redacted("login failed for db://u:s3cret@h", {"s3cret"}),
            "login failed for db://u:(sensitive)@h");
  // Goes into nested lists and objects, changing texts and leaving the number alone. The expected
  // text needs the j delimiter because it contains a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(RedactedValue(Json::parse(R"({"a":["x-s3cret"],"n":5})"), {"s3cret"}),
            Json::parse(R"j({"a":["x-(sensitive)"],"n":5})j"));
}

}  // namespace
}  // namespace cairn_lite
