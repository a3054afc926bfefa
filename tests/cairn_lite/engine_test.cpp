// The planner and the applier against the in-memory plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/variables.h"
#include "engine/applier.h"
#include "engine/apply_events.h"
#include "engine/export.h"
#include "engine/planner.h"
#include "fake_plugin.h"

namespace cairn_lite {
namespace {

// Runs configurations through planning, refresh, export and apply against an in-memory plug-in,
// and checks the resulting changes, state and recorded plug-in calls. Load turns JSON text into a
// checked configuration with its dependencies; RefreshAndPlan compares that with a State, which it
// updates in place, and returns the changes; ApplyChanges carries them out through a MemoryState
// store. Order is proved from the plug-in's call log, in which planning and applying calls share
// one list. The applier tests run twice, with answers given at once and given later, and expect
// the same outcome both times.
struct Loaded {
  Configuration config;
  DependencyMap deps;
};

// Parses, checks against the toy schema, resolves variables with no inputs given, then derives the
// dependencies from the resolved configuration. Each stage works on the result of the one before,
// so the order matters.
Loaded Load(const std::string& text) {
  auto config = ParseConfiguration(text, "main.json");
  // EXPECT rather than ASSERT here and below: gtest's fatal assertions can only be used in
  // functions that return void, and this one returns a value.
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

// Keeps the addresses that the tests compare and ignores the other events. The applier may report
// from several threads, so each write to a vector takes the lock; the tests read the vectors
// without it, after ApplyChanges has returned.
class Recorded : public ApplyOutput {
 public:
  void Plan(const std::vector<Change>&, const ProviderSchema&, const State&,
            const State&) override {}
  void Started(const std::string& address, PlanAction action, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu);
    // The entry is the action's text, a space and the address, for example "create toy_thing.a".
    // The parentheses make a std::string first, so that the outer + appends to whatever ActionText
    // returns.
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

// Returns a reference into the given vector, so the vector must outlive its use. A missing address
// marks the test as failed but lets it run on.
const Change& ChangeOf(const std::vector<Change>& changes, const std::string& address) {
  for (const auto& c : changes) {
    if (c.address == address) return c;
  }
  ADD_FAILURE() << "no change of " << address;
  // Static, so that the reference returned for a missing address stays valid after the call.
  static const Change none;
  return none;
}

// Index of the first exact match, or calls.size() when there is none. An absent call therefore
// sorts after every present one, and comparing the result with calls.size() tests that a call was
// never made.
std::size_t Position(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

TEST(Planner, PlansInDependencyOrderWithWhatIsNotKnownYet) {
  Loaded l = Load(kChain);
  FakePlugin plugin;
  State state;
  // The state is empty, so there is nothing to refresh and every resource must come out as a
  // create. With up to 4 at a time, the order a, b, c has to come from the dependencies.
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
  // Unknown values are listed as paths, each an array of keys: the one path ["ref"] says that only
  // b's ref is still open, while its name is known.
  EXPECT_EQ(b.config_unknown, Json::parse(R"([["ref"]])"));
  EXPECT_EQ(b.depends_on, std::vector<std::string>{"toy_thing.a"});
  EXPECT_TRUE(ChangeOf(*changes, "toy_thing.d").config_unknown.empty());
}

TEST(Planner, RefreshFeedsKnownValuesAndDropsWhatIsGone) {
  Loaded l = Load(kChain);
  FakePlugin plugin;
  State state;
  // Puts a resource into the state as if an earlier run had created it. Whether the plug-in also
  // holds the object depends on the id: one from Seed exists, a made-up one does not.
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
  // No object was seeded under this id, so the refresh finds nothing and must take the entry out
  // of the state.
  record("gone", "id-missing", {{"name", "gone"}});
  // The object exists but kChain does not name it, which is what turns it into a delete below.
  record("old", plugin.Seed({{"name", "old"}, {"value", "v-old"}}), {{"name", "old"}});
  auto changes = RefreshAndPlan(plugin, l.config, l.deps, state, false, 2);
  ASSERT_TRUE(changes.ok()) << changes.status().message();
  EXPECT_EQ(state.resources.count("toy_thing.gone"), 0u);
  // The configuration of a gives only a name, while the object also has a value. An attribute that
  // the configuration leaves out must not count as a change.
  EXPECT_EQ(ChangeOf(*changes, "toy_thing.a").action, PlanAction::kNoOp);
  // Known now: b's reference is a's recorded id.
  const Change& b = ChangeOf(*changes, "toy_thing.b");
  EXPECT_EQ(b.config.Get()["ref"], a_id);
  EXPECT_TRUE(b.config_unknown.empty());
  const Change& old = ChangeOf(*changes, "toy_thing.old");
  EXPECT_EQ(old.action, PlanAction::kDelete);
  EXPECT_FALSE(old.configured);
}

StateResource Thing(const std::string& name, const std::string& id, const Json& attrs) {
  StateResource r;
  r.address = "toy_thing." + name;
  r.type = "toy_thing";
  r.name = name;
  r.id = id;
  r.attributes = attrs;
  return r;
}

// Read by type, by a plug-in that does not know the batch read, or one by
// one: the same refresh, and the requests as the plug-in counts them.
TEST(Planner, RefreshReadsByTypeOrOneByOneAlike) {
  // One way of reading and what it should cost. The state holds five managed resources, so a batch
  // is one read_resources call for 5 and single reading is 5 calls.
  struct Mode {
    const char* name;
    bool batch;
    bool one_by_one;
    RequestCount batch_requests;
    std::size_t batch_calls;  // read_resources asked
    std::size_t single_reads;
    // With batches this is the figure the plug-in reports, or nullopt if it reports none. With
    // single reads it is one for each read: "older plug-in" is asked once for a batch, falls back
    // to 5 reads and counts 5, not the 3 in batch_requests.
    RequestCount requests;  // the type's figure
  } modes[] = {
      {"batch", true, false, 3, 1, 0, 3},
      {"batch without figures", true, false, std::nullopt, 1, 0, std::nullopt},
      {"older plug-in", false, false, 3, 1, 5, 5},
      {"one by one", true, true, 3, 0, 5, 5},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    FakePlugin plugin;
    plugin.batch = m.batch;
    plugin.batch_requests = m.batch_requests;
    State state;
    const std::string a = plugin.Seed({{"name", "a"}, {"value", "drifted"}});
    const std::string b = plugin.Seed({{"name", "b"}});
    const std::string c = plugin.Seed({{"name", "c"}});
    const std::string d = plugin.Seed({{"name", "d"}});
    // Listed as c before b, while the errors are expected in address order, b before c.
    plugin.unreadable = {c, b};
    for (const StateResource& r :
         {Thing("a", a, {{"name", "a"}, {"value", "v-a"}}), Thing("b", b, {{"name", "b"}}),
          Thing("c", c, {{"name", "c"}}), Thing("d", d, {{"name", "d"}}),
          Thing("gone", "id-missing", {{"name", "gone"}})}) {
      state.resources[r.address] = r;
    }
    StateResource data = Thing("x", "data-id", {{"name", "x"}});
    data.address = "data.toy_thing.x";
    // A data entry is left alone by the refresh: it is not among the 5 counted reads, its address
    // is not reported, and its attributes stay as they were.
    data.mode = ResourceMode::kData;
    state.resources[data.address] = data;
    std::vector<std::string> heard;
    RefreshRequests requests;
    common::Status st = RefreshState(
        plugin, state, 2, nullptr,
        [&](const std::string& address, const StateResource* now) {
          // A null resource means that the object is gone. Resources that could not be read are
          // not reported here; they appear only in the returned status.
          heard.push_back(address + (now ? "" : " gone"));
        },
        RefreshSettings{m.one_by_one, &requests});
    // Errors are joined with a newline into one message. They do not undo the rest: below, the
    // drifted value of a is stored and the missing entry dropped although the refresh as a whole
    // failed.
    EXPECT_EQ(st.message(), "toy_thing.b: cannot read " + b + "\ntoy_thing.c: cannot read " + c);
    // Sorted because the order of the reports is not part of what is tested.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard,
              (std::vector<std::string>{"toy_thing.a", "toy_thing.d", "toy_thing.gone gone"}));
    EXPECT_EQ(state.resources.count("toy_thing.gone"), 0u);
    EXPECT_EQ(state.resources.at("toy_thing.a").attributes.Get()["value"], "drifted");
    EXPECT_EQ(state.resources.at("data.toy_thing.x").attributes, data.attributes);
    const auto calls = plugin.Calls();
    const auto count = [&](const std::string& prefix) {
      // Counts calls that start with the prefix. The space in "read " matters, as without it the
      // read_resources calls would be counted too.
      return static_cast<std::size_t>(std::count_if(
          calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
    };
    EXPECT_EQ(count("read_resources toy_thing 5"), m.batch_calls);
    EXPECT_EQ(count("read "), m.single_reads);
    EXPECT_EQ(requests, (RefreshRequests{{"toy_thing", m.requests}}));
  }
}

// A large type is split only at the bound; an interrupt before the reads
// start reads nothing.
TEST(Planner, BatchReadsSplitOnlyLargeTypesAndStopOnInterrupt) {
  FakePlugin plugin;
  plugin.batch = true;
  State state;
  // One more than fits in a single batch: 20,001 ids become a read of 20,000 and a read of 1. None
  // of the ids was seeded, so all of them come back as gone.
  for (int i = 0; i < 20'001; ++i) {
    StateResource r = Thing("t" + std::to_string(i), "id-" + std::to_string(i), {});
    state.resources[r.address] = r;
  }
  RefreshRequests requests;
  EXPECT_TRUE(RefreshState(plugin, state, 4, nullptr, {}, RefreshSettings{false, &requests}).ok());
  auto calls = plugin.Calls();
  // The two batches may run in either order. Sorted as text, the call ending in 1 comes before the
  // one ending in 20000.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"read_resources toy_thing 1",
                                             "read_resources toy_thing 20000"}));
  EXPECT_EQ(state.resources.size(), 0u);  // the tenant holds none of them
  // Both batches belong to one type, so their figures are added up under a single entry.
  EXPECT_EQ(requests, (RefreshRequests{{"toy_thing", 6}}));

  FakePlugin stopped_plugin;
  stopped_plugin.batch = true;
  State one;
  one.resources["toy_thing.a"] = Thing("a", "id-1", {});
  // Set before the refresh begins, so it must return the interrupt message with no call made and
  // the one resource still in the state.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(RefreshState(stopped_plugin, one, 4, &stop).message(),
            "interrupted before every resource was read; nothing was changed");
  EXPECT_TRUE(stopped_plugin.Calls().empty());
  EXPECT_EQ(one.resources.size(), 1u);
}

// An export takes the states the listing gives and reads nothing more;
// without them it imports and reads each object.
TEST(Export, TakesListedStatesOrReadsEachObject) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed states" : "ids only");
    FakePlugin plugin;
    plugin.list_states = listed;
    plugin.Seed({{"name", "a"}, {"value", "v-a"}});
    plugin.Seed({{"name", "b"}, {"value", "v-b"}});
    ExportOptions options;
    options.types = {"toy_thing"};
    ExportResult result;
    ASSERT_TRUE(ExportTenant(plugin, FakePlugin::ToySchema(), options, result).ok());
    ASSERT_EQ(result.state.resources.size(), 2u);
    EXPECT_EQ(result.state.resources.at("toy_thing.a").attributes.Get()["value"], "v-a");
    // Without listed states each of the 2 objects takes an import and a read, which makes 4 calls.
    // The listing itself does not appear in the call log, hence 0 otherwise.
    EXPECT_EQ(plugin.Calls().size(), listed ? 0u : 4u);
  }
}

