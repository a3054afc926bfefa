// What a person reads in a plan: only what changed, nested blocks and maps
// attribute by attribute, scripts as line diffs, secrets never.
#include "output/plan_output.h"
#include "output/value_text.h"
#include "text/display_text.h"

#include <gtest/gtest.h>

#include <memory>

namespace cairn_lite {
namespace {

// Builds one attribute of a test schema by its type name. Nested attributes use the same helper,
// and the caller then sets `block` on the result.
AttributeSchema Attr(const std::string& type, bool sensitive = false) {
  AttributeSchema a;
  a.type = type;
  a.sensitive = sensitive;
  return a;
}

// One resource type, `toy_item`, with nine attributes that between them cover the kinds the
// renderer tells apart: plain values, a set, a map, a list of blocks and a set of blocks. Two
// values are sensitive, `token` at the top and `secret` inside `jwt`, so that masking is tested at
// both depths.
ProviderSchema Schema() {
  auto jwt = std::make_shared<BlockSchema>();
  jwt->attributes = {
      {"alg", Attr("string")}, {"lifetime", Attr("int")}, {"secret", Attr("string", true)}};
  AttributeSchema jwt_attr = Attr("list");
  jwt_attr.block = jwt;
  auto perm = std::make_shared<BlockSchema>();
  perm->attributes = {{"name", Attr("string")}};
  AttributeSchema perms = Attr("set");
  perms.block = perm;
  BlockSchema thing;
  thing.attributes = {
      {"name", Attr("string")}, {"script", Attr("string")}, {"enabled", Attr("bool")},
      {"tags", Attr("set")},    {"metadata", Attr("map")},  {"token", Attr("string", true)},
      {"jwt", jwt_attr},        {"permissions", perms},     {"description", Attr("string")}};
  ProviderSchema schema;
  schema.resources["toy_item"] = thing;
  return schema;
}

// Gives a value to each of the nine attributes in `Schema()`. The hidden counts in the first test
// depend on that: changing one attribute leaves 9 - 1 = 8 unchanged, and changing one `jwt`
// setting leaves 3 - 1 = 2. Adding an attribute here and in the schema shifts those expected
// numbers.
Json Prior() {
  return Json::parse(R"({"name":"n","script":"line 1\nline 2\nline 3","enabled":true,
    "tags":["a","b"],"metadata":{"k":"v","keep":"x"},"token":"old-secret",
    "jwt":[{"alg":"RS256","lifetime":60,"secret":"jwt-old"}],
    "permissions":[{"name":"read"}],"description":"d"})");
}

// Wraps the attributes in the envelope a change carries, an object with `id` and `attributes`. The
// id is the same on both sides, so a difference can come only from `after`. `unknown`, `config`
// and `requires_replace` stay at their defaults until a test sets them.
Change Update(const Json& after) {
  Change c;
  c.address = "toy_item.a";
  c.type = "toy_item";
  c.action = PlanAction::kUpdate;
  c.prior = {{"id", "1"}, {"attributes", Prior()}};
  c.planned = {{"id", "1"}, {"attributes", after}};
  return c;
}

// A plain substring match, with no regard for line or position. A negative check therefore fails
// on a match anywhere in the output, for instance in an attribute's name as well as in its value.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PlanOutput, ShowsOnlyWhatChangedAttributeByAttribute) {
  struct Case {
    const char* what;
    const char* path;  // member of the attributes to change
    Json value;
    // Fragments that must each appear somewhere in the plan. Their order is not checked.
    std::vector<std::string> shown;
    // Fragments that must be absent: unchanged attributes, which are only counted, and secret
    // values old or new. For the script the forbidden text is a backslash followed by n, which
    // would mean the text was printed as one quoted string instead of line by line.
    std::vector<std::string> not_shown;
  } cases[] = {
      {"nested block",
       "jwt",
       Json::parse(R"([{"alg":"HS256","lifetime":60,"secret":"jwt-old"}])"),
       {"~ jwt {", "~ alg = \"RS256\" -> \"HS256\"", "(2 unchanged attributes hidden)",
        "(8 unchanged attributes hidden)", "# toy_item.a will be updated in place"},
       {"lifetime", "jwt-old", "description"}},
      {"secret inside a block",
       "jwt",
       Json::parse(R"([{"alg":"RS256","lifetime":60,"secret":"jwt-new"}])"),
       {"~ secret = (sensitive value)"},
       {"jwt-new", "jwt-old"}},
      {"script",
       "script",
       "line 1\nline two\nline 3",
       {"~ script = <<EOT", "  line 1", "- line 2", "+ line two", "  line 3"},
       {"\\n"}},
      {"set", "tags", Json::parse(R"(["b","c"])"), {"~ tags = [", "- \"a\"", "+ \"c\""}, {}},
      {"map",
       "metadata",
       Json::parse(R"({"k":"w","new":"y"})"),
       {"~ metadata = {", "~ \"k\" = \"v\" -> \"w\"", "+ \"new\" = \"y\"", "- \"keep\" = \"x\""},
       {}},
      {"set of blocks",
       "permissions",
       Json::parse(R"([{"name":"write"}])"),
       {"- permissions {", "+ permissions {", "+ name = \"write\""},
       {}},
      {"sensitive",
       "token",
       "new-secret",
       {"~ token = (sensitive value)"},
       {"new-secret", "old-secret"}},
      {"removed", "description", "", {"- description = \"d\""}, {}},
      {"switched off", "enabled", false, {"~ enabled = true -> false"}, {}},
  };
  for (const auto& c : cases) {
    Json after = Prior();
    // Replaces one top-level attribute as a whole, and the renderer has to find the smaller
    // difference inside it. With `tags` going from a, b to b, c, the plan must show a removed and
    // c added. An optional string set to "" counts as removed and gets "-", whereas `enabled` set
    // to false is still a value and gets "~".
    after[c.path] = c.value;
    std::string text = RenderPlan({Update(after)}, Schema());
    for (const auto& s : c.shown) EXPECT_TRUE(Has(text, s)) << c.what << ": " << s << "\n" << text;
    for (const auto& s : c.not_shown) {
      EXPECT_FALSE(Has(text, s)) << c.what << ": " << s << "\n" << text;
    }
    // The summary counts resources, not edits. The permissions case shows one block removed and
    // one added, yet it is still 1 to change.
    EXPECT_TRUE(Has(text, "Plan: 0 to add, 1 to change, 0 to destroy.")) << text;
    EXPECT_FALSE(Has(text, "\x1b[")) << "no colour unless asked";
  }
}

