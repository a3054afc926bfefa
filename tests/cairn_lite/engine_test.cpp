// The planner and the applier against the in-memory plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/variables.h"
#include "engine/applier.h"
#include "engine/apply_events.h"
#include "engine/planner.h"
#include "fake_plugin.h"

namespace cairn_lite {
namespace {

struct Loaded {
  Configuration config;
  DependencyMap deps;
};

Loaded Load(const std::string& text) {
  auto config = ParseConfiguration(text, "main.json");
  EXPECT_TRUE(config.ok()) << config.status().message();
  Loaded l{std::move(*config), {}};
  const ProviderSchema schema = FakePlugin::ToySchema();
  common::Status st = CheckConfiguration(l.config, schema);
  EXPECT_TRUE(st.ok()) << st.message();
  st = ResolveVariables(l.config, VariableInputs{});
  EXPECT_TRUE(st.ok()) << st.message();
  auto deps = ConfigDependencies(l.config);
  EXPECT_TRUE(deps.ok()) << deps.status().message();
  l.deps = std::move(*deps);
  return l;
}

// a <- b <- c, and d on its own: b names a's id, c b's.
const char* kChain = R"({"resource":{"toy_thing":{
  "a":{"name":"a"},
  "b":{"name":"b","ref":"${toy_thing.a.id}"},
  "c":{"name":"c","ref":"${toy_thing.b.id}"},
  "d":{"name":"d"}}}})";

class Recorded : public ApplyOutput {
 public:
  void Plan(const std::vector<Change>&, const ProviderSchema&, const State&,
            const State&) override {}
  void Started(const std::string& address, PlanAction action, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    started.push_back(ActionText(action) + (" " + address));
  }
  void StillRunning(const std::string&, PlanAction, std::chrono::seconds) override {}
  void Completed(const std::string&, PlanAction, const std::string&, double) override {}
  void Errored(const std::string& address, PlanAction, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    errored.push_back(address);
  }
  void Skipped(const std::string& address, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    skipped.push_back(address);
  }
  void Finished(const ApplyResult&, bool) override {}
  void Failed(const std::string&) override {}

  std::mutex mu;
  std::vector<std::string> started, errored, skipped;
};

const Change& ChangeOf(const std::vector<Change>& changes, const std::string& address) {
  for (const auto& c : changes) {
    if (c.address == address) return c;
  }
  ADD_FAILURE() << "no change of " << address;
  static const Change none;
  return none;
}