struct Applied {
  ApplyResult result;
  State state;
  std::vector<std::string> calls;
};

// Plans from an empty state and applies the result, so every change is a create. The stop flag
// goes only to the apply; planning always runs to its end. The returned calls cover both phases.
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
  // One save is expected for a run however it ends: the tests below also use this helper for a
  // failed create and for an interrupt.
  EXPECT_EQ(store.saves(), 1);
  return out;
}

TEST(Applier, CreatesInOrderWithValuesKnownOnlyAfterTheCreate) {
  // Answered at once, and later on the plug-in's threads.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    FakePlugin plugin;
    plugin.answer_later = later;
    Recorded output;
    // Parallelism 4 would leave room for all four creates at once, so the order checked below can
    // only come from waiting for dependencies.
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
}

TEST(Applier, AFailureSkipsOnlyWhatDependsOnIt) {
  // Answered at once, and later on the plug-in's threads.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    FakePlugin plugin;
    plugin.answer_later = later;
    plugin.failing = {"b"};
    Recorded output;
    Applied a = PlanAndApply(plugin, kChain, 2, output);
    EXPECT_EQ(a.result.failed, std::vector<std::string>{"toy_thing.b"});
    EXPECT_EQ(a.result.skipped, std::vector<std::string>{"toy_thing.c"});
    EXPECT_EQ(output.skipped, std::vector<std::string>{"toy_thing.c"});
    ASSERT_EQ(a.result.errors.size(), 1u);
    EXPECT_NE(a.result.errors[0].find("refused b"), std::string::npos);
    // a comes before the failure and d has no link to it, so both are created: 4 planned, 1
    // failed, 1 skipped, 2 added. The skipped c adds no error of its own.
    EXPECT_EQ(a.result.added, 2);
    EXPECT_EQ(a.state.resources.count("toy_thing.a"), 1u);
    EXPECT_EQ(a.state.resources.count("toy_thing.d"), 1u);
    EXPECT_EQ(a.state.resources.count("toy_thing.b"), 0u);
    // Equal to the size means not found: c's create was never sent to the plug-in.
    EXPECT_EQ(Position(a.calls, "apply create c"), a.calls.size());
    // A create the tenant answered with an error made nothing: not in flight.
    EXPECT_TRUE(a.state.creates_in_flight.empty());
  }
}