TEST(PlanOutput, CreateReplaceDeleteColourAndJson) {
  Change create;
  create.address = "toy_item.b";
  create.type = "toy_item";
  create.action = PlanAction::kCreate;
  // A create has no prior side, and its planned side has no id yet.
  create.planned = {{"attributes", Prior()}};
  Change replace = Update(Prior());
  replace.action = PlanAction::kReplace;
  Json replaced = replace.planned;
  replaced["attributes"]["name"] = "m";
  replace.planned = replaced;
  // A list of paths, each itself a list of steps. These start at the attribute name, unlike the
  // paths in `unknown`, which begin with "attributes".
  replace.requires_replace = Json::parse(R"([["name"]])");
  Change gone;
  gone.address = "toy_item.c";
  gone.type = "toy_item";
  gone.action = PlanAction::kDelete;
  gone.prior = {{"id", "3"}, {"attributes", Prior()}};
  const std::vector<Change> changes = {create, replace, gone};

  // A replacement counts as both an add and a destroy. One create plus one replace gives 2 to add,
  // one delete plus one replace gives 2 to destroy, and nothing is left to count as a change.
  std::string text = RenderPlan(changes, Schema());
  for (const char* part :
       {"# toy_item.b will be created", "+ toy_item.b", "+ script = <<EOT", "+ jwt {",
        "+ secret = (sensitive value)", "# toy_item.a will be replaced",
        "-/+ toy_item.a # forces replacement: name", "~ name = \"n\" -> \"m\" # forces replacement",
        "# toy_item.c will be destroyed", "- toy_item.c",
        "Plan: 2 to add, 0 to change, 2 to destroy.", "Resource actions are marked"}) {
    EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
  }
  for (const char* secret : {"old-secret", "jwt-old"}) EXPECT_FALSE(Has(text, secret)) << text;

  // On a resource's own line the colour codes wrap only the marker, with the reset before the
  // space, so the address stays in the default colour. Green is 32 and red is 31.
  std::string coloured = RenderPlan(changes, Schema(), RenderStyle{true});
  EXPECT_TRUE(Has(coloured, "\x1b[32m+\x1b[0m toy_item.b")) << coloured;
  EXPECT_TRUE(Has(coloured, "\x1b[31m-\x1b[0m toy_item.c")) << coloured;

  Json json = PlanJson(changes, Schema());
  EXPECT_EQ(json["summary"], Json::parse(R"({"add":2,"change":0,"destroy":2})"));
  // The sensitivity map has the shape of the value but keeps only the paths that lead to a secret,
  // so `alg` and `lifetime` are missing from the `jwt` element. Index 0 is the create, because the
  // changes come out in the order they were passed in.
  EXPECT_EQ(json["changes"][0]["after_sensitive"],
            Json::parse(R"({"token":true,"jwt":[{"secret":true}]})"));
  // The create has no prior values, so nothing on that side can be marked.
  EXPECT_EQ(json["changes"][0]["before_sensitive"], Json::object());

  EXPECT_EQ(RenderPlan({}, Schema()), "No changes. The tenant matches the configuration.\n");
}

