// Actions and the ordered actions of a trigger, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "management/action.h"

namespace acceptance {
namespace {

// Drives the host's command line against the harness's tenant and compares the requests sent, the
// recorded state and what the tenant holds afterwards. Two tests hand a Case with ordered steps to
// Harness::Run; the others write a configuration, run commands such as apply, plan and destroy,
// and check exit codes and output themselves. Changes behind the host's back go through
// ActionManager on the same tenant, so the next plan has to discover them. Steps within a case
// build on one another: each starts from the state and tenant the previous one left, so reordering
// them changes the expected writes.
const Json kLogin = Json::array({{{"id", "post-login"}, {"version", "v3"}}});

// A failed listing gives -1, so it cannot pass for the 0 that the tests expect after a destroy.
int Actions(management::Management& api) {
  auto list = management::ActionManager(api).List();
  return list.ok() ? static_cast<int>(list->Actions.size()) : -1;
}

// As in Actions, -1 marks a failed call and keeps it apart from a trigger with no bindings. The
// default argument is not part of the function's type, so where a callable with one parameter is
// needed, the call is wrapped in a lambda.
int Bound(management::Management& api, const std::string& trigger = "post-login") {
  auto list = management::ActionManager(api).Bindings(trigger);
  return list.ok() ? static_cast<int>(list->Bindings.size()) : -1;
}

// Keys in extra replace the base ones at the top level: {"code", "c2"} overwrites c1, while
// {"deploy", true} is added next to name, code and supported_triggers. Nested values are replaced
// whole, not merged. The object check is there because update throws when given any other kind of
// value.
Json Stamp(Json extra = Json::object()) {
  Json attributes = {{"name", "stamp"}, {"code", "c1"}, {"supported_triggers", kLogin}};
  if (extra.is_object()) attributes.update(extra);
  return attributes;
}

// The address must already be recorded with an id, since get throws when the value is not a
// string. Call it after an apply or import, and before the address is taken out of the state.
std::string Id(Harness& h, const std::string& address) {
  return h.Resource(address)["id"].get<std::string>();
}

TEST(ActionAcceptance, BuildDeployDriftFailedBuildImportDestroy) {
  Harness h;
  h.tenant().SetActionBuild({.delay_ms = 0, .reads = 1});
  Case test_case;
  test_case.import_address = "ossel_action.stamp";
  // The tenant answers secrets by name: the value is the configuration's to send.
  test_case.import_skips = {"secrets.0.value"};
  // With the value unknown after an import, secrets is the one attribute named as still differing.
  test_case.import_diff = {"secrets"};
  test_case.remaining = Actions;
  // The tenant assigns the id during the first step, so the path cannot be spelled out here. The
  // address in braces stands in its place.
  const std::string action = "actions/actions/{ossel_action.stamp}";
  // The expected bodies fix what a change may send. Going from minimal to full, the PATCH leaves
  // out name, code and supported_triggers because they did not change, and deploy never appears as
  // a field: it shows up as a separate POST after the PATCH.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_action.stamp",
          .minimal = Stamp(),
          .full = Stamp({{"runtime", "node18"},
                         {"deploy", true},
                         {"dependencies", {{{"name", "lodash"}, {"version", "4.17.21"}}}},
                         {"secrets", {{{"name", "API_KEY"}, {"value", "s3cret"}}}}}),
          .minimal_writes =
              std::vector<ExpectedRequest>{
                  {"POST", "actions/actions",
                   R"({"name":"stamp","code":"c1",)"
                   R"("supported_triggers":[{"id":"post-login","version":"v3"}]})"}},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", action,
                   R"({"runtime":"node18","dependencies":[{"name":"lodash","version":"4.17.21"}],)"
                   R"("secrets":[{"name":"API_KEY","value":"s3cret"}]})"},
                  {"POST", action + "/deploy", "{}"}},
          // The runtime stays the tenant's; the lists go empty; nothing is deployed.
          .removal_writes = std::vector<ExpectedRequest>{
              {"PATCH", action, R"({"dependencies":[],"secrets":[]})"}}});
  // The generated check is copied into created before the assignment replaces it, and is called
  // first. Without that copy its own assertions would be lost.
  test_case.steps[0].check = [&h, created = test_case.steps[0].check](const Json& state) {
    created(state);
    const Json a = h.Resource("ossel_action.stamp")["attributes"];
    EXPECT_EQ(a["runtime"], "node22") << "the tenant's default runtime is recorded";
    EXPECT_EQ(a["version_id"], "") << "not deployed yet";
  };
  // Two steps share this string: one stores the version id of its deploy, the next compares
  // against it. The lambdas are copied along with the steps, and the shared pointer makes every
  // copy refer to the same string, where a string captured by value would leave the second check
  // with an empty one.
  auto version = std::make_shared<std::string>();
  // The secret v1 goes out in the first of these steps because the configuration before had none.
  // After that it stays the same, so later bodies omit it unless the tenant lost it. The failing
  // step sends its PATCH but no deploy, which leaves the tenant at c3; the last step therefore
  // moves on to c4 and still needs exactly one PATCH and one deploy.
  const std::vector<Step> own = {
      {.description = "a code change with deploy: one PATCH, one deploy, a new version",
       .resources = Resources({{"ossel_action.stamp",
                                Stamp({{"code", "c2"},
                                       {"deploy", true},
                                       {"secrets", {{{"name", "API_KEY"}, {"value", "v1"}}}}})}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", action, R"({"code":"c2","secrets":[{"name":"API_KEY","value":"v1"}]})"},
               {"POST", action + "/deploy", "{}"}},
       .check =
           [&h, version](const Json&) {
             *version = h.Resource("ossel_action.stamp")["attributes"]["version_id"];
             // An action that is not deployed records an empty version_id. Ruling that out here
             // gives the comparison in the next step a real version to differ from.
             EXPECT_FALSE(version->empty());
           }},
      {.description = "code changed behind the host's back: drift in code and deploy",
       .resources = Resources({{"ossel_action.stamp",
                                Stamp({{"code", "c2"},
                                       {"deploy", true},
                                       {"secrets", {{{"name", "API_KEY"}, {"value", "v1"}}}}})}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", action, R"({"code":"c2"})"},
                                              {"POST", action + "/deploy", "{}"}},
       .before =
           [](Harness& harness) {
             // The other members stay unset, so the update concerns the code alone. Nothing
             // deploys the tampered code, yet the plan must list deploy next to code, because
             // putting c2 back takes a new deploy as well.
             management::Action change;
             change.Code = "tampered";
             // A failing ASSERT returns from this lambda and not from the test around it; the
             // failure is still recorded.
             ASSERT_TRUE(management::ActionManager(harness.api())
                             .Update(Id(harness, "ossel_action.stamp"), change)
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{"ossel_action.stamp",
                                                                        {"code", "deploy"}}},
       .check =
           [&h, version](const Json&) {
             // Although the code is c2 again, the second deploy must yield a version of its own
             // and not fall back to the stored one.
             EXPECT_NE(h.Resource("ossel_action.stamp")["attributes"]["version_id"], *version);
           }},
      {.description = "a secret removed behind the host's back is sent again",
       .resources = Resources({{"ossel_action.stamp",
                                Stamp({{"code", "c2"},
                                       {"deploy", true},
                                       {"secrets", {{{"name", "API_KEY"}, {"value", "v1"}}}}})}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", action,
                                               R"({"secrets":[{"name":"API_KEY","value":"v1"}]})"},
                                              {"POST", action + "/deploy", "{}"}},
       .before =
           [](Harness& harness) {
             // The code is left alone, so the plan may list deploy and secrets but not code.
             management::Action change;
             // This sets the member to an empty list, which clears the tenant's secrets. Left
             // unset, the update would not mention them.
             change.Secrets.emplace();
             ASSERT_TRUE(management::ActionManager(harness.api())
                             .Update(Id(harness, "ossel_action.stamp"), change)
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{"ossel_action.stamp",
                                                                        {"deploy", "secrets"}}}},
      {.description = "a failed build is an error naming the action and the status",
       .resources = Resources({{"ossel_action.stamp",
                                Stamp({{"code", "c3"},
                                       {"deploy", true},
                                       {"secrets", {{{"name", "API_KEY"}, {"value", "v1"}}}}})}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", action, R"({"code":"c3"})"}},
       .before = [](Harness& harness) { harness.tenant().SetActionBuild({.outcome = "failed"}); },
       .expect_error = "the build ended with status \"failed\""},
      {.description = "after a failed build the next apply deploys the next code",
       .resources = Resources({{"ossel_action.stamp",
                                Stamp({{"code", "c4"},
                                       {"deploy", true},
                                       {"secrets", {{{"name", "API_KEY"}, {"value", "v1"}}}}})}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", action, R"({"code":"c4"})"},
                                              {"POST", action + "/deploy", "{}"}},
       .before = [](Harness& harness) { harness.tenant().SetActionBuild({.delay_ms = 0}); }},
  };
  // The generated steps come first: the steps in own rely on the action they created and on the
  // lists they emptied.
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// Stamp() sets no deploy here, and the apply still fails on the build, so waiting for the build
// does not depend on a deploy being asked for. The 300ms limit keeps the test short although the
// build never ends.
TEST(ActionAcceptance, BuildTimeoutIsTheProviderSetting) {
  Harness h;
  h.tenant().SetActionBuild({.outcome = "never"});
  h.WriteConfig(Resources({{"ossel_action.stamp", Stamp()}}), {{"action_build_timeout", "300ms"}});
  const CommandResult apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 1);
  EXPECT_NE(apply.err.find("action \"stamp\""), std::string::npos) << apply.err;
  EXPECT_NE(apply.err.find("still \"building\" after 300ms"), std::string::npos) << apply.err;
  // Recording the action despite the error is what lets the destroy at the end of this test find
  // and delete it.
  EXPECT_TRUE(h.Resource("ossel_action.stamp").is_object()) << "the action made is recorded";

  // A duration such as 300ms is accepted, while "5 minutes" must be refused by validate alone,
  // with an error that names the setting.
  h.WriteConfig(Resources({{"ossel_action.stamp", Stamp()}}),
                {{"action_build_timeout", "5 minutes"}});
  const CommandResult invalid = h.CairnLite({"validate"});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_NE(invalid.err.find("action_build_timeout"), std::string::npos) << invalid.err;
  // The malformed setting is dropped before the destroy, which reads this configuration too.
  h.WriteConfig(Resources({{"ossel_action.stamp", Stamp()}}));
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(Actions(h.api()), 0);
}

// Produces a reference and not an id: Ref("stamp", "Stamp") has the id "${ossel_action.stamp.id}".
// The host resolves it, which makes the bindings depend on the action and so fixes their order in
// apply and destroy.
Json Ref(const std::string& name, const std::string& display) {
  return {{"id", "${ossel_action." + name + ".id}"}, {"display_name", display}};
}

// A deployed action of post-login, made behind the host's back.
std::string DeployedAction(management::Management& api, const std::string& name) {
  management::ActionManager manager(api);
  management::Action action;
  action.Name = name;
  action.Code = "c";
  action.SupportedTriggers =
      management::wire::List<management::ActionTrigger>{{.ID = "post-login", .Version = "v3"}};
  // Create fills in the id that the calls below read through GetID. These checks are EXPECT
  // because ASSERT returns without a value and cannot be used in a function that returns a string.
  EXPECT_TRUE(manager.Create(action).ok());
  // The order is create, wait, deploy: the deploy is requested once the build has ended, and the
  // wait gives up after a minute.
  EXPECT_TRUE(manager.WaitUntilBuilt(action.GetID(), name, std::chrono::minutes(1)).ok());
  EXPECT_TRUE(manager.Deploy(action.GetID()).ok());
  return action.GetID();
}

// The bindings of a trigger are written as one ordered list, so every change, be it order, display
// name or a lost entry, is expected as a single PATCH carrying the complete list.
TEST(TriggerActionsAcceptance, OrderReorderDriftRefusalImportDestroy) {
  Harness h;
  h.tenant().SetActionBuild({.delay_ms = 0});
  // Both actions are made outside the configuration. Their ids are thus known up front for the
  // expected bodies, and the final destroy has bindings to remove but no actions, which is why
  // remaining counts bindings.
  const std::string a = DeployedAction(h.api(), "a");
  const std::string b = DeployedAction(h.api(), "b");
  Case test_case;
  test_case.import_address = "ossel_trigger_actions.login";
  test_case.remaining = [](management::Management& api) { return Bound(api); };
  const std::string bindings = "actions/triggers/post-login/bindings";
  // Builds the body in the order of the entries, as order is what is being tested. One entry {"x",
  // "A"} gives {"bindings":[{"ref":{"type":"action_id","value":"x"},"display_name":"A"}]}; each
  // further entry is preceded by a comma.
  const auto body = [](std::vector<std::pair<std::string, std::string>> entries) {
    std::string text = R"({"bindings":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      text += std::string(i ? "," : "") + R"({"ref":{"type":"action_id","value":")" +
              entries[i].first + R"("},"display_name":")" + entries[i].second + R"("})";
    }
    return text + "]}";
  };
  // The list is taken by value and moved on, so callers can pass ab or ba and use them again.
  const auto login = [](Json actions) {
    return Resources({{"ossel_trigger_actions.login",
                       {{"trigger", "post-login"}, {"actions", std::move(actions)}}}});
  };
  // Unlike Ref, this takes a literal id, because the actions here have no address in the
  // configuration to refer to.
  const auto entry = [](const std::string& id, const std::string& display) {
    return Json{{"id", id}, {"display_name", display}};
  };
  const Json ab = Json::array({entry(a, "A"), entry(b, "B")});
  const Json ba = Json::array({entry(b, "B"), entry(a, "A")});
  // minimal and full are the same, as no optional attribute is under test. Even the create step is
  // a PATCH, since the bindings belong to a trigger that already exists.
  test_case.steps = ConvergenceSteps(h, {.address = "ossel_trigger_actions.login",
                                         .minimal = {{"trigger", "post-login"}, {"actions", ab}},
                                         .full = {{"trigger", "post-login"}, {"actions", ab}},
                                         .minimal_writes = std::vector<ExpectedRequest>{
                                             {"PATCH", bindings, body({{a, "A"}, {b, "B"}})}}});
  // Wraps the generated check as in the action test. The id of this resource is the trigger's
  // name, not one assigned by the tenant.
  test_case.steps[0].check = [&h, created = test_case.steps[0].check](const Json& state) {
    created(state);
    EXPECT_EQ(h.Resource("ossel_trigger_actions.login")["id"], "post-login");
  };
  // The third step keeps the configuration of the second, so its PATCH can come from nothing but
  // the dropped binding. The last step gives an explicitly empty list of writes: the misspelt
  // trigger must be caught before a request goes out.
  const std::vector<Step> own = {
      {.description = "reorder: the whole list in the new order",
       .resources = login(ba),
       .writes = std::vector<ExpectedRequest>{{"PATCH", bindings, body({{b, "B"}, {a, "A"}})}}},
      {.description = "a new display name",
       .resources = login(Json::array({entry(b, "Bee"), entry(a, "A")})),
       .writes = std::vector<ExpectedRequest>{{"PATCH", bindings, body({{b, "Bee"}, {a, "A"}})}}},
      {.description = "a binding dropped behind the host's back is sent again",
       .resources = login(Json::array({entry(b, "Bee"), entry(a, "A")})),
       .writes = std::vector<ExpectedRequest>{{"PATCH", bindings, body({{b, "Bee"}, {a, "A"}})}},
       .before =
           [b](Harness& harness) {
             // Sending b alone drops a, because the update replaces the list. The name Bee matches
             // the configuration, so the missing entry is the sole difference.
             management::ActionBinding only;
             only.Ref = management::ActionBindingRef{.Type = "action_id", .Value = b};
             only.DisplayName = "Bee";
             ASSERT_TRUE(management::ActionManager(harness.api())
                             .UpdateBindings("post-login", {only})
                             .ok());
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {"ossel_trigger_actions.login", {"actions"}}}},
      {.description = "an action the tenant does not hold is the tenant's refusal",
       .resources = login(Json::array({entry(a, "A"), entry("act_missing", "M")})),
       .expect_error = "The action act_missing does not exist."},
      {.description = "an unknown trigger fails validation before any request",
       .resources = Resources(
           {{"ossel_trigger_actions.login", {{"trigger", "post-logon"}, {"actions", ab}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "post-logon"},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// Checks ordering under parallelism: ten operations may run at once, yet the bindings must wait
// for all twenty deploys and go out together.
TEST(TriggerActionsAcceptance, TwentyParallelActionsSendOneBindingsPatchAfterTheLastDeploy) {
  Harness h;
  Json resources = Json::object();
  Json actions = Json::array();
  // Writes into resources by reference under the same twenty keys, so a second call changes just
  // the code: a3 goes from c3 to changed3. It also copies actions into the trigger resource, so
  // that list must be filled before the first call.
  const auto config = [&](const std::string& code) {
    for (int i = 0; i < 20; ++i) {
      const std::string name = "a" + std::to_string(i);
      resources["ossel_action"][name] = {{"name", name},
                                         {"code", code + std::to_string(i)},
                                         {"deploy", true},
                                         {"supported_triggers", kLogin}};
    }
    resources["ossel_trigger_actions"]["login"] = {{"trigger", "post-login"}, {"actions", actions}};
  };
  for (int i = 0; i < 20; ++i) actions.push_back(Ref("a" + std::to_string(i), "A"));
  config("c");
  h.WriteConfig(resources);
  const CommandResult apply = h.CairnLite({"apply", "--parallelism", "10"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  // Walks the journal in order and remembers the position of the last deploy and of the last
  // bindings write. For create, deploy, bindings the positions are 0, 1 and 2, so 2 > 1 gives
  // true. With no bindings write, bindings_at stays -1 and the result is false.
  const auto counts = [&h] {
    int bindings = 0, deploys = 0, last_deploy = -1, bindings_at = -1, i = 0;
    for (const auto& w : h.Writes()) {
      if (w.path.ends_with("/deploy")) ++deploys, last_deploy = i;
      if (w.path.ends_with("/post-login/bindings")) ++bindings, bindings_at = i;
      ++i;
    }
    return std::make_tuple(bindings, deploys, bindings_at > last_deploy);
  };
  auto [bindings, deploys, after] = counts();
  EXPECT_EQ(bindings, 1);
  EXPECT_EQ(deploys, 20);
  EXPECT_TRUE(after) << "the bindings go after the last deploy";
  EXPECT_EQ(Bound(h.api()), 20);

  // Clearing the journal makes the second count cover the second apply alone; otherwise the first
  // twenty deploys would be added to it.
  h.tenant().ClearJournal();
  config("changed");
  h.WriteConfig(resources);
  ASSERT_EQ(h.CairnLite({"apply", "--parallelism", "10"}).exit_code, 0);
  // after is false this time, as there is no bindings write to place, and it is not checked.
  std::tie(bindings, deploys, after) = counts();
  EXPECT_EQ(bindings, 0) << "a new version leaves the bindings as they are";
  EXPECT_EQ(deploys, 20);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
  // The bindings have to go before the actions, since the tenant refuses to delete an action that
  // is still bound.
  ASSERT_EQ(h.CairnLite({"destroy", "--parallelism", "10"}).exit_code, 0);
  EXPECT_EQ(Actions(h.api()), 0);
}

// The action is managed but its binding is not, so the host cannot remove the binding by itself.
// Destroy has to fail, pass on the tenant's 409 and point to the resource type that would manage
// the binding.
TEST(ActionAcceptance, ActionBoundOutsideTheConfigurationIsRefusedWithAHint) {
  Harness h;
  h.tenant().SetActionBuild({.delay_ms = 0});
  h.WriteConfig(Resources({{"ossel_action.stamp", Stamp({{"deploy", true}})}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  management::ActionBinding binding;
  binding.Ref =
      management::ActionBindingRef{.Type = "action_id", .Value = Id(h, "ossel_action.stamp")};
  binding.DisplayName = "by hand";
  management::ActionManager manager(h.api());
  ASSERT_TRUE(manager.UpdateBindings("post-login", {binding}).ok());

  const CommandResult refused = h.CairnLite({"destroy"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("409"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("ossel_trigger_actions"), std::string::npos) << refused.err;
  EXPECT_EQ(Actions(h.api()), 1) << "never deleted by force";

  // Forgetting it and importing it again adopts the same action.
  const std::string id = Id(h, "ossel_action.stamp");
  // The id is read before this command because the address is gone from the state afterwards. The
  // action itself stays on the tenant, so the next plan wants to create it and exits with 2, the
  // code for pending changes.
  ASSERT_EQ(h.CairnLite({"state", "rm", "ossel_action.stamp"}).exit_code, 0);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 2);
  ASSERT_EQ(h.CairnLite({"import", "ossel_action.stamp", id}).exit_code, 0);
  // The import has to work out deploy from the tenant; were it not true, the plan below would show
  // a change.
  EXPECT_EQ(h.Resource("ossel_action.stamp")["attributes"]["deploy"], true);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);

  // Empties the trigger's list, which lifts the refusal so that destroy can delete the action.
  ASSERT_TRUE(manager.UpdateBindings("post-login", {}).ok());
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(Actions(h.api()), 0);
}

TEST(ActionAcceptance, SecretValueAppearsInNoPlanShowLogOrExport) {
  Harness h;
  h.tenant().SetActionBuild({.delay_ms = 0});
  const std::string secret = "very-secret-action-value";
  Json resources = Resources(
      {{"ossel_action.stamp",
        Stamp({{"deploy", true}, {"secrets", {{{"name", "API_KEY"}, {"value", secret}}}}})}});
  resources["ossel_trigger_actions"]["login"] = {{"trigger", "post-login"},
                                                 {"actions", Json::array({Ref("stamp", "Stamp")})}};
  // Debug tracing is switched on so that the provider log has request lines to search.
  h.WriteConfig(resources, {{"debug", true}});
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  const CommandResult show = h.CairnLite({"show"});
  for (const auto* text : {&plan.out, &apply.out, &show.out}) {
    EXPECT_EQ(text->find(secret), std::string::npos) << *text;
  }
  const std::string log = h.ProviderLog();
  // Finding a request path first proves that something was logged; in an empty log, the absence of
  // the secret would mean nothing.
  EXPECT_NE(log.find("actions/actions"), std::string::npos) << "the trace is on";
  EXPECT_EQ(log.find(secret), std::string::npos) << "the trace masks secret values";

  // An export lists the secret to fill in, refers to the exported action
  // and plans clean.
  const std::string dir = h.dir() + "/export";
  // The test uses the full path while the commands use export/..., relative to the harness's
  // directory. The separate configuration and state files keep the export apart from the ones that
  // the last destroy works on.
  std::filesystem::create_directory(dir);
  const CommandResult exported = h.CairnLite(
      {"export", "--config", "export/main.cairn.json", "--state", "export/cairn.state.json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out.find(secret), std::string::npos) << exported.out;
  EXPECT_NE(exported.out.find("ossel_action.stamp.secrets.0.value"), std::string::npos)
      << exported.out;
  std::ifstream in(dir + "/main.cairn.json");
  // With exceptions turned off, malformed JSON yields a discarded value instead of throwing here.
  const Json config = Json::parse(in, nullptr, false);
  EXPECT_EQ(config.dump().find(secret), std::string::npos);
  // The exported resource is called post_login after its trigger, not login as in the
  // configuration written above, and its id must be a reference and not the literal id.
  EXPECT_EQ(config["resource"]["ossel_trigger_actions"]["post_login"]["actions"][0]["id"],
            "${ossel_action.stamp.id}")
      << config.dump(2);
  EXPECT_EQ(config["resource"]["ossel_action"]["stamp"]["code"], "c1");
  const CommandResult replanned =
      h.CairnLite({"plan", "--detailed-exitcode", "--config", "export/main.cairn.json", "--state",
                   "export/cairn.state.json"});
  EXPECT_EQ(replanned.exit_code, 0) << replanned.out << replanned.err;
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(Actions(h.api()) + Bound(h.api()), 0);
}

TEST(ActionAcceptance, DataSourceFindsAnActionByNameOrId) {
  Harness h;
  h.tenant().SetActionBuild({.delay_ms = 0});
  h.WriteConfig(Resources({{"ossel_action.stamp", Stamp({{"deploy", true}})}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const std::string id = Id(h, "ossel_action.stamp");
  // Each lookup is asked for something it was not given: by_name supplies the action_id and by_id
  // supplies the code, so echoing the search key would not pass.
  h.WriteWholeConfig(
      {{"data",
        {{"ossel_action", {{"by_name", {{"name", "stamp"}}}, {"by_id", {{"action_id", id}}}}}}},
       {"output",
        {{"id", {{"value", "${data.ossel_action.by_name.action_id}"}}},
         {"code", {{"value", "${data.ossel_action.by_id.code}"}}},
         {"deployed", {{"value", "${data.ossel_action.by_name.deploy}"}}}}}});
  const CommandResult applied = h.CairnLite({"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  const Json outputs = h.State()["outputs"];
  EXPECT_EQ(outputs["id"]["value"], id);
  EXPECT_EQ(outputs["code"]["value"], "c1");
  EXPECT_EQ(outputs["deployed"]["value"], true);
  // A name without a match must already fail the plan, with no apply needed.
  h.WriteWholeConfig({{"data", {{"ossel_action", {{"none", {{"name", "missing"}}}}}}}});
  const CommandResult missing = h.CairnLite({"plan"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no object has name \"missing\""), std::string::npos) << missing.err;
  // The result of this cleanup is dropped, so a delete that fails does not fail the test.
  management::ActionManager(h.api()).Delete(id).ok();
}

}  // namespace
}  // namespace acceptance
