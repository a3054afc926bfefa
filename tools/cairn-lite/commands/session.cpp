#include "commands/session.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/complete_command.h"
#include "commands/interrupt.h"
#include "commands/output_command.h"
#include "commands/state_commands.h"
#include "commands/version.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/instances.h"
#include "config/lifecycle.h"
#include "config/owned_lists.h"
#include "config/references.h"
#include "config/resolve.h"
#include "config/sensitivity.h"
#include "config/variables.h"
#include "engine/applier.h"
#include "engine/data_reader.h"
#include "engine/export.h"
#include "engine/held_state_port.h"
#include "engine/moves.h"
#include "engine/planner.h"
#include "engine/run.h"
#include "engine/saved_plan.h"
#include "engine/targets.h"
#include "output/apply_output.h"
#include "output/graph_dot.h"
#include "output/json_lines.h"
#include "output/plan_output.h"
#include "output/plan_report_html.h"
#include "rpc/plugin_client.h"
#include "state/state_backend.h"
#include "state/state_store.h"
#include "text/display_text.h"
#include "text/provider_name.h"

namespace cairn_lite {

using common::Status;

// Several failures are joined by line feeds: each gets its own "Error:".
void PrintError(const std::string& message, const SecretTexts_& secrets) {
  PrintEachLabelled(stderr, "Error", Redacted(message, secrets));
}

int Fail(const std::string& message, const SecretTexts_& secrets) {
  PrintError(message, secrets);
  return 1;
}

// What is shown of changes and states: copies without the secrets' texts.
ShownValues<std::vector<Change>> Shown(const std::vector<Change>& changes,
                                       const SecretTexts_& secrets) {
  if (secrets.empty()) return ShownValues<std::vector<Change>>(changes);
  std::vector<Change> out = changes;
  for (auto& c : out) {
    c.prior = RedactedValue(c.prior, secrets);
    c.planned = RedactedValue(c.planned, secrets);
  }
  return ShownValues<std::vector<Change>>(std::move(out));
}

ShownValues<State> Shown(const State& state, const SecretTexts_& secrets) {
  if (secrets.empty()) return ShownValues<State>(state);
  State out = state;
  for (auto& [_, r] : out.resources) r.attributes = RedactedValue(r.attributes, secrets);
  return ShownValues<State>(std::move(out));
}

namespace {

std::string DefaultPluginPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "cairn-provider-ossel";
  std::string self(buf, static_cast<size_t>(n));
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
         "/cairn-provider-ossel";
}

// --plugin-timeout, else CAIRN_PLUGIN_TIMEOUT, else the default.
common::StatusOr<std::chrono::milliseconds> InactivityLimit(const Options& o) {
  const char* env = std::getenv("CAIRN_PLUGIN_TIMEOUT");
  if (!o.plugin_timeout && (env == nullptr || *env == '\0')) {
    return std::chrono::milliseconds(kDefaultInactivityLimit);
  }
  auto seconds = o.plugin_timeout ? PluginTimeoutSeconds("--plugin-timeout", *o.plugin_timeout)
                                  : PluginTimeoutSeconds("CAIRN_PLUGIN_TIMEOUT", env);
  if (!seconds.ok()) return seconds.status();
  return std::chrono::milliseconds(*seconds * 1000);
}

}  // namespace

Status StartPlugin(const Options& o, Session& s) {
  const char* log = std::getenv("CAIRN_LOG_PATH");
  auto limit = InactivityLimit(o);
  if (!limit.ok()) return limit.status();
  auto plugin = PluginClient::Launch(o.plugin.empty() ? DefaultPluginPath() : o.plugin,
                                     log ? log : "", *limit);
  if (!plugin.ok()) return plugin.status();
  s.plugin = std::move(*plugin);
  auto schema = s.plugin->Schema();
  if (!schema.ok()) return schema.status();
  s.schema = std::move(*schema);
  s.display = s.schema;
  return Status();
}

namespace {

// The store's current workspace, for cairn.workspace; also for a command
// that takes no lock.
// The store the configuration names, from the file read once for both.
common::StatusOr<std::unique_ptr<StateBackend>> BackendOf(const Options& o,
                                                          const ConfigurationFile& file) {
  const BackendSettings settings = StoreSettings(o);
  // A configuration that cannot be read is left to its loading to report.
  if (file.missing || !file.error.ok() || !file.tree.is_object()) {
    return NewFileStateBackend(settings);
  }
  auto cairn = file.tree.find("cairn");
  if (cairn == file.tree.end()) return NewFileStateBackend(settings);
  return OpenStateBackend(settings, *cairn);
}

std::string WorkspaceOf(const Options& o, const Session& s, const ConfigurationFile& file) {
  if (s.store) return s.store->CurrentWorkspace();
  auto store = BackendOf(o, file);
  return store.ok() ? (*store)->CurrentWorkspace() : std::string(kDefaultWorkspace);
}

// Loads and checks the configuration; `optional` lets a missing file mean
// an empty one.
Status LoadChecked(const Options& o, Session& s, bool optional, ConfigurationFile& file) {
  if (optional && file.missing) return Status();
  auto config = LoadConfiguration(file);
  if (!config.ok()) return config.status();
  s.config = std::move(*config);
  s.config.site.workspace = WorkspaceOf(o, s, file);
  // Both checks' faults at once: one run shows everything to fix.
  const Status checked = CheckConfiguration(s.config, s.schema);
  const VariableInputs inputs{o.vars, o.var_file};
  Status st = s.saved_variables ? UseSavedVariables(s.config, inputs, *s.saved_variables)
                                : ResolveVariables(s.config, inputs);
  if (!checked.ok()) {
    return st.ok() ? checked : Status::Error(checked.message() + "\n" + st.message());
  }
  if (!st.ok()) return st;
  if (Status e = ExpandInstances(s.config); !e.ok()) return e;
  s.secrets = SecretTexts(s.config);
  s.provider_written = s.config.provider;
  auto provider = ResolveProvider(s.config, s.schema.provider);
  if (!provider.ok()) return provider.status();
  s.config.provider = std::move(*provider);
  s.sensitivity = FindSensitive(s.config, s.schema);
  s.display = SchemaForDisplay(s.schema, s.config, s.sensitivity);
  auto deps = ConfigDependencies(s.config);
  if (!deps.ok()) return deps.status();
  s.deps = std::move(*deps);
  auto order = DependencyOrder(s.deps);
  if (!order.ok()) return order.status();
  CompactBodies(s.config);
  return Status();
}

}  // namespace