TEST(PlanOutput, DriftListsWhatChangedOutsideAndWhatIsGone) {
  State before, after;
  StateResource a{"toy_item.a", "toy_item", "a", "1", Prior(), {}};
  StateResource b{"toy_item.b", "toy_item", "b", "2", Prior(), {}};
  before.resources = {{"toy_item.a", a}, {"toy_item.b", b}};
  // Two equal states give an empty string, without even the heading.
  EXPECT_EQ(RenderDrift(before, before, Schema()), "");
  StateResource changed = a;
  Json edited = changed.attributes;
  edited["description"] = "edited by hand";
  changed.attributes = edited;
  // `toy_item.b` is left out of the second state, and that absence is what makes the report call
  // it deleted.
  after.resources = {{"toy_item.a", changed}};
  std::string text = RenderDrift(before, after, Schema());
  for (const char* part :
       {"Objects have changed outside of Cairn", "# toy_item.a has changed",
        "~ description = \"d\" -> \"edited by hand\"", "# toy_item.b has been deleted"}) {
    EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
  }
}

// An update renders as one: false, 0 and a required attribute's empty value
// are values, so changing them is "~", while a value that appears or goes
// where there was none is "+" or "-".
TEST(PlanOutput, AnUpdateOfAZeroValueRendersAsAnUpdate) {
  AttributeSchema names = Attr("list");
  // The required flag decides how an emptied collection reads. In the table below `names` and
  // `tags` both go from one element to none: the required `names` shows "~" with [] as its new
  // value, while the optional `tags` shows "-" as if the value had gone.
  names.required = true;
  BlockSchema block;
  block.attributes = {{"enabled", Attr("bool")},
                      {"count", Attr("int")},
                      {"names", names},
                      {"label", Attr("string")},
                      {"tags", Attr("set")}};
  ProviderSchema schema;
  schema.resources["toy_item"] = block;
  const struct {
    // Braces around name and value pairs make an object, and braces around a lone string make a
    // one-element array. Empty containers are spelled out with `Json::array()` or
    // `Json::object()`, since empty braces would give null.
    Json before;
    Json after;
    const char* shown;
  } cases[] = {
      {{{"enabled", false}}, {{"enabled", true}}, "~ enabled = false -> true"},
      {{{"enabled", true}}, {{"enabled", false}}, "~ enabled = true -> false"},
      {{{"count", 0}}, {{"count", 3}}, "~ count = 0 -> 3"},
      {{{"names", {"a"}}}, {{"names", Json::array()}}, "~ names = [\"a\"] -> []"},
      {{{"names", Json::array()}}, {{"names", {"a"}}}, "~ names = [] -> [\"a\"]"},
      {Json::object(), {{"label", "x"}}, "+ label = \"x\""},
      {{{"tags", {"a"}}}, {{"tags", Json::array()}}, "- tags = [\"a\"]"},
  };
  for (const auto& c : cases) {
    Change change;
    change.address = "toy_item.a";
    change.type = "toy_item";
    change.action = PlanAction::kUpdate;
    change.prior = {{"id", "1"}, {"attributes", c.before}};
    change.planned = {{"id", "1"}, {"attributes", c.after}};
    const std::string text = RenderPlan({change}, schema);
    EXPECT_TRUE(Has(text, c.shown)) << c.shown << "\n" << text;
  }
}

