// The expression language on its own: operators, access, for, functions,
// unknown and secret values, type constraints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/expressions/evaluator.h"
#include "config/expressions/parser.h"
#include "config/expressions/type_constraint.h"

namespace cairn_lite::expr {
namespace {

// var.n = 3, var.l = ["a","b","c"], var.m = {x = 1, y = 2}, var.u unknown,
// var.ul = [1, unknown], var.s = "hunter2" (a secret), var.objs a list of objects.
Scope TestScope() {
  Scope scope;
  scope.module_dir = "/cfg/module";
  scope.root_dir = "/cfg";
  // Contract with the evaluator: return true with value and consumed set, or false with error set.
  // Names such as path.module and count.index would be refused here, so the cases that get a value
  // for them rely on the evaluator answering them itself.
  scope.resolve = [](const Traversal& t, Resolved& r, std::string& error) {
    if (t.root != "var" || t.steps.empty() || !t.steps[0].is_string()) {
      error = "unknown name " + t.root;
      return false;
    }
    const std::string name = t.steps[0].get<std::string>();
    // Says how many steps the name took; the rest are applied to the value. var.m.y has the steps
    // m and y, of which m is used here and y is then read from the map.
    r.consumed = 1;
    if (name == "n")
      r.value = Value::Number(3);
    else if (name == "l")
      r.value = FromJson(Json::array({"a", "b", "c"}));
    else if (name == "m")
      r.value = FromJson(Json{{"x", 1}, {"y", 2}});
    else if (name == "u")
      r.value = Value::Unknown();
    else if (name == "ul")
      r.value = Value::List({Value::Number(1), Value::Unknown()});
    else if (name == "s")
      r.value = Marked(Value::String("hunter2"), true);
    else if (name == "objs")
      r.value = FromJson(Json::parse(R"([{"value":"read"},{"value":"write"}])"));
    else {
      error = "no variable " + name;
      return false;
    }
    return true;
  };
  return scope;
}

// Folds a parse error and an evaluation error into one shape, with pos as an offset into the text.
// On an error, value is a default Value, so check error before reading value.
struct Evaluated {
  Value value;
  std::string error;  // "" when it evaluated
  size_t pos = 0;
};

Evaluated EvalText(const std::string& text, const Scope& scope = TestScope()) {
  Parsed p = ParseExpression(text);
  if (p.error) return {Value(), p.error->message, p.error->pos};
  Outcome o = Evaluate(*p.root, scope);
  if (o.error) return {Value(), o.error->message, o.error->pos};
  return {o.value, "", 0};
}

// Writes a value so that it can be compared as text. A wholly unknown value is (unknown); one with
// unknown parts shows null in their place and then their paths, so [var.u, 1] gives [null,1]
// unknown at [[0]], where 0 is the list index.
std::string Shown(const Value& v) {
  if (v.IsUnknown()) return "(unknown)";
  Json unknown = Json::array();
  Json j = ToJson(v, Json::array(), unknown);
  return unknown.empty() ? j.dump() : j.dump() + " unknown at " + unknown.dump();
}

struct Case {
  const char* expr;
  const char* want;  // the value's JSON, "(unknown)", or "error: TEXT"
};

void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Evaluated e = EvalText(c.expr);
    const std::string got = e.error.empty() ? Shown(e.value) : "error: " + e.error;
    const std::string want = c.want;
    // rfind with position 0 tests for the prefix, whose seven characters are then cut off. An
    // expected error only has to occur somewhere in the message, so a row can leave out a lead-in
    // such as file(): argument 1. A value must match in full.
    if (want.rfind("error: ", 0) == 0) {
      EXPECT_NE(got.find(want.substr(7)), std::string::npos) << c.expr << " gave " << got;
    } else {
      EXPECT_EQ(got, want) << c.expr;
    }
  }
}

