// Renaming what an export named by itself: `state mv` and `moved` keep the
// live objects, and `state rm` followed by an import adopts one again; none
// of it sends a write to the tenant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "management/client.h"
#include "management/rule.h"

namespace acceptance {
namespace {

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

void WriteJson(const std::string& path, const Json& value) { std::ofstream(path) << value.dump(2); }

// The one address of `type` in the exported state.
std::string OnlyAddress(const Json& state, const std::string& type) {
  std::string found;
  for (const Json& r : state["resources"]) {
    if (r["type"] == type) {
      EXPECT_TRUE(found.empty()) << "more than one " << type;
      found = r["address"].get<std::string>();
    }
  }
  return found;
}

// Renames resource `from` (TYPE.NAME) to NAME `to` in a configuration.
void RenameInConfig(Json& config, const std::string& from, const std::string& to) {
  const std::string type = from.substr(0, from.find('.'));
  const std::string name = from.substr(from.find('.') + 1);
  Json& named = config["resource"][type];
  named[to] = named[name];
  named.erase(name);
}

TEST(Rename, StateMvMovedAndRmAfterAnExportSendNothing) {
  Harness h;
  management::Rule rule;
  rule.Name = "stamp-login";
  rule.Script = "function (u, c, cb) { cb(null, u, c); }";
  ASSERT_TRUE(management::RuleManager(h.api()).Create(rule).ok());
  management::Client app;
  app.Name = "Back office";
  app.AppType = "regular_web";
  app.Callbacks = {"https://office.example.com/cb"};
  ASSERT_TRUE(management::ClientManager(h.api()).Create(app).ok());
  std::filesystem::remove(h.dir() + "/main.cairn.json");
  const CommandResult exported = h.CairnLite({"export", "--types", "ossel_rule,ossel_client"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;

  const std::string config_path = h.dir() + "/main.cairn.json";
  Json config = ReadJson(config_path);
  const std::string rule_address = OnlyAddress(h.State(), "ossel_rule");
  const std::string app_address = OnlyAddress(h.State(), "ossel_client");
  ASSERT_FALSE(rule_address.empty());
  ASSERT_FALSE(app_address.empty());
  const Json rule_before = h.Resource(rule_address);
  const Json app_id = h.Resource(app_address)["id"];
  h.tenant().ClearJournal();

  // state mv, and the same rename in the configuration: nothing to do.
  const CommandResult moved = h.CairnLite({"state", "mv", rule_address, "ossel_rule.login_stamp"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  RenameInConfig(config, rule_address, "login_stamp");
  WriteJson(config_path, config);
  CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  EXPECT_EQ(h.Resource("ossel_rule.login_stamp")["id"], rule_before["id"]);
  EXPECT_EQ(h.Resource("ossel_rule.login_stamp")["attributes"], rule_before["attributes"]);

  // A `moved` entry: shown, carried out by the apply, then empty.
  RenameInConfig(config, app_address, "office_portal");
  config["moved"] = Json::array({{{"from", app_address}, {"to", "ossel_client.office_portal"}}});
  WriteJson(config_path, config);
  plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 2) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("# " + app_address + " has moved to ossel_client.office_portal"),
            std::string::npos)
      << plan.out;
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  EXPECT_TRUE(h.Resource(app_address).is_null());
  EXPECT_EQ(h.Resource("ossel_client.office_portal")["id"], app_id);

  // state rm forgets; an import adopts the same object again.
  const std::string rule_id = rule_before["id"].get<std::string>();
  ASSERT_EQ(h.CairnLite({"state", "rm", "ossel_rule.login_stamp"}).exit_code, 0);
  plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 2) << "a forgotten rule is planned anew:\n" << plan.out;
  const CommandResult imported = h.CairnLite({"import", "ossel_rule.login_stamp", rule_id});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;

  EXPECT_TRUE(h.Writes().empty()) << "renames and adoption send no write request";
}

}  // namespace
}  // namespace acceptance