// The drift report suppresses what the plan suppresses: a configured value
// the plug-in's plan treats as equal to the tenant's is not drift.
TEST(PlanOutput, DriftLeavesOutDifferencesThePlanSuppresses) {
  const auto state = [](const char* value) {
    State s;
    s.resources["toy_item.a"] = {"toy_item.a", "toy_item", "a", "1", {{"name", value}}, {}};
    return s;
  };
  // `configured` is what the user wrote and `planned` is the value the plan settles on. When the
  // two differ, the plan has kept another spelling in place of the configured one.
  const auto plan = [](const char* action, const char* configured, const char* planned) {
    Change c;
    c.address = "toy_item.a";
    c.type = "toy_item";
    // The result is dereferenced without a check, so the text has to be an action name that
    // `ParseAction` accepts.
    c.action = *ParseAction(action);
    c.config = {{"name", configured}};
    c.planned = {{"id", "1"}, {"attributes", {{"name", planned}}}};
    return std::vector<Change>{c};
  };
  const struct {
    const char* what;
    const char* recorded;
    const char* now;
    std::vector<Change> changes;
    // Drift is left out when the recorded value equals the configured one and the planned value
    // equals what the tenant has now. In the third case the plan wants WELCOME_EMAIL while the
    // tenant has "other", and in the fourth "old" was recorded but "new" is configured, so both
    // are reported. With no changes there is nothing to compare against, and the difference is
    // reported too.
    bool drift;
  } cases[] = {
      {"suppressed, no-op", "WELCOME_EMAIL", "welcome_email",
       plan("no-op", "WELCOME_EMAIL", "welcome_email"), false},
      {"suppressed, the tenant's value kept in an update", "WELCOME_EMAIL", "welcome_email",
       plan("update", "WELCOME_EMAIL", "welcome_email"), false},
      {"changed behind the host's back", "WELCOME_EMAIL", "other",
       plan("update", "WELCOME_EMAIL", "WELCOME_EMAIL"), true},
      {"the tenant already holds a new configuration", "old", "new", plan("no-op", "new", "new"),
       true},
      {"no plan (refresh)", "WELCOME_EMAIL", "welcome_email", {}, true},
  };
  for (const auto& c : cases) {
    const std::string text = RenderDrift(state(c.recorded), state(c.now), Schema(), {}, c.changes);
    EXPECT_EQ(Has(text, "# toy_item.a has changed"), c.drift) << c.what << "\n" << text;
  }
}

// A secret planned unknown (a rotated application secret) is unknown first:
// saying it is sensitive would hide that it changes.
TEST(PlanOutput, AnUnknownSecretIsKnownAfterApply) {
  const struct {
    const char* what;
    Json unknown;
    const char* shown;
  } cases[] = {
      {"attribute", Json::parse(R"([["attributes","token"]])"), "~ token = (known after apply)"},
      {"inside a block", Json::parse(R"([["attributes","jwt",0,"secret"]])"),
       "~ secret = (known after apply)"},
  };
  for (const auto& c : cases) {
    // Both sides hold the same attributes, so the unknown path alone has to make the renderer show
    // the line as a change. A number in a path, such as the 0 after `jwt`, selects the element of
    // a block list.
    Change change = Update(Prior());
    change.unknown = c.unknown;
    const std::string text = RenderPlan({change}, Schema());
    EXPECT_TRUE(Has(text, c.shown)) << c.what << "\n" << text;
    // This can be checked over the whole text because the other secret is unchanged in each case,
    // which keeps its line hidden.
    EXPECT_FALSE(Has(text, "(sensitive value)")) << c.what << "\n" << text;
    EXPECT_FALSE(Has(text, "old-secret") || Has(text, "jwt-old")) << text;
  }
}

