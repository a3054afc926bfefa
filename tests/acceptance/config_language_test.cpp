// Configurations as users write them, through the real plug-in and the
// local tenant: text values where the schema asks for bools and numbers,
// changes ignored while the tenant is edited by hand, and an export over a
// configuration that takes its settings from variables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "management/rule.h"

namespace acceptance {
namespace {

// Overwrites main.cairn.json in the harness directory, so a second call within a test replaces the
// first configuration. The unnamed stream is destroyed at the end of the statement, which flushes
// and closes the file before the next command reads it.
void WriteWhole(Harness& h, const Json& config) {
  std::ofstream(h.dir() + "/main.cairn.json") << config.dump(2);
}

// Reads the file as raw text, so a test can search it for fragments wherever they stand. A file
// that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Routes both settings through text: enabled is the string "false" behind a variable typed bool,
// and order is "7" behind a string variable and then a local. The output refers to the rule's id,
// which exists only once the rule has been created.
Json RuleConfig(const Json& lifecycle) {
  Json rule = {{"name", "greet"},
               {"script", "function (u, c, cb) { cb(null, u, c); }"},
               {"enabled", "${var.enabled}"},
               {"order", "${local.order}"}};
  // A null lifecycle leaves the key out altogether, which is how a test stops ignoring changes.
  if (!lifecycle.is_null()) rule["lifecycle"] = lifecycle;
  return {{"variable",
           {{"enabled", {{"type", "bool"}, {"default", "false"}}},
            {"order", {{"type", "string"}, {"default", "7"}}}}},
          {"locals", {{"order", "${var.order}"}}},
          {"resource", {{"ossel_rule", {{"greet", rule}}}}},
          {"output", {{"rule_id", {{"value", "${ossel_rule.greet.id}"}}}}}};
}

TEST(ConfigLanguage, TextValuesConvertAndIgnoredChangesSurviveEditsInTheTenant) {
  Harness h;
  WriteWhole(h, RuleConfig({{"ignore_changes", {"script"}}}));
  CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  const Json rule = h.Resource("ossel_rule.greet");
  // These comparisons are typed: the JSON string "false" would not equal false, nor "7" equal 7,
  // so they prove conversion and not just the right text.
  EXPECT_EQ(rule["attributes"]["enabled"], false);
  EXPECT_EQ(rule["attributes"]["order"], 7);
  EXPECT_EQ(h.State()["outputs"]["rule_id"]["value"], rule["id"]);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);

  // The script is edited in the dashboard: the plan leaves it alone.
  management::Rule edited;
  edited.Script = "function (u, c, cb) { /* by hand */ cb(null, u, c); }";
  ASSERT_TRUE(management::RuleManager(h.api()).Update(rule["id"], edited).ok());
  CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;

  // Not ignored, the configuration's script is planned back.
  WriteWhole(h, RuleConfig(nullptr));
  // Without --detailed-exitcode the plan exits with 0 even though it has a change to report.
  plan = h.CairnLite({"plan", "--json"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const Json change = Json::parse(plan.out)["changes"][0];
  EXPECT_EQ(change["action"], "update");
  EXPECT_EQ(change["after"]["script"], "function (u, c, cb) { cb(null, u, c); }");

  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
}

TEST(ConfigLanguage, ExportWritesLiteralSettingsAndNoVariables) {
  Harness h;
  const std::string secret = h.tenant().client_secret();
  WriteWhole(h,
             {{"variable",
               {{"domain", {{"default", h.tenant().domain()}}},
                {"client_id", {}},
                {"client_secret", {{"sensitive", true}}}}},
              {"provider",
               {{"ossel",
                 {{"domain", "${var.domain}"},
                  {"client_id", "${var.client_id}"},
                  {"client_secret", "${var.client_secret}"}}}}},
              {"resource",
               {{"ossel_rule",
                 {{"greet", {{"name", "greet"}, {"script", "function (u, c, cb) { cb(); }"}}}}}}}});
  // Neither client_id nor client_secret has a default, so both commands that read this
  // configuration get the same flags.
  const std::vector<std::string> vars = {"--var", "client_id=" + h.tenant().client_id(), "--var",
                                         "client_secret=" + secret};
  std::vector<std::string> apply = {"apply"};
  apply.insert(apply.end(), vars.begin(), vars.end());
  ASSERT_EQ(h.CairnLite(apply).exit_code, 0);

  std::vector<std::string> exporting = {"export", "--force"};
  exporting.insert(exporting.end(), vars.begin(), vars.end());
  CommandResult exported = h.CairnLite(exporting);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string text = Slurp(h.dir() + "/main.cairn.json");
  const Json written = Json::parse(text);
  EXPECT_FALSE(written.contains("variable"));
  // Comparing the whole object makes an extra key fail too, so client_secret may not appear here
  // even as null or empty.
  EXPECT_EQ(written["provider"]["ossel"],
            Json({{"domain", h.tenant().domain()}, {"client_id", h.tenant().client_id()}}));
  // Searching the raw text covers resources and outputs as well as the provider block.
  EXPECT_EQ(text.find("${var."), std::string::npos);
  EXPECT_EQ(text.find(secret), std::string::npos);
  // The secret left out comes from the environment, and the plan is empty.
  CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
}

}  // namespace
}  // namespace acceptance
