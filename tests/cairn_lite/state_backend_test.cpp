#include "state/state_backend.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test_pg.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

// Makes a handle onto the store rooted at `dir`; called again with the same
// directory it makes another handle onto the same store, as the next run
// (or another process) would.
using StoreFactory = std::function<std::unique_ptr<StateBackend>(const std::string& dir)>;

struct Kind {
  const char* name;
  StoreFactory make;
};

std::unique_ptr<StateBackend> FileStore(const std::string& dir) {
  auto store = OpenStateBackend({dir + "/main.cairn.json", dir + "/s.json"});
  EXPECT_TRUE(store.ok()) << store.status().message();
  return store.ok() ? std::move(*store) : nullptr;
}

// Each test directory gets a schema of its own on the test server.
std::unique_ptr<StateBackend> PgStore(const std::string& dir) {
  const std::string schema = "t_" + dir.substr(dir.rfind('-') + 1);
  const Json block = {
      {"pg", {{"conn_str", cairn_lite_test::TestPgConnStr()}, {"schema_name", schema}}}};
  auto store =
      OpenStateBackend({dir + "/main.cairn.json", dir + "/s.json"}, Json{{"backend", block}});
  EXPECT_TRUE(store.ok()) << store.status().message();
  return store.ok() ? std::move(*store) : nullptr;
}

Json Item(const std::string& id) { return Json{{"id", id}, {"attributes", {{"name", id}}}}; }

std::unique_ptr<HeldState> MustLock(StateBackend& store) {
  auto held = store.Lock("test");
  EXPECT_TRUE(held.ok()) << held.status().message();
  return held.ok() ? std::move(*held) : nullptr;
}

// Locks the current workspace, records `address` and saves.
void SaveOne(StateBackend& store, const std::string& address) {
  auto held = MustLock(store);
  ASSERT_TRUE(held);
  auto opened = held->Open();
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  auto run = held->Recorder(std::move(*opened));
  const std::string name = address.substr(address.find('.') + 1);
  ASSERT_TRUE(run->Record(address, "toy_item", name, Item(name), {}).ok());
  ASSERT_TRUE(run->Save().ok());
}

State MustRead(const StateBackend& store) {
  auto state = store.Read();
  EXPECT_TRUE(state.ok()) << state.status().message();
  return state.ok() ? std::move(*state) : State{};
}

std::vector<std::string> Addresses(const State& state) {
  std::vector<std::string> out;
  for (const auto& [address, r] : state.resources) out.push_back(address);
  return out;
}

std::vector<std::string> MustList(const StateBackend& store) {
  auto names = store.Workspaces();
  EXPECT_TRUE(names.ok()) << names.status().message();
  return names.ok() ? *names : std::vector<std::string>{};
}

using Names = std::vector<std::string>;

