// Every shape a configuration may take converges: for each served type,
// variants generated from its served schema are applied over its minimal
// configuration, and the plan after each apply must be empty. A new type or
// attribute is covered without touching this file: the minimal configuration
// comes from the type's docs example (its required attributes, the other
// resources of the example kept as they are).
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace acceptance {
namespace {

// A file that cannot be opened gives an empty string, not an error. DocumentedTypes then finds no
// rows and FirstExample no example, and the tests report it in those terms.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One test parameter: the type's name and its page, relative to REPO_DIR.
struct Documented {
  std::string type;
  std::string page;
};
// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const Documented& d, std::ostream* os) { *os << d.type; }

// The README's table of resource types and their pages.
std::vector<Documented> DocumentedTypes() {
  std::vector<Documented> types;
  std::istringstream readme(Slurp(std::string(REPO_DIR) + "/README.md"));
  // Matches from the start of the line: two cells in backquotes, the type and then its page.
  // Columns after them are ignored. A type name with a digit or a capital does not match and its
  // row is skipped; if that type is served, CoversEveryServedType reports it.
  const std::regex row(R"(^\| `(ossel_[a-z_]+)` \| `(docs/resources/[a-z_]+\.md)` \|)");
  std::smatch m;
  for (std::string line; std::getline(readme, line);) {
    if (std::regex_search(line, m, row)) types.push_back({m[1], m[2]});
  }
  return types;
}

// The first JSON example of a page.
Json FirstExample(const std::string& page) {
  const std::string text = Slurp(std::string(REPO_DIR) + "/" + page);
  const auto start = text.find("```json\n");
  if (start == std::string::npos) return nullptr;
  // Eight is the length of the opening fence: three backquotes, the four letters of json and the
  // newline.
  const auto body = start + 8;
  const auto end = text.find("```", body);
  // Parsing without exceptions turns malformed text into a discarded value. Like the null returned
  // above, it is not an object, so MinimalFromExample answers with nothing for both.
  return Json::parse(text.substr(body, end - body), nullptr, false);
}

// One setting written a certain way, at a path of attribute names through
// the first element of each block on the way.
struct Edit {
  // Attribute names without indexes; Apply steps into element 0 of each block before the last
  // name. {"options", "mfa"} means options[0].mfa.
  std::vector<std::string> path;
  Json value;
  // For failure messages: the path {"options", "mfa"} with an empty list reads "options.mfa = []".
  std::string Name() const {
    std::string name;
    for (const auto& step : path) name += (name.empty() ? "" : ".") + step;
    return name + " = " + value.dump();
  }
};

// Attributes that are neither required nor optional cannot be written in a configuration. A
// "removed" key excludes the attribute whatever value it holds.
bool Settable(const Json& a) {
  return (a.value("required", false) || a.value("optional", false)) && !a.contains("removed");
}
bool IsBlock(const Json& a) { return a.contains("block"); }
// A block without max_items reads as 0 here and so counts as repeated.
bool AtMostOne(const Json& a) { return a.value("max_items", 0) == 1; }

// Changes `target` in place, creating the blocks on the way that are missing. Path {"a", "b"} with
// false, applied to {}, gives {"a": [{"b": false}]}. Edits run in order on the same target, so an
// outer block's edit has to come before those inside it; the other way round it would overwrite
// them.
void Apply(Json& target, const Edit& edit) {
  Json* node = &target;
  for (std::size_t i = 0; i + 1 < edit.path.size(); ++i) {
    Json& block = (*node)[edit.path[i]];
    // A block may be written as a plain object instead of a list. Wrapping it keeps its settings;
    // this has to precede the next check, which would replace a non-list with an empty element.
    if (block.is_object()) block = Json::array({block});
    // This also covers a list that an earlier edit emptied: after options = [], the edit
    // options.mfa = [] leaves options as [{"mfa": []}].
    if (!block.is_array() || block.empty() || !block[0].is_object()) {
      block = Json::array({Json::object()});
    }
    node = &block[0];
  }
  (*node)[edit.path.back()] = edit.value;
}

// Every settable attribute under `schema` (through blocks) that `pick`
// turns into a value.
void Walk(const Json& schema, std::vector<std::string> at,
          const std::function<std::optional<Json>(const Json&, int depth)>& pick,
          std::vector<Edit>& out) {
  for (const auto& [name, a] : schema.items()) {
    // Skipping a block here also skips everything inside it.
    if (!Settable(a)) continue;
    std::vector<std::string> path = at;
    path.push_back(name);
    // The test is whether the optional holds something, so a JSON false or 0 still counts as a
    // value. The depth is the number of enclosing blocks, 0 at the top level. Pushing before the
    // recursion puts a block ahead of its contents, the order Apply needs.
    if (auto value = pick(a, static_cast<int>(at.size()))) out.push_back({path, *value});
    // The descent does not depend on `pick` having chosen the block, so a kind that picks bools
    // still reaches those inside blocks.
    if (IsBlock(a)) Walk(a["block"]["attributes"], path, pick, out);
  }
}

// One way of writing values. `pick` returns the value for an attribute, or nothing to leave it as
// it is; `what` names the kind in traces and failures.
struct Kind {
  const char* what;
  std::function<std::optional<Json>(const Json& attribute, int depth)> pick;
};

// An element with the block's own settable bools switched on. Nested blocks and other types are
// left out, so a block without such bools gives {}.
Json BoolsTrue(const Json& block) {
  Json element = Json::object();
  for (const auto& [name, a] : block["attributes"].items()) {
    // Indexing a const Json requires the key to exist, so each settable attribute, blocks
    // included, must carry a "type" in the schema. The lambdas in Kinds rely on the same.
    if (Settable(a) && a["type"] == "bool") element[name] = true;
  }
  return element;
}

const std::vector<Kind>& Kinds() {
  // Built on the first call and shared by the tests that follow. A new kind needs just an entry
  // here; the test loops over the list.
  static const std::vector<Kind> kinds = {
      {"every top-level block written empty",
       [](const Json& a, int depth) -> std::optional<Json> {
         // Depth 0 is the top level; the next kind takes the deeper blocks. Kept apart, an empty
         // outer block is tried without inner blocks filling it.
         if (depth != 0 || !IsBlock(a)) return std::nullopt;
         return Json::array({Json::object()});
       }},
      {"every block inside a block written empty",
       [](const Json& a, int depth) -> std::optional<Json> {
         if (depth == 0 || !IsBlock(a)) return std::nullopt;
         return Json::array({Json::object()});
       }},
      {"every block written as an empty list",
       [](const Json& a, int) -> std::optional<Json> {
         if (!IsBlock(a)) return std::nullopt;
         // A list without elements, as opposed to the [{}] of the kinds above, which is one
         // element with nothing set.
         return Json::array();
       }},
      {"every repeated block written twice, empty",
       [](const Json& a, int) -> std::optional<Json> {
         // Two elements would break the limit of a block that allows one, so those blocks are
         // passed over.
         if (!IsBlock(a) || AtMostOne(a)) return std::nullopt;
         return Json::array({Json::object(), Json::object()});
       }},
      {"every repeated block written twice, the same settings",
       [](const Json& a, int) -> std::optional<Json> {
         if (!IsBlock(a) || AtMostOne(a)) return std::nullopt;
         // A block with one settable bool, enabled, becomes [{"enabled": true}, {"enabled":
         // true}]: two elements that nothing tells apart.
         const Json element = BoolsTrue(a["block"]);
         return Json::array({element, element});
       }},
      {"every bool written false",
       [](const Json& a, int) -> std::optional<Json> {
         if (a["type"] != "bool") return std::nullopt;
         // This is an optional holding JSON false, not an empty optional, so Walk records an edit.
         return false;
       }},
      {"every number written 0",
       [](const Json& a, int) -> std::optional<Json> {
         if (a["type"] != "int" && a["type"] != "float") return std::nullopt;
         return 0;
       }},
      {"every text written empty",
       [](const Json& a, int) -> std::optional<Json> {
         // A reference copies another object's value; it is not written by hand.
         if (a["type"] != "string" || a.contains("references")) return std::nullopt;
         return "";
       }},
  };
  return kinds;
}

// Runs variants of one resource through a Harness. `resources_` is never changed: each
// configuration starts again from the minimal one, so edits do not pile up between calls. What was
// applied does carry over, which is why Check goes back to the minimal configuration before
// testing an edit alone. The Harness is held by reference and must outlive this object.
class Shapes {
 public:
  Shapes(Harness& h, std::string type, Json resources, std::string name)
      : h_(h), type_(std::move(type)), resources_(std::move(resources)), name_(std::move(name)) {}

  // Works on a copy. `type_` and `name_` must exist in `resources_`, as indexing a const Json does
  // not create them; MinimalFromExample supplies a matching pair.
  Json Target(const std::vector<Edit>& edits) const {
    Json target = resources_[type_][name_];
    for (const auto& edit : edits) Apply(target, edit);
    return target;
  }

  void Write(const std::vector<Edit>& edits) {
    Json resources = resources_;
    resources[type_][name_] = Target(edits);
    h_.WriteConfig(resources);
  }

  // Leaves the tried edits in the written configuration. After Validating that may be a rejected
  // half, so Converges writes its own set again before applying.
  bool Validates(const std::vector<Edit>& edits) {
    Write(edits);
    return h_.CairnLite({"validate"}).exit_code == 0;
  }

  // The edits that validate together; a set that does not is split until
  // the ones that do are found.
  std::vector<Edit> Validating(const std::vector<Edit>& edits) {
    // In the common case one run accepts the whole set. An empty set is returned without running
    // anything.
    if (edits.empty() || Validates(edits)) return edits;
    // A single edit that does not validate is dropped; this also ends the recursion.
    if (edits.size() == 1) return {};
    // With two or more edits neither half is empty: 5 split into 2 and 3.
    const auto half = edits.begin() + static_cast<long>(edits.size() / 2);
    std::vector<Edit> out = Validating({edits.begin(), half});
    // The second half's survivors go after the first's, which keeps the outer-before-inner order
    // from Walk.
    for (auto& e : Validating({half, edits.end()})) out.push_back(std::move(e));
    return out;
  }

  // kRejected is an apply the tenant refused with a 4xx status. kFailed is any other failed apply,
  // or a plan that does not exit with 0.
  enum class Outcome { kConverged, kRejected, kFailed };

  // Applies the edits, then plans: the plan must be empty. A tenant that
  // refuses the value (400) is not a convergence fault.
  Outcome Converges(const std::vector<Edit>& edits, std::string* why) {
    // `why` is filled for kRejected and kFailed and left untouched for kConverged.
    Write(edits);
    const CommandResult apply = h_.CairnLite({"apply"});
    if (apply.exit_code != 0) {
      *why = "apply failed: " + apply.err;
      // Looks for a colon, a status from 400 to 499 and a capitalised word, as in ": 400 Bad
      // Request". A 5xx status does not match and counts as kFailed.
      static const std::regex refused(R"(: 4[0-9][0-9] [A-Z])");
      return std::regex_search(apply.err, refused) ? Outcome::kRejected : Outcome::kFailed;
    }
    const CommandResult plan = h_.CairnLite({"plan", "--detailed-exitcode"});
    // Any code but 0 is a failure, whether the plan holds changes or could not be made; both
    // output streams go into the message to tell which.
    if (plan.exit_code != 0) {
      *why = "the plan after the apply exits " + std::to_string(plan.exit_code) + ":\n" + plan.out +
             plan.err;
      return Outcome::kFailed;
    }
    return Outcome::kConverged;
  }

  // Tries the whole set first, which costs one apply and one plan when it converges. If it does
  // not, the edits are applied one at a time to name the culprits. Failures are recorded without
  // aborting the test, so the next kind still runs.
  void Check(const Kind& kind, const std::vector<Edit>& candidates) {
    const std::vector<Edit> edits = Validating(candidates);
    if (edits.empty()) return;
    std::string why;
    const Outcome together = Converges(edits, &why);
    if (together == Outcome::kConverged) return;
    // `why` is overwritten by the single runs below, so the group's reason is saved first.
    const std::string group_why = why;
    bool any_failed = false;
    // Together they do not settle: find the ones that do not on their own,
    // each from the minimal configuration.
    for (const auto& edit : edits) {
      std::string reset;
      // The reset keeps one edit's leftovers from being blamed on the next. If the minimal
      // configuration itself no longer settles, later results would mean nothing, so the search
      // stops.
      if (Converges({}, &reset) != Outcome::kConverged) {
        ADD_FAILURE() << type_ << ", " << kind.what
                      << ": the minimal configuration does not apply again: " << reset
                      << "\nafter: " << group_why;
        return;
      }
      // Some edits validate only beside others (two required settings of one block).
      if (!Validates({edit})) continue;
      const Outcome outcome = Converges({edit}, &why);
      // An edit the tenant refuses on its own is passed over without a report.
      if (outcome == Outcome::kFailed) {
        any_failed = true;
        ADD_FAILURE() << type_ << ", " << kind.what << ": " << edit.Name()
                      << " does not converge\nconfiguration: " << Target({edit}).dump() << "\n"
                      << why;
      }
    }
    // Each settles alone, together they do not.
    if (!any_failed && together == Outcome::kFailed) {
      ADD_FAILURE() << type_ << ", " << kind.what << ": together they do not converge\n"
                    << "configuration: " << Target(edits).dump() << "\n"
                    << group_why;
    }
  }

 private:
  Harness& h_;
  std::string type_;
  Json resources_;
  std::string name_;
};

// The example's resources with the type's first resource reduced to what
// its schema requires.
struct Minimal {
  // Holds the example's other resources as well, since the reduced one may refer to them.
  Json resources;
  std::string name;
};

std::optional<Minimal> MinimalFromExample(const Json& example, const std::string& type,
                                          const Json& schema) {
  // The order matters: each test makes the next lookup legal, and the last one makes sure there is
  // a first resource to take. A null or discarded example stops at the first test.
  if (!example.is_object() || !example.contains("resource") ||
      !example["resource"].contains(type) || example["resource"][type].empty()) {
    return std::nullopt;
  }
  Minimal minimal{example["resource"], example["resource"][type].begin().key()};
  Json& target = minimal.resources[type][minimal.name];
  Json reduced = Json::object();
  for (const auto& [name, value] : target.items()) {
    // What identifies the object (forces a new one) is part of it too.
    const Json& a = schema.value(name, Json::object());
    // An attribute the schema does not know gets an empty object above, has neither flag and is
    // dropped.
    if (a.value("required", false) || a.value("force_new", false)) reduced[name] = value;
  }
  // Assigned after the loop, because replacing `target` while iterating over it would invalidate
  // the iteration.
  target = reduced;
  return minimal;
}

class ConfigurationShapes : public ::testing::TestWithParam<Documented> {};

TEST_P(ConfigurationShapes, EveryShapeConvergesAndExports) {
  const Documented& documented = GetParam();
  // One Harness serves the whole test, so each kind is applied over what the previous one left,
  // and the export at the end sees the state after the last kind.
  Harness h;
  const Json schema = h.Schema(documented.type);
  ASSERT_FALSE(schema.empty()) << documented.type << " is not served";
  const auto minimal = MinimalFromExample(FirstExample(documented.page), documented.type, schema);
  ASSERT_TRUE(minimal) << documented.page << " has no JSON example with an " << documented.type;

  Shapes shapes(h, documented.type, minimal->resources, minimal->name);
  std::string why;
  // Validated before it is applied, so a faulty docs example is told apart from a type that does
  // not converge.
  ASSERT_TRUE(shapes.Validates({})) << "the minimal configuration of " << documented.type
                                    << " does not validate: " << shapes.Target({}).dump();
  ASSERT_EQ(shapes.Converges({}, &why), Shapes::Outcome::kConverged)
      << "the minimal configuration of " << documented.type << ": " << why;

  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    std::vector<Edit> edits;
    // When a kind finds nothing to pick, `edits` stays empty and Check returns without running a
    // command.
    Walk(schema, {}, kind.pick, edits);
    shapes.Check(kind, edits);
  }

  // The way back: what is exported from the final state has to validate and plan with nothing to
  // change. A failed export ends the test, as the two checks below judge its output.
  const CommandResult exported = h.CairnLite({"export", "--force"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const CommandResult validated = h.CairnLite({"validate"});
  EXPECT_EQ(validated.exit_code, 0) << "the export does not validate:\n" << validated.err;
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << "the export does not plan clean:\n" << plan.out << plan.err;
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique. The
// README pattern guarantees the characters; uniqueness needs one row per type.
INSTANTIATE_TEST_SUITE_P(Served, ConfigurationShapes, ::testing::ValuesIn(DocumentedTypes()),
                         [](const ::testing::TestParamInfo<Documented>& info) {
                           return info.param.type;
                         });

// The table above comes from the README: every served type must be in it.
TEST(ConfigurationShapesTable, CoversEveryServedType) {
  Harness h;
  const CommandResult printed = h.CairnLite({"schema"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  const Json served = Json::parse(printed.out, nullptr, false);
  // Output that is not JSON was parsed to a discarded value and fails here, before it is indexed.
  ASSERT_TRUE(served.is_object());
  std::set<std::string> documented;
  // This checks served against documented. The reverse, a documented type that is not served,
  // fails on the empty schema in EveryShapeConvergesAndExports.
  for (const auto& d : DocumentedTypes()) documented.insert(d.type);
  for (const auto& [type, entry] : served["resources"].items()) {
    EXPECT_TRUE(documented.contains(type)) << type << " has no row in the README's types table";
  }
}

}  // namespace
}  // namespace acceptance

namespace acceptance {
namespace {

// Shapes that configurations written by other tools hold: each settles after
// one apply, its second apply sends nothing, and the tenant keeps what the
// configuration does not write.
TEST(WrittenShapes, SettleAndKeepWhatIsNotWritten) {
  const Json app = {{"name", "shaped app"}};
  const Json db = {{"name", "shaped-db"}, {"strategy", "ossel"}};
  // Takes `base` by value, so `app` and `db` stay as they are and each shape differs from its
  // setup by one key.
  const auto with = [](Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  const struct {
    const char* what;
    std::string address;
    Json setup;  // applied first
    Json shape;  // then this, which must plan clean after its apply
    // True when the shape's first apply must already send no write. It is false for the
    // password_history case, whose size of 5 is new to the tenant.
    bool shape_sends_nothing;
    // Receives the attributes as imported after the last apply; nullptr where the plan and the
    // writes say enough.
    std::function<void(const Json& imported)> check;
  } cases[] = {
      {"an addon written as an empty map", "ossel_client.app", app,
       with(app, "addons", {{"zoom", Json::object()}}), true, nullptr},
      {"a platform written as an empty list", "ossel_client.app", app,
       with(app, "mobile", Json::array({{{"android", Json::array()}}})), true, nullptr},
      {"samlp written as an empty list", "ossel_client.app", app,
       with(app, "addons", Json::array({{{"samlp", Json::array()}}})), true, nullptr},
      {"options written as an empty list", "ossel_connection.db", db,
       with(db, "options", Json::array()), true, nullptr},
      {"mfa written as an empty list keeps the tenant's mfa", "ossel_connection.db", db,
       with(db, "options", Json::array({{{"mfa", Json::array()}}})), true,
       [](const Json& imported) {
         // The setup has no options at all, so the active mfa seen here can only be the tenant's
         // own.
         const Json mfa = imported["options"][0]["mfa"];
         ASSERT_EQ(mfa.size(), 1u) << imported["options"];
         EXPECT_EQ(mfa[0]["active"], true);
       }},
      {"two password_history blocks: the first is sent, the second ignored", "ossel_connection.db",
       db,
       with(db, "options",
            Json::array({{{"password_history", Json::array({{{"enable", true}, {"size", 5}},
                                                            {{"enable", true}, {"size", 9}}})}}})),
       false,
       [](const Json& imported) {
         const Json history = imported["options"][0]["password_history"];
         ASSERT_EQ(history.size(), 1u) << imported["options"];
         // 5 comes from the first block; 9 would mean that the second was sent.
         EXPECT_EQ(history[0]["size"], 5);
       }},
      {"a page's text emptied keeps the tenant's text",
       "ossel_tenant.t",
       {{"change_password", {{"enabled", true}, {"html", "<p>change it</p>"}}}},
       {{"change_password", {{"enabled", true}, {"html", ""}}}},
       true,
       [](const Json& imported) {
         // The setup wrote this text and the shape replaced it with "", so finding it again shows
         // that the empty value did not reach the tenant.
         EXPECT_EQ(imported["change_password"][0]["html"], "<p>change it</p>");
       }},
      {"a colour emptied keeps the tenant's colour",
       "ossel_tenant.t",
       {{"universal_login", {{"colors", {{"page_background", "#101010"}}}}}},
       {{"universal_login", {{"colors", {{"page_background", ""}}}}}},
       true,
       [](const Json& imported) {
         EXPECT_EQ(imported["universal_login"][0]["colors"][0]["page_background"], "#101010");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Harness per case, since several cases use the same address.
    Harness h;
    const std::string type = c.address.substr(0, c.address.find('.'));
    const std::string name = c.address.substr(c.address.find('.') + 1);
    h.WriteConfig({{type, {{name, c.setup}}}});
    ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
    h.WriteConfig({{type, {{name, c.shape}}}});
    const CommandResult validated = h.CairnLite({"validate"});
    ASSERT_EQ(validated.exit_code, 0) << validated.err;
    // The setup's own writes are in the journal by now; clearing it leaves those of the next apply
    // to be judged.
    h.tenant().ClearJournal();
    ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
    if (c.shape_sends_nothing) {
      // The streamed message is evaluated only when the check fails, and then there is at least
      // one write for at(0).
      EXPECT_TRUE(h.Writes().empty()) << h.Writes().at(0).body;
    }
    const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
    EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
    // The second apply must send nothing in every case, also where the first one had something to
    // send.
    h.tenant().ClearJournal();
    ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
    EXPECT_TRUE(h.Writes().empty()) << h.Writes().at(0).body;
    const std::string id = h.Resource(c.address)["id"];
    // Imported into a state file of its own, so the checks see what the tenant returns and not
    // what the applies recorded.
    ASSERT_EQ(h.CairnLite({"import", c.address, id, "--state", "seen.json"}).exit_code, 0);
    if (c.check) c.check(h.Resource(c.address, "seen.json")["attributes"]);
  }
}

// The extra block is a notice, not an error: validate must still exit with 0. The text is searched
// in both streams, so the test does not depend on which one carries it.
TEST(WrittenShapes, ASecondPasswordHistoryBlockIsReportedIgnored) {
  Harness h;
  h.WriteConfig(
      {{"ossel_connection",
        {{"db",
          {{"name", "shaped-db"},
           {"strategy", "ossel"},
           {"options", {{"password_history", Json::array({Json::object(), Json::object()})}}}}}}}});
  const CommandResult validated = h.CairnLite({"validate"});
  EXPECT_EQ(validated.exit_code, 0) << validated.err;
  EXPECT_NE((validated.out + validated.err).find("only the first block is used"), std::string::npos)
      << validated.out << validated.err;
}

}  // namespace
}  // namespace acceptance
