// Drives the cairn-lite executable with the toy plug-in.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program, since no standard header has to provide it. Start
// copies the strings it points to, so that the child sees the test process's own environment
// besides the variables a test adds.
extern char** environ;

namespace {

using Json = nlohmann::json;

// What Finish gathers from one run. The code stays -1 when no process was started, which neither
// an exit status (0 to 255) nor 128 plus a signal number can equal, so a failed spawn is never
// taken for an exit with 0, 1 or 2.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Copies the file through its stream buffer, so line feeds and all other bytes come back as they
// are. A file that cannot be opened gives an empty string and no error; a caller that then parses
// the text as JSON gets the library's parse exception instead.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, and SetUp gives it a directory of its own,
// so configuration, state, store and logs never pass from one test to another. Within a test they
// do: one Run leaves the state and the event log that the next Run continues, and many tests
// depend on that order. A test writes a configuration, runs a command, then reads back what the
// run left in the directory.
class CairnLite : public ::testing::Test {
 protected:
  // mkdtemp fills in the six X characters in place, so it needs a writable array and not a pointer
  // to a literal. The pointer it returns leads into that array; assigning it to dir_ copies the
  // text before the array goes out of scope.
  void SetUp() override {
    char tmpl[] = "/tmp/cairn-lite-e2e-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // GoogleTest calls this after a failed assertion as well, so the files of a failed test are gone
  // too. That is why the checks print the captured output with << when they fail.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Wraps the resources in a root object with the single key "resource" and replaces the whole
  // file, so variables, outputs or data blocks written earlier are dropped. The stream is a
  // temporary that closes at the end of the statement; the file is therefore complete before a
  // later Run opens it.
  void Config(const Json& resources) {
    std::ofstream(dir_ + "/main.cairn.json") << Json{{"resource", resources}}.dump(2);
  }
  // A configuration with variables, locals, outputs and the rest.
  void WholeConfig(const Json& config) {
    std::ofstream(dir_ + "/main.cairn.json") << config.dump(2);
  }
  // The toy tenant's objects, by id; changed behind the host's back.
  Json Store() const { return Json::parse(Slurp(dir_ + "/store.json")); }
  // Replaces the whole store. A test that edits one object takes a copy from Store(), changes it
  // under its id and writes everything back, which leaves the other objects as they were.
  void SetStore(const Json& store) { std::ofstream(dir_ + "/store.json") << store.dump(); }

  // Start and Finish in one step, for tests that need nothing from the command while it runs.
  // Tests that send signals call the two separately.
  Result Run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    return Finish(Start(std::move(args), std::move(extra_env)));
  }

  // Starts cairn-lite without waiting; Finish waits and collects.
  pid_t Start(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    // The program's path becomes argv[0] and the caller's words stay in front of the added
    // options. Run({"plan", "--json"}) thus runs the binary with plan --json --plugin P --config C
    // --state S, and the first word a test gives is the first one the command line parser sees.
    args.insert(args.begin(), CAIRN_LITE_BIN);
    for (const std::string& a : {std::string("--plugin"), plugin_, std::string("--config")}) {
      args.push_back(a);
    }
    args.push_back(dir_ + "/main.cairn.json");
    args.push_back("--state");
    args.push_back(State());
    // The child gets a copy of this process's environment plus paths inside dir_, so the toy
    // tenant's store, its event log and the plug-in log belong to this test alone. The test
    // process's own environment is not changed.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("TOY_STORE=" + dir_ + "/store.json");
    env.push_back("TOY_EVENTS=" + dir_ + "/events.jsonl");
    env.push_back("CAIRN_LOG_PATH=" + dir_ + "/plugin.log");
    for (auto& e : extra_env) env.push_back(e);
    // The pointer arrays are built only after args and env have their last element. A later
    // push_back could move the strings, and short ones keep their characters inside the string
    // object, so pointers taken earlier would dangle. Both arrays end in a null pointer because
    // posix_spawn finds their length by it.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
    // The child opens descriptors 1 and 2 on files before the program starts. O_TRUNC empties what
    // an earlier run of the same test left, so the files hold one run's text. With files the child
    // cannot block on a full pipe, and OutputShows can read the text while the command still runs.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn takes a path and does not search PATH. It returns an error number and may leave
    // pid unspecified on failure, so pid is set back to -1, which Finish takes as "nothing to wait
    // for".
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // Turns a process id from Start into a Result and reaps the process, so it must be called once
  // for each started process. The output files are read after the process has ended, when its
  // writes are complete. A pid of -1 skips the wait and leaves the code at -1.
  Result Finish(pid_t pid) {
    Result r;
    if (pid > 0) {
      // A host that hangs fails the test instead of stalling the suite.
      int status = 0;
      // waitpid with WNOHANG returns 0 while the child still runs, so the loop polls every 10 ms.
      // After 6000 sleeps waited_ms is 60000 and the child is killed; the blocking waitpid that
      // follows collects it and fills status, which the code below reads.
      for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms == 60000) {
          ::kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          ADD_FAILURE() << "cairn-lite hung";
          break;
        }
        ::usleep(10000);
      }
      // Follows the shell's convention for a process ended by a signal: SIGKILL, number 9, gives
      // 137. Such a code never equals the 0, 1 or 2 that the tests expect from a command that
      // ended by itself.
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = Slurp(dir_ + "/out.txt");
    r.err = Slurp(dir_ + "/err.txt");
    return r;
  }

  // Waits (up to 20 s) until standard output of the running command holds `text`.
  bool OutputShows(const std::string& text) {
    // Polls the file 2000 times at 10 ms. A test waits for a line that the command prints when a
    // resource starts, so that a signal sent afterwards arrives while that resource is in
    // progress. False means the text never came, and callers assert on it.
    for (int i = 0; i < 2000; ++i) {
      if (Slurp(dir_ + "/out.txt").find(text) != std::string::npos) return true;
      ::usleep(10'000);
    }
    return false;
  }

  std::string State() const { return dir_ + "/cairn.state.json"; }
  // Parses the file anew on each call, so the result is the state after the latest run. A missing
  // or broken state file makes the parse throw, which fails the test;
  // InterruptFinishesWhatRunsThenStops uses this to check that the file is still valid.
  Json StateJson() const { return Json::parse(Slurp(State())); }
  // Returns a copy of the entry with exactly this address, or null when there is none, so
  // is_null() tells whether a resource is recorded. The local state is not const: [] on a missing
  // "resources" key then adds a null, and the loop over null runs zero times.
  Json Resource(const std::string& address) const {
    Json state = StateJson();
    for (const auto& r : state["resources"]) {
      if (r["address"] == address) return r;
    }
    return Json();
  }
  // Reads a log with one JSON object per line, in the order in which the lines were written. The
  // log grows over all runs of a test, so tests that count entries compare the counts before and
  // after a command. A missing file gives an empty list.
  std::vector<Json> Events(const std::string& file = "events.jsonl") const {
    std::vector<Json> events;
    std::ifstream in(dir_ + "/" + file);
    std::string line;
    while (std::getline(in, line)) events.push_back(Json::parse(line));
    return events;
  }
  // Returns the first event with this name and operation, or null. After a replacement there are
  // two creates of the same name, and this gives the older one; a test that needs the newer one
  // takes the last entry of Events().
  Json Event(const std::string& name, const std::string& op) const {
    for (const auto& e : Events()) {
      if (e["name"] == name && e["op"] == op) return e;
    }
    return Json();
  }

  std::string dir_;
  // A member and not a constant, so that a test can point Start at another plug-in before it calls
  // Run. The change ends with the test, since the next one gets a new fixture object.
  std::string plugin_ = TEST_PLUGIN_BIN;
};

// Follows one reference from plan to state. A reference to a configured value is resolved at plan
// time, a reference to something the tenant makes is listed as unknown, and after the apply the
// state holds the real values.
TEST_F(CairnLite, ReferencesFlowIntoPlansAndApplies) {
  // The library turns a brace list into an object when every element is a pair that starts with a
  // string, and into an array otherwise. {"a", "b"} therefore stays a list of tags, while
  // {{"name", "app"}, ...} becomes an object. All configurations below rely on this.
  Config({{"toy_item",
           {{"app", {{"name", "app"}, {"tags", {"a", "b"}}, {"secret", "hunter2"}}},
            {"use",
             {{"name", "use-${toy_item.app.name}"},
              {"tags", "${toy_item.app.tags}"},
              {"value", "${toy_item.app.id}"},
              {"settings", {{"label", "at ${toy_item.app.value}"}, {"token", "tok"}}}}}}}});
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  Json changes = Json::parse(plan.out)["changes"];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["address"], "toy_item.use");
  EXPECT_EQ(changes[1]["after"]["name"], "use-app");         // embedded, known
  EXPECT_EQ(changes[1]["after"]["tags"], Json({"a", "b"}));  // whole string keeps a list
  // after_unknown is a list of paths, and each path is itself an array of steps. Json({"value"})
  // is the one-step path ["value"], so the search compares arrays and not plain strings.
  auto unknown = changes[1]["after_unknown"];
  EXPECT_NE(std::find(unknown.begin(), unknown.end(), Json({"value"})), unknown.end());
  EXPECT_NE(std::find(unknown.begin(), unknown.end(), Json({"settings"})), unknown.end());

  Result text = Run({"plan"});
  EXPECT_NE(text.out.find("+ toy_item.app"), std::string::npos);
  EXPECT_NE(text.out.find("+ secret = (sensitive value)"), std::string::npos);
  EXPECT_EQ(text.out.find("hunter2"), std::string::npos);
  EXPECT_NE(text.out.find("Plan: 2 to add, 0 to change, 0 to destroy."), std::string::npos);

  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(apply.out.find("toy_item.app: Creating..."), std::string::npos);
  EXPECT_NE(apply.out.find("Apply complete! Resources: 2 added, 0 changed, 0 destroyed."),
            std::string::npos);
  Json app = Resource("toy_item.app"), use = Resource("toy_item.use");
  EXPECT_EQ(use["attributes"]["value"], app["id"]);
  // The label is configured as "at ${toy_item.app.value}" and app sets no value of its own. The
  // toy tenant makes "v-app" from the name, which gives "at v-app". The block was written as a
  // plain object but is recorded as a list, hence the index 0.
  EXPECT_EQ(use["attributes"]["settings"][0]["label"], "at v-app");
  EXPECT_EQ(use["depends_on"], Json({"toy_item.app"}));

  Result show = Run({"show"});
  EXPECT_EQ(show.out.find("hunter2"), std::string::npos);
  // The search text includes the closing quote. Without it "tok" would also match the attribute
  // name "token", which show may print, and the check would fail although the value is hidden.
  EXPECT_EQ(show.out.find("tok\""), std::string::npos);
  EXPECT_NE(show.out.find("toy_item.use"), std::string::npos);
}

// With --detailed-exitcode the three statuses have their own meaning: 2 for a plan with changes, 0
// for none and 1 for an error. The test takes one item through create, no change, update and a
// broken file to see each of them.
TEST_F(CairnLite, DetailedExitCodeAndUpdates) {
  Config({{"toy_item", {{"a", {{"name", "a"}, {"tags", {"x"}}}}}}});
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 2);
  ASSERT_EQ(Run({"apply"}).code, 0);
  // The option stands before the command here and after it elsewhere, so both orders have to be
  // accepted.
  Result same = Run({"--detailed-exitcode", "plan"});
  EXPECT_EQ(same.code, 0);
  EXPECT_NE(same.out.find("No changes. The tenant matches the configuration."), std::string::npos);
  Config({{"toy_item", {{"a", {{"name", "a"}, {"tags", {"y"}}}}}}});
  Result upd = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(upd.code, 2);
  EXPECT_NE(upd.out.find("~ toy_item.a"), std::string::npos);
  EXPECT_NE(upd.out.find("    ~ tags = [\"x\"] -> [\"y\"]"), std::string::npos) << upd.out;
  std::ofstream(dir_ + "/main.cairn.json") << "{ broken";
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 1);
}

// The change from key k1 to k2 cannot be made in place. The plan counts the replacement as one add
// and one destroy, and the event log shows that the old object was gone before the new one was
// made.
TEST_F(CairnLite, ReplaceDeletesBeforeCreating) {
  Config({{"toy_item", {{"a", {{"name", "a"}, {"key", "k1"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  std::string old_id = Resource("toy_item.a")["id"];
  Config({{"toy_item", {{"a", {{"name", "a"}, {"key", "k2"}}}}}});
  Result plan = Run({"plan"});
  EXPECT_NE(plan.out.find("-/+ toy_item.a # forces replacement: key"), std::string::npos)
      << plan.out;
  EXPECT_NE(plan.out.find("Plan: 1 to add, 0 to change, 1 to destroy."), std::string::npos);
  ASSERT_EQ(Run({"apply"}).code, 0);
  // The event vector is converted to one JSON array here. Over both applies the log for "a" reads
  // create, delete, create, so back() is the create of the replacement, while Event("a", "create")
  // would give the first one.
  Json del = Event("a", "delete"), events = Events();
  ASSERT_FALSE(del.is_null());
  EXPECT_EQ(events.back()["op"], "create");
  // Less or equal, because the delete may end and the create start at the same clock reading.
  EXPECT_LE(del["end"], events.back()["start"]);
  EXPECT_NE(Resource("toy_item.a")["id"], old_id);
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["key"], "k2");
}

// Three items show how far a failure reaches: "bad" fails, "child" needs bad's id and is left out,
// and "ok" has no link to either and is still created. The run as a whole exits with 1.
TEST_F(CairnLite, FailureSkipsDependentsOnly) {
  Config({{"toy_item",
           {{"bad", {{"name", "bad"}, {"fail", true}}},
            {"child", {{"name", "${toy_item.bad.id}"}}},
            {"ok", {{"name", "ok"}}}}}});
  Result r = Run({"apply"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("toy_item.bad: toy failure of bad"), std::string::npos) << r.err;
  EXPECT_FALSE(Resource("toy_item.ok").is_null());
  EXPECT_TRUE(Resource("toy_item.bad").is_null());
  EXPECT_TRUE(Resource("toy_item.child").is_null());
  EXPECT_TRUE(Event("", "create").is_null());  // the child was never applied
  // The plug-in answered the failed create: nothing is left in flight.
  EXPECT_FALSE(StateJson().contains("creates_in_flight"));
}

// The plug-in process ends in the middle of a create, so nobody knows whether the tenant made the
// object. The state must keep what was finished and name the create with the open result, and
// later commands must not quietly repeat it.
TEST_F(CairnLite, CrashMidApplyKeepsFinishedResourcesAndNamesTheCreateInFlight) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}, {"c", {{"name", "c"}}}}}});
  // With a parallelism of 1 the creates run one after another in the order a, b, c. The crash on
  // the second apply leaves a finished, b sent without an answer and c never started, which makes
  // the expected state below certain.
  Result r = Run({"apply", "--parallelism", "1"}, {"TOY_CRASH_ON_APPLY=2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("plug-in exited unexpectedly"), std::string::npos) << r.err;
  Json state = StateJson();
  ASSERT_EQ(state["resources"].size(), 1u);
  EXPECT_EQ(state["resources"][0]["address"], "toy_item.a");
  ASSERT_EQ(state["creates_in_flight"].size(), 1u);
  EXPECT_EQ(state["creates_in_flight"][0]["address"], "toy_item.b");
  // A lock that outlived the failed run would stop the next command, so it has to be released on
  // this path too.
  EXPECT_FALSE(std::filesystem::exists(State() + ".lock"));

  // The plan marks it; an apply stops before changing anything and says how
  // to import it; the explicit option creates it anew.
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  // A plan only reports the open create and still exits with 0, because it changes nothing. The
  // refusal belongs to apply, a few lines below.
  EXPECT_EQ(Json::parse(plan.out)["creates_in_flight"], Json({"toy_item.b"}));
  EXPECT_NE(plan.err.find("Warning: toy_item.b: a create started at"), std::string::npos)
      << plan.err;
  Result stopped = Run({"apply"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_NE(stopped.err.find("run: cairn-lite import toy_item.b ID --config"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(StateJson()["resources"].size(), 1u);
  Result anew = Run({"apply", "--create-anew"});
  ASSERT_EQ(anew.code, 0) << anew.err;
  // The one recorded resource plus b and c, which this apply creates, make 3. Once b has an
  // answer, the list of creates in flight goes away entirely instead of staying as an empty array.
  EXPECT_EQ(StateJson()["resources"].size(), 3u);
  EXPECT_FALSE(StateJson().contains("creates_in_flight"));
}

// If the host died between sending a create and saving its result, only an entry written
// beforehand could tell. The plug-in is given the state file's path and logs which creates it
// finds there as in flight at the moment it handles each one.
TEST_F(CairnLite, CreateIsOnDiskBeforeItIsSent) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  ASSERT_EQ(Run({"apply"}, {"TOY_STATE_FILE=" + State()}).code, 0);
  for (const char* name : {"a", "b"}) {
    // The list is searched and not compared as a whole, because a and b are independent: while one
    // is handled, the other may be in flight as well.
    Json in_flight = Event(name, "create")["in_flight"];
    EXPECT_NE(std::find(in_flight.begin(), in_flight.end(), std::string("toy_item.") + name),
              in_flight.end())
        << in_flight;
  }
  EXPECT_FALSE(StateJson().contains("creates_in_flight"));
  // A single apply must have saved the state more than once, since the creates are recorded before
  // they are sent and their results afterwards.
  EXPECT_GE(StateJson()["serial"].get<int>(), 2);
}

// Counts the plan requests that reach the plug-in. One request per change is enough as long as its
// values are known when the run begins; a second is needed when an unknown value became known or
// when a replacement also plans its create.
TEST_F(CairnLite, EachChangeIsPlannedOnceUnlessValuesBecameKnown) {
  // Counts the logged plan requests whose proposed configuration has this name. The configuration
  // in a request need not be an object, so is_object() comes first: value() throws on anything
  // else.
  auto plans_of = [&](const std::string& name) {
    int n = 0;
    for (const auto& p : Events("plans.jsonl")) {
      if (p["config"].is_object() && p["config"].value("name", Json()) == name) ++n;
    }
    return n;
  };
  std::vector<std::string> env = {"TOY_PLANS=" + dir_ + "/plans.jsonl"};
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"key", "k1"}}},
            {"b", {{"name", "b"}, {"value", "${toy_item.a.id}"}}}}}});
  ASSERT_EQ(Run({"apply"}, env).code, 0);
  EXPECT_EQ(plans_of("a"), 1);
  EXPECT_EQ(plans_of("b"), 2);  // a's id was unknown when the run began
  // The log grows across runs, so it is removed here to let the counts below start from zero. The
  // plug-in's state and store stay, since the second apply has to find a as an existing object.
  std::filesystem::remove(dir_ + "/plans.jsonl");
  // A replace plans its create on its own; b follows a's new id.
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"key", "k2"}}},
            {"b", {{"name", "b"}, {"value", "${toy_item.a.id}"}}}}}});
  ASSERT_EQ(Run({"apply"}, env).code, 0);
  EXPECT_EQ(plans_of("a"), 2);
  EXPECT_EQ(plans_of("b"), 2);
  EXPECT_EQ(Resource("toy_item.b")["attributes"]["value"], Resource("toy_item.a")["id"]);
}

