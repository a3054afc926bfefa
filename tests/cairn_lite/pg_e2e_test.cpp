// Drives cairn-lite with the toy plug-in against the PostgreSQL test server:
// several processes on one workspace, kills, push and pull, a second
// machine, an unreachable database, and the password kept out of sight.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_pg.h"

extern char** environ;

namespace {

using Json = nlohmann::json;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One "machine": a working directory with its configuration, output files
// and the toy tenant's store (shared between machines when they name one).
struct Machine {
  std::string dir;
  std::string store;
};

class PgCairnLite : public ::testing::Test {
 protected:
  void SetUp() override {
    CAIRN_REQUIRE_TEST_PG(conn_);
    char tmpl[] = "/tmp/cairn-lite-pg-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    schema_ = "e2e_" + root_.substr(root_.rfind('-') + 1);
    const auto at = conn_.find(':', conn_.find("://") + 3);
    password_ = conn_.substr(at + 1, conn_.find('@') - at - 1);
    ASSERT_GE(password_.size(), 8u);
    a_ = NewMachine("a");
    b_ = NewMachine("b");
    b_.store = a_.store;
  }
  void TearDown() override {
    if (root_.empty()) return;
    // The password is in no output, log or saved file of any run.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file() || entry.path().filename() == "main.cairn.json") continue;
      EXPECT_EQ(Slurp(entry.path()).find(password_), std::string::npos) << entry.path();
    }
    std::filesystem::remove_all(root_);
  }

  Machine NewMachine(const std::string& name) {
    Machine m{root_ + "/" + name, root_ + "/" + name + "/store.json"};
    std::filesystem::create_directory(m.dir);
    return m;
  }

  Json Backend(const std::string& conn) const {
    return {{"backend", {{"pg", {{"conn_str", conn}, {"schema_name", schema_}}}}}};
  }
  void Config(const Machine& m, const Json& resources, const std::string& conn = "") {
    std::ofstream(m.dir + "/main.cairn.json")
        << Json{{"cairn", Backend(conn.empty() ? conn_ : conn)}, {"resource", resources}}.dump(2);
  }
  Json Store(const Machine& m) const { return Json::parse(Slurp(m.store)); }