// A block written in a new object or as a new element lists what the
// configuration writes there, not each setting the tenant fills later;
// `plan --json` still has every unknown path.
TEST(PlanOutput, ABlockBeingCreatedShowsOnlyItsWrittenSettings) {
  // Each of these four paths has a null at the same place in `planned`. The null alone does not
  // say that a value is unknown; the path does.
  const Json unknown = Json::parse(R"([["attributes","token"],["attributes","jwt",0,"alg"],
    ["attributes","jwt",0,"lifetime"],["attributes","jwt",0,"secret"]])");
  const Json planned = {{"name", "n"},
                        {"token", nullptr},
                        {"jwt", {{{"alg", nullptr}, {"lifetime", nullptr}, {"secret", nullptr}}}}};
  // alg is written from a value not known yet; lifetime and secret are not written.
  const Json config = {{"name", "n"}, {"jwt", {{{"alg", nullptr}}}}};

  Change create;
  create.address = "toy_item.b";
  create.type = "toy_item";
  create.action = PlanAction::kCreate;
  create.planned = {{"attributes", planned}};
  create.unknown = unknown;
  create.config = config;
  Change added = Update(planned);
  Json prior = added.prior;
  // Emptying the prior list makes the `jwt` element new inside an update, so the same rule is
  // tested for a block added to an existing object as for a block in a created one.
  prior["attributes"]["jwt"] = Json::array();
  added.prior = prior;
  added.unknown = unknown;
  added.config = config;
  Change kept = Update(planned);  // the element exists: its unknowns are changes
  kept.unknown = unknown;
  kept.config = config;

  for (const Change* c : {&create, &added}) {
    const std::string text = RenderPlan({*c}, Schema());
    EXPECT_TRUE(Has(text, "+ alg = (known after apply)")) << text;
    EXPECT_FALSE(Has(text, "lifetime")) << text;
    // Matches the setting's name, and would also catch the prior token value "old-secret" leaking
    // into the update.
    EXPECT_FALSE(Has(text, "secret")) << text;
    // Reads as an implication: the token line is required only for the create, since in the update
    // `token` has a prior value and is no addition. `token` is absent from `config` as well, which
    // shows that filtering by what was written applies inside new blocks and not at the top level.
    EXPECT_TRUE(c->action != PlanAction::kCreate || Has(text, "+ token = (known after apply)"))
        << "outside blocks every unknown stays:\n"
        << text;
    EXPECT_EQ(PlanJson({*c}, Schema())["changes"][0]["after_unknown"].size(), 4u);
  }
  const std::string text = RenderPlan({kept}, Schema());
  // `lifetime` is not in `config` here either, but the element existed with 60, so hiding the line
  // would hide a change to a real value.
  EXPECT_TRUE(Has(text, "~ lifetime = 60 -> (known after apply)")) << text;
}

// show: blocks element by element, a level deeper each, as a plan shows
// them; maps over lines; secrets hidden inside blocks too.
TEST(PlanOutput, ShowIndentsNestedBlocksAndMaps) {
  State state;
  StateResource r;
  r.address = "toy_item.a";
  r.type = "toy_item";
  r.name = "a";
  r.id = "1";
  Json attributes = Prior();
  // The second element has a null setting, which must be dropped from the output, and its own
  // secret, which must be masked like the first one.
  attributes["jwt"].push_back({{"alg", "HS256"}, {"lifetime", nullptr}, {"secret", "jwt-2"}});
  r.attributes = attributes;
  state.resources[r.address] = r;
  // Compares the exact text, so order and indentation are part of the contract: the id comes
  // first, then the attributes by name, not in the order `Prior()` writes them. Each block level
  // adds four spaces. Unlike in a plan, the script stays on one line with its line breaks escaped.
  EXPECT_EQ(RenderState(state, Schema()),
            "# toy_item.a:\n"
            "    id: \"1\"\n"
            "    description: \"d\"\n"
            "    enabled: true\n"
            "    jwt {\n"
            "        alg: \"RS256\"\n"
            "        lifetime: 60\n"
            "        secret: (sensitive value)\n"
            "    }\n"
            "    jwt {\n"
            "        alg: \"HS256\"\n"
            "        secret: (sensitive value)\n"
            "    }\n"
            "    metadata: {\n"
            "        \"k\": \"v\"\n"
            "        \"keep\": \"x\"\n"
            "    }\n"
            "    name: \"n\"\n"
            "    permissions {\n"
            "        name: \"read\"\n"
            "    }\n"
            "    script: \"line 1\\nline 2\\nline 3\"\n"
            "    tags: [\"a\", \"b\"]\n"
            "    token: (sensitive value)\n"
            "\n");
}

