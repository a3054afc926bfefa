// Every configuration under examples/ is written whole (variables, locals,
// data sources, outputs and all) and run as a user would: it validates,
// applies against the local tenant, converges (the next plan is empty),
// records its outputs, exports into a configuration whose first plan is
// empty, and destroys, leaving nothing of itself in the tenant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "management/email_template.h"

namespace acceptance {
namespace {

namespace fs = std::filesystem;

// A secret given through the environment; no printed text may show it.
constexpr const char* kPartnerSecret = "tidewater-partner-secret-5be2c0";

// What one example needs beyond the shared cycle.
struct ExampleExtras {
  std::vector<std::string> env{};  // for every cairn-lite run
  std::vector<std::string> never_printed{};
  // After the apply and the empty plan.
  std::function<void(Harness&)> check{};
};

std::map<std::string, ExampleExtras> Extras() {
  return {
      {"app-fleet",
       {.check =
            [](Harness& h) {
              const Json rule = h.Resource("ossel_rule.tag[\"reporting\"]");
              ASSERT_TRUE(rule.is_object()) << h.State().dump(2);
              const std::string script = rule["attributes"]["script"].get<std::string>();
              EXPECT_NE(script.find("function tagReporting"), std::string::npos) << script;
              const Json app = h.Resource("ossel_client.app[\"storefront\"]");
              ASSERT_TRUE(app.is_object());
              EXPECT_EQ(app["attributes"]["callbacks"],
                        Json({"https://shop.example.com/callback"}));
              EXPECT_TRUE(h.Resource("ossel_client.worker[1]").is_object());
              EXPECT_TRUE(h.Resource("ossel_client.worker[2]").is_null());
            }}},
      {"product-tenant",
       {.env = {std::string("CAIRN_VAR_partner_client_secret=") + kPartnerSecret},
        .never_printed = {kPartnerSecret},
        .check =
            [](Harness& h) {
              const Json options =
                  h.Resource("ossel_connection.tidewater")["attributes"]["options"][0];
              EXPECT_EQ(options["client_secret"], kPartnerSecret)
                  << "the secret from CAIRN_VAR_ is what the connection was given";
              EXPECT_EQ(options["scripts"]["fetchUserProfile"].is_string(), true);
            }}},
      {"back-office",
       {.check =
            [](Harness& h) {
              const std::string management_api = "https://" + h.tenant().domain() + "/api/v2/";
              for (const char* grant : {"ossel_client_grant.deploy_pipeline_management",
                                        "ossel_client_grant.ledger_backend_management"}) {
                EXPECT_EQ(h.Resource(grant)["attributes"]["audience"], management_api) << grant;
              }
              // A body edited in the dashboard is left alone by the next plan.
              management::EmailTemplate edited;
              edited.Body = "<html><body>Edited by the support team</body></html>";
              const auto updated =
                  management::EmailTemplateManager(h.api()).Update("verify_email", edited);
              ASSERT_TRUE(updated.ok()) << updated.message();
              const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
              EXPECT_EQ(plan.exit_code, 0) << "an edited body is ignored:\n" << plan.out;
            }}},
  };
}

Json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

// The tenant's singletons: one object each, under an id of the host's own.
bool IsSingleton(const std::string& type) {
  return type == "ossel_branding" || type == "ossel_tenant" || type == "ossel_prompt" ||
         type == "ossel_guardian";
}

// What names each object of a state (not its data sources): the id, or the
// type for a singleton.
std::set<std::string> ObjectKeys(const Json& state) {
  std::set<std::string> keys;
  const Json resources = state.value("resources", Json::array());
  for (const Json& r : resources) {
    if (r.value("mode", "") == "data") continue;
    const std::string type = r["type"].get<std::string>();
    keys.insert(IsSingleton(type) ? type : r["id"].get<std::string>());
  }
  return keys;
}

// Addresses whose lifecycle sets prevent_destroy, each flag removed from `config`.
std::vector<std::string> LiftPreventDestroy(Json& config) {
  std::vector<std::string> lifted;
  for (auto& [type, named] : config["resource"].items()) {
    for (auto& [name, body] : named.items()) {
      if (body.contains("lifecycle") && body["lifecycle"].value("prevent_destroy", false)) {
        body["lifecycle"].erase("prevent_destroy");
        lifted.push_back(type + "." + name);
      }
    }
  }
  return lifted;
}

// Objects a destroy leaves in the tenant by design: the tenant's singletons
// are only forgotten, and an e-mail template is switched off.
bool StaysInTheTenant(const std::string& type) {
  return IsSingleton(type) || type == "ossel_email_template";
}

void RunExample(const fs::path& dir, const Json& config, const ExampleExtras& extras) {
  Harness h;
  // What the configuration reads with file() sits beside it.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() == "main.cairn.json") continue;
    fs::copy(entry.path(), fs::path(h.dir()) / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  const auto run = [&](std::vector<std::string> args) {
    CommandResult result = h.CairnLite(std::move(args), extras.env);
    for (const std::string& secret : extras.never_printed) {
      EXPECT_EQ((result.out + result.err).find(secret), std::string::npos)
          << "a sensitive value was printed:\n"
          << result.out << result.err;
    }
    return result;
  };
  h.WriteWholeConfig(config);

  const CommandResult validate = run({"validate"});
  ASSERT_EQ(validate.exit_code, 0) << validate.err << validate.out;
  const CommandResult apply = run({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err << apply.out;
  const CommandResult plan = run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << "the plan after apply is empty:\n" << plan.out << plan.err;
  EXPECT_EQ(run({"plan", "--json"}).exit_code, 0);  // secrets checked as every run's
  EXPECT_EQ(run({"show"}).exit_code, 0);

  // Outputs: every declared one recorded, printed whole by --json, and the
  // sensitive ones hidden without it.
  const Json state = h.State();
  const Json recorded = state.value("outputs", Json::object());
  std::set<std::string> declared_names, recorded_names;
  const Json declared = config.value("output", Json::object());
  for (const auto& [output, _] : declared.items()) declared_names.insert(output);
  for (const auto& [output, _] : recorded.items()) recorded_names.insert(output);
  EXPECT_EQ(recorded_names, declared_names);
  const CommandResult as_json = run({"output", "--json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  EXPECT_EQ(Json::parse(as_json.out, nullptr, false), recorded) << as_json.out;
  const CommandResult as_text = run({"output"});
  ASSERT_EQ(as_text.exit_code, 0) << as_text.err;
  for (const auto& [output, entry] : recorded.items()) {
    ASSERT_TRUE(entry["value"].is_string()) << output;
    const std::string value = entry["value"].get<std::string>();
    EXPECT_FALSE(value.empty()) << output;
    if (entry["sensitive"] == true) {
      EXPECT_NE(as_text.out.find(output + " = (sensitive)"), std::string::npos) << as_text.out;
      EXPECT_EQ(as_text.out.find(value), std::string::npos) << as_text.out;
    } else {
      EXPECT_NE(as_text.out.find(output + " = \"" + value + "\""), std::string::npos)
          << as_text.out;
    }
  }

  if (extras.check) extras.check(h);

  // Export clean: the tenant's export (the example and what the tenant holds
  // of its own) holds every object of the example and plans empty.
  fs::create_directory(fs::path(h.dir()) / "exported");
  const std::vector<std::string> exported_files = {"--config", "exported/main.cairn.json",
                                                   "--state", "exported/cairn.state.json"};
  std::vector<std::string> export_args = {"export"};
  export_args.insert(export_args.end(), exported_files.begin(), exported_files.end());
  const CommandResult export_run = run(export_args);
  ASSERT_EQ(export_run.exit_code, 0) << export_run.err << export_run.out;
  const std::set<std::string> exported = ObjectKeys(h.State("exported/cairn.state.json"));
  for (const std::string& key : ObjectKeys(state)) {
    EXPECT_TRUE(exported.count(key)) << "not exported: " << key;
  }
  for (const std::string& secret : extras.never_printed) {
    std::ifstream written(fs::path(h.dir()) / "exported" / "main.cairn.json");
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str().find(secret), std::string::npos) << "export copied a secret";
    EXPECT_EQ(h.ProviderLog().find(secret), std::string::npos) << "the plug-in logged a secret";
  }
  std::vector<std::string> exported_plan = {"plan", "--detailed-exitcode"};
  exported_plan.insert(exported_plan.end(), exported_files.begin(), exported_files.end());
  const CommandResult replanned = run(exported_plan);
  EXPECT_EQ(replanned.exit_code, 0) << "the export's first plan is empty:\n"
                                    << replanned.out << replanned.err;

  // Destroy: refused while an object is under prevent_destroy, then done
  // with the flag taken out of the configuration.
  Json lifted = config;
  const std::vector<std::string> protected_addresses = LiftPreventDestroy(lifted);
  if (!protected_addresses.empty()) {
    const CommandResult refused = run({"destroy"});
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    for (const std::string& address : protected_addresses) {
      EXPECT_NE(refused.err.find(address + ": lifecycle.prevent_destroy is set"), std::string::npos)
          << refused.err;
    }
    EXPECT_EQ(ObjectKeys(h.State()), ObjectKeys(state)) << "a refused destroy changes nothing";
    h.WriteWholeConfig(lifted);
  }
  const CommandResult destroy = run({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.err << destroy.out;
  EXPECT_TRUE(h.State()["resources"].empty());
  EXPECT_FALSE(h.State().contains("outputs"));

  // What the tenant holds afterwards, read by an export of its own.
  fs::create_directory(fs::path(h.dir()) / "after");
  const CommandResult after =
      run({"export", "--config", "after/main.cairn.json", "--state", "after/cairn.state.json"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  const std::set<std::string> left = ObjectKeys(h.State("after/cairn.state.json"));
  for (const Json& r : state["resources"]) {
    if (r.value("mode", "") == "data" || StaysInTheTenant(r["type"].get<std::string>())) continue;
    EXPECT_FALSE(left.count(r["id"].get<std::string>()))
        << "left in the tenant: " << r["address"].get<std::string>();
  }
}

TEST(Examples, EachAppliesConvergesExportsCleanAndDestroys) {
  const std::map<std::string, ExampleExtras> extras = Extras();
  std::set<std::string> ran;
  for (const auto& entry : fs::directory_iterator(fs::path(REPO_DIR) / "examples")) {
    const fs::path file = entry.path() / "main.cairn.json";
    if (!fs::exists(file)) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(file.string());
    const Json config = ReadJson(file);
    ASSERT_TRUE(config.is_object()) << "not JSON";
    if (config.contains("cairn")) {
      // Its state lives in a shared store: the demo_pg test runs it there.
      EXPECT_TRUE(config["cairn"].contains("backend")) << name;
      continue;
    }
    const auto found = extras.find(name);
    RunExample(entry.path(), config, found == extras.end() ? ExampleExtras{} : found->second);
    ran.insert(name);
  }
  for (const auto& [name, _] : extras) EXPECT_TRUE(ran.count(name)) << "no example " << name;
  EXPECT_GE(ran.size(), 4u);
}

}  // namespace
}  // namespace acceptance