TEST(Applier, AnInterruptStartsNothingNew) {
  // Answered at once, and later on the plug-in's threads.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    FakePlugin plugin;
    plugin.answer_later = later;
    // Atomic because the hook may set it on a different thread from the one that checks it.
    // Declared inside the loop so that the second pass starts unset.
    std::atomic<bool> stop{false};
    plugin.before_apply = [&](const std::string& name, const std::string&) {
      // Raises the interrupt while a's create is already under way, before the plug-in carries it
      // out. Both b and c refer to a, so neither can have started by then.
      if (name == "a") stop = true;
    };
    Recorded output;
    // One at a time, a first: after it nothing else starts.
    Applied a = PlanAndApply(plugin, R"({"resource":{"toy_thing":{
        "a":{"name":"a"},"b":{"name":"b","ref":"${toy_thing.a.id}"},"c":{"name":"c","ref":"${toy_thing.a.id}"}}}})",
                             1, output, &stop);
    EXPECT_EQ(output.started, std::vector<std::string>{"create toy_thing.a"});
    // Counts the changes that never started, here b and c. The same number goes into the closing
    // message, which comes last among the errors.
    EXPECT_EQ(a.result.interrupted, 2u);
    ASSERT_FALSE(a.result.errors.empty());
    EXPECT_EQ(a.result.errors.back(), InterruptedMessage(2));
    // What was under way finished and is kept.
    EXPECT_EQ(a.state.resources.count("toy_thing.a"), 1u);
    EXPECT_EQ(a.state.resources.size(), 1u);
  }
}