// Nested lists and maps over lines, flat lists on one; text escaped at
// every level, never the JSON encoding's quotes.
TEST(PlanOutput, IndentedValues) {
  const struct {
    Json value;
    std::string shown;
  } cases[] = {
      {"a\x1b", "\"a\\x1b\""},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {{1, "two", nullptr}, "[1, \"two\", null]"},
      {Json::parse(R"([{"domain":"a.example","verified":true},{"domain":"b"}])"),
       "[\n"
       "        {\n"
       "            \"domain\" = \"a.example\"\n"
       "            \"verified\" = true\n"
       "        },\n"
       "        {\n"
       "            \"domain\" = \"b\"\n"
       "        },\n"
       "    ]"},
      {Json::parse(R"({"k":["x"],"m":{"q\"":[]}})"),
       "{\n"
       "        \"k\" = [\"x\"]\n"
       "        \"m\" = {\n"
       "            \"q\\\"\" = []\n"
       "        }\n"
       "    }"},
  };
  // The level is 1, so entries sit at 8 spaces, nested entries at 12, and the closing bracket at
  // 4. The first line has no indent of its own. Elements of a list spread over lines each end in a
  // comma, while map entries do not.
  for (const auto& c : cases) EXPECT_EQ(IndentedValue(c.value, 1, " = "), c.shown) << c.value;
  // JSON for a terminal: valid, and no raw control character.
  const Json odd = {{"t", "a\x7f\xc2\x9b\x1b\nb"}};
  const std::string json = TerminalJson(odd, 2);
  // Parsing must give back the same value, so the escapes have to be JSON's own and not the \x
  // form used for plan text.
  EXPECT_EQ(Json::parse(json), odd);
  EXPECT_EQ(json.find('\x7f'), std::string::npos) << json;
  EXPECT_EQ(json.find("\xc2\x9b"), std::string::npos) << json;
  EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
}

}  // namespace
}  // namespace cairn_lite