TEST(Expressions, OperatorsAndPrecedence) {
  // Several rows settle a grouping. 7 % 3 + 10 / 4 is 1 + 2.5. true || false && false would be
  // false if || bound tighter than &&. 1 < 2 == 2 > 1 compares two bools, so comparisons bind
  // before equality.
  Check({
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"60 * 60", "3600"},
      {"7 % 3 + 10 / 4", "3.5"},
      {"-2 * -3", "6"},
      {"1 + 2 == 3 && !false", "true"},
      {"1 < 2 == 2 > 1", "true"},
      {"true || false && false", "true"},
      {"var.n >= 3 ? \"big\" : \"small\"", "\"big\""},
      {"false ? 1 : true ? 2 : 3", "2"},
      {"[1, \"a\"] == [1, \"a\"]", "true"},
      {"{a = 1} != {a = 2}", "true"},
      {"\"n=${var.n + 1}!\"", "\"n=4!\""},
      {"\"esc \\\"q\\\" $${x}\"", "\"esc \\\"q\\\" ${x}\""},
      {"1 / 0", "error: division by zero"},
      {"5 % 0", "error: division by zero"},
      {"1 + \"a\"", "error: '+' needs numbers, not string"},
      {"!1", "error: '!' needs a bool"},
      {"1 ? 2 : 3", "error: a condition must be a bool"},
      {"\"x${null}\"", "error: a null value cannot be part of a text"},
      {"\"x${[1]}\"", "error: a list cannot be part of a text"},
      {"1 +", "error: expected an expression"},
      {"(1", "error: expected ')'"},
  });
}

// A for reports the position in the source list, so the filter i != 1 leaves 0a and 2c, not 0a and
// 1c. A for that builds an object needs distinct keys unless the value ends in ..., which collects
// values in a list: a, b, a gives two values under a and one under b. Number keys such as 1 become
// text.
TEST(Expressions, AccessSplatAndFor) {
  Check({
      {"var.l[1]", "\"b\""},
      {"var.l.2", "\"c\""},
      {"var.m.y + var.m[\"x\"]", "3"},
      {"var.objs[*].value", "[\"read\",\"write\"]"},
      {"[for s in var.objs : s.value]", "[\"read\",\"write\"]"},
      {"[for i, s in var.l : \"${i}${s}\" if i != 1]", "[\"0a\",\"2c\"]"},
      {"{for k, v in var.m : v => k}", "{\"1\":\"x\",\"2\":\"y\"}"},
      {"{for s in [\"a\", \"b\", \"a\"] : s => s...}", "{\"a\":[\"a\",\"a\"],\"b\":[\"b\"]}"},
      {"{for s in [\"a\", \"a\"] : s => 1}", "error: duplicate key \"a\""},
      {"var.l[3]", "error: index 3 out of range for a list of 3 elements"},
      {"var.l[-1]", "error: index -1 out of range"},
      {"var.m.z", "error: attribute \"z\" not found"},
      {"var.m[\"xx\"]", "error: key \"xx\" not found; did you mean \"x\"?"},
      {"var.n.x", "error: cannot read an attribute of a number"},
      {"path.module", "\"/cfg/module\""},
      {"path.root", "\"/cfg\""},
      {"cairn.workspace", "\"default\""},
      {"count.index", "error: count.index is only available in a block that sets count"},
      {"each.key", "error: each.key is only available in a block that sets for_each"},
      {"path.modul", "error: unknown value \"path.modul\"; did you mean \"module\"?"},
  });
}

TEST(Expressions, NamedValuesOfAnInstance) {
  Scope scope = TestScope();
  // With count_index and each_key unset the same names are errors, as the cases above show.
  // Setting them stands for evaluating inside a block that has count or for_each.
  scope.count_index = Value::Number(2);
  scope.each_key = Value::String("k");
  scope.each_value = FromJson(Json{{"url", "u"}});
  scope.workspace = "stage";
  EXPECT_EQ(Shown(EvalText("\"${each.key}-${count.index}-${each.value.url}\"", scope).value),
            "\"k-2-u\"");
  EXPECT_EQ(Shown(EvalText("concat([1], cairn.workspace == \"stage\" ? [2] : [])", scope).value),
            "[1,2]");
}

// A known left side can settle || and &&, but a known right side cannot: var.u || true stays
// unknown although either value would give true. A list with an unknown element still has a known
// length, so length(var.ul) is 2. try(var.u, 1) does not fall back, since unknown is not an error,
// and coalesce stops at "x" before var.u matters.
TEST(Expressions, UnknownStaysUnknownWhereItDecides) {
  Check({
      {"var.u + 1", "(unknown)"},
      {"-var.u", "(unknown)"},
      {"var.u == 1", "(unknown)"},
      {"var.u ? 1 : 2", "(unknown)"},
      {"true || var.u", "true"},  // a known left side decides alone
      {"false && var.u", "false"},
      {"var.u || true", "(unknown)"},
      {"\"a${var.u}\"", "(unknown)"},
      {"var.u[0]", "(unknown)"},
      {"var.l[var.u]", "(unknown)"},
      {"[for x in var.u : x]", "(unknown)"},
      {"[var.u, 1]", "[null,1] unknown at [[0]]"},
      {"length(var.ul)", "2"},
      {"concat(var.ul, [2])", "[1,null,2] unknown at [[1]]"},
      {"join(\",\", var.ul)", "(unknown)"},
      {"upper(var.u)", "(unknown)"},
      {"try(var.u, 1)", "(unknown)"},
      {"can(var.u)", "(unknown)"},
      {"coalesce(var.u, \"x\")", "(unknown)"},
      {"coalesce(\"\", \"x\", var.u)", "\"x\""},
  });
}