struct Operation {
  const char* name;
  std::function<void(const StoreFactory& make, const std::string& dir)> run;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> table = {
      {"EmptyStoreReadsEmpty",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         State state = MustRead(*store);
         EXPECT_TRUE(state.resources.empty());
         EXPECT_EQ(state.serial, 0);
         EXPECT_FALSE(store->Exists());
         EXPECT_EQ(MustList(*store), Names{kDefaultWorkspace});
         EXPECT_EQ(store->CurrentWorkspace(), kDefaultWorkspace);
         EXPECT_FALSE(store->Holder().has_value());
       }},
      {"EachRecordIsDurableBeforeTheSave",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         auto held = MustLock(*store);
         ASSERT_TRUE(held);
         auto opened = held->Open();
         ASSERT_TRUE(opened.ok());
         auto run = held->Recorder(std::move(*opened));
         ASSERT_TRUE(run->Save().ok());
         ASSERT_TRUE(run->Record("toy_item.a", "toy_item", "a", Item("1"), {}).ok());
         // Another reader sees it at once, without the lock.
         EXPECT_EQ(Addresses(MustRead(*make(dir))), Names{"toy_item.a"});
         ASSERT_TRUE(run->Record("toy_item.a", "toy_item", "a", Json(), {}).ok());
         EXPECT_TRUE(MustRead(*make(dir)).resources.empty());
         ASSERT_TRUE(run->Record("toy_item.b", "toy_item", "b", Item("2"), {}).ok());
         ASSERT_TRUE(run->Save().ok());
         EXPECT_TRUE(store->Exists());
         const State saved = MustRead(*make(dir));
         EXPECT_EQ(Addresses(saved), Names{"toy_item.b"});
         EXPECT_EQ(saved.serial, 2);
         EXPECT_EQ(saved.lineage, run->Snapshot().lineage);
       }},
      {"KilledRunIsFoldedUnderTheNextLock",
       [](const StoreFactory& make, const std::string& dir) {
         std::string lineage;
         {
           auto store = make(dir);
           auto held = MustLock(*store);
           ASSERT_TRUE(held);
           auto run = held->Recorder(State{});
           ASSERT_TRUE(run->Save().ok());
           lineage = run->Snapshot().lineage;
           ASSERT_TRUE(run->Record("toy_item.a", "toy_item", "a", Item("1"), {}).ok());
           ASSERT_TRUE(run->BeginCreate("toy_item.b", "toy_item", "b").ok());
           // Gone without a save, as a killed run is.
         }
         auto store = make(dir);
         const State read = MustRead(*store);
         EXPECT_EQ(Addresses(read), Names{"toy_item.a"});
         EXPECT_EQ(read.creates_in_flight.count("toy_item.b"), 1u);
         auto held = MustLock(*store);
         ASSERT_TRUE(held);
         auto opened = held->Open();
         ASSERT_TRUE(opened.ok()) << opened.status().message();
         EXPECT_EQ(Addresses(*opened), Names{"toy_item.a"});
         EXPECT_EQ(opened->creates_in_flight.count("toy_item.b"), 1u);
         EXPECT_EQ(opened->lineage, lineage);
         held->Release();
         // Folded for good: a reader finds the same, and a released hold opens nothing.
         const State after = MustRead(*make(dir));
         EXPECT_EQ(Addresses(after), Names{"toy_item.a"});
         EXPECT_EQ(after.serial, opened->serial);
         EXPECT_FALSE(held->Open().ok());
       }},
      {"ReplaceBumpsTheSerial",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         SaveOne(*store, "toy_item.a");
         SaveOne(*store, "toy_item.b");
         auto held = MustLock(*store);
         ASSERT_TRUE(held);
         auto opened = held->Open();
         ASSERT_TRUE(opened.ok());
         const long long serial = opened->serial;
         opened->resources.erase("toy_item.a");
         ASSERT_TRUE(held->Replace(*opened).ok());
         const State after = MustRead(*make(dir));
         EXPECT_EQ(Addresses(after), Names{"toy_item.b"});
         EXPECT_EQ(after.serial, serial + 1);
       }},
      {"OneHolderAtATime",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         auto held = MustLock(*store);
         ASSERT_TRUE(held);
         auto refused = make(dir)->Lock("test");
         EXPECT_FALSE(refused.ok());
         auto holder = make(dir)->Holder();
         ASSERT_TRUE(holder.has_value());
         EXPECT_EQ(holder->pid, std::to_string(::getpid()));
         EXPECT_FALSE(holder->since.empty());
         held->Release();
         EXPECT_FALSE(store->Holder().has_value());
         EXPECT_TRUE(make(dir)->Lock("test").ok());
       }},
      {"WorkspacesKeepTheirStatesApart",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         SaveOne(*store, "toy_item.home");
         ASSERT_TRUE(store->CreateWorkspace("staging").ok());
         ASSERT_TRUE(store->CreateWorkspace("b-2_x").ok());
         EXPECT_EQ(MustList(*store), (Names{kDefaultWorkspace, "b-2_x", "staging"}));
         ASSERT_TRUE(store->SelectWorkspace("staging").ok());
         // The selection outlives the handle.
         auto next = make(dir);
         EXPECT_EQ(next->CurrentWorkspace(), "staging");
         EXPECT_TRUE(MustRead(*next).resources.empty());
         EXPECT_FALSE(next->Exists());
         SaveOne(*next, "toy_item.away");
         EXPECT_EQ(Addresses(MustRead(*make(dir))), Names{"toy_item.away"});
         ASSERT_TRUE(next->SelectWorkspace(kDefaultWorkspace).ok());
         EXPECT_EQ(Addresses(MustRead(*make(dir))), Names{"toy_item.home"});
       }},
      {"WorkspaceRefusals",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         ASSERT_TRUE(store->CreateWorkspace("here").ok());
         ASSERT_TRUE(store->CreateWorkspace("other").ok());
         ASSERT_TRUE(store->SelectWorkspace("here").ok());
         const std::vector<std::pair<std::string, std::function<common::Status()>>> refused = {
             {"empty name", [&] { return store->CreateWorkspace(""); }},
             {"slash", [&] { return store->CreateWorkspace("a/b"); }},
             {"dots", [&] { return store->CreateWorkspace(".."); }},
             {"space", [&] { return store->CreateWorkspace("a b"); }},
             {"too long", [&] { return store->CreateWorkspace(std::string(65, 'a')); }},
             {"taken", [&] { return store->CreateWorkspace("other"); }},
             {"the default's name", [&] { return store->CreateWorkspace(kDefaultWorkspace); }},
             {"select missing", [&] { return store->SelectWorkspace("nowhere"); }},
             {"select bad name", [&] { return store->SelectWorkspace("../x"); }},
             {"delete default", [&] { return store->DeleteWorkspace(kDefaultWorkspace, true); }},
             {"delete current", [&] { return store->DeleteWorkspace("here", true); }},
             {"delete missing", [&] { return store->DeleteWorkspace("nowhere", true); }},
         };
         for (const auto& [what, op] : refused) EXPECT_FALSE(op().ok()) << what;
         EXPECT_EQ(MustList(*store), (Names{kDefaultWorkspace, "here", "other"}));
         EXPECT_EQ(make(dir)->CurrentWorkspace(), "here");
         EXPECT_NE(store->SelectWorkspace("othr").message().find("other"), std::string::npos);
       }},
      {"DeletingAWorkspace",
       [](const StoreFactory& make, const std::string& dir) {
         auto store = make(dir);
         ASSERT_TRUE(store->CreateWorkspace("empty").ok());
         ASSERT_TRUE(store->CreateWorkspace("full").ok());
         ASSERT_TRUE(store->SelectWorkspace("full").ok());
         SaveOne(*store, "toy_item.a");
         ASSERT_TRUE(store->SelectWorkspace("empty").ok());
         auto held = MustLock(*store);
         ASSERT_TRUE(store->SelectWorkspace(kDefaultWorkspace).ok());
         // Held by a run: refused even with force.
         EXPECT_FALSE(store->DeleteWorkspace("empty", true).ok());
         held.reset();
         EXPECT_TRUE(store->DeleteWorkspace("empty", false).ok());
         const common::Status kept = store->DeleteWorkspace("full", false);
         EXPECT_NE(kept.message().find("--force"), std::string::npos) << kept.message();
         EXPECT_EQ(MustList(*store), (Names{kDefaultWorkspace, "full"}));
         EXPECT_TRUE(store->DeleteWorkspace("full", true).ok());
         EXPECT_EQ(MustList(*store), Names{kDefaultWorkspace});
         // The name is free again, and the new workspace starts empty.
         ASSERT_TRUE(store->CreateWorkspace("full").ok());
         ASSERT_TRUE(store->SelectWorkspace("full").ok());
         EXPECT_TRUE(MustRead(*store).resources.empty());
       }},
  };
  return table;
}