std::size_t Position(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

TEST(Planner, PlansInDependencyOrderWithWhatIsNotKnownYet) {
  Loaded l = Load(kChain);
  FakePlugin plugin;
  State state;
  auto changes = RefreshAndPlan(plugin, l.config, l.deps, state, false, 4);
  ASSERT_TRUE(changes.ok()) << changes.status().message();
  const auto calls = plugin.Calls();
  EXPECT_LT(Position(calls, "plan a"), Position(calls, "plan b"));
  EXPECT_LT(Position(calls, "plan b"), Position(calls, "plan c"));
  for (const char* address : {"toy_thing.a", "toy_thing.b", "toy_thing.c", "toy_thing.d"}) {
    EXPECT_EQ(ChangeOf(*changes, address).action, PlanAction::kCreate) << address;
  }
  // a's id waits for its create; so does what names it.
  const Change& b = ChangeOf(*changes, "toy_thing.b");
  EXPECT_EQ(b.config_unknown, Json::parse(R"([["ref"]])"));
  EXPECT_EQ(b.depends_on, std::vector<std::string>{"toy_thing.a"});
  EXPECT_TRUE(ChangeOf(*changes, "toy_thing.d").config_unknown.empty());
}

TEST(Planner, RefreshFeedsKnownValuesAndDropsWhatIsGone) {
  Loaded l = Load(kChain);
  FakePlugin plugin;
  State state;
  const auto record = [&](const std::string& name, const std::string& id, const Json& attrs) {
    StateResource r;
    r.address = "toy_thing." + name;
    r.type = "toy_thing";
    r.name = name;
    r.id = id;
    r.attributes = attrs;
    state.resources[r.address] = r;
  };
  const std::string a_id = plugin.Seed({{"name", "a"}, {"value", "v-a"}});
  record("a", a_id, {{"name", "a"}, {"value", "v-a"}});
  record("gone", "id-missing", {{"name", "gone"}});
  record("old", plugin.Seed({{"name", "old"}, {"value", "v-old"}}), {{"name", "old"}});
  auto changes = RefreshAndPlan(plugin, l.config, l.deps, state, false, 2);
  ASSERT_TRUE(changes.ok()) << changes.status().message();
  EXPECT_EQ(state.resources.count("toy_thing.gone"), 0u);
  EXPECT_EQ(ChangeOf(*changes, "toy_thing.a").action, PlanAction::kNoOp);
  // Known now: b's reference is a's recorded id.
  const Change& b = ChangeOf(*changes, "toy_thing.b");
  EXPECT_EQ(b.config.Get()["ref"], a_id);
  EXPECT_TRUE(b.config_unknown.empty());
  const Change& old = ChangeOf(*changes, "toy_thing.old");
  EXPECT_EQ(old.action, PlanAction::kDelete);
  EXPECT_FALSE(old.configured);
}

struct Applied {
  ApplyResult result;
  State state;
  std::vector<std::string> calls;
};

Applied PlanAndApply(FakePlugin& plugin, const std::string& text, int parallelism, Recorded& output,
                     const std::atomic<bool>* stop = nullptr) {
  Loaded l = Load(text);
  State state;
  auto changes = RefreshAndPlan(plugin, l.config, l.deps, state, false, parallelism);
  EXPECT_TRUE(changes.ok());
  MemoryState store;
  store.Start(state);
  Applied out;
  out.result =
      ApplyChanges(plugin, l.config, *changes, store, parallelism, output, ApplyOptions{stop});
  out.state = store.Snapshot();
  out.calls = plugin.Calls();
  EXPECT_EQ(store.saves(), 1);
  return out;
}

TEST(Applier, CreatesInOrderWithValuesKnownOnlyAfterTheCreate) {
  FakePlugin plugin;
  Recorded output;
  Applied a = PlanAndApply(plugin, kChain, 4, output);
  EXPECT_TRUE(a.result.errors.empty());
  EXPECT_EQ(a.result.added, 4);
  EXPECT_LT(Position(a.calls, "apply create a"), Position(a.calls, "apply create b"));
  EXPECT_LT(Position(a.calls, "apply create b"), Position(a.calls, "apply create c"));
  ASSERT_EQ(a.state.resources.size(), 4u);
  // b was planned again once a's id was known, and got it.
  EXPECT_EQ(a.state.resources.at("toy_thing.b").attributes.Get()["ref"],
            a.state.resources.at("toy_thing.a").id);
  EXPECT_EQ(a.state.resources.at("toy_thing.c").attributes.Get()["ref"],
            a.state.resources.at("toy_thing.b").id);
  EXPECT_TRUE(a.state.creates_in_flight.empty());
}

TEST(Applier, AFailureSkipsOnlyWhatDependsOnIt) {
  FakePlugin plugin;
  plugin.failing = {"b"};
  Recorded output;
  Applied a = PlanAndApply(plugin, kChain, 2, output);
  EXPECT_EQ(a.result.failed, std::vector<std::string>{"toy_thing.b"});
  EXPECT_EQ(a.result.skipped, std::vector<std::string>{"toy_thing.c"});
  EXPECT_EQ(output.skipped, std::vector<std::string>{"toy_thing.c"});
  ASSERT_EQ(a.result.errors.size(), 1u);
  EXPECT_NE(a.result.errors[0].find("refused b"), std::string::npos);
  EXPECT_EQ(a.result.added, 2);
  EXPECT_EQ(a.state.resources.count("toy_thing.a"), 1u);
  EXPECT_EQ(a.state.resources.count("toy_thing.d"), 1u);
  EXPECT_EQ(a.state.resources.count("toy_thing.b"), 0u);
  EXPECT_EQ(Position(a.calls, "apply create c"), a.calls.size());
  // A create the tenant answered with an error made nothing: not in flight.
  EXPECT_TRUE(a.state.creates_in_flight.empty());
}

TEST(Applier, AnInterruptStartsNothingNew) {
  FakePlugin plugin;
  std::atomic<bool> stop{false};
  plugin.before_apply = [&](const std::string& name, const std::string&) {
    if (name == "a") stop = true;
  };
  Recorded output;
  // One at a time, a first: after it nothing else starts.
  Applied a = PlanAndApply(plugin, R"({"resource":{"toy_thing":{
      "a":{"name":"a"},"b":{"name":"b","ref":"${toy_thing.a.id}"},"c":{"name":"c","ref":"${toy_thing.a.id}"}}}})",
                           1, output, &stop);
  EXPECT_EQ(output.started, std::vector<std::string>{"create toy_thing.a"});
  EXPECT_EQ(a.result.interrupted, 2u);
  ASSERT_FALSE(a.result.errors.empty());
  EXPECT_EQ(a.result.errors.back(), InterruptedMessage(2));
  // What was under way finished and is kept.
  EXPECT_EQ(a.state.resources.count("toy_thing.a"), 1u);
  EXPECT_EQ(a.state.resources.size(), 1u);
}

TEST(Applier, ACreateIsInFlightUntilItsResultIsKept) {
  FakePlugin plugin;
  plugin.unanswered = {"b"};
  Recorded output;
  MemoryState* seen = nullptr;
  std::vector<std::string> in_flight_while_sent;
  Loaded l = Load(R"({"resource":{"toy_thing":{"a":{"name":"a"},"b":{"name":"b"}}}})");
  State state;
  auto changes = RefreshAndPlan(plugin, l.config, l.deps, state, false, 1);
  ASSERT_TRUE(changes.ok());
  MemoryState store;
  store.Start(state);
  seen = &store;
  plugin.before_apply = [&](const std::string&, const std::string&) {
    for (const auto& [address, c] : seen->Snapshot().creates_in_flight) {
      in_flight_while_sent.push_back(address);
    }
  };
  ApplyResult result = ApplyChanges(plugin, l.config, *changes, store, 1, output);
  EXPECT_EQ(in_flight_while_sent, (std::vector<std::string>{"toy_thing.a", "toy_thing.b"}));
  const State after = store.Snapshot();
  // a's result came and settled it; b's never did, though b now exists.
  EXPECT_EQ(after.resources.count("toy_thing.a"), 1u);
  EXPECT_EQ(after.resources.count("toy_thing.b"), 0u);
  ASSERT_EQ(after.creates_in_flight.size(), 1u);
  EXPECT_EQ(after.creates_in_flight.begin()->first, "toy_thing.b");
  EXPECT_EQ(plugin.Objects().size(), 2u);
  EXPECT_EQ(result.failed_creates.size(), 1u);
}

}  // namespace
}  // namespace cairn_lite
