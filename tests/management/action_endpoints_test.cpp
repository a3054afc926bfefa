// Actions through the management client against the local tenant: the build
// wait on the fake clock, deploys, bindings and what the tenant refuses.
#include <gtest/gtest.h>

#include <chrono>

#include "emulator_fixture.h"
#include "management/action.h"

namespace {

using management::Action;
using management::ActionBinding;
using management::ActionManager;
using namespace std::chrono_literals;

// SetActionBuild is called before Created in these tests, because creating an action is what
// starts its build.
class ActionEndpointsTest : public test_support::EmulatorTest {
 protected:
  // A new action supporting post-login, its build set as given.
  Action Created(ActionManager& manager, const std::string& name) {
    // Create fills the action it is given from the tenant's answer, so the copy handed back has
    // the ID, status and runtime that the tests read, while its secret comes back without a value.
    Action action;
    action.Name = name;
    action.Code = "exports.onExecutePostLogin = async () => {};";
    action.SupportedTriggers =
        management::wire::List<management::ActionTrigger>{{.ID = "post-login", .Version = "v3"}};
    action.Secrets = management::wire::List<management::ActionSecret>{
        {.Name = "API_KEY", .Value = "very-secret"}};
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning an
    // Action does not allow.
    EXPECT_TRUE(manager.Create(action).ok());
    return action;
  }

  // The ID is not checked here, so a test can bind an action that does not exist and see the
  // tenant refuse it.
  static ActionBinding Bind(const std::string& id, const std::string& display_name) {
    ActionBinding binding;
    binding.Ref = management::ActionBindingRef{.Type = "action_id", .Value = id};
    binding.DisplayName = display_name;
    return binding;
  }
};

TEST_F(ActionEndpointsTest, BuildWaitBacksOffAndEndsOnBuiltFailedOrTimeout) {
  // How builds end, as texts: g++ 12 at -O3 takes a table of records that
  // hold strings for uninitialised ones.
  struct Build {
    int delay_ms = 20;
    // How many reads still find the build unfinished: 3 gives three waits before the fourth read
    // sees the outcome.
    int reads = 0;
    const char* outcome = "built";
  };
  struct Row {
    const char* what;
    Build build;
    std::chrono::milliseconds timeout;
    const char* error;  // nullptr: built
    // The exact waits between reads, in order. Empty means that the first read already saw the
    // end, so a read comes before any wait.
    std::vector<std::chrono::milliseconds> sleeps;
  };
  // Waits double from 100ms up to the cap, and the last is cut to what the timeout leaves. In the
  // 12s row the first six add up to 6300ms, the capped one makes 11300ms, and 700ms remain.
  const std::vector<Row> rows = {
      {"finishes at once", {.delay_ms = 0}, 5min, nullptr, {}},
      {"slow: three reads building",
       {.delay_ms = 0, .reads = 3},
       5min,
       nullptr,
       {100ms, 200ms, 400ms}},
      {"failed",
       {.delay_ms = 0, .reads = 1, .outcome = "failed"},
       5min,
       "action \"greet\" (ID): the build ended with status \"failed\"",
       {100ms}},
      {"never: bounded by the timeout, waits capped at 5s",
       {.delay_ms = 0, .outcome = "never"},
       12s,
       "action \"greet\" (ID): the build is still \"building\" after 12s",
       {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 700ms}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    emulator_->Reset();
    emulator_->SetActionBuild({row.build.delay_ms, row.build.reads, row.build.outcome});
    // A fresh clock per row, so its waits are the row's alone.
    clock_ = std::make_shared<test_support::FakeClock>();
    // Connect comes after the clock is replaced, so that this client sleeps on the new clock and
    // not on the previous row's.
    auto api = Connect();
    ActionManager waiting(*api);
    const Action action = Created(waiting, "greet");
    // Even with no delay the create is answered before the build has ended, so the status has to
    // be read again.
    EXPECT_EQ(action.GetStatus(), "pending");
    auto built = waiting.WaitUntilBuilt(action.GetID(), "greet", row.timeout);
    if (row.error == nullptr) {
      ASSERT_TRUE(built.ok()) << built.status().message();
      EXPECT_EQ(built->GetStatus(), "built");
    } else {
      ASSERT_FALSE(built.ok());
      std::string expected = row.error;
      // The tenant picks the ID at run time, so the row holds a placeholder. The first "ID" in the
      // text is replaced; an error text without one would make replace throw, as find returns
      // npos.
      expected.replace(expected.find("ID"), 2, action.GetID());
      EXPECT_NE(built.status().message().find(expected), std::string::npos)
          << built.status().message();
    }
    std::vector<std::chrono::milliseconds> slept;
    for (auto d : clock_->sleeps()) {
      slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    }
    EXPECT_EQ(slept, row.sleeps);
  }
}

TEST_F(ActionEndpointsTest, DeployNeedsTheBuildAndSecretsAreAnsweredByName) {
  // One unfinished read keeps the build open, so the deploy straight after the create comes too
  // early and gets a 400.
  emulator_->SetActionBuild({.delay_ms = 0, .reads = 1});
  auto api = Connect();
  ActionManager manager(*api);
  const Action action = Created(manager, "greet");
  ASSERT_TRUE(action.Secrets.has_value());
  ASSERT_EQ(action.Secrets->size(), 1u);
  EXPECT_EQ(action.GetSecrets()[0].GetName(), "API_KEY");
  EXPECT_FALSE(action.GetSecrets()[0].Value.has_value()) << "a secret's value is never answered";
  EXPECT_EQ(action.GetRuntime(), "node22");

  auto early = manager.Deploy(action.GetID());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.status().api_status(), 400);

  ASSERT_TRUE(manager.WaitUntilBuilt(action.GetID(), "greet", 1min).ok());
  auto version = manager.Deploy(action.GetID());
  ASSERT_TRUE(version.ok()) << version.status().message();
  EXPECT_EQ(version->GetNumber(), 1);
  auto read = manager.Read(action.GetID());
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->GetAllChangesDeployed());
  EXPECT_EQ(read->DeployedVersion->GetID(), version->GetID());