  pid_t Start(const Machine& m, std::vector<std::string> args, const std::string& tag = "run",
              std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), CAIRN_LITE_BIN);
    for (const std::string& a : {std::string("--plugin"), std::string(TEST_PLUGIN_BIN),
                                 std::string("--config"), m.dir + "/main.cairn.json"}) {
      args.push_back(a);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("TOY_STORE=" + m.store);
    env.push_back("TOY_EVENTS=" + m.dir + "/events.jsonl");
    env.push_back("CAIRN_LOG_PATH=" + m.dir + "/plugin.log");
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = m.dir + "/" + tag + ".out", err = m.dir + "/" + tag + ".err";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  Result Finish(const Machine& m, pid_t pid, const std::string& tag = "run") {
    Result r;
    int status = 0;
    for (int waited_ms = 0; pid > 0 && waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms == 60000) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "cairn-lite hung";
        break;
      }
      ::usleep(10000);
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(m.dir + "/" + tag + ".out");
    r.err = Slurp(m.dir + "/" + tag + ".err");
    return r;
  }
  Result Run(const Machine& m, std::vector<std::string> args, std::vector<std::string> env = {}) {
    return Finish(m, Start(m, std::move(args), "run", std::move(env)));
  }
  bool Shows(const Machine& m, const std::string& tag, const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (Slurp(m.dir + "/" + tag + ".out").find(text) != std::string::npos) return true;
      ::usleep(10'000);
    }
    return false;
  }
  Json Pulled(const Machine& m) {
    Result r = Run(m, {"state", "pull"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? Json::parse(r.out) : Json();
  }
  static std::vector<std::string> Addresses(const Json& state) {
    std::vector<std::string> out;
    for (const auto& r : state.value("resources", Json::array())) out.push_back(r["address"]);
    return out;
  }
  // The toy tenant's objects by name, and how many share each.
  static std::map<std::string, int> Names(const Json& store) {
    std::map<std::string, int> out;
    for (const auto& [id, item] : store.items()) ++out[item.value("name", "")];
    return out;
  }

  std::string conn_, root_, schema_, password_;
  Machine a_, b_;
};

using Counts = std::map<std::string, int>;

TEST_F(PgCairnLite, TwoAppliesAtOnceOneRefusedNamingTheHolderOneWaits) {
  const Json resources = {
      {"toy_item", {{"slow", {{"name", "slow"}, {"delay_ms", 1500}}}, {"x", {{"name", "x"}}}}}};
  Config(a_, resources);
  Config(b_, resources);
  const pid_t first = Start(a_, {"apply", "--parallelism", "1"}, "first");
  ASSERT_TRUE(Shows(a_, "first", "Creating...")) << Slurp(a_.dir + "/first.err");
  // Refused at once, naming the holder; then waiting for it with --lock-timeout.
  Result refused = Run(b_, {"apply"});
  EXPECT_EQ(refused.code, 1);
  for (const std::string& named : {std::to_string(first), std::string("\"apply\""),
                                   std::string("is locked"), std::string("since")}) {
    EXPECT_NE(refused.err.find(named), std::string::npos) << named << ": " << refused.err;
  }
  Result waited = Run(b_, {"apply", "--lock-timeout", "30s"});
  Result done = Finish(a_, first, "first");
  ASSERT_EQ(done.code, 0) << done.err;
  ASSERT_EQ(waited.code, 0) << waited.err;
  EXPECT_NE(waited.out.find("No changes"), std::string::npos) << waited.out;
  EXPECT_EQ(Names(Store(a_)), (Counts{{"slow", 1}, {"x", 1}}));
  EXPECT_EQ(Addresses(Pulled(b_)), (std::vector<std::string>{"toy_item.slow", "toy_item.x"}));
}

TEST_F(PgCairnLite, AKilledHolderLosesTheLockAndNothingThatFinished) {
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}, {"delay_ms", 30000}}}}}});
  Config(b_, Json::object());
  const pid_t holder = Start(a_, {"apply", "--parallelism", "1"}, "holder");
  ASSERT_TRUE(Shows(a_, "holder", "toy_item.b: Creating...")) << Slurp(a_.dir + "/holder.err");
  // Another machine sees the finished resource and the create in flight.
  Json seen = Pulled(b_);
  EXPECT_EQ(Addresses(seen), std::vector<std::string>{"toy_item.a"});
  ASSERT_EQ(seen["creates_in_flight"].size(), 1u) << seen;
  // The machine goes down: host and plug-in at once (the plug-in logs its pid).
  ::kill(holder, SIGKILL);
  Finish(a_, holder, "holder");
  const std::string log = Slurp(a_.dir + "/plugin.log");
  const std::string marker = "toy plug-in started, pid ";
  ASSERT_NE(log.find(marker), std::string::npos) << log;
  ::kill(std::stoi(log.substr(log.rfind(marker) + marker.size())), SIGKILL);
  // The session ended with the host, so its lock went too; the next apply
  // lists the create in flight exactly as the file store does.
  Result stopped = Run(a_, {"apply"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.err.find("is locked"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("toy_item.b"), std::string::npos) << stopped.err;
  // The toy plug-in sleeps before it creates, so the tenant never got b.
  EXPECT_EQ(Names(Store(a_)), (Counts{{"a", 1}}));
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  Result anew = Run(a_, {"apply", "--create-anew", "--lock-timeout", "10s"});
  ASSERT_EQ(anew.code, 0) << anew.err;
  EXPECT_EQ(Names(Store(a_)), (Counts{{"a", 1}, {"b", 1}}));
  const Json state = Pulled(a_);
  EXPECT_EQ(Addresses(state), (std::vector<std::string>{"toy_item.a", "toy_item.b"}));
  EXPECT_FALSE(state.contains("creates_in_flight")) << state;
  EXPECT_NE(Run(a_, {"plan"}).out.find("No changes"), std::string::npos);
}

TEST_F(PgCairnLite, PushIsRefusedForAnotherLineageOrAnOlderSerialUnlessForced) {
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}}}});
  ASSERT_EQ(Run(a_, {"apply"}).code, 0);
  const Json pulled = Pulled(a_);
  ASSERT_FALSE(pulled["lineage"].get<std::string>().empty());
  const long long serial = pulled["serial"];
  auto push = [&](Json state, bool force) {
    const std::string file = a_.dir + "/pushed.json";
    std::ofstream(file, std::ios::trunc) << state.dump(2);
    std::vector<std::string> args = {"state", "push", file};
    if (force) args.push_back("--force");
    return Run(a_, args);
  };
  Json other = pulled;
  other["lineage"] = "0123456789abcdef0123456789abcdef";
  Json older = pulled;
  older["serial"] = serial - 1;
  older["resources"] = Json::array();
  for (const auto& [what, state, named] :
       {std::tuple{"lineage", other, "lineage"}, std::tuple{"serial", older, "older"}}) {
    Result refused = push(state, false);
    EXPECT_EQ(refused.code, 1) << what;
    EXPECT_NE(refused.err.find(named), std::string::npos) << what << ": " << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(Pulled(a_), pulled) << what;
  }
  Result forced = push(older, true);
  ASSERT_EQ(forced.code, 0) << forced.err;
  const Json after = Pulled(a_);
  EXPECT_TRUE(Addresses(after).empty());
  EXPECT_GT(after["serial"].get<long long>(), serial);
  // The same lineage at the current serial goes in without --force.
  Json same = after;
  same["resources"] = pulled["resources"];
  ASSERT_EQ(push(same, false).code, 0);
  EXPECT_EQ(Addresses(Pulled(a_)), std::vector<std::string>{"toy_item.a"});
  EXPECT_NE(Run(a_, {"plan"}).out.find("No changes"), std::string::npos);
}