TEST(Applier, ACreateIsInFlightUntilItsResultIsKept) {
  // Answered at once, and later on the plug-in's threads.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "answered later" : "answered at once");
    FakePlugin plugin;
    plugin.answer_later = later;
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
    // Looks at the store from inside each apply, which shows that a create is recorded as in
    // flight before the plug-in acts on it.
    plugin.before_apply = [&](const std::string&, const std::string&) {
      for (const auto& [address, c] : seen->Snapshot().creates_in_flight) {
        in_flight_while_sent.push_back(address);
      }
    };
    ApplyResult result = ApplyChanges(plugin, l.config, *changes, store, 1, output);
    // One address for each apply, as they run one at a time. Had a still been in flight when b was
    // sent, the list would read a, a, b.
    EXPECT_EQ(in_flight_while_sent, (std::vector<std::string>{"toy_thing.a", "toy_thing.b"}));
    const State after = store.Snapshot();
    // a's result came and settled it; b's never did, though b now exists.
    EXPECT_EQ(after.resources.count("toy_thing.a"), 1u);
    EXPECT_EQ(after.resources.count("toy_thing.b"), 0u);
    // The entry for b stays because nobody knows whether its create worked. This differs from a
    // create refused with an error, which leaves nothing in flight.
    ASSERT_EQ(after.creates_in_flight.size(), 1u);
    EXPECT_EQ(after.creates_in_flight.begin()->first, "toy_thing.b");
    // The plug-in holds two objects while the state has only a; the in-flight entry is the state's
    // only trace of b.
    EXPECT_EQ(plugin.Objects().size(), 2u);
    EXPECT_EQ(result.failed_creates.size(), 1u);
  }
}

}  // namespace
}  // namespace cairn_lite