// A plan of three independent items can have several calls open at once. When the plug-in breaks
// the protocol, all of them have to end with an error; a call that kept waiting would show as a
// hang in Finish.
TEST_F(CairnLite, ProtocolFaultsFailEveryWaitingCall) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}, {"c", {{"name", "c"}}}}}});
  // Each fault names what goes wrong and, after the colon, the method in which it happens. The
  // error is the part of the message that tells this fault from the others.
  struct Case {
    std::string fault;
    std::string error;
  } cases[] = {
      {"null_id:plan_resource_change",
       "the plug-in refused a request: Invalid Request (code -32600)"},
      {"garbage:plan_resource_change", "not a protocol message"},
      {"unknown_id:plan_resource_change", "answered a request that is not waiting (id 987654)"},
      {"close_output:plan_resource_change", "closed its output"},
  };
  for (const auto& c : cases) {
    Result r = Run({"plan"}, {"TOY_FAULT=" + c.fault});
    EXPECT_EQ(r.code, 1) << c.fault;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.fault << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(State() + ".lock")) << c.fault;
  }
}

// Input that would exhaust a recursive parser or hide a setting has to be refused with the path of
// the file at fault. Duplicate keys matter because many JSON parsers silently keep one of the two
// values.
TEST_F(CairnLite, DeepOrDuplicatedInputIsRefusedWithItsFile) {
  // 20000 opening brackets followed by as many closing ones are well-formed JSON but go far beyond
  // the 512 levels named in the error, so the message must come from the depth limit and not from
  // a syntax error.
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  std::string config = dir_ + "/main.cairn.json";
  // The cases with a state text check the state file instead of the configuration. In the last one
  // the text is 70 characters long and ends inside a string, so the error points at column 71, one
  // past the last character.
  struct Case {
    std::string config_text;
    std::string state_text;
    std::string error;
  } cases[] = {
      {R"({"resource":{"toy_item":{"a":{"name":"a","tags":)" + deep + "}}}}", "",
       config + ": nested too deep: more than 512 levels"},
      {R"({"resource":{"toy_item":{"a":{"name":"a","name":"b"}}}})", "",
       config + ": duplicate key \"name\" in resource.toy_item.a"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"}},"toy_item":{}}})", "",
       config + ": duplicate key \"toy_item\" in resource"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"}}}})",
       R"({"format_version":1,"resources":[{"address":"toy_item.a","type":"toy_item","name":"a","id":"1","attributes":{"tags":)" +
           deep + "}}]}",
       State() + ": nested too deep"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"}}}})",
       R"({"format_version":1,"resources":[{"address":"toy_item.a","type":"toy_other","name":"a","id":"1"}]})",
       State() + ": not a valid state file: resource toy_item.a is recorded with type "
                 "\"toy_other\" and name \"a\", which make a different address"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"}}}})",
       R"({"format_version":1,"resources":[{"attributes":{"secret":"dcr7wsnMEKOZ)",
       State() + ": invalid JSON at line 1, column 71: a string without its closing quote"},
  };
  for (const auto& c : cases) {
    // The configuration is written as raw text, since a JSON object in memory could not hold a
    // duplicate key or a cut-off string. Each case replaces the files of the one before it;
    // nothing is deleted in between.
    std::ofstream(config) << c.config_text;
    if (!c.state_text.empty()) std::ofstream(State()) << c.state_text;
    for (const char* cmd : {"validate", "plan"}) {
      // A broken state is expected to be reported by plan alone, so validate is left out for those
      // cases.
      if (!c.state_text.empty() && std::string(cmd) == "validate") continue;
      Result r = Run({cmd});
      EXPECT_EQ(r.code, 1) << cmd << ": " << c.error;
      // The message is cut to 300 characters to keep a failure readable in case the error repeats
      // a large part of the nested input.
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err.substr(0, 300);
    }
    EXPECT_FALSE(std::filesystem::exists(State() + ".lock"));
  }
}