TEST(Expressions, SecretsStayMarked) {
  // A result is marked when the secret had a part in it, even if it shows none of the text: the
  // condition gives the plain number 2 and length gives 7, and both stay marked. HasSensitive must
  // also see the mark when the secret sits inside a list or an object.
  const char* marked[] = {
      "var.s",
      "upper(var.s)",
      "\"pre-${var.s}\"",
      "var.s == \"x\" ? 1 : 2",
      "[var.s, \"b\"][0]",
      "length(var.s)",
      "{k = var.s}",
      "[for c in [var.s] : c]",
      "jsonencode({a = var.s})",
      "sha256(var.s)",
      "try(var.s, 1)",
  };
  for (const char* e : marked) {
    Evaluated r = EvalText(e);
    // A failed expression returns a default Value, so the error is ruled out before the mark is
    // looked for.
    ASSERT_EQ(r.error, "") << e;
    EXPECT_TRUE(HasSensitive(r.value)) << e;
  }
  EXPECT_FALSE(HasSensitive(EvalText("upper(\"a\")").value));
  EXPECT_EQ(EvalText("nonsensitive(var.s)").error.find("unknown function \"nonsensitive\""), 0u);
}

TEST(Expressions, Functions) {
  // Rows with a less obvious result: %.1f prints 2.25 as 2.2, because 2.25 is exact in binary and
  // the tie goes to the even digit. substr and length count characters, not bytes, so héllo has 5.
  // A substr length of -1 runs to the end. element wraps around: 3 modulo 2 is 1, which is b.
  // replace takes a search text between slashes as a pattern. regex returns the captured group
  // where the pattern has one, and regexall whole matches where it has none.
  Check({
      {"abs(-2.5)", "2.5"},
      {"ceil(1.1)", "2"},
      {"floor(-1.1)", "-2"},
      {"max(1, 7, 3)", "7"},
      {"min(4, 2)", "2"},
      {"parseint(\"ff\", 16)", "255"},
      {"parseint(\"12\", 1)", "error: parseint(): argument 2: the base must be between 2 and 36"},
      {"chomp(\"a\\n\\n\")", "\"a\""},
      {"format(\"%s-%03d-%.1f\", \"a\", 7, 2.25)", "\"a-007-2.2\""},
      {"format(\"%s\")", "error: the format wants more values"},
      {"format(\"%d|%s|%v|%d|%5d\", 42, \"x\", \"y\", -3, 7)", "\"42|x|y|-3|    7\""},
      {"format(\"%d\", 2.5)", "error: %d needs a whole number"},
      {"format(\"%s\", [1])", "error: %s needs text, not list"},
      {"formatlist(\"%s=%s\", [\"a\", \"b\"], \"x\")", "[\"a=x\",\"b=x\"]"},
      {"join(\", \", [\"a\", \"b\"])", "\"a, b\""},
      {"join(\",\", [])", "\"\""},
      {"lower(\"AbC\")", "\"abc\""},
      {"upper(\"abc\")", "\"ABC\""},
      {"replace(\"a-b-c\", \"-\", \"+\")", "\"a+b+c\""},
      {"replace(\"a1b22\", \"/[0-9]+/\", \"#\")", "\"a#b#\""},
      {"split(\",\", \"a,,b\")", "[\"a\",\"\",\"b\"]"},
      {"substr(\"héllo\", 1, 3)", "\"éll\""},
      {"substr(\"abc\", 1, -1)", "\"bc\""},
      {"title(\"hello world\")", "\"Hello World\""},
      {"trimspace(\"  a \\n\")", "\"a\""},
      {"trimprefix(\"prefix-a\", \"prefix-\")", "\"a\""},
      {"trimsuffix(\"a.js\", \".js\")", "\"a\""},
      {"startswith(\"abc\", \"ab\")", "true"},
      {"endswith(\"abc\", \"x\")", "false"},
      {"strcontains(\"abc\", \"b\")", "true"},
      {"regex(\"[a-z]+([0-9])\", \"xx ab5\")", "[\"5\"]"},
      {"regex(\"[0-9]\", \"abc\")", "error: the pattern does not match"},
      {"regexall(\"[0-9]\", \"a1b2\")", "[\"1\",\"2\"]"},
      {"concat([1], [], [2, 3])", "[1,2,3]"},
      {"contains([\"a\"], \"a\")", "true"},
      {"distinct([1, 2, 1])", "[1,2]"},
      {"element([\"a\", \"b\"], 3)", "\"b\""},
      {"element([], 0)", "error: cannot take an element of an empty list"},
      {"flatten([[1, [2]], 3])", "[1,2,3]"},
      {"index([\"a\", \"b\"], \"b\")", "1"},
      {"index([\"a\"], \"z\")", "error: the value is not in the list"},
      {"keys({b = 1, a = 2})", "[\"a\",\"b\"]"},
      {"values({b = 1, a = 2})", "[2,1]"},
      {"length(\"héllo\")", "5"},
      {"length({})", "0"},
      {"lookup({a = 1}, \"b\", 0)", "0"},
      {"lookup({a = 1}, \"b\")", "error: key \"b\" not found"},
      {"merge({a = 1, b = 1}, {b = 2})", "{\"a\":1,\"b\":2}"},
      {"range(3)", "[0,1,2]"},
      {"range(1, 0, 1)", "[]"},
      {"reverse([1, 2])", "[2,1]"},
      {"setunion([\"b\"], [\"a\", \"b\"])", "[\"a\",\"b\"]"},
      {"setintersection([\"a\", \"b\"], [\"b\", \"c\"])", "[\"b\"]"},
      {"slice([1, 2, 3], 1, 3)", "[2,3]"},
      {"slice([1], 0, 2)", "error: end index 2 out of range"},
      {"sort([\"b\", \"a\"])", "[\"a\",\"b\"]"},
      {"zipmap([\"a\", \"b\"], [1, 2])", "{\"a\":1,\"b\":2}"},
      {"zipmap([\"a\"], [])", "error: has 0 elements for 1 keys"},
      {"toset([\"b\", \"a\", \"b\"])", "[\"a\",\"b\"]"},
      {"tolist([1])", "[1]"},
      {"tomap({a = 1})", "{\"a\":1}"},
      {"tostring(5)", "\"5\""},
      {"tostring([1])", "error: a list has no text form"},
      {"tonumber(\"2.5\")", "2.5"},
      {"tonumber(\"x\")", "error: cannot turn \"x\" into a number"},
      {"tobool(\"true\")", "true"},
      {"coalesce(null, \"\", \"b\")", "\"b\""},
      {"coalescelist([], [1])", "[1]"},
      {"one([])", "null"},
      {"one([1, 2])", "error: one() takes at most one"},
      {"try(var.l[5], \"fallback\")", "\"fallback\""},
      {"can(var.l[5])", "false"},
      {"jsonencode({b = [1, true], a = null})", "\"{\\\"a\\\":null,\\\"b\\\":[1,true]}\""},
      {"jsondecode(\"{\\\"a\\\": [1]}\").a[0]", "1"},
      {"jsondecode(\"{\")", "error: is not valid JSON"},
      {"base64encode(\"hi!?\")", "\"aGkhPw==\""},
      {"base64decode(\"aGkhPw==\")", "\"hi!?\""},
      {"base64decode(\"a\")", "error: is not base64"},
      {"urlencode(\"a b&c\")", "\"a%20b%26c\""},
      {"md5(\"\")", "\"d41d8cd98f00b204e9800998ecf8427e\""},
      {"sha1(\"abc\")", "\"a9993e364706816aba3e25717850c26c9cd0d89d\""},
      {"sha256(\"\")", "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\""},
      {"uuidv5(\"dns\", \"www.example.com\")", "\"2ed6657d-e927-568b-95e1-2665a8aea6a2\""},
      {"uuidv5(\"nope\", \"x\")", "error: must be dns, url, oid, x500 or a UUID"},
      {"fileexists(\"nope.txt\")", "false"},
      {"file(\"missing.js\")", "error: file(): argument 1: no file \"/cfg/module/missing.js\""},
      {"file(\"../other/x.js\")", "error: no file \"/cfg/other/x.js\""},
  });
}