const Kind kKinds[] = {{"Files", FileStore}, {"Pg", PgStore}};

class StoreOperations : public ::testing::TestWithParam<std::tuple<Kind, Operation>> {
 protected:
  void SetUp() override {
    if (std::string(std::get<0>(GetParam()).name) == "Pg") {
      std::string conn;
      CAIRN_REQUIRE_TEST_PG(conn);
    }
    char tmpl[] = "/tmp/cairn-lite-store-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_P(StoreOperations, Run) {
  const auto& [kind, operation] = GetParam();
  operation.run(kind.make, dir_);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreOperations,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(Operations())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// What only the local files show: where each file lives.
class FileStoreLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cairn-lite-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/conf");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<StateBackend> Store() const {
    return NewFileStateBackend({dir_ + "/conf/main.cairn.json", dir_ + "/s.json"});
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string dir_;
};

TEST_F(FileStoreLayout, WorkspacesLiveBesideTheStateFileAndTheSelectionBesideTheConfiguration) {
  auto store = Store();
  ASSERT_TRUE(store->CreateWorkspace("staging").ok());
  ASSERT_TRUE(store->SelectWorkspace("staging").ok());
  EXPECT_EQ(Read(dir_ + "/conf/.cairn/environment"), "staging\n");
  SaveOne(*store, "toy_item.a");
  const std::string path = dir_ + "/cairn.state.d/staging/s.json";
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/s.json"));
  auto held = MustLock(*store);
  EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
  std::vector<std::string> owned;
  for (const OwnedFile& f : store->OwnedFiles()) owned.push_back(f.path);
  EXPECT_EQ(owned, (Names{path, path + ".journal", path + ".backup", path + ".lock"}));
}

TEST_F(FileStoreLayout, ReplaceKeepsThePriorFileAsTheBackup) {
  auto store = Store();
  SaveOne(*store, "toy_item.a");
  const std::string prior = Read(dir_ + "/s.json");
  auto held = MustLock(*store);
  ASSERT_TRUE(held);
  auto opened = held->Open();
  ASSERT_TRUE(opened.ok());
  opened->resources.clear();
  ASSERT_TRUE(held->Replace(*opened).ok());
  EXPECT_EQ(Read(dir_ + "/s.json.backup"), prior);
}

TEST_F(FileStoreLayout, StoredDocumentIsTheFileAsWrittenUntilAJournalWaits) {
  auto store = Store();
  auto empty = store->StoredDocument();
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ(**empty, State{}.ToJson().dump(2) + "\n");
  SaveOne(*store, "toy_item.a");
  auto saved = store->StoredDocument();
  ASSERT_TRUE(saved.ok() && saved->has_value());
  EXPECT_EQ(**saved, Read(dir_ + "/s.json"));
  auto held = MustLock(*store);
  ASSERT_TRUE(held);
  auto run = held->Recorder(MustRead(*store));
  ASSERT_TRUE(run->Record("toy_item.b", "toy_item", "b", Item("2"), {}).ok());
  auto pending = store->StoredDocument();
  ASSERT_TRUE(pending.ok());
  EXPECT_FALSE(pending->has_value());
}

TEST(StateBackendChoice, TheConfigurationNamesTheBackend) {
  const BackendSettings settings{"/nonexistent/main.cairn.json", "/nonexistent/s.json"};
  // No configuration, or one without a backend: the files.
  EXPECT_TRUE(OpenStateBackend(settings).ok());
  EXPECT_TRUE(OpenStateBackend(settings, Json{{"other", 1}}).ok());
  auto chosen = OpenStateBackend(settings, Json{{"backend", {{"s3", Json::object()}}}});
  ASSERT_FALSE(chosen.ok());
  const std::string& message = chosen.status().message();
  EXPECT_NE(message.find("s3"), std::string::npos) << message;
  EXPECT_NE(message.find("local files"), std::string::npos) << message;
  EXPECT_NE(message.find("\"pg\""), std::string::npos) << message;
}

// Refusals of the pg settings that come before any connection is made, and
// an unreachable server: named by host and port, never by its password.
TEST(StateBackendChoice, PgSettingsAndAnUnreachableServer) {
  BackendSettings settings{"/nonexistent/main.cairn.json", "/nonexistent/s.json"};
  const auto pg = [](Json block) { return Json{{"backend", {{"pg", std::move(block)}}}}; };
  const std::vector<std::tuple<const char*, Json, bool, const char*>> cases = {
      {"unknown setting", pg({{"conn_string", "x"}}), false, "conn_str"},
      {"not a text", pg({{"conn_str", 5}}), false, "text"},
      {"--state given", pg({{"conn_str", "postgresql://127.0.0.1:1/x"}}), true, "--state"},
      {"unreachable", pg({{"conn_str", "postgresql://u:Hunter2secret@127.0.0.1:1/x"}}), false,
       "127.0.0.1:1"},
      {"unreachable, keywords",
       pg({{"conn_str", "host=127.0.0.1 port=1 password=Hunter2secret connect_timeout=5"}}), false,
       "127.0.0.1:1"},
  };
  for (const auto& [what, block, state_given, named] : cases) {
    settings.state_given = state_given;
    auto chosen = OpenStateBackend(settings, block);
    ASSERT_FALSE(chosen.ok()) << what;
    const std::string& message = chosen.status().message();
    EXPECT_NE(message.find(named), std::string::npos) << what << ": " << message;
    EXPECT_EQ(message.find("Hunter2secret"), std::string::npos) << what << ": " << message;
  }
}

TEST_F(FileStoreLayout, TheBackendIsReadFromTheConfigurationFile) {
  const BackendSettings settings{dir_ + "/conf/main.cairn.json", dir_ + "/s.json"};
  std::ofstream(settings.config_path) << R"({"cairn": {"backend": {"nfs": {}}}, "resource": {}})";
  auto chosen = OpenStateBackend(settings);
  ASSERT_FALSE(chosen.ok());
  EXPECT_NE(chosen.status().message().find("\"nfs\""), std::string::npos);
  // A configuration that does not parse is left to the configuration's loading.
  std::ofstream(settings.config_path, std::ios::trunc) << "{";
  EXPECT_TRUE(OpenStateBackend(settings).ok());
}

}  // namespace
}  // namespace cairn_lite
