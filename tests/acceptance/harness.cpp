#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace acceptance {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces "{TYPE.NAME}" with the id recorded for that address: first in the
// state before the apply (updates, deletes), else in the state after it.
std::string ResolveIds(std::string path, const Harness& h, const Json& before) {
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

std::string Describe(const std::vector<ossel_emulator::JournalEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    text += "  " + e.method + " " + e.path + " " + (e.body.empty() ? "\n" : e.body);
  }
  return text.empty() ? "  (none)\n" : text;
}

// Removes an attribute, or with a dotted path ("credentials.0.api_key") a
// field inside a block.
void EraseAttribute(Json& attributes, const std::string& path) {
  Json* node = &attributes;
  std::string rest = path;
  for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
    const std::string step = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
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

}  // namespace

Json Resources(std::initializer_list<std::pair<std::string, Json>> addressed) {
  Json resources = Json::object();
  for (const auto& [address, attributes] : addressed) {
    const auto dot = address.find('.');
    resources[address.substr(0, dot)][address.substr(dot + 1)] = attributes;
  }
  return resources;
}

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
  char pattern[] = "/tmp/ossel-acceptance-XXXXXX";
  dir_ = ::mkdtemp(pattern);
}

Harness::~Harness() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

CommandResult Harness::CairnLite(std::vector<std::string> args, std::vector<std::string> extra) {
  args.insert(args.begin(), CAIRN_LITE_BIN);
  args.push_back("--plugin");
  args.push_back(PROVIDER_BIN);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("OSSEL_", 0) != 0) env.push_back(entry);
  }
  env.push_back("OSSEL_DOMAIN=" + emulator_->domain());
  env.push_back("OSSEL_CLIENT_ID=" + emulator_->client_id());
  env.push_back("OSSEL_CLIENT_SECRET=" + emulator_->client_secret());
  env.push_back("CAIRN_LOG_PATH=" + dir_ + "/provider.log");
  for (auto& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(std::move(entry));
  }

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string out = dir_ + "/stdout.txt";
  const std::string err = dir_ + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  CommandResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

void Harness::WriteConfig(const Json& resources, const Json& provider) {
  Json config = {{"resource", resources}};
  if (!provider.is_null()) config["provider"] = {{"ossel", provider}};
  std::ofstream(dir_ + "/main.cairn.json") << config.dump(2);
}

std::string Harness::ProviderLog() const { return ReadFile(dir_ + "/provider.log"); }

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

std::vector<ossel_emulator::JournalEntry> Harness::Writes() const {
  std::vector<ossel_emulator::JournalEntry> writes;
  for (auto& e : emulator_->Journal()) {
    if (e.method != "GET" && e.path.rfind("/api/v2/", 0) == 0) writes.push_back(std::move(e));
  }
  return writes;
}

void Harness::Run(const Case& test_case) {
  ASSERT_TRUE(emulator_ && api_) << "the harness did not start";
  for (const Step& step : test_case.steps) {
    SCOPED_TRACE("step: " + step.description);
    if (step.before) step.before(*this);
    WriteConfig(step.resources);
    const Json before = State().is_object() ? State() : Json{{"resources", Json::array()}};
    emulator_->ClearJournal();
    // One resource at a time, so the order of writes is deterministic.
    const CommandResult apply = CairnLite({"apply", "--parallelism", "1"});
    if (!step.expect_error.empty()) {
      EXPECT_EQ(apply.exit_code, 1) << apply.out << apply.err;
      EXPECT_NE(apply.err.find(step.expect_error), std::string::npos) << apply.err;
    } else {
      ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
    }
    if (step.writes) {
      const auto writes = Writes();
      std::string expected;
      std::vector<std::string> paths;
      for (const auto& w : *step.writes) {
        paths.push_back("/api/v2/" + ResolveIds(w.path, *this, before));
        expected +=
            "  " + w.method + " " + paths.back() + " " + (w.body ? WireBody(*w.body) : "*\n");
      }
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
    if (!step.expect_error.empty()) continue;
    const CommandResult plan = CairnLite({"plan", "--detailed-exitcode"});
    EXPECT_EQ(plan.exit_code, 0) << "a second plan must be empty:\n" << plan.out << plan.err;
  }

  if (!test_case.import_address.empty()) {
    SCOPED_TRACE("import of " + test_case.import_address);
    const Json applied = Resource(test_case.import_address);
    ASSERT_TRUE(applied.is_object()) << "not in state: " << test_case.import_address;
    const CommandResult imported =
        CairnLite({"import", test_case.import_address, applied["id"].get<std::string>(), "--state",
                   "import.state.json"});
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    Json expected = applied["attributes"];
    Json got = Resource(test_case.import_address, "import.state.json")["attributes"];
    for (const auto& skip : test_case.import_skips) {
      EraseAttribute(expected, skip);
      EraseAttribute(got, skip);
    }
    EXPECT_EQ(got, expected) << "import recorded other attributes than the apply";
    EXPECT_EQ(Resource(test_case.import_address, "import.state.json")["id"], applied["id"]);
    if (test_case.import_plans_empty) {
      const CommandResult plan =
          CairnLite({"plan", "--detailed-exitcode", "--state", "import.state.json"});
      EXPECT_EQ(plan.exit_code, 0) << "a plan after the import must be empty:\n"
                                   << plan.out << plan.err;
    }
  }

  const CommandResult destroy = CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  if (test_case.remaining) {
    EXPECT_EQ(test_case.remaining(*api_), 0) << "the tenant is not empty";
  }
}

}  // namespace acceptance