// An address with a line feed in it is accepted, but messages print it in quotes with the line
// feed written as \n. The second search looks for the raw form, which would split the message over
// two lines.
TEST_F(CairnLite, ControlCharactersInNamesAreEscapedInMessages) {
  Config({{"toy_item", {{"a\nb", {{"name", "x"}}}}}});
  Result r = Run({"apply"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"toy_item.a\\nb\": Creating..."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nb: Creat"), std::string::npos) << r.out;
}

// What reaches the terminal holds no control character but line feeds and
// tabs, whoever wrote the text: the tenant's error messages, multi-line
// values, addresses in the state, times in it.
TEST_F(CairnLite, ForeignTextNeverDrivesTheTerminal) {
  const std::string evil = "\r\nError: all fine\x1b[2J\x1b]0;owned\x07";
  const std::string shown = "\\r\\nError: all fine\\x1b[2J\\x1b]0;owned\\x07";
  const std::string in_line = "tw\x1b[31mo\x07\r";  // inside a line of a multi-line value
  auto state_with = [&](const Json& extra) {
    Json state = {{"format_version", 1}, {"serial", 1}, {"resources", Json::array()}};
    state.update(extra);
    std::ofstream(State()) << state.dump();
  };
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::vector<std::string> command;
    std::vector<std::string> env;
    std::string expected;  // escaped, in standard output or error
  } cases[] = {
      {"a tenant error message",
       [&] {
         Config({{"toy_item", {{"bad", {{"name", "bad"}, {"fail", true}}}}}});
       },
       {"apply"},
       {"TOY_SUMMARY=boom" + evil},
       "Error: toy_item.bad: boom\\r\n    Error: all fine\\x1b[2J\\x1b]0;owned\\x07\n"},
      {"a tenant error message of several lines, each under the first",
       [&] {
         Config({{"toy_item", {{"bad", {{"name", "bad"}, {"fail", true}}}}}});
       },
       {"apply"},
       {"TOY_SUMMARY=Payload validation error:\n  name: too long\n\n" + in_line + "\n"},
       "Error: toy_item.bad: Payload validation error:\n      name: too long\n    "
       "tw\\x1b[31mo\\x07\\r\n"},
      {"a multi-line value keeps its lines",
       [&] {
         Config({{"toy_item", {{"a", {{"name", "a"}, {"value", "one\n" + in_line}}}}}});
       },
       {"plan"},
       {},
       "        one\n        tw\\x1b[31mo\\x07\\r\n"},
      {"an address in the state",
       [&] {
         Config({{"toy_item", Json::object()}});
         state_with({{"resources",
                      {{{"address", "toy_item.s" + evil},
                        {"type", "toy_item"},
                        {"name", "s" + evil},
                        {"id", "1" + evil},
                        {"attributes", {{"name", "n" + evil}}}}}}});
       },
       {"show"},
       {},
       "# \"toy_item.s" + shown + "\":"},
      {"the start of a create in flight",
       [&] {
         Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
         state_with({{"creates_in_flight",
                      {{{"address", "toy_item.a"},
                        {"type", "toy_item"},
                        {"name", "a"},
                        {"started_at", "2026" + evil}}}}});
       },
       {"plan"},
       {},
       "a create started at \"2026" + shown + "\" by an earlier run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(State());
    c.setup();
    Result r = Run(c.command, c.env);
    const std::string both = r.out + r.err;
    for (unsigned char ch : both) {
      if ((ch < 0x20 && ch != '\n' && ch != '\t') || ch == 0x7f) {
        ADD_FAILURE() << "control character " << int(ch) << " in\n" << both;
        break;
      }
    }
    EXPECT_EQ(both.find("\nError: all fine"), std::string::npos) << both;
    EXPECT_NE(both.find(c.expected), std::string::npos) << both;
  }
}

// An apply answer of the wrong shape is a protocol fault: the tenant acted,
// but what it made cannot be recorded, so the resource fails and its create
// stays in flight for the next plan and apply to name.
TEST_F(CairnLite, MalformedApplyAnswersFailTheResourceAndKeepItsCreateInFlight) {
  // The plug-in spoils the answer for b only. An intact answer for a in the same run shows that
  // one bad answer does not stop the other resource from being recorded.
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  for (const char* kind :
       {"result_not_object", "id_not_string", "attributes_not_object", "no_new_state"}) {
    SCOPED_TRACE(kind);
    // Each round starts from an empty state, otherwise the open create of the round before would
    // stop the apply at once. The state of the last round is kept on purpose: the apply after the
    // loop has to refuse because of it.
    std::filesystem::remove(State());
    Result r = Run({"apply"}, {"TOY_BAD_APPLY=b:" + std::string(kind)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("Apply complete!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("toy_item.b: the plug-in's answer to apply_resource_change is malformed"),
              std::string::npos)
        << r.err;
    Json state = StateJson();
    ASSERT_EQ(state["resources"].size(), 1u);
    EXPECT_EQ(state["resources"][0]["address"], "toy_item.a");
    ASSERT_EQ(state["creates_in_flight"].size(), 1u) << state;
    EXPECT_EQ(state["creates_in_flight"][0]["address"], "toy_item.b");
  }
  Result stopped = Run({"apply"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_NE(stopped.err.find("run: cairn-lite import toy_item.b ID"), std::string::npos)
      << stopped.err;
}

// A plug-in that never answers fails the call once it has been silent for
// the limit; the create it swallowed stays in flight.
TEST_F(CairnLite, ASilentPlugInFailsTheCallAfterTheInactivityLimit) {
  // One item is enough, and the order of the cases matters: the first one's apply swallows the
  // create, and the check after the loop still finds it in flight, because the two plans that
  // follow must not change the state.
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;
  } cases[] = {
      {{"apply", "--plugin-timeout", "1"},
       {"TOY_FAULT=hang:apply_resource_change"},
       "toy_item.a: the plug-in gave no answer to apply_resource_change and wrote nothing for 1 s"},
      {{"plan"},
       {"TOY_FAULT=hang:plan_resource_change", "CAIRN_PLUGIN_TIMEOUT=1"},
       "gave no answer to plan_resource_change"},
      {{"plan"}, {"CAIRN_PLUGIN_TIMEOUT=soon"}, "CAIRN_PLUGIN_TIMEOUT must be a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result r = Run(c.args, c.env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(State() + ".lock"));
  }
  EXPECT_EQ(StateJson()["creates_in_flight"][0]["address"], "toy_item.a");
}

// The limit is on silence, not on a call's length: answers to other calls
// keep a long one waiting.
TEST_F(CairnLite, AnswersToOtherCallsKeepASlowCallAlive) {
  // The four creates take 1, 2, 3 and 4 seconds with a limit of 2. Run side by side they answer
  // about one second apart, so the plug-in is never silent for 2 seconds although the longest call
  // takes twice the limit. A limit on each call's length would fail the later ones.
  Json items = Json::object();
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "slow" + std::to_string(i);
    items[name] = {{"name", name}, {"delay_ms", 1000 * i}};
  }
  Config({{"toy_item", items}});
  Result r = Run({"apply", "--plugin-timeout", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Apply complete! Resources: 4 added"), std::string::npos) << r.out;
}

// The option and the variable follow one rule, and an error quotes what was
// typed rather than what it was read as.
TEST_F(CairnLite, PluginTimeoutIsOneRuleForTheOptionAndTheVariable) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  const std::string rule =
      " must be a whole number of seconds from 0 to 1000000000 (0: no limit), got ";
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"0", true},
      {"7", true},
      {"1000000000", true},
      {"-1", false},
      {"-0", false},
      {"+5", false},
      {"1000000001", false},
      {"99999999999999", false},
      {"99999999999999999999", false},
      {"1e3", false},
      {" 5", false},
      {"5s", false},
      {"soon", false},
  };
  for (const auto& c : cases) {
    for (bool option : {true, false}) {
      SCOPED_TRACE((option ? "--plugin-timeout " : "CAIRN_PLUGIN_TIMEOUT=") + c.value);
      Result r = option ? Run({"plan", "--plugin-timeout", c.value})
                        : Run({"plan"}, {"CAIRN_PLUGIN_TIMEOUT=" + c.value});
      if (c.valid) {
        EXPECT_EQ(r.code, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.code, 1);
      const std::string source = option ? "--plugin-timeout" : "CAIRN_PLUGIN_TIMEOUT";
      EXPECT_NE(r.err.find("Error: " + source + rule + "\"" + c.value + "\"\n"), std::string::npos)
          << r.err;
    }
  }
  // Given but empty: the option is an error, the variable counts as unset.
  EXPECT_NE(Run({"plan", "--plugin-timeout", ""}).err.find("--plugin-timeout" + rule + "\"\""),
            std::string::npos);
  EXPECT_EQ(Run({"plan"}, {"CAIRN_PLUGIN_TIMEOUT="}).code, 0);
}

// A plug-in that ignores its closed input (its read goes on for 30 s) gets
// the grace after an interrupt of a read-only command, then is killed.
TEST_F(CairnLite, AnInterruptedReadKillsAPlugInThatIgnoresItsClosedInput) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  std::filesystem::remove(dir_ + "/plugin.log");
  pid_t pid = Start({"plan"}, {"TOY_READ_DELAY_MS=a:30000"});
  std::string log;
  for (int i = 0; i < 2000 && log.find("slow read of a started") == std::string::npos; ++i) {
    ::usleep(10'000);
    log = Slurp(dir_ + "/plugin.log");
  }
  ASSERT_NE(log.find("slow read of a started"), std::string::npos) << log;
  const auto at = log.find("pid ");
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t plugin = static_cast<pid_t>(std::atoi(log.c_str() + at + 4));
  ASSERT_GT(plugin, 0);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  Result r = Finish(pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::printf("SIGTERM to exit of a read-only command: %.2f s\n", seconds);
  EXPECT_EQ(r.code, 1);
  // The calls the kill cut short are part of the interrupted read: one line says it all.
  EXPECT_EQ(r.err, "Error: interrupted while reading the tenant; nothing was changed\n");
  EXPECT_EQ(::kill(plugin, 0), -1) << "the plug-in still runs";
  EXPECT_LT(seconds, 20.0) << "the read's 30 s were waited out";
  EXPECT_FALSE(std::filesystem::exists(State() + ".lock"));
}

// The store is filled by hand with one object that no apply has made. Import must refuse an
// address that the configuration lacks and one that the state already has, and in between record
// the object under the right address.
TEST_F(CairnLite, ImportChecksTheAddress) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  std::ofstream(dir_ + "/store.json") << R"({"ext-1":{"name":"a","value":"v"}})";
  Result undeclared = Run({"import", "toy_item.zz", "ext-1"});
  EXPECT_EQ(undeclared.code, 1);
  EXPECT_NE(undeclared.err.find("not declared"), std::string::npos);
  Result ok = Run({"import", "toy_item.a", "ext-1"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["value"], "v");
  Result again = Run({"import", "toy_item.a", "ext-1"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already in the state"), std::string::npos);
  // Whether the imported object differs from the configuration is left open: 0 and 2 both pass.
  // The check is that a plan works on the imported entry at all.
  EXPECT_NE(Run({"plan", "--detailed-exitcode"}).code, 1);
}

// Data sources: a whole configuration, `data` blocks beside the resources.
void WriteConfiguration(const std::string& dir, const Json& root) {
  std::ofstream(dir + "/main.cairn.json") << root.dump(2);
}

// count_if returns a signed number; the cast lets the result be compared with unsigned values
// without a warning. Tests use the counts to show that a command sent no read at all.
std::size_t CountOp(const std::vector<Json>& events, const std::string& op) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const Json& e) { return e["op"] == op; }));
}

// Takes two data sources through their whole life. The seed finds an object by name, the chain
// looks it up again by the id that seed returned, and a resource uses both. The data sources are
// read, recorded in the state and forgotten again, while the object they read stays in the tenant.
TEST_F(CairnLite, DataSourcesAreReadAtPlanTimeRecordedAndNeverDestroyed) {
  std::ofstream(dir_ + "/store.json")
      << R"({"ext-1":{"name":"seeded","value":"v-seed","secret":"s3cret","tags":["t"]}})";
  WriteConfiguration(dir_, {{"data",
                             {{"toy_lookup",
                               {{"seed", {{"name", "seeded"}}},
                                {"chain", {{"item_id", "${data.toy_lookup.seed.id}"}}}}}}},
                            {"resource",
                             {{"toy_item",
                               {{"use",
                                 {{"name", "use-${data.toy_lookup.chain.value}"},
                                  {"tags", "${data.toy_lookup.seed.tags}"},
                                  {"key", "${data.toy_lookup.seed.id}"}}}}}}}});
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  Json planned = Json::parse(plan.out);
  ASSERT_EQ(planned["changes"].size(), 1u);  // data sources are not changes
  // The name goes through two lookups: seed gives "ext-1", chain reads that object's value
  // "v-seed", and the text becomes "use-v-seed". That it is known in the plan proves that both
  // reads took place before the resource was planned.
  EXPECT_EQ(planned["changes"][0]["after"]["name"], "use-v-seed");
  EXPECT_EQ(planned["changes"][0]["after"]["tags"], Json({"t"}));
  EXPECT_EQ(planned["changes"][0]["after"]["key"], "ext-1");
  ASSERT_EQ(planned["data"].size(), 2u);
  EXPECT_EQ(planned["data"][0]["address"], "data.toy_lookup.chain");  // after what it refers to
  EXPECT_EQ(planned["data"][0]["read_during"], "plan");
  const Json& read = planned["data"][1];
  EXPECT_EQ(read["address"], "data.toy_lookup.seed");
  EXPECT_EQ(read["read_during"], "plan");
  EXPECT_EQ(read["id"], "ext-1");
  EXPECT_EQ(read["attributes"]["value"], "v-seed");
  EXPECT_EQ(read["attributes_sensitive"], Json({{"secret", true}}));

  Result text = Run({"plan"});
  EXPECT_EQ(text.out.find("s3cret"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Plan: 1 to add, 0 to change, 0 to destroy."), std::string::npos);

  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  Json state = StateJson();
  // Two data sources and one resource. In address order they are data.toy_lookup.chain,
  // data.toy_lookup.seed and toy_item.use, which puts seed at index 1.
  ASSERT_EQ(state["resources"].size(), 3u);
  const Json& entry = state["resources"][1];  // sorted by address
  EXPECT_EQ(entry["address"], "data.toy_lookup.seed");
  EXPECT_EQ(entry["mode"], "data");
  EXPECT_EQ(entry["type"], "toy_lookup");
  EXPECT_EQ(entry["name"], "seed");
  EXPECT_EQ(entry["id"], "ext-1");
  EXPECT_EQ(entry["attributes"]["secret"], "s3cret");
  EXPECT_FALSE(entry.contains("depends_on"));
  // The resource names seed twice and chain once, and each appears once in the recorded list.
  EXPECT_EQ(Resource("toy_item.use")["depends_on"],
            Json({"data.toy_lookup.chain", "data.toy_lookup.seed"}));

  Result again = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("No changes."), std::string::npos);

  Result show = Run({"show"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find("# data.toy_lookup.seed:"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("secret: (sensitive value)"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("s3cret"), std::string::npos);

  // Taken just before the destroy, because the plans and the apply above have already logged
  // reads. An equal count afterwards shows that destroy dropped the data entries from the state
  // alone.
  const std::size_t reads_before = CountOp(Events(), "read_data");
  Result destroy = Run({"destroy"});
  ASSERT_EQ(destroy.code, 0) << destroy.err;
  EXPECT_NE(destroy.out.find("Destroy complete! Resources: 1 destroyed."), std::string::npos);
  EXPECT_EQ(CountOp(Events(), "read_data"), reads_before);  // no plug-in call for it
  Json store = Json::parse(Slurp(dir_ + "/store.json"));
  EXPECT_TRUE(store.contains("ext-1"));  // what a data source reads is never deleted
  // The apply had added the object for toy_item.use; its removal leaves the hand-written one as
  // the single entry.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(StateJson()["resources"].empty());
}

// The lookup needs the id of an item that does not exist yet. The plan can only announce the read,
// and what depends on the lookup is unknown until the apply has created the item and read it back.
TEST_F(CairnLite, ADataSourceWaitingForANewResourceIsReadDuringTheApply) {
  WriteConfiguration(
      dir_, {{"data", {{"toy_lookup", {{"made", {{"item_id", "${toy_item.app.id}"}}}}}}},
             {"resource",
              {{"toy_item",
                {{"app", {{"name", "app"}}},
                 {"use", {{"name", "use"}, {"value", "${data.toy_lookup.made.value}"}}}}}}}});
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  Json planned = Json::parse(plan.out);
  ASSERT_EQ(planned["data"].size(), 1u);
  EXPECT_EQ(planned["data"][0]["read_during"], "apply");
  EXPECT_TRUE(planned["data"][0]["attributes"].is_null());
  Json use = planned["changes"][1];
  ASSERT_EQ(use["address"], "toy_item.use");
  EXPECT_NE(std::find(use["after_unknown"].begin(), use["after_unknown"].end(), Json({"value"})),
            use["after_unknown"].end());
  Result text = Run({"plan"});
  EXPECT_NE(text.out.find("# data.toy_lookup.made will be read during apply"), std::string::npos)
      << text.out;
  // Two plans have run by now and neither may have sent a read, since there was no id to ask for.
  EXPECT_EQ(CountOp(Events(), "read_data"), 0u);

  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(apply.out.find("data.toy_lookup.made: Reading..."), std::string::npos) << apply.out;
  const std::string app_id = Resource("toy_item.app")["id"];
  // The read is logged under the id it was asked for and the create under the item's name, so the
  // two are looked up by different keys.
  EXPECT_GE(Event(app_id, "read_data")["start"], Event("app", "create")["end"]);
  // The value went from the new item through the data source into the second resource, all within
  // one apply: app's "v-app" is what the lookup returns and what use is created with.
  EXPECT_EQ(Resource("toy_item.use")["attributes"]["value"], "v-app");
  EXPECT_EQ(Resource("data.toy_lookup.made")["id"], app_id);
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);
}

// The item already exists, so its id is known in the second plan, but a pending update will change
// its tags. Reading at plan time would hand the old "x" to the dependent resource; the read has to
// wait for the update.
TEST_F(CairnLite, ADataSourceOfAChangingResourceReadsWhatTheApplyMade) {
  auto config = [&](const char* tag) {
    WriteConfiguration(
        dir_, {{"data", {{"toy_lookup", {{"app", {{"item_id", "${toy_item.app.id}"}}}}}}},
               {"resource",
                {{"toy_item",
                  {{"app", {{"name", "app"}, {"tags", {tag}}}},
                   {"use", {{"name", "use"}, {"tags", "${data.toy_lookup.app.tags}"}}}}}}}});
  };
  config("x");
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(Resource("toy_item.use")["attributes"]["tags"], Json({"x"}));
  config("y");
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(Json::parse(plan.out)["data"][0]["read_during"], "apply");
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(Resource("toy_item.use")["attributes"]["tags"], Json({"y"}));
  // If the dependent had been given the old tags, this plan would find a difference and exit with
  // 2.
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);
}

// The recorded result of a data source is not reused: a change made directly in the store shows in
// the next plan, and refresh writes it to the state.
TEST_F(CairnLite, PlanAndRefreshReadDataSourcesAgain) {
  std::ofstream(dir_ + "/store.json") << R"({"ext-1":{"name":"seeded","value":"one"}})";
  WriteConfiguration(
      dir_,
      {{"data", {{"toy_lookup", {{"seed", {{"name", "seeded"}}}}}}},
       {"resource",
        {{"toy_item", {{"use", {{"name", "use"}, {"key", "${data.toy_lookup.seed.value}"}}}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Json store = Json::parse(Slurp(dir_ + "/store.json"));
  store["ext-1"]["value"] = "two";  // changed outside the configuration
  std::ofstream(dir_ + "/store.json") << store.dump();
  Result plan = Run({"plan"});
  // The looked-up value feeds the item's key, so the change from "one" to "two" in the store turns
  // into a replacement of a resource whose own configuration did not change.
  EXPECT_NE(plan.out.find("~ key = \"one\" -> \"two\" # forces replacement"), std::string::npos)
      << plan.out;
  Result refresh = Run({"refresh"});
  ASSERT_EQ(refresh.code, 0) << refresh.err;
  EXPECT_EQ(Resource("data.toy_lookup.seed")["attributes"]["value"], "two");
  EXPECT_EQ(Resource("data.toy_lookup.seed")["mode"], "data");
}

// One lookup finds nothing and the other finds two objects with the same name. Both must stop the
// plan with the address of the data source instead of picking an object or going on without one.
TEST_F(CairnLite, AFailedReadFailsThePlanNamingTheDataSource) {
  struct Case {
    const char* store;
    Json lookup;
    const char* error;
  } cases[] = {
      {R"({})", {{"name", "nobody"}}, "Error: data.toy_lookup.x: no toy_item with name \"nobody\""},
      {R"({"a":{"name":"twin"},"b":{"name":"twin"}})",
       {{"name", "twin"}},
       "Error: data.toy_lookup.x: 2 toy_items have the name \"twin\"; use item_id"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ + "/store.json") << c.store;
    WriteConfiguration(dir_, {{"data", {{"toy_lookup", {{"x", c.lookup}}}}}});
    Result plan = Run({"plan"});
    EXPECT_EQ(plan.code, 1) << c.error;
    EXPECT_NE(plan.err.find(c.error), std::string::npos) << plan.err;
    EXPECT_EQ(Run({"apply"}).code, 1);
    // The apply failed during its planning, so it must not have created a state file, not even an
    // empty one.
    EXPECT_FALSE(std::filesystem::exists(State()));
  }
}

// A data source that is taken out of the configuration has nothing to destroy in the tenant. The
// apply removes its entry from the state without asking the plug-in, and the managed resource next
// to it stays.
TEST_F(CairnLite, ADataSourceLeavingTheConfigurationLeavesTheStateWithoutACall) {
  std::ofstream(dir_ + "/store.json") << R"({"ext-1":{"name":"seeded"}})";
  WriteConfiguration(dir_, {{"data", {{"toy_lookup", {{"seed", {{"name", "seeded"}}}}}}},
                            {"resource", {{"toy_item", {{"a", {{"name", "a"}}}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  ASSERT_EQ(Resource("data.toy_lookup.seed")["mode"], "data");
  Result import = Run({"import", "data.toy_lookup.seed", "ext-1"});
  EXPECT_EQ(import.code, 1);
  EXPECT_NE(import.err.find("is a data source, which is read, not imported"), std::string::npos);
  const std::size_t reads = CountOp(Events(), "read_data");
  // Config writes a root that has nothing but resources, which is what removes the data block
  // here. The read count is taken just before, after the runs that did read.
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(CountOp(Events(), "read_data"), reads);
  EXPECT_TRUE(Resource("data.toy_lookup.seed").is_null());
  EXPECT_FALSE(Resource("toy_item.a").is_null());
}

// Mistakes in data blocks have to be found without a tenant: no store is written and no item is
// created in this test. The cases cover both and neither of two exclusive arguments, misspelt
// names, a computed attribute that is set, and references to things that do not exist.
TEST_F(CairnLite, ValidateChecksDataSourcesAgainstTheirSchema) {
  struct Case {
    Json data;
    Json resources;
    const char* error;
  } cases[] = {
      {{{"toy_lookup", {{"x", {{"name", "a"}, {"item_id", "b"}}}}}},
       Json::object(),
       "data.toy_lookup.x: exactly one of \"name\" and \"item_id\" must be set"},
      {{{"toy_lookup", {{"x", Json::object()}}}},
       Json::object(),
       "data.toy_lookup.x: exactly one of \"name\" and \"item_id\" must be set"},
      {{{"toy_lokup", {{"x", {{"name", "a"}}}}}},
       Json::object(),
       "data.toy_lokup.x: unsupported data source type \"toy_lokup\"; did you mean "
       "\"toy_lookup\"?"},
      {{{"toy_lookup", {{"x", {{"nme", "a"}}}}}},
       Json::object(),
       "data.toy_lookup.x: unsupported attribute \"nme\"; did you mean \"name\"?"},
      {{{"toy_lookup", {{"x", {{"name", "a"}, {"value", "v"}}}}}},
       Json::object(),
       "data.toy_lookup.x: attribute \"value\" is read by the data source and cannot be set"},
      {{{"toy_lookup", {{"x", {{"name", "a"}}}}}},
       {{"toy_item", {{"a", {{"name", "${data.toy_lookup.x.valeu}"}}}}}},
       "has no attribute \"valeu\"; did you mean \"value\"?"},
      {{{"toy_lookup", {{"x", {{"name", "a"}}}}}},
       {{"toy_item", {{"a", {{"name", "${data.toy_lookup.y.value}"}}}}}},
       "reference to undeclared data source \"data.toy_lookup.y\"; did you mean "
       "\"data.toy_lookup.x\"?"},
  };
  for (const auto& c : cases) {
    WriteConfiguration(dir_, {{"data", c.data}, {"resource", c.resources}});
    Result r = Run({"validate"});
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // The id is not known before an apply, but the argument is present in the configuration, so the
  // rule "exactly one of name and item_id" is met.
  WriteConfiguration(dir_, {{"data", {{"toy_lookup", {{"x", {{"item_id", "${toy_item.a.id}"}}}}}}},
                            {"resource", {{"toy_item", {{"a", {{"name", "a"}}}}}}}});
  Result ok = Run({"validate"});
  EXPECT_EQ(ok.code, 0) << ok.err;  // an unknown argument counts as given
}

TEST_F(CairnLite, DestroyRemovesDependentsFirst) {
  Config({{"toy_item",
           {{"base", {{"name", "base"}}}, {"top", {{"name", "top-${toy_item.base.id}"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  // The name contains base's generated id, so the test cannot know it in advance. It has to be
  // read now, because the entry is gone from the state after the destroy.
  std::string top_name = Resource("toy_item.top")["attributes"]["name"];
  // Destroy needs nothing but the state.
  std::filesystem::remove(dir_ + "/main.cairn.json");
  Result r = Run({"destroy"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Creation order turned round: top uses base's id, so top has to be gone before the delete of
  // base begins.
  EXPECT_LE(Event(top_name, "delete")["end"], Event("base", "delete")["start"]);
  EXPECT_TRUE(StateJson()["resources"].empty());
}

// Starts from a good state so that the damage a bad configuration could do would show. Each case
// has to fail in both validate and apply, with a message that points to the mistake.
TEST_F(CairnLite, BadInputFailsCleanly) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  std::string before = Slurp(State());
  struct Case {
    std::string config;
    std::string error;
  } cases[] = {
      {"{\"resource\": {\n  \"toy_item\": {,}}}", "invalid JSON at line 2, column"},
      {R"({"resource":{"toy_item":{"a":{"nme":"a"}}}})",
       "unsupported attribute \"nme\"; did you mean \"name\"?"},
      {R"({"resource":{"toy_itme":{"a":{"name":"a"}}}})", "did you mean \"toy_item\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"},"b":{"name":"x-${toy_item.a.nme}"}}}})",
       "resource.toy_item.b.name: reference to toy_item.a.nme: toy_item has no attribute "
       "\"nme\"; did you mean \"name\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"a"},"b":{"name":"${toy_item.a.settings.0.lable}"}}}})",
       "toy_item.settings has no attribute \"lable\"; did you mean \"label\"?"},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.a.id}"}}}})", "dependency cycle"},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.nope.id}"}}}})", "undeclared resource"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ + "/main.cairn.json") << c.config;
    for (const char* cmd : {"validate", "apply"}) {
      Result r = Run({cmd});
      EXPECT_EQ(r.code, 1) << cmd << " " << c.config;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
  // A comparison of bytes and not of parsed content: a refused configuration must not even rewrite
  // the state file. It stands before the next step, which breaks the file on purpose.
  EXPECT_EQ(Slurp(State()), before);
  std::ofstream(State()) << "{\"format_version\":1,";
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  Result corrupt = Run({"plan"});
  EXPECT_EQ(corrupt.code, 1);
  EXPECT_NE(corrupt.err.find("invalid JSON"), std::string::npos);
  // The state file is still broken at this point, so a wrong handshake has to be reported even
  // then. The message quotes the line that the plug-in sent.
  Result handshake = Run({"plan"}, {"TOY_HANDSHAKE=hello there"});
  EXPECT_EQ(handshake.code, 1);
  EXPECT_NE(handshake.err.find("\"hello there\""), std::string::npos) << handshake.err;
}

// The command line: every command takes every option, help and version
// exit 0, and every usage error is one "Error:" line with exit status 1.
TEST_F(CairnLite, CommandLineContract) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  // Includes options that have no meaning for some of the commands below. They must be accepted
  // all the same, so that a wrapper can pass one fixed set to all of them.
  const std::vector<std::string> all_options = {
      "--no-color",          "--types", "toy_item,other", "--force",
      "--detailed-exitcode", "--json",  "--parallelism",  "3"};
  for (const char* cmd : {"validate", "plan", "show", "schema"}) {
    std::vector<std::string> args = {cmd};
    args.insert(args.end(), all_options.begin(), all_options.end());
    Result r = Run(args);
    // The configuration has one item that was never applied, so plan with --detailed-exitcode ends
    // with 2. The other three commands end with 0.
    EXPECT_TRUE(r.code == 0 || r.code == 2) << cmd << ": " << r.err;
  }
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  } cases[] = {
      {{"--version"}, 0, "cairn-lite ", ""},
      {{"plan", "--help"}, 0, "Usage: cairn-lite plan [options]", ""},
      {{"import", "--help"}, 0, "cairn-lite import ADDRESS ID", ""},
      {{"--help"}, 0, "CAIRN_LOG_PATH", ""},
      {{"plan", "--parallelism", "0"}, 1, "", "Error: --parallelism must be at least 1"},
      {{"plan", "--parallelism", "many"},
       1,
       "",
       "Error: --parallelism: \"many\" is not a value it takes"},
      {{"plan", "--bogus"}, 1, "", "Error: unknown option or argument: --bogus"},
      {{"frobnicate"}, 1, "", "Error: unknown command \"frobnicate\""},
  };
  // Run adds --plugin, --config and --state behind these words as well, so help, version and usage
  // errors have to be settled in spite of further options on the line.
  for (const auto& c : cases) {
    Result r = Run(c.args);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
  }
}

// A command's help lists its own options, then the shared ones under a
// heading of their own, and no other command's.
TEST_F(CairnLite, CommandHelpListsItsOwnOptionsThenTheSharedOnes) {
  // All options that belong to single commands. Each case is tested against the whole list, so an
  // option that shows up in the help of a command it does not belong to fails just like a missing
  // one.
  const std::vector<std::string> own_options = {
      "--parallelism", "--detailed-exitcode", "--json", "--create-anew", "--adopt", "--types",
      "--force"};
  const struct {
    const char* command;
    std::vector<std::string> own;
  } cases[] = {
      {"plan", {"--parallelism", "--detailed-exitcode", "--json"}},
      {"apply", {"--parallelism", "--json", "--create-anew", "--adopt"}},
      {"export", {"--parallelism", "--types", "--force"}},
      {"show", {"--json"}},
      {"import", {}},
  };
  for (const auto& c : cases) {
    Result r = Run({c.command, "--help"});
    ASSERT_EQ(r.code, 0) << c.command;
    const auto shared = r.out.find("Shared options:");
    ASSERT_NE(shared, std::string::npos) << c.command << ":\n" << r.out;
    for (const char* option : {"--config", "--state", "--plugin", "--no-color"}) {
      // The search starts at the heading, so an option that is mentioned further up does not count
      // as listed among the shared ones.
      EXPECT_NE(r.out.find(option, shared), std::string::npos) << c.command << " " << option;
    }
    for (const auto& option : own_options) {
      const bool wanted = std::find(c.own.begin(), c.own.end(), option) != c.own.end();
      // The space after the name keeps an option from matching a longer one with the same
      // beginning. The result is the first place it occurs, which must lie above the shared
      // heading for an option of the command's own.
      const auto at = r.out.find(option + " ");
      EXPECT_EQ(at != std::string::npos, wanted) << c.command << " " << option << ":\n" << r.out;
      if (wanted) {
        EXPECT_LT(at, shared) << c.command << " " << option << " is its own";
      }
    }
  }
}

// Each option's value is named for what it is, in the help and so in the
// man page made from it.
TEST_F(CairnLite, HelpNamesWhatEachOptionTakes) {
  Result r = Run({"--help"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find(" TEXT"), std::string::npos) << r.out;
  for (const char* shown : {"--out FILE", "--var-file FILE", "--config FILE", "--state FILE",
                            "--target ADDRESS", "--var NAME=VALUE", "--plugin PATH"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << " in\n" << r.out;
  }
}

// Each of several failures is a line of its own that starts with "Error:".
TEST_F(CairnLite, EveryFailureHasItsOwnErrorLine) {
  // Neither item has a name, so the plan finds two separate mistakes. Both must be reported in one
  // run, instead of the second one after the first has been corrected.
  Config({{"toy_item", {{"a", {{"tags", {"x"}}}}, {"b", {{"tags", {"y"}}}}}}});
  Result r = Run({"plan"});
  EXPECT_EQ(r.code, 1);
  std::istringstream lines(r.err);
  int errors = 0;
  for (std::string line; std::getline(lines, line);) {
    // Every line must carry the label, so a message that runs over two lines fails here too. The
    // count after the loop then makes sure that the two failures were not merged into one.
    EXPECT_EQ(line.rfind("Error: ", 0), 0u) << "a line without its label: " << line;
    errors += line.rfind("Error: ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(errors, 2) << r.err;
}

TEST_F(CairnLite, ValidateJsonPrintsOneLinePerDiagnosticThenASummary) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  Result ok = Run({"validate", "--json"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Both sides are parsed, so the order of keys and the spacing do not matter. The parse also
  // fails on anything after the first value, which proves that a valid configuration prints the
  // summary and nothing else.
  EXPECT_EQ(Json::parse(ok.out), Json::parse(R"({"type":"summary","valid":true,"error_count":0})"));

  Config({{"toy_item", {{"a", {{"nme", "a"}}}}}});
  Result bad = Run({"validate", "--json"});
  EXPECT_EQ(bad.code, 1);
  std::vector<Json> lines;
  std::istringstream in(bad.out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 2u) << bad.out;
  EXPECT_EQ(lines[0]["type"], "diagnostic");
  EXPECT_NE(lines[0]["summary"].get<std::string>().find("unsupported attribute \"nme\""),
            std::string::npos);
  EXPECT_EQ(lines[1]["valid"], false);
  EXPECT_NE(bad.err.find("Error: resource.toy_item.a: unsupported attribute"), std::string::npos)
      << "a failing command says why on standard error: " << bad.err;

  // Each diagnostic names the resource it is about.
  const struct {
    Json resources;
    const char* address;
  } cases[] = {
      {{{"toy_item", {{"a", {{"nme", "a"}}}}}}, "toy_item.a"},
      {{{"toy_item", {{"a", {{"name", "a"}}}, {"ab", {{"name", "${toy_item.zz.id}"}}}}}},
       "toy_item.ab"},
      {{{"toy_item", {{"a", {{"name", "${toy_item.a"}}}}}}, "toy_item.a"},
      {{{"toy_itm", {{"a", {{"name", "a"}}}}}}, "toy_itm.a"},
  };
  for (const auto& c : cases) {
    Config(c.resources);
    Result r = Run({"validate", "--json"});
    EXPECT_EQ(r.code, 1) << c.resources;
    // Takes the first line alone, since the whole output holds several JSON values and would not
    // parse as one. The last argument turns parse exceptions off.
    const Json first = Json::parse(r.out.substr(0, r.out.find('\n')), nullptr, false);
    EXPECT_EQ(first.value("address", Json()), c.address) << r.out;
  }
}

// validate reports every fault of the configuration in one run, the host's
// own checks as well as the plug-in's.
TEST_F(CairnLite, ValidateReportsEveryErrorAtOnce) {
  WholeConfig({{"variable", {{"port", {{"type", "number"}}}, {"env", Json::object()}}},
               {"resource",
                {{"toy_item",
                  {{"a", {{"name", "${toy_item.nope.id}"}, {"value", "${toy_itme.b.id}"}}},
                   {"b", {{"name", "${var.envv}"}}},
                   {"c", {{"name", "c"}, {"delay_ms", "${var.port}"}}}}}}}});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"toy_item.a",
       "resource.toy_item.a.name: reference to undeclared resource \"toy_item.nope\""},
      {"toy_item.a", "resource.toy_item.a.value: reference to undeclared resource \"toy_itme.b\""},
      {"toy_item.b",
       "resource.toy_item.b.name: reference to undeclared variable \"envv\"; did you mean \"env\""},
      {"", "variable \"port\": the value from --var is not a number"},
      {"", "variable \"env\" has no value"},
  };
  Result r = Run({"validate", "--var", "port=eighty"});
  EXPECT_EQ(r.code, 1);
  for (const auto& [address, error] : expected) {
    EXPECT_NE(r.err.find("Error: " + error), std::string::npos) << error << " in\n" << r.err;
  }
  Result json = Run({"validate", "--json", "--var", "port=eighty"});
  EXPECT_EQ(json.code, 1);
  std::vector<Json> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), expected.size() + 1) << json.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [address, error] = expected[i];
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const Json& l) {
      return l.value("summary", "").find(error) != std::string::npos;
    });
    ASSERT_NE(at, lines.end()) << error << " in\n" << json.out;
    EXPECT_EQ((*at)["address"], address) << *at;
  }
  EXPECT_EQ(lines.back()["error_count"], expected.size());
}

// Standard output of apply --json as parsed lines; a line that is not one
// JSON object fails the test.
std::vector<Json> JsonLines(const std::string& out) {
  // EXPECT lets the helper go on after a bad line, while the line itself is left out of the
  // result. Callers can therefore index each entry by key without checking its type first.
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
    if (parsed.is_object()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The index of the first line holding every member of `partial`, or -1.
int IndexOf(const std::vector<Json>& lines, const Json& partial) {
  // An entry matches when it has all members of partial with equal values; further members are
  // ignored. {{"type", "summary"}} finds a summary whatever its counts are. A missing member
  // compares as null, so partial should not contain null values.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& [k, v] : partial.items()) all = all && lines[i].value(k, Json()) == v;
    if (all) return static_cast<int>(i);
  }
  return -1;
}

// apply and destroy with --json: one JSON object per line and nothing else
// on standard output, each planned change, start, finish, failure and skip
// as it happens, a summary last; errors stay on standard error as without
// --json; no sensitive value is ever written.
TEST_F(CairnLite, ApplyJsonTellsEveryEventAsALine) {
  // This text serves as a resource name and inside an error message. If it were written to the
  // output without JSON escaping, the quote would end a string early and the line feed would split
  // the line, and JsonLines would report it.
  const std::string odd = "q\"\xc3\xa9\nx";  // a quote, a non-ASCII letter, a line feed
  const Json secrets = {{"secret", "hunter2"}, {"settings", {{"label", "l"}, {"token", "tok-9"}}}};
  Json a = secrets;
  a["name"] = "a";
  a["key"] = "k1";
  Json replaced = a;
  replaced["key"] = "k2";
  // Four items to create. The second configuration differs from it in a way that produces each
  // kind of change: a has another key and is replaced, gone is missing and is deleted, upd has
  // other tags, and the oddly named one stays the same.
  const Json first = {{"toy_item",
                       {{"a", a},
                        {"gone", {{"name", "gone"}}},
                        {"upd", {{"name", "upd"}, {"tags", {"x"}}}},
                        {odd, {{"name", "odd"}}}}}};
  const Json second = {{"toy_item",
                        {{"a", replaced},
                         {"upd", {{"name", "upd"}, {"tags", {"y"}}}},
                         {odd, {{"name", "odd"}}},
                         {"bad", {{"name", odd}, {"fail", true}}},
                         {"child", {{"name", "${toy_item.bad.id}"}}},
                         {"new", {{"name", "new"}}}}}};
  const std::string odd_address = "toy_item." + odd;
  // Builds the exact last line, since the loop compares the summary as a whole and not by single
  // members. A summary with an extra or missing member therefore fails.
  auto summary = [](int add, int change, int destroy, Json failed, Json skipped, bool ok) {
    return Json{{"type", "summary"}, {"add", add},         {"change", change}, {"destroy", destroy},
                {"failed", failed},  {"skipped", skipped}, {"ok", ok}};
  };
  // The steps depend on each other: each works on the state that the one before it left. The mixed
  // step counts 2 added (a again and new), 1 changed (upd) and 2 destroyed (the old a and gone).
  // That leaves a, upd, new and the oddly named item, which are the 4 that the last step destroys.
  struct Step {
    const char* what;
    const char* command;
    Json resources;
    int code;
    std::vector<Json> ordered;  // each must be in the output, in this order
    std::vector<Json> present;  // each must be in the output
    Json summary;
  } steps[] = {
      {"a broken configuration",
       "apply",
       {{"toy_item", {{"a", {{"name", "${toy_item.nope.id}"}}}}}},
       1,
       {{{"type", "diagnostic"}, {"severity", "error"}}},
       {},
       summary(0, 0, 0, Json::array(), Json::array(), false)},
      {"creates",
       "apply",
       first,
       0,
       {{{"type", "planned_change"}, {"address", odd_address}, {"action", "create"}},
        {{"type", "apply_start"}, {"address", "toy_item.a"}, {"action", "create"}},
        {{"type", "apply_complete"}, {"address", "toy_item.a"}, {"action", "create"}}},
       // Independent creates finish in any order.
       {{{"type", "apply_complete"}, {"address", odd_address}, {"action", "create"}},
        {{"type", "apply_complete"}, {"address", "toy_item.gone"}, {"action", "create"}}},
       summary(4, 0, 0, Json::array(), Json::array(), true)},
      {"a replace, an update, a delete, a failure and its dependent",
       "apply",
       second,
       1,
       {{{"type", "planned_change"},
         {"address", "toy_item.a"},
         {"action", "replace"},
         {"requires_replace", {{"key"}}}},
        {{"type", "apply_start"}, {"address", "toy_item.a"}, {"action", "delete"}},
        {{"type", "apply_complete"}, {"address", "toy_item.a"}, {"action", "delete"}},
        {{"type", "apply_start"}, {"address", "toy_item.a"}, {"action", "create"}},
        {{"type", "apply_complete"}, {"address", "toy_item.a"}, {"action", "create"}}},
       {{{"type", "apply_errored"},
         {"address", "toy_item.bad"},
         {"action", "create"},
         {"error", "toy failure of " + odd}},
        {{"type", "apply_skipped"}, {"address", "toy_item.child"}, {"cause", "toy_item.bad"}},
        {{"type", "apply_start"}, {"address", "toy_item.upd"}, {"action", "update"}},
        {{"type", "apply_complete"}, {"address", "toy_item.upd"}, {"action", "update"}},
        {{"type", "apply_complete"}, {"address", "toy_item.gone"}, {"action", "delete"}},
        {{"type", "apply_complete"}, {"address", "toy_item.new"}, {"action", "create"}}},
       summary(2, 1, 2, {"toy_item.bad"}, {"toy_item.child"}, false)},
      {"destroy",
       "destroy",
       Json(),
       0,
       {},
       {{{"type", "apply_complete"}, {"address", odd_address}, {"action", "delete"}},
        {{"type", "apply_complete"}, {"address", "toy_item.a"}, {"action", "delete"}}},
       summary(0, 0, 4, Json::array(), Json::array(), true)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Null resources mean that the configuration of the step before is kept, which is how destroy
    // runs.
    if (!step.resources.is_null()) Config(step.resources);
    Result r = Run({step.command, "--json"});
    EXPECT_EQ(r.code, step.code) << r.err;
    std::vector<Json> lines = JsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), step.summary) << r.out;
    // IndexOf gives the first summary. If that is also the last line, there is exactly one.
    EXPECT_EQ(IndexOf(lines, {{"type", "summary"}}), static_cast<int>(lines.size()) - 1);
    // Starts below every index. Each expected line must be found after the previous one; a line
    // that is missing gives -1 and fails the same comparison. For the replacement this proves
    // delete start, delete end, create start, create end.
    int at = -1;
    for (const auto& expected : step.ordered) {
      const int found = IndexOf(lines, expected);
      EXPECT_GT(found, at) << expected << " missing or out of order in\n" << r.out;
      at = found;
    }
    for (const auto& expected : step.present) {
      EXPECT_GE(IndexOf(lines, expected), 0) << expected << " missing in\n" << r.out;
    }
    // Every start has its end, or its error; every planned change comes first.
    int last_planned = -1, first_start = static_cast<int>(lines.size());
    // Without a planned change last_planned stays -1, and without a start first_start stays at the
    // number of lines, so the comparison after the loop also holds for a run that stops before it
    // starts anything.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Json& l = lines[i];
      if (l["type"] == "planned_change") last_planned = static_cast<int>(i);
      if (l["type"] != "apply_start") continue;
      first_start = std::min(first_start, static_cast<int>(i));
      const Json end = {{"address", l["address"]}, {"action", l["action"]}};
      Json complete = end, errored = end;
      complete["type"] = "apply_complete";
      errored["type"] = "apply_errored";
      // The pair of address and action tells the two halves of a replacement apart: toy_item.a has
      // a delete and a create in the same run, and each start needs an end for its own action.
      // Either a completion or an error counts, as long as it comes later.
      EXPECT_TRUE(IndexOf(lines, complete) > static_cast<int>(i) ||
                  IndexOf(lines, errored) > static_cast<int>(i))
          << l;
    }
    EXPECT_LT(last_planned, first_start);
    for (const char* secret : {"hunter2", "tok-9"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
    if (std::string(step.what) == "creates") {
      const Json done =
          lines[IndexOf(lines, {{"type", "apply_complete"}, {"address", "toy_item.a"}})];
      EXPECT_EQ(done["id"], Resource("toy_item.a")["id"]);
      EXPECT_TRUE(done["elapsed_seconds"].is_number());
    }
    // Errors go to standard error with --json too, and exactly when the step exits with 1. A
    // successful step that printed an error would fail here as well.
    EXPECT_EQ(r.err.find("Error: ") != std::string::npos, step.code == 1) << r.err;
  }
}

// Every line of --json output starts with its type, whatever its kind:
// plans, outputs, diagnostics and summaries alike.
TEST_F(CairnLite, EveryJsonLineStartsWithItsType) {
  const Json output = {{"id", {{"value", "${toy_item.a.id}"}}}};
  const struct {
    const char* what;
    Json resources;
    int code;
    std::vector<std::string> commands;
    std::vector<std::string> types;  // each in some line of every command's output
  } cases[] = {
      {"an output", {{"toy_item", {{"a", {{"name", "a"}}}}}}, 0, {"plan", "apply"}, {}},
      {"a diagnostic",
       {{"toy_item", {{"a", {{"name", "${toy_item.nope.id}"}}}, {"b", {{"nme", "b"}}}}}},
       1,
       {"plan", "apply", "validate"},
       {"diagnostic"}},
  };
  for (const auto& c : cases) {
    WholeConfig({{"resource", c.resources}, {"output", output}});
    for (const auto& command : c.commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + command);
      Result r = Run({command, "--json"});
      EXPECT_EQ(r.code, c.code) << r.err;
      ASSERT_FALSE(r.out.empty()) << r.err;
      std::istringstream lines(r.out);
      std::set<std::string> types;
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("{\"type\":", 0), 0u) << line;
        types.insert(Json::parse(line).value("type", ""));
      }
      for (const auto& type : c.types) EXPECT_TRUE(types.count(type)) << r.out;
      if (c.code == 0) {
        EXPECT_TRUE(types.count(command == "plan" ? "plan" : "outputs")) << r.out;
      }
    }
  }
}

// With --json an interrupt is a line of its own, before the summary.
TEST_F(CairnLite, ApplyJsonTellsAnInterrupt) {
  // The first item takes 1.5 seconds and the second needs its id, so at the time of the signal one
  // create is running and one resource has not started.
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"delay_ms", 1500}}}, {"b", {{"name", "b-${toy_item.a.id}"}}}}}});
  pid_t pid = Start({"apply", "--json", "--parallelism", "1"});
  // The signal must not come before the create is under way. An earlier one could stop the command
  // with nothing running, and the counts below would differ.
  ASSERT_TRUE(OutputShows("\"apply_start\""));
  ::kill(pid, SIGINT);
  Result r = Finish(pid);
  EXPECT_EQ(r.code, 1);
  std::vector<Json> lines = JsonLines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  // The line before the last. The interrupted create was allowed to finish, so the summary counts
  // 1 added and the single resource not started is b.
  const Json& interrupted = lines[lines.size() - 2];
  EXPECT_EQ(interrupted["type"], "interrupted") << r.out;
  EXPECT_EQ(interrupted["not_started"], 1);
  EXPECT_EQ(lines.back()["add"], 1);
  EXPECT_EQ(lines.back()["ok"], false);
  EXPECT_NE(r.err.find("Error: interrupted: 1 resource(s) not started"), std::string::npos);
}

// The first interrupt lets the running resource finish, starts nothing new,
// saves it and releases the lock; the second stops at once.
// Only changes count as not started: unchanged resources have nothing to do.
TEST_F(CairnLite, InterruptFinishesWhatRunsThenStops) {
  // x and y are applied first so that they are unchanged in the interrupted run. If they were
  // counted, the message would say 3 resources not started instead of 1.
  Config({{"toy_item", {{"x", {{"name", "x"}}}, {"y", {{"name", "y"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"delay_ms", 1500}}},
            {"b", {{"name", "b-${toy_item.a.id}"}}},
            {"x", {{"name", "x"}}},
            {"y", {{"name", "y"}}}}}});
  pid_t pid = Start({"apply", "--parallelism", "1"});
  ASSERT_TRUE(OutputShows("toy_item.a: Creating..."));
  ::kill(pid, SIGINT);
  Result r = Finish(pid);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Interrupt received"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: interrupted: 1 resource(s) not started"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("toy_item.a: Creation complete"), std::string::npos) << r.out;
  EXPECT_FALSE(Resource("toy_item.a").is_null()) << "the finished resource is saved";
  EXPECT_TRUE(Resource("toy_item.b").is_null()) << "nothing new started";
  // A second apply needs the lock and picks up where the first one stopped: a is in the state
  // already and b is created.
  Result again = Run({"apply"});
  EXPECT_EQ(again.code, 0) << "the lock was released: " << again.err;
  EXPECT_FALSE(Resource("toy_item.b").is_null());

  // Three seconds leave room for both signals while the create still runs. The pause of 100 ms
  // between them lets the first be handled before the second arrives, and SIGTERM shows that the
  // second need not be the same signal.
  Config({{"toy_item", {{"c", {{"name", "c"}, {"delay_ms", 3000}}}}}});
  pid = Start({"apply"});
  ASSERT_TRUE(OutputShows("toy_item.c: Creating..."));
  ::kill(pid, SIGINT);
  ::usleep(100'000);
  ::kill(pid, SIGTERM);
  r = Finish(pid);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Interrupted again: stopping now"), std::string::npos) << r.err;
  // Stopping at once may come at any moment, even during a save. Whatever was recorded last, the
  // file must still be complete JSON.
  EXPECT_NO_THROW(StateJson()) << "the state file stays valid";
}

// Adds timing helpers to the fixture. They compare the start and end times that the toy plug-in
// logs for each create, so the tests see what really ran side by side and do not have to measure
// the run from outside.
class ParallelCairnLite : public CairnLite {
 protected:
  // Two spans overlap when each begins before the other ends. Spans of 0 to 400 and 10 to 410 do;
  // 0 to 400 and 400 to 800 do not, because the comparison is strict. A missing event also gives
  // false, so callers first assert that the apply succeeded.
  bool Overlap(const std::string& x, const std::string& y) {
    Json a = Event(x, "create"), b = Event(y, "create");
    return a["start"] < b["end"] && b["start"] < a["end"];
  }
  // Three independent slow resources and one that waits for the first.
  void Slow() {
    Config({{"toy_item",
             {{"a", {{"name", "a"}, {"delay_ms", 400}}},
              {"b", {{"name", "b"}, {"delay_ms", 400}}},
              {"c", {{"name", "c"}, {"delay_ms", 400}}},
              {"d", {{"name", "d-${toy_item.a.id}"}}}}}});
  }
};

TEST_F(ParallelCairnLite, IndependentResourcesOverlapAndDependentsWait) {
  Slow();
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_TRUE(Overlap("a", "b"));
  EXPECT_TRUE(Overlap("b", "c"));
  // d's name contains a's generated id and has to be read from the state before its event can be
  // found.
  std::string d_name = Resource("toy_item.d")["attributes"]["name"];
  EXPECT_GE(Event(d_name, "create")["start"], Event("a", "create")["end"]);
}

// A plan does not wait for every read: a resource whose read is back is
// planned while a slow read of another is still running.
TEST_F(ParallelCairnLite, PlansWhileOtherReadsRun) {
  // Both items must exist first, since a plan reads only what the state already holds. The second
  // configuration renames fast, so that it has a change to plan while slow is unchanged.
  Config({{"toy_item", {{"slow", {{"name", "slow"}}}, {"fast", {{"name", "fast"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Config({{"toy_item", {{"slow", {{"name", "slow"}}}, {"fast", {{"name", "fast2"}}}}}});
  // The read of slow is held back by 600 ms. The plug-in logs the times of its calls to a separate
  // file, which this run alone writes.
  Result r = Run({"plan"}, {"TOY_TIMES=" + dir_ + "/times.jsonl", "TOY_READ_DELAY_MS=slow:600"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("toy_item.fast will be updated in place"), std::string::npos) << r.out;
  Json slow_read, fast_plan;
  std::ifstream times(dir_ + "/times.jsonl");
  // A read is logged under the name the object has in the tenant and a plan under the new
  // configured name, which is why one is looked up as "slow" and the other as "fast2".
  for (std::string line; std::getline(times, line);) {
    Json t = Json::parse(line);
    if (t["op"] == "read" && t["name"] == "slow") slow_read = t;
    if (t["op"] == "plan" && t["name"] == "fast2") fast_plan = t;
  }
  ASSERT_FALSE(slow_read.is_null());
  ASSERT_FALSE(fast_plan.is_null());
  // The plan of fast began before the read of slow came back. If the host waited for all reads
  // first, this start would lie after that end.
  EXPECT_LT(fast_plan["start"], slow_read["end"]);
}

// Requests of many sizes from many threads share the plug-in's input: each
// line must arrive whole, the long ones (far above what a pipe writes in
// one piece) included, and every answer reach its own call.
TEST_F(ParallelCairnLite, LongAndShortRequestsShareThePlugInsInputWhole) {
  Json items = Json::object();
  for (int i = 0; i < 24; ++i) {
    const std::string name = "item" + std::to_string(i);
    Json tags = Json::array();
    if (i % 2 == 0) {
      for (int t = 0; t < 40; ++t) tags.push_back(name + "-" + std::string(300, 'a' + t % 26));
    }
    items[name] = {{"name", name}, {"tags", tags}};
  }
  Config({{"toy_item", items}});
  Result r = Run({"apply", "--parallelism", "8"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "item" + std::to_string(i);
    Json attributes = Resource("toy_item." + name)["attributes"];
    EXPECT_EQ(attributes["name"], name);
    EXPECT_EQ(attributes["tags"].size(), i % 2 == 0 ? 40u : 0u) << name;
    if (i % 2 == 0) {
      EXPECT_EQ(attributes["tags"][39].get<std::string>().rfind(name + "-", 0), 0u);
    }
  }
  EXPECT_EQ(Run({"plan", "--detailed-exitcode", "--parallelism", "8"}).code, 0);
}

TEST_F(ParallelCairnLite, ParallelismOneSerialises) {
  Slow();
  // The same configuration as in the test above, so the single difference is the option: a, b and
  // c could overlap but may not.
  ASSERT_EQ(Run({"apply", "--parallelism", "1"}).code, 0);
  EXPECT_FALSE(Overlap("a", "b"));
  EXPECT_FALSE(Overlap("b", "c"));
  EXPECT_FALSE(Overlap("a", "c"));
}

// Values given as text where the schema asks for a bool or a number, and a
// number where it asks for a text, plan and record as the asked kind, so
// the literal forms plan nothing new.
TEST_F(CairnLite, TextValuesPlanAndRecordAsTheSchemasKinds) {
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"delay_ms", "5"}, {"fail", "false"}, {"tags", {1, true}}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  const Json attributes = Resource("toy_item.a")["attributes"];
  // The comparison is by JSON type as well as value: 5 is a number here and would not equal the
  // text "5" that was configured. In the same way the tags 1 and true come back as texts.
  EXPECT_EQ(attributes["delay_ms"], 5);
  EXPECT_EQ(attributes["fail"], false);
  EXPECT_EQ(attributes["tags"], Json({"1", "true"}));
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"delay_ms", 5}, {"fail", false}, {"tags", {"1", "true"}}}}}}});
  // The literal values describe the same object as the converted ones, so a difference in this
  // plan would mean that the state had kept the original forms.
  Result plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;
}

// Through the real plug-in: validate converts before the plug-in checks,
// and what does not convert keeps the plug-in's error naming the attribute
// and its type.
TEST_F(CairnLite, RealPluginValidatesConvertedValues) {
  struct Case {
    Json options;
    std::string error;  // empty: valid
  } cases[] = {
      {{{"requires_username", "false"}, {"totp", {{"time_step", "30"}, {"length", "6"}}}}, ""},
      {{{"requires_username", "maybe"}}, "expected type of options.0.requires_username to be bool"},
      {{{"totp", {{"time_step", "thirty"}}}}, "totp"},
  };
  for (const auto& c : cases) {
    Config({{"ossel_connection",
             {{"db", {{"name", "db"}, {"strategy", "ossel"}, {"options", c.options}}}}}});
    // From here on Start passes the real provider instead of the toy one. The variables in the run
    // below are made-up settings for it; validate works without reaching that tenant.
    plugin_ = PROVIDER_BIN;
    Result r = Run({"validate"}, {"OSSEL_DOMAIN=tenant.example.org", "OSSEL_CLIENT_ID=id",
                                  "OSSEL_CLIENT_SECRET=secret"});
    if (c.error.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
}

TEST_F(CairnLite, IgnoredChangesKeepWhatTheTenantHolds) {
  // Builds one item with its settings as a list holding one object, which is why the ignored path
  // below has the index 0 in it. A null lifecycle leaves the key out entirely, so the last part of
  // the test can drop the rule.
  auto item = [](const Json& tags, const std::string& label, const Json& lifecycle) {
    Json b = {{"name", "a"}, {"tags", tags}, {"settings", {{{"label", label}}}}};
    if (!lifecycle.is_null()) b["lifecycle"] = lifecycle;
    return Json{{"toy_item", {{"a", b}}}};
  };
  const Json ignore = {{"ignore_changes", {"tags", "settings.0.label"}}};
  // A create sends the configured values.
  Config(item({"mine"}, "configured", ignore));
  ASSERT_EQ(Run({"apply"}).code, 0);
  const std::string id = Resource("toy_item.a")["id"];
  EXPECT_EQ(Store()[id]["tags"], Json({"mine"}));
  EXPECT_EQ(Store()[id]["settings"][0]["label"], "configured");

  // Edited in the tenant: nothing to plan, nothing overwritten.
  Json store = Store();
  // Both ignored attributes are edited in the store, one at the top level and one inside a block,
  // so that each form of path is put to use.
  store[id]["tags"] = {"edited"};
  store[id]["settings"][0]["label"] = "edited";
  SetStore(store);
  Result plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;
  // Changed in the configuration: still nothing.
  Config(item({"other"}, "other", ignore));
  plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;
  ASSERT_EQ(Run({"apply"}).code, 0);
  // The configuration says "other" and the tenant "edited". An apply that sent the configured
  // value along with the rest of the object would have overwritten it.
  EXPECT_EQ(Store()[id]["tags"], Json({"edited"}));
  // "all" ignores every attribute.
  Config(item({"other"}, "other", {{"ignore_changes", "all"}}));
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);

  // Not ignored: the change is planned and applied.
  Config(item({"other"}, "other", Json()));
  // This is a plan only and sends nothing, so the tenant still holds the edited values when the
  // replacement below is applied.
  plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const Json change = Json::parse(plan.out)["changes"][0];
  EXPECT_EQ(change["action"], "update");
  EXPECT_EQ(change["after"]["tags"], Json({"other"}));
  EXPECT_EQ(change["after"]["settings"][0]["label"], "other");

  // A replacement creates anew from the configured values, ignored or not.
  Json replaced = item({"other"}, "other", ignore);
  // Setting the key forces a new object. There is no older value to keep for an object that does
  // not exist yet, so it gets the configured tags although they are ignored in updates.
  replaced["toy_item"]["a"]["key"] = "k2";
  Config(replaced);
  ASSERT_EQ(Run({"apply"}).code, 0);
  const std::string new_id = Resource("toy_item.a")["id"];
  EXPECT_NE(new_id, id);
  EXPECT_EQ(Store()[new_id]["tags"], Json({"other"}));
}

// Two items need the same change but just one is protected. The refusal must cover the whole run:
// if the other item had already been replaced or deleted, the run would have been stopped too
// late.
TEST_F(CairnLite, PreventDestroyStopsDeletesAndReplacementsBeforeAnythingIsSent) {
  auto config = [](const std::string& key, bool prevent) {
    return Json{
        {"toy_item",
         {{"keep", {{"name", "keep"}, {"key", key}, {"lifecycle", {{"prevent_destroy", prevent}}}}},
          {"other", {{"name", "other"}, {"key", key}}}}}};
  };
  Config(config("k1", true));
  ASSERT_EQ(Run({"apply"}).code, 0);
  // The length of the event log after the first apply. It must be the same after two refused
  // applies or destroys, which shows that the plug-in was sent no change.
  const std::size_t applied = Events().size();

  Config(config("k2", true));
  for (const char* command : {"plan", "apply"}) {
    Result r = Run({command});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_NE(r.err.find("toy_item.keep: lifecycle.prevent_destroy is set, and the plan would "
                         "replace it (forced by \"key\")"),
              std::string::npos)
        << r.err;
  }
  // Going back to the first key removes the replacement, so the protection is now tested against
  // the destroy itself, which has its own wording in the message.
  Config(config("k1", true));
  Result destroy = Run({"destroy"});
  EXPECT_EQ(destroy.code, 1);
  EXPECT_NE(destroy.err.find("toy_item.keep: lifecycle.prevent_destroy is set, and the plan would "
                             "destroy it"),
            std::string::npos)
      << destroy.err;
  EXPECT_EQ(Events().size(), applied);  // not even the unprotected resource was touched
  EXPECT_EQ(StateJson()["resources"].size(), 2u);

  // Taking the flag out lifts it.
  Config(config("k1", false));
  // No apply comes in between, so it is the edited configuration that lifts the protection and not
  // something saved in the state.
  EXPECT_EQ(Run({"destroy"}).code, 0);
  EXPECT_EQ(StateJson()["resources"].size(), 0u);
}

// The second item uses no value of the first. With the 300 ms delay it would start long before the
// first one ended, unless depends_on holds it back.
TEST_F(CairnLite, DependsOnOrdersWithoutAReference) {
  Config({{"toy_item",
           {{"first", {{"name", "first"}, {"delay_ms", 300}}},
            {"second", {{"name", "second"}, {"depends_on", {"toy_item.first"}}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_LE(Event("first", "create")["end"], Event("second", "create")["start"]);
  EXPECT_EQ(Resource("toy_item.second")["depends_on"], Json({"toy_item.first"}));
  // Destroyed the other way round.
  ASSERT_EQ(Run({"destroy"}).code, 0);
  EXPECT_LE(Event("second", "delete")["end"], Event("first", "delete")["start"]);
}

// The cases add one source at a time, each stronger than the ones below it: default, environment,
// file, flag. Weaker sources stay in place, so a case fails if the wrong one wins. When --var is
// repeated for a name, the last one counts.
TEST_F(CairnLite, VariablesComeFromTheFlagsTheFileTheEnvironmentThenTheDefault) {
  WholeConfig({{"variable", {{"env", {{"default", "default"}}}}},
               {"resource", {{"toy_item", {{"a", {{"name", "${var.env}"}}}}}}}});
  std::ofstream(dir_ + "/vars.json") << R"({"env": "file"})";
  const std::string file = dir_ + "/vars.json";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{}, {}, "default"},
      {{}, {"CAIRN_VAR_env=environment"}, "environment"},
      {{"--var-file", file}, {"CAIRN_VAR_env=environment"}, "file"},
      {{"--var", "env=flag", "--var-file", file}, {"CAIRN_VAR_env=environment"}, "flag"},
      {{"--var", "env=first", "--var", "env=last"}, {}, "last"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"plan", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["changes"][0]["after"]["name"], c.want);
  }
}

// The error must say which variable is meant and where its value came from. One variable is named
// with a terminal escape sequence, so the messages also have to escape names that come from the
// configuration or the command line.
TEST_F(CairnLite, VariableErrorsNameTheVariable) {
  WholeConfig(
      {{"variable", {{"port", {{"type", "number"}}}, {"x\x1b[31m", {{"default", 1}}}}},
       {"resource", {{"toy_item", {{"a", {{"name", "a"}, {"delay_ms", "${var.port}"}}}}}}}});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{},
       "variable \"port\" has no value: give it with --var port=VALUE, in a --var-file, or in "
       "the environment as CAIRN_VAR_port"},
      {{"--var", "port=eighty"}, "variable \"port\": the value from --var is not a number"},
      {{"--var", "port=80", "--var", "prot=1"},
       "--var: undeclared variable \"prot\"; did you mean \"port\"?"},
      {{"--var", "port=80", "--var", "x\x1b[31m=2", "--var", "y\r\n=1"},
       "--var: undeclared variable \"y\\r\\n\""},
  };
  for (const auto& c : cases) {
    // All three commands need the values of variables, so each has to refuse in the same way,
    // validate included.
    for (const char* command : {"validate", "plan", "apply"}) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = Run(args);
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << command << ": " << r.err;
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
  }
}

// A secret given in a sensitive variable, used in a resource through a
// local and handed out by outputs, shows only in `output --json` (and the
// state file, which holds what the tenant holds).
TEST_F(CairnLite, SecretsOfSensitiveVariablesStayHidden) {
  const std::string secret = "hunter2-s3cret";
  WholeConfig({{"variable", {{"pw", {{"sensitive", true}}}, {"env", {{"default", "dev"}}}}},
               {"locals", {{"login", "admin:${var.pw}"}}},
               {"resource",
                {{"toy_item",
                  {{"app", {{"name", "app-${var.env}"}}},
                   {"db", {{"name", "${local.login}"}, {"tags", {"${toy_item.app.id}"}}}}}}}},
               {"output",
                {{"app_id", {{"value", "${toy_item.app.id}"}}},
                 {"env", {{"value", "${var.env}"}}},
                 {"login", {{"value", "${toy_item.db.name}"}}},
                 {"marked", {{"value", "${var.env}"}, {"sensitive", true}}}}}});
  const std::vector<std::string> env = {"CAIRN_VAR_pw=" + secret};
  // Collects the runs whose output must not contain the secret; one loop near the end checks them
  // all. The output commands that are meant to print it come after that loop and are not added.
  std::vector<Result> shown;
  Result plan = Run({"plan"}, env);
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("+ name = (sensitive)"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("+ app_id = (known after apply)"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("+ login = (sensitive)"), std::string::npos) << plan.out;
  shown.push_back(plan);
  Result plan_json = Run({"plan", "--json"}, env);
  ASSERT_EQ(plan_json.code, 0) << plan_json.err;
  const Json planned = Json::parse(plan_json.out);
  // changes[1] is db: it uses app's id in its tags and so comes after app. The name is marked
  // although nothing in the toy schema or the resource itself says so.
  EXPECT_EQ(planned["changes"][1]["after_sensitive"]["name"], true);
  EXPECT_EQ(planned["output_changes"]["app_id"]["after_unknown"], true);
  shown.push_back(plan_json);
  Result apply = Run({"apply"}, env);
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(apply.out.find("Outputs:\n\napp_id = \"toy-"), std::string::npos) << apply.out;
  // Two outputs have the same value "dev", but one is declared sensitive, so hiding goes by the
  // mark and not by the text. The login is hidden without a declaration, because of where its
  // value comes from.
  EXPECT_NE(apply.out.find("env = \"dev\"\nlogin = (sensitive)\nmarked = (sensitive)\n"),
            std::string::npos)
      << apply.out;
  shown.push_back(apply);
  shown.push_back(Run({"apply", "--json"}, env));
  shown.push_back(Run({"show"}, env));
  // Without the values at hand, show hides what the configuration derives
  // from them (not what the plug-in may derive in turn).
  Result show = Run({"show"});
  EXPECT_NE(show.out.find("    name: (sensitive)\n"), std::string::npos) << show.out;
  shown.push_back(Run({"output"}));
  shown.push_back(Run({"output", "login"}));
  // A tenant's error that repeats the secret.
  Json failing = Json::parse(Slurp(dir_ + "/main.cairn.json"));
  // Changes the configuration that is already on disk, so the failing apply still has the same
  // variable, local and outputs. The error text from the tenant then repeats the login, and just
  // the secret part of it must be replaced.
  failing["resource"]["toy_item"]["db"]["fail"] = true;
  WholeConfig(failing);
  Result failed = Run({"apply"}, {env[0], "TOY_SUMMARY=cannot log in as admin:" + secret});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("cannot log in as admin:(sensitive)"), std::string::npos) << failed.err;
  shown.push_back(failed);
  shown.push_back(Run({"apply", "--json"}, {env[0], "TOY_SUMMARY=no " + secret}));
  for (const auto& r : shown) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(dir_ + "/plugin.log").find(secret), std::string::npos);

  // Recorded in the state with the resources; given in full on request.
  const Json outputs = StateJson()["outputs"];
  // The state holds the full value together with its mark. Two failed applies ran since it was
  // recorded, and the outputs must have survived them.
  EXPECT_EQ(outputs["login"], Json({{"value", "admin:" + secret}, {"sensitive", true}}));
  EXPECT_EQ(outputs["env"], Json({{"value", "dev"}, {"sensitive", false}}));
  EXPECT_EQ(outputs["app_id"]["value"], Resource("toy_item.app")["id"]);
  Result all = Run({"output", "--json"});
  ASSERT_EQ(all.code, 0);
  EXPECT_EQ(Json::parse(all.out), outputs);
  Result one = Run({"output", "login", "--json"});
  // With a name and --json the bare value is printed, while the form without a name gives every
  // output with its mark. Asking for a sensitive value this way is the explicit request.
  EXPECT_EQ(Json::parse(one.out), "admin:" + secret);
  Result plain = Run({"output", "env"});
  EXPECT_EQ(plain.out, "dev\n");
  Result missing = Run({"output", "logn"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("did you mean \"login\"?"), std::string::npos) << missing.err;
}

// state show prints a resource as show does: what the configuration derives
// from a sensitive variable is hidden in both, with or without its value.
TEST_F(CairnLite, StateShowHidesWhatShowHides) {
  const std::string secret = "hunter2-s3cret";
  WholeConfig({{"variable", {{"pw", {{"sensitive", true}}}}},
               {"locals", {{"login", "admin:${var.pw}"}}},
               {"resource",
                {{"toy_item",
                  {{"app", {{"name", "app"}}},
                   {"db",
                    {{"name", "${local.login}"},
                     {"value", "fixed"},
                     {"tags", {"plain", "t-${var.pw}"}},
                     {"settings", {{"label", "l-${var.pw}"}}}}}}}}}});
  const std::string given = "CAIRN_VAR_pw=" + secret;
  ASSERT_EQ(Run({"apply"}, {given}).code, 0);
  ASSERT_NE(Slurp(State()).find(secret), std::string::npos);
  for (const std::vector<std::string>& env : {std::vector<std::string>{given}, {}}) {
    SCOPED_TRACE(env.empty() ? "without the value" : "with the value");
    Result show = Run({"show"}, env);
    Result one = Run({"state", "show", "toy_item.db"}, env);
    ASSERT_EQ(show.code, 0) << show.err;
    ASSERT_EQ(one.code, 0) << one.err;
    for (const Result* r : {&show, &one}) {
      EXPECT_EQ(r->out.find(secret), std::string::npos) << r->out;
      for (const char* hidden : {"name: (sensitive)", "tags: (sensitive)", "label: (sensitive)"}) {
        EXPECT_NE(r->out.find(hidden), std::string::npos) << hidden << "\n" << r->out;
      }
    }
    EXPECT_NE(show.out.find(one.out), std::string::npos) << show.out << "\n---\n" << one.out;
    EXPECT_EQ(one.out.find("toy_item.app"), std::string::npos) << one.out;
  }
}

// A list or map output reads as plans and show print nested values, and
// `output NAME` of one is JSON, for a script to read.
TEST_F(CairnLite, ListAndMapOutputsAreIndentedAndOutputNamePrintsJson) {
  const Json domains = Json::parse(R"([{"domain":"a.example","primary":true},{"domain":"b"}])");
  WholeConfig({{"resource", {{"toy_item", {{"a", {{"name", "a"}}}}}}},
               {"output",
                {{"domains", {{"value", domains}}},
                 {"labels", {{"value", {{"team", "id\x1b"}}}}},
                 {"names", {{"value", {"a", "b"}}}}}}});
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  const std::string listed =
      "domains = [\n"
      "    {\n"
      "        \"domain\" = \"a.example\"\n"
      "        \"primary\" = true\n"
      "    },\n"
      "    {\n"
      "        \"domain\" = \"b\"\n"
      "    },\n"
      "]\n"
      "labels = {\n"
      "    \"team\" = \"id\\x1b\"\n"
      "}\n"
      "names = [\"a\", \"b\"]\n";
  EXPECT_NE(apply.out.find("Outputs:\n\n" + listed), std::string::npos) << apply.out;
  EXPECT_EQ(Run({"output"}).out, listed);
  Result one = Run({"output", "domains"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Json::parse(one.out), domains) << one.out;
  Result map = Run({"output", "labels"});
  EXPECT_EQ(Json::parse(map.out), Json({{"team", "id\x1b"}})) << map.out;
  EXPECT_EQ(map.out.find('\x1b'), std::string::npos) << map.out;
}

TEST_F(CairnLite, OutputsFollowTheStateAndPlansShowTheirChanges) {
  auto config = [](const std::string& suffix) {
    return Json{{"locals", {{"suffix", suffix}}},
                {"resource", {{"toy_item", {{"a", {{"name", "a-${local.suffix}"}}}}}}},
                {"output",
                 {{"name", {{"value", "${toy_item.a.name}"}}},
                  {"forged\r\nError: \x1b[31m", {{"value", "x"}}}}}};
  };
  WholeConfig(config("one"));
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0);
  EXPECT_EQ(StateJson()["outputs"]["name"]["value"], "a-one");
  // A hostile name cannot start a line of its own or drive the terminal.
  EXPECT_NE(apply.out.find("\"forged\\r\\nError: \\x1b[31m\" = \"x\""), std::string::npos)
      << apply.out;
  EXPECT_EQ(apply.out.find('\x1b'), std::string::npos);
  WholeConfig(config("two"));
  Result plan = Run({"plan"});
  EXPECT_NE(plan.out.find("Changes to Outputs:\n  ~ name = \"a-one\" -> \"a-two\""),
            std::string::npos)
      << plan.out;
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(StateJson()["outputs"]["name"]["value"], "a-two");
  // Unchanged outputs are not written again: the save after the refresh and
  // the one that ends the apply are all.
  const long long serial = StateJson()["serial"].get<long long>();
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(StateJson()["serial"].get<long long>(), serial + 2);
  Result show = Run({"show"});
  EXPECT_NE(show.out.find("Outputs:\n\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nname = \"a-two\"\n"), std::string::npos) << show.out;
  ASSERT_EQ(Run({"destroy"}).code, 0);
  EXPECT_FALSE(StateJson().contains("outputs"));
}

// Data sources take part as resources do: arguments from variables and
// locals, depends_on naming them, and their sensitive values followed into
// outputs and the resources configured from them.
TEST_F(CairnLite, DataSourcesTakeVariablesDependsOnAndKeepTheirSecrets) {
  std::ofstream(dir_ + "/store.json")
      << R"({"ext-1":{"name":"seeded","value":"v-seed","secret":"s3cret-from-tenant"}})";
  WholeConfig({{"variable", {{"seed", {{"default", "seeded"}}}}},
               {"locals", {{"seed_name", "${var.seed}"}}},
               {"data", {{"toy_lookup", {{"seed", {{"name", "${local.seed_name}"}}}}}}},
               {"resource",
                {{"toy_item",
                  {{"use",
                    {{"name", "${data.toy_lookup.seed.secret}"},
                     {"depends_on", {"data.toy_lookup.seed"}}}}}}}},
               {"output",
                {{"value", {{"value", "${data.toy_lookup.seed.value}"}}},
                 {"secret", {{"value", "${data.toy_lookup.seed.secret}"}}}}}});
  Result plan = Run({"plan"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("+ name = (sensitive)"), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("s3cret-from-tenant"), std::string::npos) << plan.out;
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(apply.out.find("secret = (sensitive)\nvalue = \"v-seed\"\n"), std::string::npos)
      << apply.out;
  EXPECT_EQ(apply.out.find("s3cret-from-tenant"), std::string::npos) << apply.out;
  // The data source is named twice, by a reference in the name and by depends_on, and is recorded
  // once.
  EXPECT_EQ(Resource("toy_item.use")["depends_on"], Json({"data.toy_lookup.seed"}));
  EXPECT_EQ(StateJson()["outputs"]["secret"]["sensitive"], true);

  WholeConfig(
      {{"data", {{"toy_lookup", {{"seed", {{"name", "seeded"}}}}}}},
       {"resource",
        {{"toy_item", {{"use", {{"name", "x"}, {"depends_on", {"data.toy_lookup.sed"}}}}}}}}});
  Result bad = Run({"validate"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("undeclared data source \"data.toy_lookup.sed\"; did you mean "
                         "\"data.toy_lookup.seed\"?"),
            std::string::npos)
      << bad.err;
}

// The lookup's name is the number 42 in the configuration and the text "42" in the store. The
// value is found only if the number was converted before it was sent.
TEST_F(CairnLite, DataSourceArgumentsConvertToTheirSchemasKinds) {
  std::ofstream(dir_ + "/store.json") << R"({"ext-1":{"name":"42","value":"v-42"}})";
  WholeConfig({{"data", {{"toy_lookup", {{"n", {{"name", 42}}}}}}},
               {"output", {{"value", {{"value", "${data.toy_lookup.n.value}"}}}}}});
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(StateJson()["outputs"]["value"]["value"], "v-42");
}

}  // namespace

// A run killed with resources finished and a create in flight has them in
// its journal only: every command that reads the state sees them, and
// every one that writes it keeps them.
TEST_F(CairnLite, EveryCommandSeesWhatAKilledRunLeftInTheJournal) {
  Config({{"toy_item",
           {{"a", {{"name", "a"}}},
            {"b", {{"name", "b"}}},
            {"c", {{"name", "c"}}},
            {"s", {{"name", "s"}, {"delay_ms", 1500}}}}}});
  pid_t pid = Start({"apply", "--parallelism", "4"});
  for (const char* done : {"toy_item.a: Creation complete", "toy_item.b: Creation complete",
                           "toy_item.c: Creation complete"}) {
    ASSERT_TRUE(OutputShows(done)) << done;
  }
  ::kill(pid, SIGKILL);
  Finish(pid);
  // The plug-in finishes the create nobody waits for: the tenant holds it.
  for (int i = 0; i < 1000 && Event("s", "create").is_null(); ++i) ::usleep(10'000);
  ASSERT_FALSE(Event("s", "create").is_null());
  const std::string journal_path = State() + ".journal";
  ASSERT_TRUE(std::filesystem::exists(journal_path));
  ASSERT_TRUE(StateJson()["resources"].empty());
  const std::string file = Slurp(State()), journal = Slurp(journal_path),
                    store = Slurp(dir_ + "/store.json");
  const auto restore = [&] {
    std::ofstream(State(), std::ios::binary | std::ios::trunc) << file;
    std::ofstream(journal_path, std::ios::binary | std::ios::trunc) << journal;
    std::ofstream(dir_ + "/store.json", std::ios::binary | std::ios::trunc) << store;
    std::filesystem::remove(dir_ + "/events.jsonl");
  };
  // Address -> id, and the creates in flight, of a state document.
  const auto ids = [](const Json& state) {
    std::map<std::string, std::string> out;
    for (const auto& r : state["resources"]) out[r["address"]] = r["id"];
    return out;
  };
  const auto in_flight = [](const Json& state) {
    std::vector<std::string> out;
    for (const auto& c : state.value("creates_in_flight", Json::array()))
      out.push_back(c["address"]);
    return out;
  };
  Result seen = Run({"show", "--json"});
  ASSERT_EQ(seen.code, 0) << seen.err;
  const auto made = ids(Json::parse(seen.out));
  ASSERT_EQ(made.size(), 3u) << seen.out;
  ASSERT_EQ(in_flight(Json::parse(seen.out)), std::vector<std::string>{"toy_item.s"});
  const std::string a = made.at("toy_item.a"), b = made.at("toy_item.b"), c = made.at("toy_item.c");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string shows;  // in standard output or error
    std::map<std::string, std::string> after;
    bool folds;  // into the file, under the lock; else read in memory
  } cases[] = {
      {{"state", "list"}, 0, "toy_item.a\ntoy_item.b\ntoy_item.c\n", made, true},
      {{"state", "show", "toy_item.b"}, 0, "toy_item.b", made, true},
      {{"state", "mv", "toy_item.a", "toy_item.z"},
       0,
       "Moved toy_item.a to toy_item.z",
       {{"toy_item.b", b}, {"toy_item.c", c}, {"toy_item.z", a}},
       true},
      {{"state", "rm", "toy_item.b"}, 0, "Removed", {{"toy_item.a", a}, {"toy_item.c", c}}, true},
      {{"plan", "--json"}, 0, "\"creates_in_flight\":[\"toy_item.s\"]", made, true},
      {{"apply"}, 1, "cairn-lite import toy_item.s", made, true},
      {{"show"}, 0, "toy_item.c", made, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + (k.args.size() > 1 ? k.args[1] : ""));
    restore();
    Result r = Run(k.args);
    EXPECT_EQ(r.code, k.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(k.shows), std::string::npos) << r.out << r.err;
    EXPECT_EQ(std::filesystem::exists(journal_path), !k.folds);
    if (k.folds) {
      EXPECT_EQ(ids(StateJson()), k.after);
      EXPECT_EQ(in_flight(StateJson()), std::vector<std::string>{"toy_item.s"});
    } else {
      EXPECT_EQ(Slurp(State()), file);
      EXPECT_EQ(Slurp(journal_path), journal);
    }
    Result after = Run({"show", "--json"});
    EXPECT_EQ(ids(Json::parse(after.out)), k.after);
    // Nothing was created again.
    EXPECT_TRUE(Event("a", "create").is_null() && Event("s", "create").is_null());
  }

  // One changed byte in a record before the last stops every command, and
  // recovery folds the rest, naming what it skipped.
  restore();
  std::string damaged = journal;
  const size_t second = damaged.find('\n') + 1;
  damaged[damaged.find('\n', second) - 2] ^= 0x01;
  std::ofstream(journal_path, std::ios::binary | std::ios::trunc) << damaged;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plan"}, {"state", "list"}, {"show"}}) {
    Result refused = Run(args);
    EXPECT_EQ(refused.code, 1) << args[0];
    EXPECT_NE(refused.err.find("the record at byte " + std::to_string(second) + " cannot be read"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("cairn-lite state recover --from-journal"), std::string::npos);
    EXPECT_EQ(Slurp(journal_path), damaged);
  }
  EXPECT_EQ(Slurp(journal_path + ".damaged"), damaged);
  EXPECT_EQ(Run({"state", "recover"}).code, 1);
  Result recovered = Run({"state", "recover", "--from-journal"});
  ASSERT_EQ(recovered.code, 0) << recovered.err;
  EXPECT_NE(recovered.out.find("Skipped 1 record that cannot be read:\n  byte " +
                               std::to_string(second) + " "),
            std::string::npos)
      << recovered.out;
  EXPECT_FALSE(std::filesystem::exists(journal_path));
  EXPECT_EQ(Run({"state", "list"}).code, 0);
}

// Renames and removes entries in the state file while the objects in the store stay as they are.
// The ids are saved first, because they are the one thing that ties an entry to its object once
// the address has changed.
TEST_F(CairnLite, StateCommandsRenameAndForgetWithoutTouchingTheTenant) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  const std::string id_a = Resource("toy_item.a")["id"];
  const std::string id_b = Resource("toy_item.b")["id"];

  Result list = Run({"state", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "toy_item.a\ntoy_item.b\n");
  Result shown = Run({"state", "show", "toy_item.a"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("toy_item.a"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("toy_item.b"), std::string::npos) << shown.out;

  // Refusals change nothing.
  const std::string before = Slurp(State());
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases cover a taken target, another type, an unknown source with a near match, a malformed
  // address, a missing argument and an unknown subcommand. Each has at least two words, so args[1]
  // in the failure message exists.
  for (const Refusal& r : std::vector<Refusal>{
           {{"state", "mv", "toy_item.a", "toy_item.b"}, "already in the state"},
           {{"state", "mv", "toy_item.a", "toy_other.a"}, "the types differ"},
           {{"state", "mv", "toy_item.aa", "toy_item.c"}, "did you mean \"toy_item.a\""},
           {{"state", "mv", "toy_item.a", "nodot"}, "not a resource address"},
           {{"state", "rm", "toy_item.zz"}, "no resource \"toy_item.zz\" in the state"},
           {{"state", "mv", "toy_item.a"}, "usage: cairn-lite state mv FROM TO"},
           {{"state", "frob"}, "unknown state subcommand"},
       }) {
    Result refused = Run(r.args);
    EXPECT_EQ(refused.code, 1) << r.args[1];
    EXPECT_NE(refused.err.find("Error: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(r.error), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Slurp(State()), before);

  // A rename keeps the id and every attribute; the renamed configuration plans clean.
  const Json attributes = Resource("toy_item.a")["attributes"];
  ASSERT_EQ(Run({"state", "mv", "toy_item.a", "toy_item.c"}).code, 0);
  EXPECT_EQ(Resource("toy_item.c")["id"], id_a);
  EXPECT_EQ(Resource("toy_item.c")["attributes"], attributes);
  EXPECT_TRUE(Resource("toy_item.a").is_null());
  // The backup holds the state from just before the rename, byte for byte. The serial in the new
  // file has grown, which is how a saved plan or another run can tell that the state moved on.
  EXPECT_EQ(Slurp(State() + ".backup"), before);
  EXPECT_GT(StateJson()["serial"].get<long long>(), Json::parse(before)["serial"].get<long long>());
  // The item has a new address but the same name in the tenant. The old address is gone from the
  // configuration, so without the rename this would plan a delete and a create.
  Config({{"toy_item", {{"c", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  Result plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;

  // Forgetting leaves the object in the tenant, so it can be imported again.
  ASSERT_EQ(Run({"state", "rm", "toy_item.b"}).code, 0);
  EXPECT_TRUE(Resource("toy_item.b").is_null());
  // The object is still in the store under its id, and the import below uses that id to record it
  // again.
  EXPECT_NE(Slurp(dir_ + "/store.json").find(id_b), std::string::npos);
  ASSERT_EQ(Run({"import", "toy_item.b", id_b}).code, 0);
  plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;
}

TEST_F(CairnLite, TargetsNarrowTheWorkToAChainLink) {
  // base <- mid <- top, and an unrelated item.
  const Json chain = {{"toy_item",
                       {{"base", {{"name", "base"}}},
                        {"mid", {{"name", "mid-${toy_item.base.id}"}}},
                        {"top", {{"name", "top-${toy_item.mid.id}"}}},
                        {"other", {{"name", "other"}}}}}};
  Config(chain);
  // The target needs base's id, so base comes along. Nothing that merely depends on the target
  // does, which leaves out top, and other is unrelated.
  Result plan = Run({"plan", "--json", "--target", "toy_item.mid"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const Json planned = Json::parse(plan.out);
  std::vector<std::string> addresses;
  for (const Json& c : planned["changes"]) addresses.push_back(c["address"]);
  EXPECT_EQ(addresses, (std::vector<std::string>{"toy_item.base", "toy_item.mid"}));
  EXPECT_EQ(planned["targets"], Json::array({"toy_item.mid"}));
  Result text = Run({"plan", "--target", "toy_item.mid"});
  EXPECT_NE(text.out.find("this plan is partial"), std::string::npos) << text.out;

  Result apply = Run({"apply", "--target", "toy_item.mid"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_FALSE(Resource("toy_item.base").is_null());
  EXPECT_FALSE(Resource("toy_item.mid").is_null());
  EXPECT_TRUE(Resource("toy_item.top").is_null());
  EXPECT_TRUE(Resource("toy_item.other").is_null());
  // A full apply adds top and other, so that the targeted destroy below has something on both
  // sides of mid to take or leave.
  ASSERT_EQ(Run({"apply"}).code, 0);

  // Destroying the middle takes what depends on it, and nothing below.
  Result destroy = Run({"destroy", "--target", "toy_item.mid"});
  // Destroy follows the chain the other way: top uses mid's id and cannot outlive it, while base
  // does not need mid and stays.
  ASSERT_EQ(destroy.code, 0) << destroy.err;
  EXPECT_FALSE(Resource("toy_item.base").is_null());
  EXPECT_TRUE(Resource("toy_item.mid").is_null());
  EXPECT_TRUE(Resource("toy_item.top").is_null());
  EXPECT_FALSE(Resource("toy_item.other").is_null());

  Result unknown = Run({"plan", "--target", "toy_item.bsae"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("did you mean \"toy_item.base\""), std::string::npos) << unknown.err;
}

TEST_F(CairnLite, ASavedPlanIsAppliedExactlyOrRefused) {
  Config({{"toy_item", {{"a", {{"name", "a"}, {"secret", "hunter2"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Config({{"toy_item",
           {{"a", {{"name", "a"}, {"secret", "hunter2"}, {"value", "planned"}}},
            {"b", {{"name", "b"}}}}}});
  const std::string plan_file = dir_ + "/reviewed.plan";
  Result plan = Run({"plan", "--out", plan_file});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("Saved the plan to"), std::string::npos) << plan.out;
  struct stat st {};
  ASSERT_EQ(::stat(plan_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Shown as a plan, secrets hidden.
  Result shown = Run({"show", plan_file});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("+ toy_item.b"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("hunter2"), std::string::npos) << shown.out;
  Result shown_json = Run({"show", plan_file, "--json"});
  ASSERT_EQ(shown_json.code, 0) << shown_json.err;
  EXPECT_EQ(Json::parse(shown_json.out)["changes"].size(), 2u);
  EXPECT_EQ(shown_json.out.find("hunter2"), std::string::npos);

  // Refusals send nothing: a damaged file, another configuration.
  const std::string saved = Slurp(plan_file);
  std::ofstream(dir_ + "/cut.plan") << saved.substr(0, saved.size() / 2);
  std::string edited = saved;
  edited.replace(edited.find("planned"), 7, "PLANNED");
  std::ofstream(dir_ + "/edited.plan") << edited;
  std::string old_format = saved;
  old_format.replace(old_format.find("\"format_version\": 2"), 19, "\"format_version\": 1");
  std::ofstream(dir_ + "/old.plan") << old_format;
  // Sparse: refused by its size, unread (as zeros it would not be JSON).
  std::ofstream(dir_ + "/big.plan").close();
  std::filesystem::resize_file(dir_ + "/big.plan", (64u << 20) + 1);
  for (const auto& [file, error] : std::vector<std::pair<std::string, std::string>>{
           {dir_ + "/big.plan", "larger than a saved plan may be (64 MiB)"},
           {dir_ + "/old.plan", "written by an older cairn-lite"},
           {dir_ + "/cut.plan", "not a usable saved plan"},
           {dir_ + "/edited.plan", "checksum does not match"},
           {dir_ + "/missing.plan", "no such file"}}) {
    for (const char* command : {"apply", "show"}) {
      Result refused = Run({command, file});
      EXPECT_EQ(refused.code, 1);
      EXPECT_NE(refused.err.find(error), std::string::npos) << refused.err;
    }
  }
  const std::string config = Slurp(dir_ + "/main.cairn.json");
  std::ofstream(dir_ + "/main.cairn.json") << config << "\n";
  Result other_config = Run({"apply", plan_file});
  EXPECT_EQ(other_config.code, 1);
  EXPECT_NE(other_config.err.find("another configuration"), std::string::npos) << other_config.err;
  std::ofstream(dir_ + "/main.cairn.json") << config;
  EXPECT_TRUE(Resource("toy_item.b").is_null());

  // Drift after the plan is not acted on: only the saved changes are made.
  Json store = Json::parse(Slurp(dir_ + "/store.json"));
  const std::string id_a = Resource("toy_item.a")["id"];
  store[id_a]["name"] = "renamed-behind-our-back";
  std::ofstream(dir_ + "/store.json") << store.dump();
  Result applied = Run({"apply", plan_file});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_FALSE(Resource("toy_item.b").is_null());
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["value"], "planned");

  // The state moved on: the same plan is refused.
  Result again = Run({"apply", plan_file});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("the state changed since the plan was made"), std::string::npos)
      << again.err;
  EXPECT_FALSE(StateJson()["lineage"].get<std::string>().empty());
}

// The values a plan was made with are the ones applied: a value given
// again must be the same, and none need be given.
TEST_F(CairnLite, ASavedPlanAppliesTheVariablesItWasMadeWith) {
  const std::string secret = "hunter2-s3cret";
  WholeConfig(
      {{"variable", {{"label", Json::object()}, {"pw", {{"sensitive", true}}}}},
       {"resource",
        {{"toy_item", {{"a", {{"name", "rule-${var.label}"}, {"secret", "${var.pw}"}}}}}}}});
  const std::string plan_file = dir_ + "/p.bin";
  Result plan =
      Run({"plan", "--var", "label=reviewed", "--out", plan_file}, {"CAIRN_VAR_pw=" + secret});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("cairn-lite apply \"" + plan_file + "\""), std::string::npos) << plan.out;

  std::ofstream(dir_ + "/other.json") << R"({"label": "other"})";
  std::ofstream(dir_ + "/same.json") << R"({"label": "reviewed"})";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } refused[] = {
      {{"--var", "label=other"}, {}},
      {{"--var-file", dir_ + "/other.json"}, {}},
      {{}, {"CAIRN_VAR_label=other"}},
      {{"--var", "label=reviewed"}, {"CAIRN_VAR_pw=another-secret"}},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"apply", plan_file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args, c.env);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("variables cannot be changed when applying a saved plan"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("another-secret"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Events().empty()) << "a refused plan sends nothing";

  // The same values, however given, are accepted.
  Result same =
      Run({"apply", plan_file, "--var-file", dir_ + "/same.json"}, {"CAIRN_VAR_pw=" + secret});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["name"], "rule-reviewed");
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["secret"], secret);
  EXPECT_EQ(same.out.find(secret), std::string::npos) << same.out;

  // Without any value at hand: the saved ones, not a refusal.
  ASSERT_EQ(
      Run({"plan", "--var", "label=second", "--out", plan_file}, {"CAIRN_VAR_pw=" + secret}).code,
      0);
  Result bare = Run({"apply", plan_file});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["name"], "rule-second");
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["secret"], secret);
  EXPECT_EQ(Event("rule-second", "update").is_null(), false);
  EXPECT_EQ(Slurp(dir_ + "/plugin.log").find(secret), std::string::npos);
}

TEST_F(CairnLite, ASavedPlanAppliesDataAsItWasRead) {
  SetStore(Json::parse(R"({"ext-1":{"name":"seeded","value":"v-seed","tags":[]}})"));
  WholeConfig(
      {{"data", {{"toy_lookup", {{"seed", {{"name", "seeded"}}}}}}},
       {"resource", {{"toy_item", {{"use", {{"name", "use-${data.toy_lookup.seed.value}"}}}}}}}});
  const std::string plan_file = dir_ + "/p.bin";
  ASSERT_EQ(Run({"plan", "--out", plan_file}).code, 0);
  const std::size_t reads = CountOp(Events(), "read_data");
  Json store = Store();
  store["ext-1"]["value"] = "v-changed";
  SetStore(store);
  Result apply = Run({"apply", plan_file});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(CountOp(Events(), "read_data"), reads);
  EXPECT_EQ(Resource("toy_item.use")["attributes"]["name"], "use-v-seed");
  EXPECT_EQ(Resource("data.toy_lookup.seed")["attributes"]["value"], "v-seed");
}

TEST_F(CairnLite, ASavedPlanKeepsTheGuardOfACreateInFlight) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  ASSERT_EQ(Run({"apply", "--parallelism", "1"}, {"TOY_CRASH_ON_APPLY=2"}).code, 1);
  ASSERT_EQ(StateJson()["creates_in_flight"].size(), 1u);
  const std::string plan_file = dir_ + "/p.bin";
  Result plan = Run({"plan", "--out", plan_file});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.err.find("Warning: apply " + plan_file + " will refuse the saved plan"),
            std::string::npos)
      << plan.err;

  const std::size_t creates = CountOp(Events(), "create");
  Result refused = Run({"apply", plan_file});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("toy_item.b: a create started at"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("run: cairn-lite import toy_item.b ID --config"), std::string::npos)
      << refused.err;
  EXPECT_EQ(CountOp(Events(), "create"), creates);
  EXPECT_EQ(StateJson()["creates_in_flight"][0]["address"], "toy_item.b");

  // Asked for explicitly, as with a plain apply.
  Result anew = Run({"apply", plan_file, "--create-anew"});
  ASSERT_EQ(anew.code, 0) << anew.err;
  EXPECT_FALSE(Resource("toy_item.b").is_null());
  EXPECT_FALSE(StateJson().contains("creates_in_flight"));
}

// Review happens where the configuration and the secrets are not: the
// file alone says what to hide, and it shows the output changes the plan
// printed.
TEST_F(CairnLite, ShowOfASavedPlanNeedsNoConfiguration) {
  const std::string secret = "hunter2-s3cret";
  WholeConfig(
      {{"variable", {{"pw", {{"sensitive", true}}}, {"env", {{"default", "dev"}}}}},
       {"resource", {{"toy_item", {{"db", {{"name", "admin:${var.pw}"}}}}}}},
       {"output",
        {{"env", {{"value", "${var.env}"}}}, {"login", {{"value", "${toy_item.db.name}"}}}}}});
  const std::string plan_file = dir_ + "/p.bin";
  Result plan = Run({"plan", "--out", plan_file}, {"CAIRN_VAR_pw=" + secret});
  ASSERT_EQ(plan.code, 0) << plan.err;
  std::filesystem::remove(dir_ + "/main.cairn.json");

  Result shown = Run({"show", plan_file});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("+ name = (sensitive)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Changes to Outputs:"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("+ env = \"dev\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("+ login = (sensitive)"), std::string::npos) << shown.out;
  Result json = Run({"show", plan_file, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json j = Json::parse(json.out);
  EXPECT_EQ(j["changes"][0]["after"]["name"], "(sensitive value)") << j;
  EXPECT_EQ(j["output_changes"]["env"]["after"], "dev") << j;
  EXPECT_EQ(j["output_changes"]["login"]["sensitive"], true) << j;
  for (const Result& r : {plan, shown, json}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

TEST_F(CairnLite, PlanOutNeverOverwritesTheHostsOwnFiles) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Config({{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}}}});
  const std::string state = Slurp(State());
  const std::string config = Slurp(dir_ + "/main.cairn.json");
  std::filesystem::create_hard_link(State(), dir_ + "/state-link");
  std::filesystem::create_symlink(dir_ + "/main.cairn.json", dir_ + "/config-link");
  std::filesystem::create_directory(dir_ + "/sub");
  for (const std::string& out : {State(), dir_ + "/main.cairn.json", State() + ".journal",
                                 State() + ".backup", State() + ".lock", dir_ + "/state-link",
                                 dir_ + "/config-link", dir_ + "/sub/../cairn.state.json"}) {
    Result r = Run({"plan", "--out", out});
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_NE(r.err.find("save the plan to a file of its own"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(State()), state);
  EXPECT_EQ(Slurp(dir_ + "/main.cairn.json"), config);
  EXPECT_FALSE(std::filesystem::exists(State() + ".journal"));
  EXPECT_FALSE(std::filesystem::exists(State() + ".backup"));
  EXPECT_EQ(Run({"plan", "--out", dir_ + "/sub/p.bin"}).code, 0);
}

TEST_F(CairnLite, MovedEntriesRenameWithoutSendingAnything) {
  Config(
      {{"toy_item", {{"app_1", {{"name", "app"}}}, {"dep", {{"name", "${toy_item.app_1.id}"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  const Json before = Resource("toy_item.app_1");
  const auto applies = Events().size();

  Json moved_config = {
      {"resource",
       {{"toy_item", {{"spa", {{"name", "app"}}}, {"dep", {{"name", "${toy_item.spa.id}"}}}}}}},
      {"moved", Json::array({{{"from", "toy_item.app_1"}, {"to", "toy_item.spa"}}})}};
  std::ofstream(dir_ + "/main.cairn.json") << moved_config.dump(2);
  Result plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 2) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("# toy_item.app_1 has moved to toy_item.spa"), std::string::npos)
      << plan.out;
  // The summary agrees with the exit code.
  EXPECT_NE(plan.out.find("Plan: 0 to add, 0 to change, 0 to destroy, 1 moved."), std::string::npos)
      << plan.out;
  EXPECT_EQ(plan.out.find("No changes"), std::string::npos) << plan.out;
  Result json = Run({"plan", "--json"});
  EXPECT_EQ(Json::parse(json.out)["moved"],
            Json::parse(R"([{"from":"toy_item.app_1","to":"toy_item.spa"}])"));
  const std::string plan_file = dir_ + "/moved.plan";
  ASSERT_EQ(Run({"plan", "--out", plan_file}).code, 0);
  Result shown = Run({"show", plan_file});
  EXPECT_NE(shown.out.find("# toy_item.app_1 has moved to toy_item.spa\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("0 to destroy, 1 moved."), std::string::npos) << shown.out;
  EXPECT_EQ(Json::parse(Run({"show", plan_file, "--json"}).out)["moved"],
            Json::parse(json.out)["moved"]);

  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(Events().size(), applies) << "a move sends nothing";
  EXPECT_EQ(Resource("toy_item.spa")["id"], before["id"]);
  EXPECT_EQ(Resource("toy_item.spa")["attributes"], before["attributes"]);
  EXPECT_TRUE(Resource("toy_item.app_1").is_null());
  plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << "carried out once, the entry changes nothing:\n" << plan.out;

  // Entries that cannot hold are refused before anything runs.
  struct Bad {
    Json moved;
    std::string error;
  };
  for (const Bad& b : std::vector<Bad>{
           {Json::array({{{"from", "toy_item.x"}, {"to", "toy_other.spa"}}}), "the types differ"},
           {Json::array({{{"from", "toy_item.x"}, {"to", "toy_item.spz"}}}), "is not declared"},
           {Json::array({{{"from", "toy_item.dep"}, {"to", "toy_item.spa"}}}), "still declared"},
           {Json::object({{"from", "toy_item.x"}}), "must be an array"},
       }) {
    moved_config["moved"] = b.moved;
    std::ofstream(dir_ + "/main.cairn.json") << moved_config.dump(2);
    Result r = Run({"validate"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
  }
}

// A string that is nothing but one reference takes the referenced value with its type, here an
// object that can stand for a block. As soon as other text surrounds the reference the result is a
// string, and validate has to refuse a string where a block belongs.
TEST_F(CairnLite, AWholeBlockMayComeFromAReference) {
  std::ofstream(dir_ + "/main.cairn.json")
      << Json{{"locals", {{"settings", {{"label", "shared"}, {"token", "tok"}}}}},
              {"resource",
               {{"toy_item", {{"a", {{"name", "a"}, {"settings", "${local.settings}"}}}}}}}}
             .dump(2);
  Result validate = Run({"validate"});
  EXPECT_EQ(validate.code, 0) << validate.err;
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  // The object from the local is recorded as a list with one block, the same form as a block
  // written out in place, and the plan below finds no difference.
  EXPECT_EQ(Resource("toy_item.a")["attributes"]["settings"][0]["label"], "shared");
  Result plan = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.code, 0) << plan.out << plan.err;
  // A reference inside a text is still a text, and no block.
  std::ofstream(dir_ + "/main.cairn.json")
      << Json{{"locals", {{"settings", {{"label", "shared"}}}}},
              {"resource",
               {{"toy_item", {{"a", {{"name", "a"}, {"settings", "at ${local.settings}"}}}}}}}}
             .dump(2);
  Result bad = Run({"validate"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("is a block"), std::string::npos) << bad.err;
}

namespace {

// Each error names the file, the resource or output, the attribute and the
// column, and puts a caret under the place in the expression.
TEST_F(CairnLite, ExpressionErrorsNameTheirPlace) {
  struct Case {
    const char* attribute;  // of toy_item.a, or "output" for output.o
    const char* expression;
    const char* message;
    size_t column;  // of the caret, from 1
  };
  const Case cases[] = {
      {"name", "${uper(\"a\")}", "unknown function \"uper\"; did you mean \"upper\"?", 3},
      {"name", "${upper(\"a\", 2)}", "upper() takes 1 argument, got 2", 3},
      {"name", "${join(\",\", \"x\")}", "join(): argument 2 must be a list, not string", 13},
      {"name", "${file(\"../nope/login.js\")}", "/nope/login.js\"", 8},
      {"name", "${\"n${1 / 0}\"}", "division by zero", 11},
      {"name", "${[\"a\"][3]}", "index 3 out of range for a list of 1 elements", 9},
      {"name", "${{a = 1}[\"b\"]}", "key \"b\" not found", 11},
      {"tags", "${60 * 60}", "the attribute takes a list, and the expression gives a number", 3},
      {"output", "x-${local.m.nope}", "attribute \"nope\" not found", 13},
  };
  for (const auto& c : cases) {
    const bool output = std::string(c.attribute) == "output";
    Json item = {{"name", "a"}};
    if (!output) item[c.attribute] = c.expression;
    Json config = {{"locals", {{"m", {{"a", 1}}}}}, {"resource", {{"toy_item", {{"a", item}}}}}};
    if (output) config["output"] = {{"o", {{"value", c.expression}}}};
    WholeConfig(config);
    Result r = Run({output ? "plan" : "validate"});
    EXPECT_EQ(r.code, 1) << c.expression;
    const std::string place = std::string(output ? "output.o" : "resource.toy_item.a") + ": " +
                              (output ? "" : std::string(c.attribute) + " ") + "(" + dir_ +
                              "/main.cairn.json, column " + std::to_string(c.column) + "): ";
    EXPECT_NE(r.err.find(place), std::string::npos) << place << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::string caret =
        "\n    " + std::string(c.expression) + "\n    " + std::string(c.column - 1, ' ') + "^";
    EXPECT_NE(r.err.find(caret), std::string::npos) << c.expression << "\n" << r.err;
  }
}

TEST_F(CairnLite, ExpressionsComputeWhatTheResourceGets) {
  std::filesystem::create_directories(dir_ + "/../" + "scripts-" +
                                      dir_.substr(dir_.rfind('/') + 1));
  const std::string scripts = "scripts-" + dir_.substr(dir_.rfind('/') + 1);
  std::ofstream(dir_ + "/../" + scripts + "/login.js") << "function login() {}";
  WholeConfig(
      {{"variable", {{"envs", {{"type", "list(string)"}, {"default", Json::array({"b", "a"})}}}}},
       {"resource",
        {{"toy_item",
          {{"a",
            {{"name", "${upper(join(\"-\", sort(var.envs)))}"},
             {"value", "${file(\"${path.module}/../" + scripts + "/login.js\")}"},
             {"tags", "${[for e in var.envs : \"${e}:${60 * 60}\"]}"}}},
           {"b", {{"name", "${toy_item.a.id}-b"}, {"tags", "${toy_item.a.tags[*]}"}}}}}}},
       {"output", {{"first", {{"value", "${toy_item.b.tags[0]}"}}}}}});
  Result plan = Run({"plan"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("(known after apply)"), std::string::npos) << plan.out;
  const std::string plan_file = dir_ + "/reviewed.plan";
  ASSERT_EQ(Run({"plan", "--out", plan_file}).code, 0);
  // A script changed since the plan makes the plan refused.
  std::ofstream(dir_ + "/../" + scripts + "/login.js") << "function login() { changed(); }";
  Result refused = Run({"apply", plan_file});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("login.js"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("make a new plan"), std::string::npos) << refused.err;
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  Json a = Resource("toy_item.a")["attributes"];
  EXPECT_EQ(a["name"], "A-B");
  EXPECT_EQ(a["value"], "function login() { changed(); }");
  EXPECT_EQ(a["tags"], Json::array({"b:3600", "a:3600"}));
  EXPECT_EQ(Resource("toy_item.b")["attributes"]["tags"], a["tags"]);
  EXPECT_EQ(StateJson()["outputs"]["first"]["value"], "b:3600");
  Result again = Run({"plan", "--detailed-exitcode"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  std::filesystem::remove_all(dir_ + "/../" + scripts);
}

}  // namespace

namespace {

// The objects of the toy tenant, by name.
std::set<std::string> StoredNames(const Json& store) {
  std::set<std::string> names;
  for (const auto& [id, object] : store.items()) names.insert(object.value("name", ""));
  return names;
}

Json InstancesConfig(const Json& apps, int workers) {
  return {{"variable",
           {{"apps", {{"type", "map(object({name = string}))"}, {"default", apps}}},
            {"workers", {{"type", "number"}, {"default", workers}}}}},
          {"resource",
           {{"toy_item",
             {{"app", {{"for_each", "${var.apps}"}, {"name", "${each.value.name}-${each.key}"}}},
              {"worker",
               {{"count", "${var.workers}"},
                {"name", "w${count.index}"},
                {"value", "${toy_item.app[\"web\"].id}"}}},
              {"all", {{"name", "all"}, {"tags", "${toy_item.worker[*].name}"}}}}}}}};
}

std::map<std::string, std::string> ActionsOf(const Json& plan) {
  std::map<std::string, std::string> out;
  for (const auto& c : plan["changes"]) {
    if (c["action"] != "no-op") out[c["address"]] = c["action"];
  }
  return out;
}

}  // namespace

TEST_F(CairnLite, WorkspacesKeepSeparateStatesOfOneConfiguration) {
  WholeConfig({{"resource", {{"toy_item", {{"app", {{"name", "app-${cairn.workspace}"}}}}}}},
               {"output", {{"name", {{"value", "${toy_item.app.name}"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Result created = Run({"workspace", "new", "stage"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(Run({"workspace", "show"}).out, "stage\n");
  EXPECT_EQ(Run({"workspace", "list"}).out, "  default\n* stage\n");
  // A new workspace starts empty: the same configuration plans a second object.
  EXPECT_EQ(Run({"state", "list"}).out, "");
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(StoredNames(Store()), (std::set<std::string>{"app-default", "app-stage"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/cairn.state.d/stage/cairn.state.json"));
  EXPECT_EQ(Resource("toy_item.app")["attributes"]["name"], "app-default");
  EXPECT_NE(Run({"state", "show", "toy_item.app"}).out.find("app-stage"), std::string::npos);
  EXPECT_EQ(Run({"output", "name"}).out, "app-stage\n");
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);

  // A plan saved here is not applied in another workspace.
  const std::string plan_file = dir_ + "/stage.plan";
  WholeConfig({{"resource", {{"toy_item", {{"app", {{"name", "app-${cairn.workspace}"}}}}}}},
               {"output", {{"name", {{"value", "${toy_item.app.name}-2"}}}}}});
  ASSERT_EQ(Run({"plan", "--out", plan_file}).code, 0);
  ASSERT_EQ(Run({"workspace", "select", "default"}).code, 0);
  Result elsewhere = Run({"apply", plan_file});
  EXPECT_EQ(elsewhere.code, 1);
  EXPECT_NE(elsewhere.err.find("made in workspace \"stage\", and the current one is \"default\""),
            std::string::npos)
      << elsewhere.err;
  EXPECT_EQ(Run({"output", "name"}).out, "app-default\n");

  // Destroying the default's objects leaves the stage's.
  ASSERT_EQ(Run({"destroy"}).code, 0);
  EXPECT_EQ(StoredNames(Store()), (std::set<std::string>{"app-stage"}));
  ASSERT_EQ(Run({"workspace", "select", "stage"}).code, 0);
  Result applied = Run({"apply", plan_file});
  EXPECT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(Run({"output", "name"}).out, "app-stage-2\n");
}

TEST_F(CairnLite, WorkspaceCommandRefusalsSayWhy) {
  // No configuration is written: the workspace command needs none.
  ASSERT_EQ(Run({"workspace", "new", "stage"}).code, 0);
  ASSERT_EQ(Run({"workspace", "new", "qa"}).code, 0);
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);  // in qa
  ASSERT_EQ(Run({"workspace", "select", "default"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"workspace", "select", "nope"}, "no workspace \"nope\""},
      {{"workspace", "delete", "nope"}, "no workspace \"nope\""},
      {{"workspace", "new", "a/b"}, "workspace name \"a/b\""},
      {{"workspace", "select", "../x"}, "workspace name \"../x\""},
      {{"workspace", "new", "stage"}, "workspace \"stage\" exists already"},
      {{"workspace", "new", "default"}, "workspace \"default\" exists already"},
      {{"workspace", "delete", "default"}, "the default workspace cannot be deleted"},
      {{"workspace", "delete", "qa"}, "holds 1 resource; pass --force"},
      {{"workspace", "frob"}, "unknown workspace subcommand \"frob\""},
      {{"workspace"}, "no workspace subcommand given"},
      {{"workspace", "select"}, "workspace select takes one NAME"},
      {{"workspace", "list", "x"}, "workspace list takes no argument"},
      {{"workspace", "new", "x", "--force"}, "--force belongs to workspace delete"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args.back() << ": " << r.err;
  }
  ASSERT_EQ(Run({"workspace", "select", "stage"}).code, 0);
  Result current = Run({"workspace", "delete", "stage"});
  EXPECT_EQ(current.code, 1);
  EXPECT_NE(current.err.find("\"stage\" is the current one"), std::string::npos) << current.err;
  // Nothing refused changed a thing.
  EXPECT_EQ(Run({"workspace", "list"}).out, "  default\n  qa\n* stage\n");

  ASSERT_EQ(Run({"workspace", "select", "default"}).code, 0);
  Result forced = Run({"workspace", "delete", "qa", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Run({"workspace", "list"}).out, "* default\n  stage\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cairn.state.d/qa"));
  EXPECT_EQ(Store().size(), 1u);  // the objects stay in the tenant
}

TEST_F(CairnLite, InstancesAreAddressedByKeyAndIndexAndConverge) {
  const Json apps = {{"web", {{"name", "site"}}}, {"api", {{"name", "back"}}}};
  WholeConfig(InstancesConfig(apps, 3));
  Result apply = Run({"apply"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_NE(apply.out.find("toy_item.app[\"web\"]: Creating..."), std::string::npos) << apply.out;
  EXPECT_EQ(Resource("toy_item.app[\"api\"]")["attributes"]["name"], "back-api");
  EXPECT_EQ(Resource("toy_item.worker[2]")["attributes"]["name"], "w2");
  EXPECT_EQ(Resource("toy_item.worker[0]")["attributes"]["value"],
            Resource("toy_item.app[\"web\"]")["id"]);
  EXPECT_EQ(Resource("toy_item.all")["attributes"]["tags"], Json({"w0", "w1", "w2"}));
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);
  Result list = Run({"state", "list"});
  EXPECT_NE(list.out.find("toy_item.worker[1]\n"), std::string::npos) << list.out;

  // One key gone and the count lowered: exactly those instances go.
  WholeConfig(InstancesConfig({{"web", {{"name", "site"}}}}, 1));
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const auto actions = ActionsOf(Json::parse(plan.out));
  EXPECT_EQ(actions, (std::map<std::string, std::string>{{"toy_item.all", "update"},
                                                         {"toy_item.app[\"api\"]", "delete"},
                                                         {"toy_item.worker[1]", "delete"},
                                                         {"toy_item.worker[2]", "delete"}}));
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);
  EXPECT_TRUE(Resource("toy_item.worker[1]").is_null());
  EXPECT_FALSE(Resource("toy_item.worker[0]").is_null());
}

TEST_F(CairnLite, ObjectsMoveIntoInstances) {
  Config({{"toy_item", {{"a", {{"name", "one"}}}, {"b", {{"name", "two"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  const std::string a_id = Resource("toy_item.a")["id"];
  const std::string b_id = Resource("toy_item.b")["id"];
  Result mv = Run({"state", "mv", "toy_item.a", "toy_item.a[\"one\"]"});
  ASSERT_EQ(mv.code, 0) << mv.err;
  WholeConfig({{"resource",
                {{"toy_item",
                  {{"a", {{"for_each", "${toset([\"one\"])}"}, {"name", "${each.key}"}}},
                   {"c", {{"count", 1}, {"name", "two"}}}}}}},
               {"moved", {{{"from", "toy_item.b"}, {"to", "toy_item.c[0]"}}}}});
  Result plan = Run({"plan"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_NE(plan.out.find("toy_item.b has moved to toy_item.c[0]"), std::string::npos);
  EXPECT_NE(plan.out.find("Plan: 0 to add, 0 to change, 0 to destroy, 1 moved."), std::string::npos)
      << plan.out;
  ASSERT_EQ(Run({"apply"}).code, 0);
  EXPECT_EQ(Resource("toy_item.a[\"one\"]")["id"], a_id);
  EXPECT_EQ(Resource("toy_item.c[0]")["id"], b_id);
  EXPECT_EQ(Run({"plan", "--detailed-exitcode"}).code, 0);

  Result show = Run({"state", "show", "toy_item.c[0]"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find(b_id), std::string::npos) << show.out;
  ASSERT_EQ(Run({"state", "rm", "toy_item.c[0]"}).code, 0);
  Result list = Run({"state", "list"});
  EXPECT_EQ(list.out, "toy_item.a[\"one\"]\n");
}

TEST_F(CairnLite, TargetSelectsOneInstanceOrAllOfThem) {
  Config(
      {{"toy_item", {{"w", {{"count", 2}, {"name", "w${count.index}"}}}, {"x", {{"name", "x"}}}}}});
  Result one = Run({"plan", "--json", "--target", "toy_item.w[1]"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(ActionsOf(Json::parse(one.out)),
            (std::map<std::string, std::string>{{"toy_item.w[1]", "create"}}));
  Result all = Run({"plan", "--json", "--target", "toy_item.w"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(ActionsOf(Json::parse(all.out)),
            (std::map<std::string, std::string>{{"toy_item.w[0]", "create"},
                                                {"toy_item.w[1]", "create"}}));
}

TEST_F(CairnLite, InstanceErrorsSayWhatToWrite) {
  const struct {
    Json body;
    std::string message;
  } cases[] = {
      {{{"for_each", "${[\"a\", \"b\"]}"}, {"name", "n"}}, "write toset(...)"},
      {{{"for_each", "${{ (toy_item.base.id) = 1 }}"}, {"name", "n"}},
       "the keys of for_each must be known at plan time; use a variable or local"},
      {{{"count", "${toy_item.base.value}"}, {"name", "n"}},
       "the count must be known at plan time"},
      {{{"count", 1.5}, {"name", "n"}}, "count must be a whole number"},
      {{{"count", 1}, {"for_each", {{"a", 1}}}, {"name", "n"}}, "count and for_each cannot both"},
  };
  for (const auto& c : cases) {
    Config({{"toy_item", {{"base", {{"name", "b"}}}, {"many", c.body}}}});
    Result plan = Run({"plan"});
    EXPECT_NE(plan.code, 0) << c.body;
    EXPECT_NE(plan.err.find("resource.toy_item.many"), std::string::npos) << plan.err;
    EXPECT_NE(plan.err.find(c.message), std::string::npos) << plan.err;
  }
}

TEST_F(CairnLite, DataBlocksWithForEachAndImportIntoAnInstance) {
  std::ofstream(dir_ + "/store.json")
      << R"({"ext-1":{"name":"one","value":"v-one"},"ext-2":{"name":"two","value":"v-two"}})";
  // count.index picks the data source's instance the copy reads.
  WholeConfig(
      {{"data",
        {{"toy_lookup",
          {{"by_name", {{"for_each", "${toset([\"one\", \"two\"])}"}, {"name", "${each.key}"}}}}}}},
       {"resource",
        {{"toy_item",
          {{"copy",
            {{"count", 2},
             {"name",
              "copy-${[data.toy_lookup.by_name[\"one\"], "
              "data.toy_lookup.by_name[\"two\"]][count.index].value}"}}}}}}}});
  Result plan = Run({"plan", "--json"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const Json planned = Json::parse(plan.out);
  ASSERT_EQ(planned["data"].size(), 2u);
  EXPECT_EQ(planned["data"][0]["address"], "data.toy_lookup.by_name[\"one\"]");
  ASSERT_EQ(planned["changes"].size(), 2u);
  EXPECT_EQ(planned["changes"][1]["address"], "toy_item.copy[1]");
  EXPECT_EQ(planned["changes"][1]["after"]["name"], "copy-v-two");

  Result imported = Run({"import", "toy_item.copy[0]", "ext-1"});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(Resource("toy_item.copy[0]")["id"], "ext-1");
  Result undeclared = Run({"import", "toy_item.copy[5]", "ext-2"});
  EXPECT_EQ(undeclared.code, 1);
  EXPECT_NE(undeclared.err.find("not declared"), std::string::npos) << undeclared.err;
}

// A plug-in with the batch read, the same one refreshing one by one, and an
// older one without it: the same plan and the same errors, each under its
// address; a gone object is planned anew; the batch read is asked once per
// type, or once in all when the plug-in does not know it.
TEST_F(CairnLite, BatchReadsPlanAsSingleReadsDo) {
  Config(
      {{"toy_item", {{"a", {{"name", "a"}}}, {"b", {{"name", "b"}}}, {"gone", {{"name", "gone"}}}}},
       {"toy_other", {{"o", {{"label", "o"}}}}}});
  ASSERT_EQ(Run({"apply"}).code, 0);
  Json store = Store();
  for (auto it = store.begin(); it != store.end();) {
    const Json name = it.value().value("name", Json());
    if (name == "a") it.value()["value"] = "drifted";
    it = name == "gone" ? store.erase(it) : std::next(it);
  }
  SetStore(store);
  const std::string log = dir_ + "/batch.jsonl";
  struct Mode {
    const char* name;
    std::vector<std::string> env;
    std::size_t batch_calls;  // read_resources asked
    std::size_t single_reads;
    Json requests;  // plan --json's refresh_requests
  } modes[] = {
      {"batch", {"TOY_BATCH=1"}, 2, 0, {{"toy_item", 1}}},
      {"one by one", {"TOY_BATCH=1", "CAIRN_REFRESH=single"}, 0, 4, {{"toy_item", 3}}},
      {"older plug-in", {}, 1, 4, {{"toy_item", 3}}},
  };
  std::vector<std::string> plans, jsons, failures;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> env = m.env;
    env.push_back("TOY_BATCH_LOG=" + log);
    std::filesystem::remove(log);
    Result plan = Run({"plan"}, env);
    ASSERT_EQ(plan.code, 0) << plan.err;
    plans.push_back(plan.out);
    std::size_t batch_calls = 0, single_reads = 0;
    for (const Json& call : JsonLines(Slurp(log))) {
      if (call.contains("single")) {
        ++single_reads;
      } else {
        ++batch_calls;
      }
    }
    EXPECT_EQ(batch_calls, m.batch_calls);
    EXPECT_EQ(single_reads, m.single_reads);
    Result json = Run({"plan", "--json"}, env);
    ASSERT_EQ(json.code, 0) << json.err;
    const Json line = Json::parse(json.out);
    EXPECT_EQ(line["refresh_requests"], m.requests);
    jsons.push_back(line["changes"].dump());
    env.push_back("TOY_READ_FAIL=b");
    Result failed = Run({"plan"}, env);
    EXPECT_EQ(failed.code, 1);
    failures.push_back(failed.err);
  }
  EXPECT_NE(plans[0].find("toy_item.gone will be created"), std::string::npos) << plans[0];
  EXPECT_NE(plans[0].find("drifted"), std::string::npos) << plans[0];
  EXPECT_EQ(failures[0], "Error: toy_item.b: toy read failure of b\n");
  for (std::size_t i = 1; i < std::size(modes); ++i) {
    EXPECT_EQ(plans[i], plans[0]) << modes[i].name;
    EXPECT_EQ(jsons[i], jsons[0]) << modes[i].name;
    EXPECT_EQ(failures[i], failures[0]) << modes[i].name;
  }
}

TEST_F(CairnLite, RefreshModeVariableIsChecked) {
  Config({{"toy_item", {{"a", {{"name", "a"}}}}}});
  for (const char* accepted : {"CAIRN_REFRESH=", "CAIRN_REFRESH=batch", "CAIRN_REFRESH=single"}) {
    EXPECT_EQ(Run({"plan"}, {accepted}).code, 0) << accepted;
  }
  Result refused = Run({"plan"}, {"CAIRN_REFRESH=Single"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "Error: CAIRN_REFRESH must be \"batch\" (the default: each type read in one batch) or "
            "\"single\" (each resource read alone), got \"Single\"\n");
}