TEST_F(PgCairnLite, ASecondMachineSeesTheLatestFinishedResource) {
  const Json resources = {{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}};
  Config(a_, resources);
  Config(b_, resources);
  Result crashed = Run(a_, {"apply", "--parallelism", "1"}, {"TOY_CRASH_ON_APPLY=2"});
  EXPECT_EQ(crashed.code, 1);
  EXPECT_EQ(Addresses(Pulled(b_)), std::vector<std::string>{"toy_item.a"});
  Result plan = Run(b_, {"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const Json changes = Json::parse(plan.out);
  EXPECT_EQ(changes["creates_in_flight"], Json({"toy_item.b"})) << plan.out;
  // The saved plan carries no password either (checked for every file at the end).
  ASSERT_EQ(Run(b_, {"plan", "--out", b_.dir + "/saved.plan"}).code, 0);
}

TEST_F(PgCairnLite, AnUnreachableDatabaseNamesHostAndPortAndNothingReachesTheTenant) {
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}}}},
         "postgresql://cairn:" + password_ + "@127.0.0.1:1/postgres");
  for (const char* command : {"apply", "plan", "destroy", "show"}) {
    Result r = Run(a_, {command});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("127.0.0.1:1"), std::string::npos) << command << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(a_.dir + "/events.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(a_.store));
  // With a backend there is no state file to name.
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}}}});
  Result r = Run(a_, {"apply", "--state", a_.dir + "/s.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--state"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(a_.store));
}

// libpq and libcrypto are opened only where needed: where the loader finds
// neither in a working form, a run on local files goes on, a saved plan names
// libcrypto, and a run on the pg store names libpq before the tenant hears of
// it.
TEST_F(PgCairnLite, WithoutWorkingLibpqOrLibcryptoOnlyTheirUsersFailNamingTheLibrary) {
  const std::string libs = root_ + "/libs";
  std::filesystem::create_directory(libs);
  for (const char* name : {"/libpq.so.5", "/libcrypto.so.3"}) {
    std::ofstream(libs + name) << "not a library\n";
  }
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + libs};
  std::ofstream(a_.dir + "/main.cairn.json")
      << Json{{"resource", {{"toy_item", {{"a", {{"name", "a"}}}}}}}}.dump(2);
  Result local = Run(a_, {"apply", "--state", a_.dir + "/s.json"}, env);
  EXPECT_EQ(local.code, 0) << local.err;
  Result saved = Run(a_, {"plan", "--state", a_.dir + "/s.json", "--out", a_.dir + "/p"}, env);
  EXPECT_EQ(saved.code, 1);
  EXPECT_NE(saved.err.find("hashing needs libcrypto (libcrypto.so.3): " + libs), std::string::npos)
      << saved.err;
  std::filesystem::remove(a_.store);
  Config(a_, {{"toy_item", {{"a", {{"name", "a"}}}}}});
  for (const char* command : {"apply", "plan"}) {
    Result r = Run(a_, {command}, env);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("the PostgreSQL state store needs libpq (libpq.so.5): "),
              std::string::npos)
        << command << ": " << r.err;
    EXPECT_NE(r.err.find(libs + "/libpq.so.5"), std::string::npos) << command << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(a_.store));
}

// The database goes away in the middle of a run (its session is ended while
// a create is out): the run stops naming host and port, and nothing more is
// sent to the tenant; the next run lists the create that was out.
TEST_F(PgCairnLite, ADatabaseGoneMidRunStopsTheRunNamingHostAndPort) {
  Config(a_, {{"toy_item",
               {{"slow", {{"name", "slow"}, {"delay_ms", 1500}}},
                {"after", {{"name", "after"}, {"depends_on", {"toy_item.slow"}}}}}}});
  const pid_t run = Start(a_, {"apply", "--parallelism", "1"}, "run");
  ASSERT_TRUE(Shows(a_, "run", "toy_item.slow: Creating...")) << Slurp(a_.dir + "/run.err");
  // Every session that last spoke of this test's schema: the run's.
  const std::string sql =
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE pid <> "
      "pg_backend_pid() AND query LIKE '%" +
      schema_ + "%'";
  const std::string psql =
      "psql -qtA '" + conn_ + "' -c \"" + sql + "\" > " + a_.dir + "/terminated.txt 2>&1";
  ASSERT_EQ(std::system(psql.c_str()), 0) << Slurp(a_.dir + "/terminated.txt");
  EXPECT_NE(Slurp(a_.dir + "/terminated.txt").substr(0, 1), "0") << "no session was ended";
  Result r = Finish(a_, run, "run");
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string where =
      conn_.substr(conn_.find('@') + 1, conn_.rfind('/') - conn_.find('@') - 1);
  EXPECT_NE(r.err.find(where), std::string::npos) << where << ": " << r.err;
  EXPECT_EQ(Names(Store(a_)), (Counts{{"slow", 1}})) << "nothing after the loss reached the tenant";
  // A new session sees what the lost one committed: the create that was out.
  Config(b_, Json::object());
  Json seen = Pulled(b_);
  EXPECT_EQ(seen.value("creates_in_flight", Json::object()).size(), 1u) << seen;
}

}  // namespace
