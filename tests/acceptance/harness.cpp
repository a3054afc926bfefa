/*
 * Runs the command-line host with the provider plug-in as a child process against an emulated
 * tenant, and judges it by exit code, recorded state and the requests the emulator journaled. The
 * constructor starts the emulator, connects a management client and makes a temporary directory,
 * which holds configuration, state, log and captured output until the destructor removes it. Run
 * takes a Case through its steps in order, each building on the state and tenant the last one
 * left, then does an optional import and a final destroy. ConvergenceSteps prepares the usual
 * opening steps for such a case.
 */
#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "management/connection.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace acceptance {
namespace {

// A file that does not exist reads as empty text, which State relies on before the first apply.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces "{TYPE.NAME}" with the id recorded for that address: first in the
// state before the apply (updates, deletes), else in the state after it.
std::string ResolveIds(std::string path, const Harness& h, const Json& before) {
  // Each pass replaces the first placeholder left. With the id "abc" recorded for ossel_rule.rule,
  // "rules/{ossel_rule.rule}" becomes "rules/abc". An unknown address yields a "<no id for ...>"
  // text, which shows up in the failure message.
  for (auto open = path.find('{'); open != std::string::npos; open = path.find('{')) {
    const auto close = path.find('}', open);
    if (close == std::string::npos) break;
    const std::string address = path.substr(open + 1, close - open - 1);
    auto find = [&address](const Json& state) {
      if (state.is_object()) {
        for (const auto& r : state["resources"]) {
          if (r["address"] == address) return r;
        }
      }
      return Json();
    };
    // The earlier state comes first because a deleted resource is no longer in the later one, and
    // a replaced one has another id there.
    Json found = find(before);
    if (!found.is_object()) found = find(h.State());
    // Escaped as the client sends it ("ossel|1" travels as "ossel%7C1").
    const std::string id = found.is_object()
                               ? management::PathEscape(found["id"].get<std::string>())
                               : "<no id for " + address + ">";
    path.replace(open, close - open + 1, id);
  }
  return path;
}

// Request bodies end with a line feed; a request without a body has none.
std::string WireBody(const std::string& json) { return json.empty() ? json : json + "\n"; }

// The empty value of any kind: what an optional attribute left out records.
bool IsEmptyValue(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  // Only arrays and objects are left at this point; both are empty when they have no members.
  return value.empty();
}

// The top-level attributes a planned change of `address` changes, sorted.
std::vector<std::string> ChangedAttributes(const Json& plan, const std::string& address) {
  // Anything other than an update gives a marker in angle brackets, such as "<create>" or "<no
  // plan>", which is no attribute name and so stands out in a comparison.
  std::vector<std::string> changed;
  if (!plan.is_object() || !plan["changes"].is_array()) return {"<no plan>"};
  for (const Json& change : plan["changes"]) {
    if (change["address"] != address || change["action"] == "no-op") continue;
    if (change["action"] != "update") return {"<" + change["action"].get<std::string>() + ">"};
    const Json before = change["before"].is_object() ? change["before"] : Json::object();
    const Json after = change["after"].is_object() ? change["after"] : Json::object();
    // Absent and the empty value are the same to a plan.
    auto differs = [](const Json& a, const Json& b) {
      // Null against "" or false is no difference, while false against true is one.
      return a != b && !(IsEmptyValue(a) && IsEmptyValue(b));
    };
    for (const auto& [key, value] : after.items()) {
      if (differs(before.value(key, Json()), value)) changed.push_back(key);
    }
    // The loop above covers what the new object holds; this one adds attributes found only in the
    // old object.
    for (const auto& [key, value] : before.items()) {
      if (!after.contains(key) && differs(value, Json())) changed.push_back(key);
    }
    // Values known only after the apply are listed as paths. The first element is the top-level
    // attribute, so ["sms", 0, "enabled"] would count as "sms".
    for (const Json& path : change["after_unknown"]) {
      if (path.is_array() && !path.empty()) changed.push_back(path[0].get<std::string>());
    }
  }
  std::sort(changed.begin(), changed.end());
  // An attribute can be found both by comparison and as unknown. Since unique drops only
  // neighbouring duplicates, the sort has to come first.
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

std::string Describe(const std::vector<ossel_emulator::JournalEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    // A journaled body already ends with a line feed, so one is added only where there is no body.
    text += "  " + e.method + " " + e.path + " " + (e.body.empty() ? "\n" : e.body);
  }
  return text.empty() ? "  (none)\n" : text;
}

// Removes an attribute, or with a dotted path ("credentials.0.api_key") a
// field inside a block.
void EraseAttribute(Json& attributes, const std::string& path) {
  // Walks all steps but the last, then erases the last. For "sms.0.twilio.0.auth_token" the
  // pointer moves through sms, 0, twilio and 0, and auth_token is removed there. A path that leads
  // nowhere changes nothing.
  Json* node = &attributes;
  std::string rest = path;
  for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
    const std::string step = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
    // Only a step made of digits indexes an array; std::stoul would throw on other text.
    if (node->is_array() && !step.empty() &&
        step.find_first_not_of("0123456789") == std::string::npos) {
      const std::size_t index = std::stoul(step);
      if (index >= node->size()) return;
      node = &(*node)[index];
    } else if (node->is_object() && node->contains(step)) {
      node = &(*node)[step];
    } else {
      return;
    }
  }
  if (node->is_object()) node->erase(rest);
}

