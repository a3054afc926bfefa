/*
 * Exercises configuration parsing, reference resolving, the state file with its journal and lock,
 * the graph walkers and the JSON text helpers by calling them directly, with no plug-in process.
 * Resources are faked through lookup functions that return a KnownResource or null, and schemas
 * are built by hand. Tests that need files use the TempDir fixture, which gives each its own
 * directory. State tests follow one path: a StateStore records changes that LoadStateWithJournal
 * can see at once, and Save folds them into the file that LoadState reads. Lock tests fork real
 * processes, because what matters there is what is left when a holder dies.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/instances.h"
#include "config/references.h"
#include "config/resolve.h"
#include "engine/graph_walker.h"
#include "rpc/schema.h"
#include "state/private_files.h"
#include "state/state_journal.h"
#include "state/state_lock.h"
#include "state/state_store.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

// Sets the type alone. A caller that wants a block fills in max_items and block on the returned
// value before putting it into a schema.
AttributeSchema Attr(const std::string& type) {
  AttributeSchema a;
  a.type = type;
  return a;
}

TEST(References, SubstitutesKnownAndMarksUnknown) {
  // The second member lists the paths not known yet. It makes the null of "value" mean "not known
  // until applied" instead of a real null, so the cases reading it expect an unknown mark.
  KnownResource app{Json::parse(R"({"id":"app-1","attributes":{"tags":["a","b"],
      "settings":[{"label":"L"}],"value":null}})"),
                    Json::parse(R"([["attributes","value"]])")};
  // Null stands for a resource the lookup has nothing about, as with toy_item.later. The reference
  // is then unknown, not an error.
  ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
    return a == "toy_item.app" ? &app : nullptr;
  };
  struct Case {
    std::string in;
    Json want;
    bool unknown;
  } cases[] = {
      {"${toy_item.app.tags}", Json::parse(R"(["a","b"])"), false},
      {"id=${toy_item.app.id}!", "id=app-1!", false},
      {"${toy_item.app.settings.0.label}", "L", false},
      {"${toy_item.app.value}", nullptr, true},
      {"x-${toy_item.app.value}", nullptr, true},
      {"${toy_item.later.id}", nullptr, true},
      {"$${literal}", "${literal}", false},
  };
  for (const auto& c : cases) {
    // The input sits in an array under "f", so an unknown path has to carry both the member name
    // and the array index: ["f",0].
    auto r = ResolveReferences(Json{{"f", Json::array({c.in})}}, lookup);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->config["f"][0], c.want) << c.in;
    // Compares two truth values. Where a case expects unknown, the list must hold exactly this one
    // path, with no second entry.
    EXPECT_EQ(r->unknown == Json::parse(R"([["f",0]])"), c.unknown) << c.in;
  }
  // TYPE.NAME alone reads the whole object; the configuration check refuses
  // it for a resource without instances.
  EXPECT_EQ(ResolveReferences(Json("${toy_item.app}"), lookup)->config,
            lookup("toy_item.app")->state["attributes"]);
  // A "${" without its closing brace is an error; it is not passed on as plain text.
  EXPECT_FALSE(ResolveReferences(Json("${toy_item.app.id"), lookup).ok());
}

TEST(Configuration, ErrorsNameThePlace) {
  ProviderSchema schema;
  schema.resources["toy_item"].attributes["name"] = Attr("string");
  // With max_items 1 a configuration may write the block as a bare object. The cases below do so,
  // yet expect the place to read "settings.0", because the object is treated as element 0 of a
  // list.
  AttributeSchema block = Attr("list");
  block.max_items = 1;
  block.block = std::make_shared<BlockSchema>();
  block.block->attributes["label"] = Attr("string");
  schema.resources["toy_item"].attributes["settings"] = block;

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\n  \"resource\": {\n    \"toy_item\": { \"a\" { } }\n  }\n}",
       "main.json: invalid JSON at line 3, column"},
      {R"({"resource":{"toy_item":{"greet":{"nme":"x"}}}})",
       "resource.toy_item.greet: unsupported attribute \"nme\""},
      {R"({"resource":{"toy_item":{"g":{"settings":{"labl":"x"}}}}})",
       "resource.toy_item.g.settings.0: unsupported attribute \"labl\""},
      {R"({"resource":{"toy_nope":{"g":{}}}})", "unsupported resource type \"toy_nope\""},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.b.id}"},"b":{"name":"${toy_item.a.id}"}}}})",
       "dependency cycle: toy_item.a -> toy_item.b -> toy_item.a"},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.ghost.id}"}}}})",
       "resource.toy_item.a.name: reference to undeclared resource \"toy_item.ghost\""},
      {R"({"variable":{"env":{}},"resource":{"toy_item":{"a":{"name":"${var.evn}"}}}})",
       "resource.toy_item.a.name: reference to undeclared variable \"evn\"; did you mean \"env\"?"},
      {R"({"locals":{"x":"${local.y}","y":"a${local.x}"}})",
       "locals: cycle: local.x -> local.y -> local.x"},
      {R"({"resource":{"toy_item":{"a":{"name":"${local.nope}"}}}})",
       "resource.toy_item.a.name: reference to undeclared local \"nope\""},
      {R"({"resource":{"toy_item":{"ab":{"name":"x"},"b":{"name":"y","depends_on":["toy_item.abc"]}}}})",
       "resource.toy_item.b: depends_on: undeclared resource \"toy_item.abc\"; did you mean "
       "\"toy_item.ab\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"x","lifecycle":{"ignore_changes":["settings.0.lable"]}}}}})",
       "resource.toy_item.a: lifecycle.ignore_changes: \"settings.0.lable\" names no attribute of "
       "toy_item; did you mean \"settings.0.label\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"x","lifecycle":{"ignore_changes":[".name"]}}}}})",
       "resource.toy_item.a: lifecycle.ignore_changes: \".name\" is not an attribute path: it "
       "starts with a dot; did you mean \"name\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"x","lifecycle":{"prevent_destory":true}}}}})",
       "unsupported lifecycle setting \"prevent_destory\"; did you mean \"prevent_destroy\"?"},
      {R"({"variable":{"a\r\nb":{"type":"text"}}})",
       "variable.\"a\\r\\nb\": invalid type \"text\": unknown type \"text\"; a type is string, "
       "number, bool, any, list(T), set(T), map(T)"},
      {R"({"output":{"o":{"value":"${toy_item.a.nme}"}},"resource":{"toy_item":{"a":{"name":"x"}}}})",
       "output.o: reference to toy_item.a.nme: toy_item has no attribute \"nme\"; did you mean "
       "\"name\"?"},
  };
  // Runs each text through the stages in order: parse, check against the schema, collect
  // dependencies, order them. The status kept is that of the first stage that fails, so a case
  // need not say which stage should catch it.
  for (const auto& c : cases) {
    common::Status st;
    auto config = ParseConfiguration(c.text, "main.json");
    if (!config.ok()) {
      st = config.status();
    } else {
      st = CheckConfiguration(*config, schema);
      if (st.ok()) {
        auto deps = ConfigDependencies(*config);
        st = deps.ok() ? DependencyOrder(*deps).status() : deps.status();
      }
    }
    EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
  }
}

// Follows one configuration through expansion, resolving and dependency collection.
// ExpandInstances must come first: it replaces each block having count or for_each by one resource
// per instance, and the addresses used afterwards exist only then.
TEST(Instances, ExpandBindAndReadAsAWhole) {
  auto config = ParseConfiguration(R"json({
    "variable": {"names": {"type": "set(string)", "default": ["b", "a", "b"]}},
    "resource": {"toy_item": {
      "set": {"for_each": "${var.names}", "name": "${each.key}-${each.value}"},
      "n": {"count": 2, "name": "n${count.index}"},
      "all": {"name": "${toy_item.n[1].name}", "tags": "${toy_item.n[*].value}",
              "value": "${toy_item.set[\"a\"].id}"}}}})json",
                                   "c");
  ASSERT_TRUE(config.ok()) << config.status().message();
  // "b" is given twice. As the variable is a set(string), for_each must make two instances of it,
  // not three.
  config->variable_values["names"] = Json({"b", "a", "b"});
  ASSERT_TRUE(ExpandInstances(*config).ok());
  std::vector<std::string> addresses;
  for (const auto& r : config->resources) addresses.push_back(r.address);
  // Resources come out sorted by address. Instances made by count carry a bare number, those made
  // by for_each a quoted key.
  EXPECT_EQ(addresses, (std::vector<std::string>{"toy_item.all", "toy_item.n[0]", "toy_item.n[1]",
                                                 "toy_item.set[\"a\"]", "toy_item.set[\"b\"]"}));
  const ResourceLookup none = [](const std::string&) -> const KnownResource* { return nullptr; };
  // The name uses only each.key and each.value, which are bound during expansion, so it resolves
  // although the lookup knows no resource. For a set both are the element itself, hence "b-b".
  auto set_b = ResolveResource(*config, *config->Find("toy_item.set[\"b\"]"), none, Json());
  ASSERT_TRUE(set_b.ok()) << set_b.status().message();
  EXPECT_EQ(set_b->config["name"], "b-b");

  // One instance created, the other not: what the whole block gives is
  // known for the first only.
  KnownResource n0{Json::parse(R"({"id":"i0","attributes":{"name":"n0","value":"v0"}})")};
  const ResourceLookup some = [&](const std::string& a) -> const KnownResource* {
    return a == "toy_item.n[0]" ? &n0 : nullptr;
  };
  auto all = ResolveResource(*config, *config->Find("toy_item.all"), some, Json());
  ASSERT_TRUE(all.ok()) << all.status().message();
  // The [*] reference keeps one slot per instance. The missing n[1] gives null in slot 1, and the
  // unknown list below names just ["tags",1], so the known "v0" remains usable.
  EXPECT_EQ(all->config["tags"], Json({"v0", nullptr}));
  EXPECT_EQ(all->unknown, Json::parse(R"([["name"],["tags",1],["value"]])"));
  KnownResource n1{Json::parse(R"({"id":"i1","attributes":{"name":"n1","value":"v1"}})")};
  const ResourceLookup both = [&](const std::string& a) -> const KnownResource* {
    return a == "toy_item.n[0]" ? &n0 : a == "toy_item.n[1]" ? &n1 : nullptr;
  };
  // With both instances known, the name taken from n[1] and the second tag fill in. Nothing has
  // been cached from the earlier call: resolving starts again from the expanded configuration.
  all = ResolveResource(*config, *config->Find("toy_item.all"), both, Json());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->config["name"], "n1");
  EXPECT_EQ(all->config["tags"], Json({"v0", "v1"}));

  // Every instance of a block orders before what refers to the block.
  auto deps = ConfigDependencies(*config);
  ASSERT_TRUE(deps.ok()) << deps.status().message();
  // The text refers only to set["a"], yet set["b"] is a dependency too: ordering works on whole
  // blocks, not on the one instance a reference picks.
  EXPECT_EQ(deps->at("toy_item.all"),
            (std::set<std::string>{"toy_item.n[0]", "toy_item.n[1]", "toy_item.set[\"a\"]",
                                   "toy_item.set[\"b\"]"}));
}

TEST(Configuration, SingleObjectBlockBecomesArray) {
  ProviderSchema schema;
  AttributeSchema block = Attr("list");
  block.max_items = 1;
  block.block = std::make_shared<BlockSchema>();
  block.block->attributes["label"] = Attr("string");
  schema.resources["toy_item"].attributes["settings"] = block;
  auto config =
      ParseConfiguration(R"({"resource":{"toy_item":{"g":{"settings":{"label":"x"}}}}})", "c");
  ASSERT_TRUE(config.ok());
  // CheckConfiguration changes the configuration it is given: the bare object under "settings"
  // becomes a list of one. Code that runs after the check can therefore rely on the list form.
  ASSERT_TRUE(CheckConfiguration(*config, schema).ok());
  EXPECT_EQ(config->resources[0].body["settings"], Json::parse(R"([{"label":"x"}])"));
  // A block of several elements must be written as an array.
  schema.resources["toy_item"].attributes["settings"].max_items = 3;
  // Parsed afresh, because the first check already turned the body into an array, which would be
  // accepted here.
  config = ParseConfiguration(R"({"resource":{"toy_item":{"g":{"settings":{"label":"x"}}}}})", "c");
  EXPECT_FALSE(CheckConfiguration(*config, schema).ok());
}

// Gives each test a new directory and deletes it with everything inside afterwards, so leftovers
// of one test, such as lock files of killed children, cannot reach another.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal. The name is copied into dir_ before the array goes out of scope.
    char tmpl[] = "/tmp/cairn-lite-unit-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A child that runs `hold` (which takes a lock) and then waits to be
// killed; its pid once `hold` succeeded, -1 otherwise.
pid_t ChildHolding(const std::function<bool()>& hold) {
  // The pipe carries one byte from the child to the parent. Reading it makes the parent wait until
  // `hold` has run; without it the parent could try the lock before the child had taken it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    char c = hold() ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    // Leaves without running destructors or exit handlers, so the forked copy of the test program
    // cannot clean up files or report results that belong to the parent.
    _exit(0);
  }
  char c = 0;
  const bool held = ::read(ready[0], &c, 1) == 1 && c == '1';
  ::close(ready[0]);
  ::close(ready[1]);
  // On success the child is still running and now belongs to the caller, who must kill it and wait
  // for it. On failure both are done here.
  if (held) return child;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST_F(TempDir, StateRoundTripsAndRejectsCorruptFiles) {
  std::string path = dir_ + "/s.json";
  // No file exists yet. Loading must succeed with an empty state, since that is how a first run
  // starts.
  auto empty = LoadState(path);
  ASSERT_TRUE(empty.ok());
  StateStore store(path, *empty);
  // "b" is recorded before "a" on purpose: the checks below expect "a" at index 0, so the order in
  // the file comes from the address and not from the order of recording.
  ASSERT_TRUE(store
                  .Record("toy_item.b", "toy_item", "b",
                          Json::parse(R"({"id":"2","attributes":{}})"), {"toy_item.a"})
                  .ok());
  ASSERT_TRUE(store
                  .Record("toy_item.a", "toy_item", "a",
                          Json::parse(R"({"id":"1","attributes":{"name":"a"}})"), {})
                  .ok());
  ASSERT_TRUE(store.Save().ok());
  auto loaded = LoadState(path);
  ASSERT_TRUE(loaded.ok());
  // Two Records and one Save give serial 1, so the serial does not go up with each Record.
  EXPECT_EQ(loaded->serial, 1);
  Json j = loaded->ToJson();
  EXPECT_EQ(j["resources"][0]["address"], "toy_item.a");
  EXPECT_EQ(j["resources"][1]["depends_on"], Json::array({"toy_item.a"}));
  // A null state records that the resource is gone. The removal shows at once when the journal is
  // read along with the file, and in the file alone after the next Save.
  ASSERT_TRUE(store.Record("toy_item.a", "toy_item", "a", Json(), {}).ok());
  EXPECT_EQ(LoadStateWithJournal(path)->resources.count("toy_item.a"), 0u);
  ASSERT_TRUE(store.Save().ok());
  EXPECT_EQ(LoadState(path)->resources.count("toy_item.a"), 0u);
  // No temporary file and no journal left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  std::ofstream(path) << "{\"format_version\":1,\n\"resources\":[";
  auto bad = LoadState(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("line 2"), std::string::npos) << bad.status().message();
}

// The store holds each resource as the file's text of it: what it finds,
// snapshots and writes must be what was recorded, a value longer than a
// write's buffer included.
TEST_F(TempDir, StoreFindsAndWritesResourcesKeptAsText) {
  const std::string path = dir_ + "/s.json";
  const auto resource = [](const std::string& name, const Json& attributes) {
    // Each resource but "a" depends on toy_item.a, so the comparisons cover both an empty and a
    // filled dependency list.
    return RecordedResource(
        "toy_item." + name, "toy_item", name,
        Json{{"id", "id-" + name}, {"attributes", attributes}},
        name == "a" ? std::vector<std::string>{} : std::vector<std::string>{"toy_item.a"});
  };
  State state;
  state.lineage = "lineage-1";
  for (const auto& r :
       {resource("a", {{"name", "a"}, {"tags", {"t1", "t2"}}, {"n", 1.5}}),
        resource("big", {{"script", std::string(200000, 'x')}}), resource("c", Json::object())}) {
    state.resources[r.address] = r;
  }
  StateStore store(path, state);
  for (const auto& [address, r] : state.resources) {
    auto found = store.Find(address);
    ASSERT_TRUE(found.has_value()) << address;
    EXPECT_EQ(found->ToJson(), r.ToJson()) << address;
  }
  EXPECT_FALSE(store.Find("toy_item.none").has_value());
  const StateResource changed = resource("c", {{"name", "now"}});
  ASSERT_TRUE(store
                  .Record(changed.address, changed.type, changed.name, changed.ProtocolState(),
                          changed.depends_on)
                  .ok());
  // Keeps the expected state in step with the store. The snapshot and the reloaded file are
  // compared with it as wholes, so a Record not mirrored here would make them differ.
  state.resources[changed.address] = changed;
  EXPECT_EQ(store.Find(changed.address)->ToJson(), changed.ToJson());
  EXPECT_EQ(store.Snapshot().ToJson()["resources"], state.ToJson()["resources"]);

  ASSERT_TRUE(store.Save().ok());
  auto text = ReadWholeFile(path);
  ASSERT_TRUE(text.ok());
  // rfind with position 0 tests for a prefix. It pins the order of the first members and the
  // two-space indent, which a comparison of parsed values would not notice.
  EXPECT_EQ(text->rfind("{\n  \"format_version\": 1,\n  \"serial\": 1,\n", 0), 0u) << *text;
  // The last seven characters: newline, two spaces, closing bracket, newline, closing brace,
  // newline. They show that the resources are the last member and that the file ends in a newline.
  EXPECT_EQ(text->substr(text->size() - 7), "\n  ]\n}\n");
  auto loaded = LoadState(path);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(loaded->lineage, "lineage-1");
  EXPECT_EQ(loaded->ToJson()["resources"], state.ToJson()["resources"]);
}

TEST(References, DataSourcesHaveThreePartAddresses) {
  KnownResource seed{Json::parse(R"({"id":"ext-1","attributes":{"rows":[{"k":"v"}]}})")};
  // The state is empty and the whole of "attributes" is listed as unknown. A reference to any path
  // below it, such as value, must then be unknown as well, though that path itself is not listed.
  KnownResource later{Json::object(), Json::parse(R"([["id"],["attributes"]])")};
  ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
    if (a == "data.toy_lookup.seed") return &seed;
    return a == "data.toy_lookup.later" ? &later : nullptr;
  };
  auto r = ResolveReferences(Json::parse(R"({"a":"${data.toy_lookup.seed.rows.0.k}",
      "b":"${data.toy_lookup.seed.id}","c":"${data.toy_lookup.later.value}"})"),
                             lookup);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->config["a"], "v");
  EXPECT_EQ(r->config["b"], "ext-1");
  EXPECT_EQ(r->unknown, Json::parse(R"([["c"]])"));
  // One string may hold several references. A data source's address takes three parts and a
  // resource's two; the attribute that follows is not part of either.
  auto addresses = ReferencedAddresses(Json("${data.toy_lookup.seed.id}-${toy_item.a.id}"));
  ASSERT_TRUE(addresses.ok());
  EXPECT_EQ(*addresses, (std::set<std::string>{"data.toy_lookup.seed", "toy_item.a"}));
  // Unlike a resource, a data source cannot be read whole by its address alone. The message shows
  // the form that is expected.
  auto short_one = ResolveReferences(Json("${data.toy_lookup.seed}"), lookup);
  ASSERT_FALSE(short_one.ok());
  EXPECT_NE(short_one.status().message().find("${data.TYPE.NAME.ATTR}"), std::string::npos);
}

TEST_F(TempDir, DataEntriesKeepTheirModeAndAddress) {
  std::string path = dir_ + "/s.json";
  StateStore store(path, State{});
  ASSERT_TRUE(store
                  .Record("data.toy_lookup.seed", "toy_lookup", "seed",
                          Json::parse(R"({"id":"ext-1","attributes":{"value":"v"}})"), {})
                  .ok());
  ASSERT_TRUE(store.Record("toy_item.a", "toy_item", "a", Json::parse(R"({"id":"1"})"), {}).ok());
  // Folded from the journal into the file a reader sees.
  ASSERT_TRUE(store.Save().ok());
  auto loaded = LoadState(path);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  const StateResource& entry = loaded->resources.at("data.toy_lookup.seed");
  EXPECT_TRUE(entry.IsData());
  EXPECT_FALSE(loaded->resources.at("toy_item.a").IsData());
  // "data.toy_lookup.seed" sorts before "toy_item.a", so index 0 is the data entry and index 1 the
  // resource. The mode is written only for data, and an empty dependency list is left out.
  Json written = Json::parse(ReadWholeFile(path).value())["resources"];
  EXPECT_EQ(written[0]["mode"], "data");
  EXPECT_FALSE(written[0].contains("depends_on"));
  EXPECT_FALSE(written[1].contains("mode"));

  // A data entry's address carries the "data." prefix, a resource's never does.
  for (
      const char* entry_text :
      {R"({"address":"toy_lookup.seed","mode":"data","type":"toy_lookup","name":"seed","id":"x"})",
       R"({"address":"data.toy_lookup.seed","type":"toy_lookup","name":"seed","id":"x"})",
       R"({"address":"toy_lookup.seed","mode":"other","type":"toy_lookup","name":"seed","id":"x"})"}) {
    // Puts each entry into a minimal state. The three break the rule in turn: mode "data" without
    // the prefix, the prefix without the mode, and a mode that does not exist.
    auto bad = ParseState(std::string(R"({"format_version":1,"resources":[)") + entry_text + "]}",
                          "s.json");
    EXPECT_FALSE(bad.ok()) << entry_text;
  }
}

TEST(Schema, DataSourcesAreOptionalAndChecked) {
  const Json resources = Json::parse(R"({"toy_item":{"attributes":{}}})");
  // A schema without "data_sources" is accepted and gives an empty map, so a plug-in that offers
  // none need not mention them. A member that is present but not an object is refused, as the last
  // check shows.
  auto old = ParseProviderSchema({{"resources", resources}});
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(old->data_sources.empty());
  auto served = ParseProviderSchema(
      {{"resources", resources}, {"data_sources", Json::parse(R"({"toy_lookup":{"attributes":{
          "secret":{"type":"string","computed":true,"sensitive":true}},"updatable":false}})")}});
  ASSERT_TRUE(served.ok()) << served.status().message();
  EXPECT_TRUE(served->data_sources.at("toy_lookup").attributes.at("secret").sensitive);
  EXPECT_FALSE(
      ParseProviderSchema({{"resources", resources}, {"data_sources", Json::array()}}).ok());
}

TEST_F(TempDir, LockNamesItsHolderAndOutlivesNoProcess) {
  std::string path = dir_ + "/s.json";
  {
    auto first = StateLock::Acquire(path);
    ASSERT_TRUE(first.ok());
    // The second attempt comes from the same process and must fail too. POSIX record locks belong
    // to the process and would let it through.
    auto second = StateLock::Acquire(path);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.status().message().find("locked by process " + std::to_string(::getpid())),
              std::string::npos)
        << second.status().message();
  }
  // Leaving the block above destroyed the holder, which releases the lock and removes its file.
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  // A lock file left by a run that died (any content) does not block.
  std::ofstream(path + ".lock") << "999999999\n";
  EXPECT_TRUE(StateLock::Acquire(path).ok());
  // A holder killed without cleaning up leaves a file the kernel unlocked.
  std::unique_ptr<StateLock> kept;
  pid_t child = ChildHolding([&] {
    auto held = StateLock::Acquire(path);
    if (held.ok()) kept = std::move(*held);
    return held.ok();
  });
  ASSERT_GT(child, 0);
  auto while_held = StateLock::Acquire(path);
  ASSERT_FALSE(while_held.ok());
  EXPECT_NE(while_held.status().message().find("process " + std::to_string(child)),
            std::string::npos);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructor, so the file is still there. Acquire must go by the kernel's lock
  // and not by whether the file exists.
  EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
  EXPECT_TRUE(StateLock::Acquire(path).ok());
}

// Many processes race for the lock; a holder that finds another inside the
// critical section fails. Taking over "stale" locks by unlinking them let
// two runs in at once.
TEST_F(TempDir, RacingProcessesNeverHoldTheLockTogether) {
  std::string path = dir_ + "/s.json", inside = dir_ + "/inside";
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      int held = 0;
      // Ends after ten turns with the lock or 20000 attempts. Each refused attempt sleeps 200
      // microseconds, so a child that never gets in gives up after at least 4 seconds instead of
      // spinning forever.
      for (int round = 0; round < 20000 && held < 10; ++round) {
        // Lives until the end of the round, so `inside` is unlinked before the lock is released.
        // The other way round, the next holder could still find the file and report a clash that
        // never happened.
        auto lock = StateLock::Acquire(path);
        if (!lock.ok()) {
          ::usleep(200);
          continue;
        }
        ++held;
        // O_CREAT with O_EXCL creates the file or fails if it exists, in one atomic step. A
        // failure therefore means another process is in the critical section right now, and the
        // child exits with 1.
        int fd = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) _exit(1);
        ::usleep(500);
        ::close(fd);
        ::unlink(inside.c_str());
      }
      // A child that never got the lock exits with 2, so the test cannot pass merely because
      // nobody entered the critical section.
      _exit(held > 0 ? 0 : 2);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST_F(TempDir, StaleTemporaryFilesOfTheStateAreRemoved) {
  std::string path = dir_ + "/s.json";
  // Only the first name is the state's own name, then ".tmp.", then digits. The others differ by a
  // suffix that is no number, by belonging to another state, or by being the state itself, and
  // must survive.
  for (const char* name : {"s.json.tmp.4242", "s.json.tmp.x", "t.json.tmp.1", "s.json"}) {
    std::ofstream(dir_ + "/" + name) << "{}";
  }
  RemoveStaleTemporaryFiles(path);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/s.json.tmp.4242"));
  for (const char* kept : {"s.json.tmp.x", "t.json.tmp.1", "s.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + kept)) << kept;
  }
}

// The temporary files of this build's writes are found and removed too; the
// random part is what keeps their names from being guessed.
TEST_F(TempDir, TemporaryFilesWithARandomPartAreRemovedToo) {
  const std::string path = dir_ + "/s.json";
  const std::string tmp = TemporaryPath(path);
  // Two calls for the same path must differ; the process id alone would make them equal.
  EXPECT_NE(tmp, TemporaryPath(path));
  std::ofstream(tmp) << "{}";
  std::ofstream(path + ".tmp.12.notrandomhexdigits") << "{}";
  RemoveStaleTemporaryFiles(path);
  EXPECT_FALSE(std::filesystem::exists(tmp)) << tmp;
  EXPECT_TRUE(std::filesystem::exists(path + ".tmp.12.notrandomhexdigits"));
}

// Links planted beside the state by another user are never written
// through: not the lock file, not the temporary file of a write (at the
// name older runs used, STATE.tmp.PID), and a directory anyone may write to
// is refused unless it is sticky.
TEST_F(TempDir, PlantedLinksAreNeverFollowed) {
  const std::string path = dir_ + "/s.json", victim = dir_ + "/victim";
  // Any write that went through one of the links would replace this text, which is compared again
  // after Save.
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, path + ".lock");
  auto lock = StateLock::Acquire(path);
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.status().message().find("is a symbolic link"), std::string::npos)
      << lock.status().message();
  std::filesystem::remove(path + ".lock");
  // The links at the temporary and journal names must not stop the run, unlike the one at the
  // lock's name: Record and Save are expected to succeed without touching the victim.
  std::filesystem::create_symlink(victim, path + ".tmp." + std::to_string(::getpid()));
  std::filesystem::create_symlink(victim, JournalPath(path));
  StateStore store(path, State{});
  ASSERT_TRUE(store
                  .Record("toy_item.a", "toy_item", "a",
                          Json::parse(R"({"id":"1","attributes":{"secret":"s3cr3t"}})"), {})
                  .ok());
  ASSERT_TRUE(store.Save().ok());
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(LoadState(path)->resources.count("toy_item.a"), 1u);
  // The link is still in place, so Save wrote through a temporary file of another name and left
  // this one alone.
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp." + std::to_string(::getpid())));

  const std::string shared = dir_ + "/shared";
  // The mode given at creation is cut down by the umask, so the wanted bits are set with chmod
  // afterwards.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  // In a directory with mode 0777 any user can rename or delete another's files. The sticky bit,
  // set further down with 01777, limits that to the owners, and then both the lock and the write
  // go through.
  auto refused = StateLock::Acquire(shared + "/s.json");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("writable by every user"), std::string::npos)
      << refused.status().message();
  EXPECT_FALSE(WriteFileAtomically(shared + "/s.json", "{}").ok());
  ::chmod(shared.c_str(), 01777);
  EXPECT_TRUE(StateLock::Acquire(shared + "/s.json").ok());
  EXPECT_TRUE(WriteFileAtomically(shared + "/s.json", "{}").ok());
}

// A lock held on a file that still names an earlier holder, long gone,
// does not name that process.
TEST_F(TempDir, LockRefusalNeverNamesAnEndedProcess) {
  const std::string path = dir_ + "/s.json";
  // A child that has exited and been waited for gives a process id that was real but no longer
  // names a running process.
  pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ::waitpid(ended, nullptr, 0);
  std::ofstream(path + ".lock") << ended << "\n";
  pid_t holder = ChildHolding([&] {
    // Takes the kernel's lock directly, without writing its own id, so the file goes on naming the
    // ended process. The descriptor stays open because closing it would drop the lock.
    int fd = ::open((path + ".lock").c_str(), O_RDWR);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_GT(holder, 0);
  auto refused = StateLock::Acquire(path);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("locked by process (unknown)"), std::string::npos)
      << refused.status().message();
}

// A long chain of references is ordered and skipped without recursion.
TEST(DependencyGraph, LongChainsNeedNoDeepStack) {
  DependencyMap chain;
  constexpr int kLength = 200000;
  auto name = [](int i) { return "t.r" + std::to_string(i); };
  for (int i = 0; i < kLength; ++i) {
    // The bare index creates the node even when it has no dependencies. Without it, r0 would be
    // named by r1 but would not be a node of its own.
    chain[name(i)];
    if (i > 0) chain[name(i)].insert(name(i - 1));
  }
  auto order = DependencyOrder(chain);
  ASSERT_TRUE(order.ok());
  ASSERT_EQ(order->size(), size_t{kLength});
  EXPECT_EQ(order->front(), name(0));
  EXPECT_EQ(order->back(), name(kLength - 1));
  size_t skipped = 0;
  // Only r0 is run, and it fails. The other 199999 nodes are skipped, each with r0 as the cause:
  // the node that failed, not the skipped neighbour just before it.
  WalkGraph(
      chain, 4, [](const std::string&) { return false; },
      [&](const std::string&, const std::string& cause) {
        if (cause == name(0)) ++skipped;
      });
  EXPECT_EQ(skipped, size_t{kLength - 1});
  // Makes the first node depend on the last, which closes the chain into one ring of 200000 nodes.
  // Finding the cycle must also manage without deep recursion.
  chain[name(0)].insert(name(kLength - 1));
  EXPECT_NE(DependencyOrder(chain).status().message().find("dependency cycle: "),
            std::string::npos);
}

// Answers come on another thread and are finished by whoever waits in
// `idle`; the walker must keep the limit and the order without a thread
// waiting on each node.
TEST(DependencyGraph, ParallelAsyncWalkKeepsLimitOrderAndSkips) {
  // a <- b <- c, x fails so y and z (z waits on y) are skipped; d, e, f, g
  // are independent; "s.*" nodes finish inside `start`.
  const DependencyMap deps = {{"a", {}},    {"b", {"a"}},   {"c", {"b"}},  {"x", {}}, {"y", {"x"}},
                              {"z", {"y"}}, {"d", {}},      {"e", {}},     {"f", {}}, {"g", {}},
                              {"s.1", {}},  {"s.2", {"a"}}, {"h", {"s.2"}}};
  for (const int parallelism : {1, 3}) {
    std::mutex mu;
    std::condition_variable cv;
    // Answers wait here between the threads that produce them and `idle`, which takes them out and
    // calls their `done`. `mu` guards this list and the counters and records around it.
    std::vector<std::pair<std::string, NodeDone>> answered;
    std::set<std::string> finished;
    std::vector<std::string> started, skipped, out_of_order;
    int in_flight = 0, most_in_flight = 0;
    std::vector<std::thread> tenant;
    auto start = [&](const std::string& node, NodeDone done) {
      std::unique_lock<std::mutex> lock(mu);
      started.push_back(node);
      most_in_flight = std::max(most_in_flight, ++in_flight);
      // Each dependency must be finished before its dependent starts. Violations are collected and
      // checked after the walk, so the callback itself never has to abort it.
      for (const auto& need : deps.at(node)) {
        if (!finished.count(need)) out_of_order.push_back(node + " before " + need);
      }
      if (node.rfind("s.", 0) == 0) {
        // The count goes down and the lock is released before `done` is called. Should `done`
        // start further nodes at once, `start` would take `mu` again, and this node must no longer
        // count against the limit.
        --in_flight;
        finished.insert(node);
        lock.unlock();
        return done(true);
      }
      // `node` and `done` are captured by value, because the thread outlives this call. The rest
      // is captured by reference and stays valid, as the threads are joined before those locals go
      // away.
      tenant.emplace_back([&, node, done = std::move(done)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mu);
        answered.emplace_back(node, done);
        cv.notify_all();
      });
    };
    auto idle = [&] {
      std::unique_lock<std::mutex> lock(mu);
      // False tells the walker that no answer can come any more. True after a wait that timed out
      // just means an empty batch, and the walker asks again.
      if (in_flight == 0) return false;
      cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !answered.empty(); });
      // The batch is moved out under the lock so that `done` can be called without it. A
      // moved-from vector has no specified content, hence the clear that follows.
      auto batch = std::move(answered);
      answered.clear();
      // The whole batch is marked finished before the first `done` runs, since that call may start
      // dependents, and `start` looks them up in `finished`. "x" is marked too: finished here
      // means answered, not succeeded.
      for (auto& [node, done] : batch) {
        --in_flight;
        finished.insert(node);
      }
      lock.unlock();
      for (auto& [node, done] : batch) done(node != "x");
      return true;
    };
    const size_t left = WalkGraphAsync(deps, parallelism, start, idle,
                                       [&](const std::string& node, const std::string& cause) {
                                         std::lock_guard<std::mutex> lock(mu);
                                         skipped.push_back(node + " after " + cause);
                                       });
    for (auto& t : tenant) t.join();
    EXPECT_EQ(left, 0u);
    EXPECT_LE(most_in_flight, parallelism);
    // Of the 13 nodes, y and z are skipped, so 11 must have started; x counts among them, as it
    // starts and then fails.
    EXPECT_EQ(started.size(), deps.size() - 2) << parallelism;
    // The streamed part is evaluated only when the expectation fails, so front() is never called
    // on an empty vector.
    EXPECT_TRUE(out_of_order.empty()) << out_of_order.front();
    std::sort(skipped.begin(), skipped.end());
    // z is reported after x although it depends on y: the cause is handed down from the node that
    // really failed. Sorting comes first because the order of the skip calls is not part of the
    // contract.
    EXPECT_EQ(skipped, (std::vector<std::string>{"y after x", "z after x"}));
  }
}

// Once a stop is set nothing new starts; what is in flight is finished.
TEST(DependencyGraph, ParallelAsyncWalkStopsStartingAndFinishesInFlight) {
  DependencyMap deps;
  for (int i = 0; i < 20; ++i) deps["n" + std::to_string(i)];
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<NodeDone> waiting;
  int started = 0, completed = 0;
  // The return value counts nodes that were neither started nor skipped. Of 20 independent nodes
  // four start, filling the limit; the stop is set before any of them is finished, so the slots
  // they free stay empty and 16 remain.
  const size_t left = WalkGraphAsync(
      deps, 4,
      [&](const std::string&, NodeDone done) {
        std::lock_guard<std::mutex> lock(mu);
        ++started;
        waiting.push_back(std::move(done));
      },
      [&] {
        // Nothing answers until the stop.
        stop = true;
        std::unique_lock<std::mutex> lock(mu);
        auto all = std::move(waiting);
        waiting.clear();
        lock.unlock();
        for (auto& done : all) {
          ++completed;
          done(true);
        }
        // An empty batch means nothing is in flight, and returning false ends the walk.
        return !all.empty();
      },
      [](const std::string&, const std::string&) {}, &stop);
  EXPECT_EQ(started, 4);
  EXPECT_EQ(completed, 4);
  EXPECT_EQ(left, 16u);
}

TEST(JsonText, BoundsDepthAndRefusesDuplicateKeys) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {std::string(512, '[') + std::string(512, ']'), ""},
      {std::string(513, '[') + std::string(513, ']'), "f: nested too deep: more than 512 levels"},
      {std::string(100000, '['), "f: nested too deep"},
      {R"({"a":1,"a":2})", "f: duplicate key \"a\""},
      {R"({"a":[{"x":1},{"y":1,"y":2}]})", "f: duplicate key \"y\" in a.1"},
      {R"({"a\nb":{"k":1,"k":1}})", "f: duplicate key \"k\" in \"a\\nb\""},
      {R"({"a":{"k":1},"b":{"k":1}})", ""},
      {"{\"a\":\n nope}", "f: invalid JSON at line 2"},
  };
  // An empty error means the text must parse. Otherwise the message has to begin with the expected
  // text, which pins the source name "f" at its very start.
  for (const auto& c : cases) {
    auto parsed = ParseJsonText(c.text, "f");
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.text.substr(0, 40) << ": " << parsed.status().message();
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.status().message().find(c.error), 0u) << parsed.status().message();
    }
  }
  // Counts containers on the deepest path: the object, the array under "a", the object inside it
  // and the empty array under "b" make 4. A bare number has depth 0.
  EXPECT_EQ(NestingDepth(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  EXPECT_EQ(NestingDepth(Json(3)), 0u);
}

// Texts written without building a value must be the ones dump writes, and
// their depth the one of the value they hold.
TEST(JsonText, CompactTextsMatchTheirValues) {
  for (const char* id : {R"("plain")", R"("with \"quotes\" and \\")", R"("tab\there")",
                         R"("caf\u00e9 \u2603")", R"("")"}) {
    // The strings hold brackets, braces, a quote and a backslash. A scan of the text that took
    // them for structure would get the layout wrong.
    const Json attributes = Json::parse(R"({"b":[1,"]}"],"a":{"x":null},"s":"[{\"\\"})");
    StateResource r;
    r.id = Json::parse(id).get<std::string>();
    for (const Json& attrs : {attributes, Json::object()}) {
      r.attributes = attrs;
      EXPECT_EQ(r.ProtocolStateText().text(), CompactJson(r.ProtocolState()).text()) << id;
      EXPECT_EQ(r.ProtocolStateText().Get(), r.ProtocolState()) << id;
    }
  }
  for (const char* text : {"{}", "3", R"("[{")", R"({"a":[1,{"b":[]}],"c":{}})",
                           R"(["\"]",[["x"]]])", R"({"k":"\\"})"}) {
    // The overload for text counts brackets without parsing, so it has to ignore those inside
    // strings: "[{" in quotes has depth 0, just as its parsed value does.
    EXPECT_EQ(NestingDepth(std::string_view(text)), NestingDepth(Json::parse(text))) << text;
  }
  // Copies share the text; a value built again from the same tree is equal.
  const CompactJson a(Json{{"k", "v"}});
  const CompactJson b = a;
  // Compares addresses, not contents: a copy points at the same characters, so copying a large
  // value costs no second text.
  EXPECT_EQ(a.text().data(), b.text().data());
  EXPECT_EQ(a, CompactJson(Json{{"k", "v"}}));
  EXPECT_FALSE(a == CompactJson(Json{{"k", "w"}}));
  // The default is an empty object, while a value built from a null Json is "null". The two are
  // not interchangeable.
  EXPECT_EQ(CompactJson().text(), "{}");
  EXPECT_EQ(CompactJson(Json()).text(), "null");
}

// The store keeps resources compact and indents them as the file is
// written: the file must read as dump(2) wrote it.
TEST(JsonText, CompactTextsIndentAsDumpDoes) {
  for (const char* text :
       {"{}", "[]", "null", "3.5", R"("a,b:{c}[d]")", R"({"a":{},"b":[],"c":[{}],"d":[[]]})",
        R"({"s":"q\"uo,te: {x}","t":"back\\","u":"caf\u00e9\n"})",
        R"({"attributes":{"list":[1,2,{"k":[true,false,null]}],"n":-1e-05},"id":"r1"})"}) {
    const Json value = Json::parse(text);
    // Builds the expectation from dump(2) by putting four spaces before the first line and after
    // each newline. A member of a top-level object thus ends up six spaces in, and empty
    // containers stay on one line as {} or [].
    std::string want = "    ";
    for (char c : value.dump(2)) {
      want += c;
      if (c == '\n') want += "    ";
    }
    std::string got;
    AppendIndented(CompactJson(value).text(), 4, got);
    EXPECT_EQ(got, want) << text;
  }
}

TEST(JsonText, MessagesAreFilteredAsTheyParseAndTheirIdFoundFirst) {
  struct Case {
    const char* text;
    std::optional<long long> id;
  } cases[] = {
      {R"({"id":7,"result":{"id":8}})", 7},
      {R"({"result":{"id":8},"id":9})", 9},
      {R"({"result":{"id":8}})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"id":{"n":1}})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"id":12 nope)", 12},  // the rest is never read
      {R"({"x": nope,"id":1})", std::nullopt},
  };
  // Only a whole number that is a direct member of the top-level object counts. A nested id, a
  // string or an array around it all give nothing, as does broken text that comes before the id.
  for (const auto& c : cases) EXPECT_EQ(TopLevelInteger(c.text, "id"), c.id) << c.text;

  // A filter that takes each element of "items" out of the tree as it ends.
  std::vector<std::string> taken;
  std::string member;
  Json::parser_callback_t filter = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    // Events for elements do not say which member they belong to, so the last key seen at depth 1
    // is remembered for them.
    if (depth == 1 && event == Event::key) member = parsed.get<std::string>();
    // An element of "items" sits at depth 2. Its start events must return true, as its content has
    // not been read yet; at its end or, for a plain value, at the value itself it is copied to
    // `taken` and dropped by returning false.
    if (depth != 2 || member != "items" || event == Event::key || event == Event::object_start ||
        event == Event::array_start)
      return true;
    taken.push_back(parsed.dump());
    return false;
  };
  auto parsed = ParseMessage(R"({"items":[{"a":1},2,[3]],"n":{"m":[4]}})", kMaxJsonDepth, filter);
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  // The array itself stays, emptied, and the list [4] under "n" is kept although it ends at depth
  // 2 as well, because the remembered member is not "items".
  EXPECT_EQ(parsed->dump(), R"({"items":[],"n":{"m":[4]}})");
  EXPECT_EQ(taken, (std::vector<std::string>{R"({"a":1})", "2", "[3]"}));
  // The checks come first, filter or not.
  EXPECT_FALSE(ParseMessage(std::string(20, '[') + std::string(20, ']'), 10, filter).ok());
}

// A syntax error says where and what kind, never the text it read: a
// configuration or state may hold secrets.
TEST(JsonText, SyntaxErrorsTellPlaceAndKindButNoText) {
  // Columns count from 1 and point at the character where reading failed, or one past the end when
  // the text runs out: "[1, 2" has five characters, so its error is at column 6.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"secret\": \"dcr7wsnMEKOZ",
       "f: invalid JSON at line 1, column 25: a string without its "
       "closing quote"},
      {"{\"secret\":\n dcr7wsnMEKOZ}",
       "f: invalid JSON at line 2, column 2: a word that is not a "
       "JSON value (strings need quotes), where a value belongs"},
      {"{\"secret\": \"dcr7\\q\"}",
       "f: invalid JSON at line 1, column 18: an invalid escape in a "
       "string"},
      {"{\"secret\" \"dcr7wsnMEKOZ\"}",
       "f: invalid JSON at line 1, column 24: a value out of place, "
       "where ':' belongs"},
      {"{\"a\": 1 \"dcr7wsnMEKOZ\"}",
       "f: invalid JSON at line 1, column 22: a value out of place, "
       "where ',' or '}' belongs"},
      {"[1, 2", "f: invalid JSON at line 1, column 6: the text ends before the JSON does"},
      {"{\"secret\": -dcr7}", "f: invalid JSON at line 1, column 13: an invalid number"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseJsonText(c.text, "f");
    ASSERT_FALSE(parsed.ok()) << c.text;
    const std::string& message = parsed.status().message();
    EXPECT_EQ(message.find(c.error), 0u) << message;
    // Looks for the input's value and even its member name, and for phrases of the JSON library's
    // own messages, which quote what was last read. The message must be composed without passing
    // those on.
    for (const char* leaked : {"dcr7", "last read", "json.exception", "secret"}) {
      EXPECT_EQ(message.find(leaked), std::string::npos) << leaked << " in " << message;
    }
  }
}

TEST(Configuration, ResourceTooLargeForAMessageNamesFileAndLimit) {
  // The name alone is as long as the largest message allowed, so the resource around it is certain
  // to exceed the limit. ParseConfiguration already refuses it, before any schema is involved.
  std::string big(protocol::kMaxMessageBytes, 'x');
  auto config =
      ParseConfiguration(R"({"resource":{"toy_item":{"a":{"name":")" + big + "\"}}}}", "main.json");
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.status().message().find("main.json: resource.toy_item.a: "), std::string::npos);
  EXPECT_NE(config.status().message().find("at most " + std::to_string(protocol::kMaxMessageBytes)),
            std::string::npos)
      << config.status().message().substr(0, 200);
}

// Each Record returns only once the file on disk holds its change, while
// concurrent records share writes.
TEST_F(TempDir, ParallelRecordsAreDurableWhenTheyReturnAndShareWrites) {
  std::string path = dir_ + "/s.json";
  StateStore store(path, State{});
  constexpr int kThreads = 8, kEach = 40;
  // Threads count failures here instead of asserting, so each finishes its work and the main
  // thread judges the total after the join.
  std::atomic<int> not_on_disk{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "r" + std::to_string(t) + "_" + std::to_string(i);
        Json state{{"id", name}, {"attributes", {{"n", i}}}};
        if (!store.Record("toy_item." + name, "toy_item", name, state, {}).ok()) ++not_on_disk;
        // Reads the files back instead of asking the store, which could answer from memory. The
        // entry must be found as soon as Record has returned, while the other threads are still
        // writing.
        auto on_disk = LoadStateWithJournal(path);
        if (!on_disk.ok() || !on_disk->resources.count("toy_item." + name)) ++not_on_disk;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(not_on_disk.load(), 0);
  ASSERT_TRUE(store.Save().ok());
  auto final_state = LoadState(path);
  ASSERT_TRUE(final_state.ok());
  // 8 threads with 40 records each have distinct names, so all 320 must be present; a smaller
  // number would mean that concurrent writes had overwritten each other.
  EXPECT_EQ(final_state->resources.size(), size_t{kThreads * kEach});
  // The serial matches the store's own count of writes, which ties the number in the file to what
  // was really written.
  EXPECT_EQ(final_state->serial, store.writes());
  EXPECT_FALSE(std::filesystem::exists(JournalPath(path)));
}

TEST_F(TempDir, CreatesInFlightRoundTripAndClearWhenRecorded) {
  std::string path = dir_ + "/s.json";
  StateStore store(path, State{});
  ASSERT_TRUE(store.BeginCreate("toy_item.a", "toy_item", "a").ok());
  ASSERT_TRUE(store.BeginCreate("toy_item.b", "toy_item", "b").ok());
  // Loaded from disk and not from the store: a create must be on record before it is carried out,
  // or a run that died in the middle would leave no trace of it.
  auto loaded = LoadStateWithJournal(path);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->creates_in_flight.size(), 2u);
  EXPECT_FALSE(loaded->creates_in_flight.at("toy_item.a").started_at.empty());
  // Recording the result ends the create of that address and adds the resource. "b" has had no
  // result, so it must stay listed as in flight.
  ASSERT_TRUE(
      store.Record("toy_item.a", "toy_item", "a", Json::parse(R"({"id":"1","attributes":{}})"), {})
          .ok());
  loaded = LoadStateWithJournal(path);
  EXPECT_EQ(loaded->creates_in_flight.count("toy_item.a"), 0u);
  EXPECT_EQ(loaded->creates_in_flight.count("toy_item.b"), 1u);
  EXPECT_EQ(loaded->resources.count("toy_item.a"), 1u);
}

}  // namespace
}  // namespace cairn_lite