// Lock, configuration and plug-in, in the order that fails cheapest first.
Status Open(const Options& o, Session& s, bool lock, bool config_optional) {
  if (!config_optional && FileIsMissing(o.config)) {
    return Status::Error("cannot load the configuration: " + o.config + ": no such file");
  }
  // Read once: its `cairn` block picks the store, and the rest is the
  // configuration.
  ConfigurationFile file = ReadConfigurationFile(o.config);
  if (lock) {
    auto store = BackendOf(o, file);
    if (!store.ok()) return store.status();
    s.store = std::move(*store);
    auto held = s.store->Lock(o.command);
    if (!held.ok()) return held.status();
    s.held = std::move(*held);
  }
  Status st = StartPlugin(o, s);
  if (!st.ok()) return st;
  st = LoadChecked(o, s, config_optional, file);
  if (!st.ok() || !lock) return st;
  // What a killed run left in the journal goes into the file first.
  s.port = std::make_unique<HeldStatePort>(*s.store, s.held.get());
  auto opened = s.port->Load();
  if (!opened.ok()) return opened.status();
  s.opened = std::move(*opened);
  return Status();
}

// An interrupt ends a phase that only reads with one line instead of the
// errors of the calls it cut short.
Status ReadOnlyResult(Status st) {
  if (!st.ok() && InterruptRequested()) return Status::Error(kReadInterruptedText);
  return st;
}

std::string ImportCommand(const Options& o, const std::string& address, const std::string& id) {
  std::string command = "cairn-lite import " + Printable(address) + " " + Printable(id);
  if (o.config != Options{}.config) command += " --config " + Printable(o.config);
  if (o.state != Options{}.state) command += " --state " + Printable(o.state);
  return command;
}

RunInputs Inputs(Session& s) {
  return RunInputs{*s.plugin, s.schema, s.config, s.deps, *s.port, s.events};
}

RunOptions RunOptionsFor(const Options& o, Operation operation, Session& s) {
  RunOptions r;
  r.operation = operation;
  r.parallelism = o.parallelism;
  r.targets = o.targets;
  r.adopt = o.adopt;
  r.create_anew = o.create_anew;
  r.refresh_one_by_one = o.refresh_one_by_one;
  r.stop = &InterruptRequested();
  r.import_command = [&o](const std::string& address, const std::string& id) {
    return ImportCommand(o, address, id);
  };
  Plugin* plugin = s.plugin.get();
  r.while_reading = [plugin] { return std::make_shared<ReadsEndOnInterrupt>(*plugin); };
  return r;
}

// "# FROM has moved to TO" for each move, then a blank line.
std::string MovesText(const std::vector<MovedEntry>& moves) {
  std::string out;
  for (const MovedEntry& m : moves) {
    out += "  # " + Printable(m.from) + " has moved to " + Printable(m.to) + "\n";
  }
  return out.empty() ? out : out + "\n";
}

Json MovesJson(const std::vector<MovedEntry>& moves) {
  Json out = Json::array();
  for (const MovedEntry& m : moves) out.push_back({{"from", m.from}, {"to", m.to}});
  return out;
}

// Whether two paths name one file: by device and inode, so that a link or
// another spelling counts, and by path for what does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

// What a command writes (`option` names it) never overwrites a file the
// host reads or keeps: the configuration, the state, its journal, backup
// or lock.
Status CheckOutputFile(const Options& o, const std::string& out, const char* option) {
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return store.status();
  std::vector<OwnedFile> kept = {{o.config, "the configuration"}};
  for (OwnedFile& f : (*store)->OwnedFiles()) kept.push_back(std::move(f));
  for (const auto& [path, what] : kept) {
    if (SameFile(out, path)) {
      return Status::Error(std::string(option) + " " + Quote(out) + " is " + what + " (" +
                           Quote(path) + "); " +
                           (std::string(option) == "--out" && o.command == "plan"
                                ? "save the plan to a file of its own"
                                : "write to a file of its own"));
    }
  }
  return Status();
}

}  // namespace cairn_lite