// Every connection's id, sorted; one page holds them all in these tests.
common::StatusOr<std::vector<std::string>> ConnectionIds(management::Management& api) {
  auto list = management::ConnectionManager(api).List({management::PerPage(100)});
  if (!list.ok()) return list.status();
  std::vector<std::string> ids;
  for (const auto& connection : list->Connections) ids.push_back(connection.GetID());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Nests each "type.name" address as type, then name, split at the first dot. Addresses of the same
// type end up side by side under it.
Json Resources(std::initializer_list<std::pair<std::string, Json>> addressed) {
  Json resources = Json::object();
  for (const auto& [address, attributes] : addressed) {
    const auto dot = address.find('.');
    resources[address.substr(0, dot)][address.substr(dot + 1)] = attributes;
  }
  return resources;
}

// A failure is reported and ends the setup early, leaving emulator_ or api_ null. Run checks both
// before it does anything.
Harness::Harness() {
  ossel_emulator::Options options;
  options.client_secret = "acceptance-secret-0123456789";
  auto started = ossel_emulator::Emulator::Start(options);
  if (!started.ok()) {
    ADD_FAILURE() << "emulator: " << started.status().message();
    return;
  }
  emulator_ = std::move(*started);
  // The provider and the harness's own client trust the emulator's CA.
  ::setenv("SSL_CERT_FILE", emulator_->ca_path().c_str(), 1);
  auto api =
      management::New(emulator_->domain(), emulator_->client_id(), emulator_->client_secret());
  if (!api.ok()) {
    ADD_FAILURE() << "management client: " << api.status().message();
    return;
  }
  api_ = std::move(*api);
  auto connections = ConnectionIds(*api_);
  if (!connections.ok()) {
    ADD_FAILURE() << "connections of the new tenant: " << connections.status().message();
    return;
  }
  // The new tenant may have connections of its own, so this list is the baseline for
  // ConnectionsBesideInitial.
  initial_connections_ = std::move(*connections);
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/ossel-acceptance-XXXXXX";
  dir_ = ::mkdtemp(pattern);
}

Harness::~Harness() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Counts connections added as well as initial ones now missing: from {a, b} to {b, c} gives 2. A
// failed listing gives -1, which a comparison with zero cannot take for success. Both ranges must
// be sorted, as ConnectionIds leaves them.
int Harness::ConnectionsBesideInitial() {
  auto now = ConnectionIds(*api_);
  if (!now.ok()) return -1;
  std::vector<std::string> differing;
  std::set_symmetric_difference(now->begin(), now->end(), initial_connections_.begin(),
                                initial_connections_.end(), std::back_inserter(differing));
  return static_cast<int>(differing.size());
}

CommandResult Harness::CairnLite(std::vector<std::string> args, std::vector<std::string> extra) {
  return FinishCairnLite(StartCairnLite(std::move(args), std::move(extra)));
}

// Returns without waiting, so a test can act while the command runs; the pid goes to
// FinishCairnLite. The result is 0 when the spawn failed. Commands of one harness share their
// output files, so one should be finished before the next starts.
pid_t Harness::StartCairnLite(std::vector<std::string> args, std::vector<std::string> extra) {
  args.insert(args.begin(), CAIRN_LITE_BIN);
  args.push_back("--plugin");
  args.push_back(PROVIDER_BIN);
  std::vector<std::string> env;
  // The copy passes on SSL_CERT_FILE, which the constructor set. Variables beginning with OSSEL_
  // are dropped, so credentials from the surrounding shell cannot reach the provider.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("OSSEL_", 0) != 0) env.push_back(entry);
  }
  env.push_back("OSSEL_DOMAIN=" + emulator_->domain());
  env.push_back("OSSEL_CLIENT_ID=" + emulator_->client_id());
  env.push_back("OSSEL_CLIENT_SECRET=" + emulator_->client_secret());
  env.push_back("CAIRN_LOG_PATH=" + dir_ + "/provider.log");
  // Extra entries must read NAME=value and win over those above. The name is compared including
  // its "=", so that "A=" does not also remove "AB=...".
  for (auto& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(std::move(entry));
  }

  // These arrays point into the strings of args and env, so neither vector may change from here
  // until the spawn. Both arrays must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Output goes to files, not pipes, so the child cannot block on a full pipe that nobody reads.
  // Each start truncates what the previous command printed.
  const std::string out = dir_ + "/stdout.txt";
  const std::string err = dir_ + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child works in the temporary directory, so relative names such as "import.state.json"
  // resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  pid_t pid = 0;
  // posix_spawn returns an error number and not -1, so any non-zero result means that no child was
  // started.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

CommandResult Harness::FinishCairnLite(pid_t pid) {
  CommandResult result;
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadFile(dir_ + "/stdout.txt");
  result.err = ReadFile(dir_ + "/stderr.txt");
  return result;
}

void Harness::WriteConfig(const Json& resources, const Json& provider) {
  Json config = {{"resource", resources}};
  if (!provider.is_null()) config["provider"] = {{"ossel", provider}};
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // command reads it.
  std::ofstream(dir_ + "/main.cairn.json") << config.dump(2);
}

// Copies only the members named here from the configuration. A provider passed as argument takes
// precedence over the one in config.
void Harness::WriteWholeConfig(const Json& config, const Json& provider) {
  Json whole = {{"resource", config.value("resource", Json::object())}};
  for (const char* member : {"variable", "locals", "data", "output", "moved"}) {
    if (config.contains(member)) whole[member] = config[member];
  }
  if (!provider.is_null()) {
    whole["provider"] = {{"ossel", provider}};
  } else if (config.contains("provider")) {
    whole["provider"] = config["provider"];
  }
  std::ofstream(dir_ + "/main.cairn.json") << whole.dump(2);
}

std::string Harness::ProviderLog() const { return ReadFile(dir_ + "/provider.log"); }

// Gives null for a missing or empty file and a discarded value for text that is not JSON. Neither
// is an object, so callers test is_object before they look inside.
Json Harness::State(const std::string& file) const {
  const std::string text = ReadFile(dir_ + "/" + file);
  return text.empty() ? Json() : Json::parse(text, nullptr, false);
}

Json Harness::Resource(const std::string& address, const std::string& file) const {
  const Json state = State(file);
  if (!state.is_object()) return Json();
  for (const auto& r : state["resources"]) {
    if (r["address"] == address) return r;
  }
  return Json();
}

Json Harness::Schema(const std::string& type) {
  // The command runs once per harness. Output that does not parse is kept as a discarded value,
  // which is not null, so it is not fetched again either.
  if (schema_.is_null()) {
    const CommandResult printed = CairnLite({"schema"});
    EXPECT_EQ(printed.exit_code, 0) << printed.err;
    schema_ = Json::parse(printed.out, nullptr, false);
  }
  if (!schema_.is_object() || !schema_["resources"].contains(type)) {
    ADD_FAILURE() << "no schema for " << type;
    return Json::object();
  }
  return schema_["resources"][type]["attributes"];
}

std::vector<ossel_emulator::JournalEntry> Harness::Writes() const {
  std::vector<ossel_emulator::JournalEntry> writes;
  for (auto& e : emulator_->Journal()) {
    // Requests outside the management API are left out, so a test need not expect them.
    if (e.method != "GET" && e.path.rfind("/api/v2/", 0) == 0) writes.push_back(std::move(e));
  }
  return writes;
}

void Harness::Run(const Case& test_case) {
  ASSERT_TRUE(emulator_ && api_) << "the harness did not start";
  Json applied_config;  // the last configuration applied without error
  for (const Step& step : test_case.steps) {
    SCOPED_TRACE("step: " + step.description);
    // Runs before the plan and the apply, so whatever the hook changes at the tenant is there for
    // both to find.
    if (step.before) step.before(*this);
    WriteConfig(step.resources);
    if (step.plan_changes) {
      const CommandResult planned = CairnLite({"plan", "--json"});
      ASSERT_EQ(planned.exit_code, 0) << planned.out << planned.err;
      const Json plan = Json::parse(planned.out, nullptr, false);
      std::map<std::string, std::vector<std::string>> seen;
      if (plan.is_object() && plan["changes"].is_array()) {
        for (const Json& change : plan["changes"]) {
          if (change["action"] == "no-op") continue;
          const std::string address = change["address"].get<std::string>();
          // Every address with a planned change is collected, so a change to a resource the step
          // does not name fails the comparison too.
          seen[address] = ChangedAttributes(plan, address);
        }
      }
      EXPECT_EQ(seen, *step.plan_changes) << planned.out;
    }
    // Taken before the apply, for the ids of resources it deletes. The empty list stands in when
    // there is no state yet, as before the first step.
    const Json before = State().is_object() ? State() : Json{{"resources", Json::array()}};
    // Cleared after the hook and the plan, so the journal compared below holds the requests of the
    // apply alone.
    emulator_->ClearJournal();
    // One resource at a time, so the order of writes is deterministic.
    const CommandResult apply = CairnLite({"apply", "--parallelism", "1"});
    if (!step.expect_error.empty()) {
      EXPECT_EQ(apply.exit_code, 1) << apply.out << apply.err;
      EXPECT_NE(apply.err.find(step.expect_error), std::string::npos) << apply.err;
    } else {
      ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
    }
    // Unset means the writes are not compared; an empty list means there must be none.
    if (step.writes) {
      const auto writes = Writes();
      std::string expected;
      std::vector<std::string> paths;
      for (const auto& w : *step.writes) {
        paths.push_back("/api/v2/" + ResolveIds(w.path, *this, before));
        expected +=
            "  " + w.method + " " + paths.back() + " " + (w.body ? WireBody(*w.body) : "*\n");
      }
      // The sizes are compared first, which keeps every index below within range. An expected
      // request without a body accepts any body and is printed as "*".
      bool same = writes.size() == step.writes->size();
      for (std::size_t i = 0; same && i < writes.size(); ++i) {
        const ExpectedRequest& w = (*step.writes)[i];
        same = writes[i].method == w.method && writes[i].path == paths[i] &&
               (!w.body || writes[i].body == WireBody(*w.body));
      }
      EXPECT_TRUE(same) << "expected writes:\n"
                        << expected << "journaled writes:\n"
                        << Describe(writes);
    }
    if (step.check) step.check(State());
    // After an expected failure the configuration has not been applied in full, so it is not
    // remembered and no empty plan is demanded.
    if (!step.expect_error.empty()) continue;
    applied_config = step.resources;
    const CommandResult plan = CairnLite({"plan", "--detailed-exitcode"});
    EXPECT_EQ(plan.exit_code, 0) << "a second plan must be empty:\n" << plan.out << plan.err;
  }

  if (!test_case.import_address.empty()) {
    SCOPED_TRACE("import of " + test_case.import_address);
    // The last step may have been one meant to fail, so the last configuration that applied is
    // written back first.
    WriteConfig(applied_config);
    const Json applied = Resource(test_case.import_address);
    ASSERT_TRUE(applied.is_object()) << "not in state: " << test_case.import_address;
    // The import records into its own state file, leaving the main state as it is for the
    // comparison and for the destroy below.
    const CommandResult imported =
        CairnLite({"import", test_case.import_address, applied["id"].get<std::string>(), "--state",
                   "import.state.json"});
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    Json expected = applied["attributes"];
    Json got = Resource(test_case.import_address, "import.state.json")["attributes"];
    // Erased on both sides, since a skipped attribute may be recorded by the apply and absent
    // after the import.
    for (const auto& skip : test_case.import_skips) {
      EraseAttribute(expected, skip);
      EraseAttribute(got, skip);
    }
    EXPECT_EQ(got, expected) << "import recorded other attributes than the apply";
    EXPECT_EQ(Resource(test_case.import_address, "import.state.json")["id"], applied["id"]);

    const CommandResult plan = CairnLite({"plan", "--json", "--state", "import.state.json"});
    ASSERT_EQ(plan.exit_code, 0) << plan.out << plan.err;
    // Sorted because ChangedAttributes returns sorted names. An empty import_diff demands a plan
    // without changes.
    std::vector<std::string> expected_diff = test_case.import_diff;
    std::sort(expected_diff.begin(), expected_diff.end());
    EXPECT_EQ(ChangedAttributes(Json::parse(plan.out, nullptr, false), test_case.import_address),
              expected_diff)
        << "the plan after the import:\n"
        << plan.out;
  }

  // Uses the main state, so it also ends cases without an import and those whose last step failed
  // as expected.
  const CommandResult destroy = CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  if (test_case.remaining) {
    EXPECT_EQ(test_case.remaining(*api_), 0) << "the tenant is not empty";
  }
}

// The schema is read right here, by running a command, while the returned steps run later. Their
// checks keep a pointer to the harness, which therefore has to outlive them.
std::vector<Step> ConvergenceSteps(Harness& h, const Convergence& c) {
  const std::string type = c.address.substr(0, c.address.find('.'));
  const Json schema = h.Schema(type);
  Harness* harness = &h;
  // Shared by the checks of the second and third step: one stores the attributes recorded with
  // everything set, the other reads them.
  auto with_everything = std::make_shared<Json>();
  std::vector<Step> steps;
  steps.push_back({.description = "minimal configuration: created with only what the tenant needs",
                   .resources = Resources({{c.address, c.minimal}}),
                   .writes = c.minimal_writes,
                   .before =
                       [address = c.address](Harness& h) {
                         // A resource already in the state would make this step an update, and its
                         // expected writes are those of a create.
                         ASSERT_TRUE(h.Resource(address).is_null())
                             << "convergence steps must come first";
                       },
                   .check =
                       [address = c.address, harness](const Json&) {
                         EXPECT_TRUE(harness->Resource(address).is_object()) << "not created";
                       }});
  // Without optional attributes there is nothing to set or remove, so the first step is enough.
  if (c.full == c.minimal) return steps;
  steps.push_back({.description = "every optional attribute set",
                   .resources = Resources({{c.address, c.full}}),
                   .writes = c.full_writes,
                   .check = [address = c.address, harness, with_everything](const Json&) {
                     *with_everything = harness->Resource(address)["attributes"];
                   }});
  steps.push_back({.description = "removal: every optional attribute left out again",
                   .resources = Resources({{c.address, c.minimal}}),
                   .writes = c.removal_writes,
                   .check = [c, schema, harness, with_everything](const Json&) {
                     const Json now = harness->Resource(c.address)["attributes"];
                     for (const auto& [name, value] : c.full.items()) {
                       // Attributes the minimal configuration also writes were not removed, so
                       // they are passed over.
                       if (c.minimal.contains(name)) continue;
                       SCOPED_TRACE("removed attribute " + name);
                       const Json& attribute = schema.value(name, Json::object());
                       // The schema decides what removal means. A computed attribute must keep the
                       // value recorded in the step before, while any other must be back to an
                       // empty value such as null, "" or false.
                       if (attribute.value("computed", false)) {
                         EXPECT_EQ(now.value(name, Json()), with_everything->value(name, Json()))
                             << "optional+computed: the tenant keeps its value";
                       } else {
                         EXPECT_TRUE(IsEmptyValue(now.value(name, Json())))
                             << "still recorded: " << now.value(name, Json()).dump();
                       }
                     }
                     if (c.after_removal) c.after_removal(*harness);
                   }});
  return steps;
}

}  // namespace acceptance