  // A change starts a new build: deployed no longer covers it.
  Action change;
  // Only the code is set, so the other fields are left out of the change. Update writes the answer
  // back into it, which is why the checks below read the tenant's state from the same object.
  change.Code = "exports.onExecutePostLogin = async () => { /* 2 */ };";
  ASSERT_TRUE(manager.Update(action.GetID(), change).ok());
  EXPECT_FALSE(change.GetAllChangesDeployed());
  // The deployed version stays the earlier one: an update alone does not deploy.
  EXPECT_EQ(change.DeployedVersion->GetID(), version->GetID());
}

TEST_F(ActionEndpointsTest, BindingsNeedADeployedActionOfTheTriggerAndHoldItsDelete) {
  emulator_->SetActionBuild({.delay_ms = 0});
  auto api = Connect();
  ActionManager manager(*api);
  const Action login = Created(manager, "login");
  // Built by hand because Created gives its actions the post-login trigger, and this one must lack
  // it.
  Action exchange;
  exchange.Name = "exchange";
  exchange.Code = "c";
  exchange.SupportedTriggers = management::wire::List<management::ActionTrigger>{
      {.ID = "credentials-exchange", .Version = "v2"}};
  ASSERT_TRUE(manager.Create(exchange).ok());

  // An ASSERT in here leaves only the lambda; the test itself goes on with its next step.
  const auto refused = [&](const std::vector<ActionBinding>& bindings, const char* message) {
    auto status = manager.UpdateBindings("post-login", bindings);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.api_status(), 400);
    EXPECT_NE(status.message().find(message), std::string::npos) << status.message();
  };
  refused({Bind(login.GetID(), "Login")}, "must be deployed");
  // Both are deployed first, so the refusals that follow can no longer come from a missing deploy,
  // only from the trigger or the unknown ID.
  for (const Action& a : {login, exchange}) {
    ASSERT_TRUE(manager.WaitUntilBuilt(a.GetID(), a.GetName(), 1min).ok());
    ASSERT_TRUE(manager.Deploy(a.GetID()).ok());
  }
  refused({Bind(exchange.GetID(), "Exchange")}, "does not support the trigger post-login");
  refused({Bind("act_missing", "Missing")}, "does not exist");

  ASSERT_TRUE(manager.UpdateBindings("post-login", {Bind(login.GetID(), "Login")}).ok());
  auto bindings = manager.Bindings("post-login");
  ASSERT_TRUE(bindings.ok());
  ASSERT_EQ(bindings->Bindings.size(), 1u);
  EXPECT_EQ(bindings->Bindings[0].Action->GetID(), login.GetID());
  EXPECT_EQ(bindings->Bindings[0].GetDisplayName(), "Login");

  // While a binding refers to the action, a plain delete is a conflict whose message names the
  // trigger that holds it.
  auto held = manager.Delete(login.GetID());
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.api_status(), 409);
  EXPECT_NE(held.message().find("post-login"), std::string::npos) << held.message();
  ASSERT_TRUE(manager.Delete(login.GetID(), /*force=*/true).ok());
  bindings = manager.Bindings("post-login");
  ASSERT_TRUE(bindings.ok());
  EXPECT_TRUE(bindings->Bindings.empty()) << "a forced delete unbinds the action";
  // An unknown trigger is an error, unlike a known one with no bindings, which answers an empty
  // list.
  EXPECT_FALSE(manager.Bindings("no-such-trigger").ok());
}

}  // namespace