TEST(Expressions, WrongCallsNameTheFunctionAndArgument) {
  Check({
      {"uper(\"a\")", "error: unknown function \"uper\"; did you mean \"upper\"?"},
      {"upper(\"a\", \"b\")", "error: upper() takes 1 argument, got 2"},
      {"lookup({})", "error: lookup() takes 2 to 3 arguments, got 1"},
      {"join(\",\", \"a\")", "error: join(): argument 2 must be a list, not string"},
      {"abs(\"x\")", "error: abs(): argument 1 must be a number, not string"},
      {"max([1]...)", "1"},
  });
  // The error is placed at the argument.
  Evaluated e = EvalText("substr(\"a\", [1], 1)");
  // In substr("a", [1], 1) the name and bracket take offsets 0 to 6, the text 7 to 9, the comma
  // and space 10 and 11, so the argument at fault starts at 12.
  EXPECT_EQ(e.pos, 12u) << e.error;
}

TEST(Expressions, FilesReadRelativeToTheModuleAsText) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cairn-expr-files";
  std::filesystem::create_directories(dir / "mod");
  std::filesystem::create_directories(dir / "scripts");
  // Each stream is a temporary that closes at the end of its statement, so the text is written out
  // before an expression reads it.
  std::ofstream(dir / "scripts" / "login.js") << "function login() {}\n";
  std::ofstream(dir / "scripts" / "t.tpl") << "hello ${name} x${n * 2}";
  // The byte 0xff occurs in no UTF-8 text. It follows the two letters of ok, so counted from one
  // it is byte 3, as the message below must say. Binary mode keeps the bytes as written.
  std::ofstream(dir / "scripts" / "bad.js", std::ios::binary) << "ok\xff\n";
  Scope scope = TestScope();
  scope.module_dir = (dir / "mod").string();
  // FileReads is shared with the evaluation, which records the files it reads. The key looked up
  // below is the path with .. resolved, not the text given to file().
  scope.files = std::make_shared<FileReads>();
  EXPECT_EQ(Shown(EvalText("file(\"../scripts/login.js\")", scope).value),
            "\"function login() {}\\n\"");
  EXPECT_EQ(scope.files->Snapshot().count((dir / "scripts" / "login.js").string()), 1u);
  EXPECT_EQ(
      Shown(EvalText("templatefile(\"../scripts/t.tpl\", {name = \"a\", n = 2})", scope).value),
      "\"hello a x4\"");
  EXPECT_NE(EvalText("file(\"../scripts/bad.js\")", scope).error.find("is not UTF-8 text (byte 3)"),
            std::string::npos);
  EXPECT_TRUE(EvalText("fileexists(\"../scripts/login.js\")", scope).value.boolean);
  // The checks above are EXPECTs, which let the test go on, so the directory is removed after a
  // failed check as well.
  std::filesystem::remove_all(dir);
}