namespace cairn_lite {
namespace {

// A message of several lines from outside keeps its lines, each escaped
// and indented under the first, and stays one failure of several.
TEST(DisplayText, MessagesOfSeveralLinesStayTogetherUnderTheirFirst) {
  EXPECT_EQ(PrintableMessage("one \x1b line"), "\"one \\x1b line\"");
  // The blank line and the final line break are dropped. Four spaces go before each later line on
  // top of its own two, which gives six before "a", and the carriage return becomes visible text.
  // Without the indent, "Error: b" would look like the start of another failure.
  EXPECT_EQ(PrintableMessage("bad:\n  a\r\n\nError: b\x1b\n"),
            "bad:\n      a\\r\n    Error: b\\x1b");
  const std::string joined = "x.a: " + PrintableMessage("first\nsecond") + "\nx.b: other\n";
  // The indented line stays with the item above it, while the unindented "x.b" line starts a new
  // one. The line break at the end adds no empty item.
  EXPECT_EQ(Failures(joined), (std::vector<std::string>{"x.a: first\n    second", "x.b: other"}));
}

TEST(DisplayText, EveryControlCharacterIsEscapedVisibly) {
  struct Case {
    // Some literals below are split in two because a hex escape in C++ takes in as many hex digits
    // as follow. Joined up, the 2 of "2J" would become part of the \x9b before it.
    std::string text;
    std::string quoted;   // Quote(text)
    // This mode keeps line breaks and tabs as they are and leaves quotes and backslashes alone. A
    // carriage return is still escaped.
    std::string layout;   // Escape(text, kLayout)
    // Rows that leave this out get true. Line breaks and tabs count as control characters here
    // even though the layout mode keeps them, and so do bytes that are not valid UTF-8. Quotes and
    // backslashes alone do not, so such text is returned unchanged.
    bool control = true;  // Printable(text) quotes it
  } cases[] = {
      {"plain é", "\"plain é\"", "plain é", false},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c", false},
      {"one\ntwo\tcol", "\"one\\ntwo\\tcol\"", "one\ntwo\tcol"},
      {"cr\rbel\aesc\x1b[2J", "\"cr\\rbel\\x07esc\\x1b[2J\"", "cr\\rbel\\x07esc\\x1b[2J"},
      {"osc\x1b]0;t\x07 del\x7f", "\"osc\\x1b]0;t\\x07 del\\x7f\"", "osc\\x1b]0;t\\x07 del\\x7f"},
      // C1 controls (CSI U+009B, NEL U+0085) and bytes that are not UTF-8.
      {"c1\xc2\x9b"
       "2J\xc2\x85",
       "\"c1\\xc2\\x9b2J\\xc2\\x85\"", "c1\\xc2\\x9b2J\\xc2\\x85"},
      {"bad\xff\xc3 \xe2\x82", "\"bad\\xff\\xc3 \\xe2\\x82\"", "bad\\xff\\xc3 \\xe2\\x82"},
      {"overlong\xc0\xaf surrogate\xed\xa0\x80", "\"overlong\\xc0\\xaf surrogate\\xed\\xa0\\x80\"",
       "overlong\\xc0\\xaf surrogate\\xed\\xa0\\x80"},
      {"\xc2\xa0nbsp \xf0\x9f\x99\x82", "\"\xc2\xa0nbsp \xf0\x9f\x99\x82\"",
       "\xc2\xa0nbsp \xf0\x9f\x99\x82", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
    EXPECT_EQ(Escape(c.text, EscapeMode::kLayout), c.layout) << c.text;
    EXPECT_EQ(Printable(c.text), c.control ? c.quoted : c.text) << c.text;
  }
}

// Text from the state and the tenant never drives the terminal: the only
// escape sequences in a coloured plan are the host's own colours.
TEST(PlanOutput, ForeignControlCharactersAreEscapedAndLinesKeepTheirShape) {
  // A window title sequence ended by BEL, a clear-screen sequence and a carriage return, which
  // would let later text overwrite the line. It is placed in a script line, a plain value, a map
  // key and an address, since each is printed along a different path.
  const std::string evil = "\x1b]0;pwned\x07\x1b[2J\r";
  Json after = Prior();
  after["script"] = "line 1\nline " + evil + "2\nline 3";
  after["name"] = "n" + evil;
  after["metadata"]["k" + evil] = "v";
  Change update = Update(after);
  Change gone;
  gone.address = "toy_item.x" + evil;
  gone.type = "toy_item";
  gone.action = PlanAction::kDelete;
  gone.prior = {{"id", "9"}, {"attributes", Json::object()}};
  const std::string text = RenderPlan({update, gone}, Schema(), RenderStyle{true});
  // Visits each ESC byte and accepts it only when it begins a colour, a reset, bold or dim. The
  // letter after the digit matters: "[2m" is dim, but the "[2J" in the foreign text would clear
  // the screen and has to fail here.
  for (std::size_t at = text.find('\x1b'); at != std::string::npos;
       at = text.find('\x1b', at + 1)) {
    const std::string rest = text.substr(at, 5);
    EXPECT_TRUE(rest.rfind("\x1b[3", 0) == 0 || rest.rfind("\x1b[0m", 0) == 0 ||
                rest.rfind("\x1b[1m", 0) == 0 || rest.rfind("\x1b[2m", 0) == 0)
        << "a foreign escape at " << at << ": " << Quote(text);
  }
  EXPECT_EQ(text.find('\a'), std::string::npos) << Quote(text);
  EXPECT_EQ(text.find('\r'), std::string::npos) << Quote(text);
  const std::string shown = "\\x1b]0;pwned\\x07\\x1b[2J\\r";
  // The script is still a line diff, one line per line of the text.
  EXPECT_TRUE(Has(text, "  line 1\n")) << text;
  // In a script diff the colour spans the whole line, unlike a resource's own line. The foreign
  // text must already be escaped inside it, or it could end the colour early.
  EXPECT_TRUE(Has(text, "\x1b[32m+ line " + shown + "2\x1b[0m\n")) << Quote(text);
  EXPECT_TRUE(Has(text, " name = \"n\" -> \"n" + shown + "\"")) << Quote(text);
  EXPECT_TRUE(Has(text, "\"k" + shown + "\" = \"v\"")) << Quote(text);
  // An address with control characters is printed in quotes, while an ordinary one such as
  // toy_item.c is printed bare.
  EXPECT_TRUE(Has(text, "# \"toy_item.x" + shown + "\" will be destroyed")) << Quote(text);

  State state;
  StateResource r;
  r.address = "toy_item.s" + evil;
  r.type = "toy_item";
  r.name = "s" + evil;
  r.id = "id" + evil;
  r.attributes = {{"description", "d" + evil}};
  state.resources[r.address] = r;
  const std::string shown_state = RenderState(state, Schema());
  // `RenderState` is called without a style, so the check is stricter than for the coloured plan:
  // not a single ESC byte may appear.
  EXPECT_EQ(shown_state.find('\x1b'), std::string::npos) << Quote(shown_state);
  EXPECT_TRUE(Has(shown_state, "# \"toy_item.s" + shown + "\":")) << shown_state;
  EXPECT_TRUE(Has(shown_state, "id: \"id" + shown + "\"")) << shown_state;
}

}  // namespace
}  // namespace cairn_lite