TEST(Expressions, NestingIsCapped) {
  // 200 levels must pass and 300 must not, so the cap can move between the two without touching
  // this test.
  EXPECT_EQ(EvalText(std::string(200, '(') + "1" + std::string(200, ')')).error, "");
  for (const std::string& deep :
       {std::string(300, '(') + "1" + std::string(300, ')'),
        std::string(300, '[') + std::string(300, ']'), std::string(300, '!') + "true"}) {
    EXPECT_NE(EvalText(deep).error.find("nested"), std::string::npos) << deep.substr(0, 10);
  }
  // No brackets here: each + takes the sum so far as its left operand, so 300 of them nest 300
  // deep, and the cap has to count that too.
  std::string chain = "1";
  for (int i = 0; i < 300; ++i) chain += " + 1";
  EXPECT_NE(EvalText(chain).error.find("nested"), std::string::npos);
}

TEST(Expressions, ATextThatIsOneExpressionKeepsItsType) {
  // A text that is one ${} and nothing else keeps the number 3600. With an s behind it the parts
  // are joined, and the result is the text 3600s.
  Parsed whole = ParseTemplateText("${60 * 60}");
  ASSERT_FALSE(whole.error);
  EXPECT_FALSE(whole.literal);
  EXPECT_EQ(Shown(Evaluate(*whole.root, TestScope()).value), "3600");
  Parsed text = ParseTemplateText("${60 * 60}s");
  EXPECT_EQ(Shown(Evaluate(*text.root, TestScope()).value), "\"3600s\"");
  Parsed escaped = ParseTemplateText("$${x}");
  EXPECT_TRUE(escaped.literal);
  EXPECT_EQ(escaped.root->literal.text, "${x}");
  // The text is nine characters long, offsets 0 to 8, so position 9 places the error at the end,
  // where the closing brace is still awaited.
  Parsed open = ParseTemplateText("a ${var.n");
  ASSERT_TRUE(open.error);
  EXPECT_EQ(open.error->pos, 9u);
}

// Operators on number literals are worked out once by the parse; what they
// give, where their errors point and what a traversal takes as its own
// steps stay as written.
TEST(Expressions, ConstantOperatorsActAsWritten) {
  // Computing early must not change a result: 1 + 2 as an index is still reported as index 3, -(1
  // < 2) still finds a bool, and 1e308 * 10 exceeds the largest double and is an error, not
  // infinity.
  Check({
      {"\"${1 + 1}\"", "\"2\""},
      {"\"a${2 * 3}\"", "\"a6\""},
      {"-(1 + 2)", "-3"},
      {"-(1 < 2)", "error: '-' needs a number, not bool"},
      {"1 < 2 ? 10 - 4 : 0", "6"},
      {"var.l[2 - 1]", "\"b\""},
      {"var.l[1 + 2]", "error: index 3 out of range for a list of 3 elements"},
      {"1e308 * 10", "error: the result of '*' is out of range"},
  });
  Evaluated zero = EvalText("[1, 2 / (3 - 3)]");
  EXPECT_EQ(zero.error, "division by zero");
  EXPECT_EQ(zero.pos, 11u);  // the divisor, at its operator
  Parsed indexed = ParseExpression("var.l[0 + 1]");
  ASSERT_FALSE(indexed.error);
  const auto traversals = TraversalsIn(*indexed.root);
  ASSERT_EQ(traversals.size(), 1u);
  // The index comes to 1, but it was written as a sum, so the traversal keeps l alone as its step.
  EXPECT_EQ(traversals[0].steps, Json::array({"l"}));
}

TEST(Expressions, TypeConstraints) {
  struct TypeCase {
    const char* type;
    const char* value;
    const char* want;  // JSON, or "error: TEXT"
  };
  // Conversion is lenient between simple types and strict about shape: 1 and true become texts and
  // "2" a number, but "yes" is no bool. A text that holds a JSON list is accepted as that list. An
  // object drops attributes the type does not name and fails on a missing one. A set is sorted and
  // loses duplicates. An error inside a container names the place, such as [0].
  const TypeCase cases[] = {
      {"list(string)", R"([1, "a", true])", R"(["1","a","true"])"},
      {"list(string)", R"("[\"from\",\"text\"]")", R"(["from","text"])"},
      {"set(string)", R"(["b","a","b"])", R"(["a","b"])"},
      {"map(number)", R"({"a":"2"})", R"({"a":2})"},
      {"map(object({url = string}))", R"({"k":{"url":"u","extra":1}})", R"({"k":{"url":"u"}})"},
      {"map(object({url = string}))", R"({"k":{}})",
       "error: [\"k\"]: attribute \"url\" is required"},
      {"tuple([string, number])", R"(["a", 1])", R"(["a",1])"},
      {"tuple([string, number])", R"(["a"])", "error: has 2 elements, not 1"},
      {"list(number)", R"(["x"])", "error: [0]: a number is required"},
      {"any", R"({"a":[1]})", R"({"a":[1]})"},
      {"bool", R"("yes")", "error: a bool is required"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto t = ParseTypeConstraint(c.type, error);
    ASSERT_TRUE(t) << c.type << ": " << error;
    Json out;
    const bool ok = ConvertToType(Json::parse(c.value), *t, out, error);
    const std::string got = ok ? out.dump() : "error: " + error;
    const std::string want = c.want;
    if (want.rfind("error: ", 0) == 0) {
      EXPECT_NE(got.find(want.substr(7)), std::string::npos)
          << c.type << " " << c.value << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.type << " " << c.value;
    }
  }
  std::string error;
  EXPECT_FALSE(ParseTypeConstraint("list(strin)", error));
  EXPECT_NE(error.find("unknown type \"strin\""), std::string::npos) << error;
}

}  // namespace
}  // namespace cairn_lite::expr
