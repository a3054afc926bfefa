#include "commands/commands.h"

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
#include "commands/workspace_command.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/lifecycle.h"
#include "config/owned_lists.h"
#include "config/references.h"
#include "config/resolve.h"
#include "config/sensitivity.h"
#include "config/variables.h"
#include "engine/applier.h"
#include "engine/data_reader.h"
#include "engine/export.h"
#include "engine/moves.h"
#include "engine/planner.h"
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

namespace cairn_lite {

namespace {

using common::Status;

// Values of sensitive variables, once known, kept out of every message.
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

// Several failures are joined by line feeds: each gets its own "Error:".
void PrintError(const std::string& message) {
  PrintEachLabelled(stderr, "Error", Redacted(message, Secrets()));
}

int Fail(const std::string& message) {
  PrintError(message);
  return 1;
}

// What is shown of changes and states: copies without the secrets' texts.
std::vector<Change> Shown(const std::vector<Change>& changes) {
  if (Secrets().empty()) return changes;
  std::vector<Change> out = changes;
  for (auto& c : out) {
    c.prior = RedactedValue(c.prior, Secrets());
    c.planned = RedactedValue(c.planned, Secrets());
  }
  return out;
}

State Shown(const State& state) {
  if (Secrets().empty()) return state;
  State out = state;
  for (auto& [_, r] : out.resources) r.attributes = RedactedValue(r.attributes, Secrets());
  return out;
}

// Tells `inner` everything, error texts without secrets.
class RedactedApplyOutput : public ApplyOutput {
 public:
  explicit RedactedApplyOutput(std::unique_ptr<ApplyOutput> inner) : inner_(std::move(inner)) {}
  void Plan(const std::vector<Change>& changes, const ProviderSchema& schema,
            const State& before_refresh, const State& after_refresh) override {
    inner_->Plan(changes, schema, before_refresh, after_refresh);
  }
  void Started(const std::string& address, const std::string& action,
               const std::string& id) override {
    inner_->Started(address, action, id);
  }
  void StillRunning(const std::string& address, const std::string& action,
                    std::chrono::seconds elapsed) override {
    inner_->StillRunning(address, action, elapsed);
  }
  void Completed(const std::string& address, const std::string& action, const std::string& id,
                 double elapsed_seconds) override {
    inner_->Completed(address, action, id, elapsed_seconds);
  }
  void Errored(const std::string& address, const std::string& action,
               const std::string& error) override {
    inner_->Errored(address, action, Redacted(error, Secrets()));
  }
  void Skipped(const std::string& address, const std::string& cause) override {
    inner_->Skipped(address, cause);
  }
  void Finished(const ApplyResult& result, bool destroy) override {
    inner_->Finished(result, destroy);
  }
  void Failed(const std::string& message) override { inner_->Failed(Redacted(message, Secrets())); }

 private:
  std::unique_ptr<ApplyOutput> inner_;
};

std::string DefaultPluginPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "cairn-provider-ossel";
  std::string self(buf, static_cast<size_t>(n));
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
         "/cairn-provider-ossel";
}

// What a command works with: the plug-in, its schema and the checked
// configuration.
struct Session {
  std::unique_ptr<StateBackend> store;
  std::unique_ptr<HeldState> held;
  std::unique_ptr<PluginClient> plugin;
  ProviderSchema schema;
  Configuration config;
  DependencyMap deps;
  Json provider_written = Json::object();  // the provider settings as written
  Sensitivity sensitivity;
  ProviderSchema display;         // `schema` with the configuration's secrets marked
  std::vector<MovedEntry> moves;  // `moved` entries carried out on the loaded state
  // apply FILE: the variable values the plan was made with, used instead of
  // resolving them anew.
  const std::map<std::string, Json>* saved_variables = nullptr;
  State opened;  // the state as read under the lock, its journal folded in

  ~Session() {
    if (plugin) plugin->Shutdown();
  }
};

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

// The store's current workspace, for cairn.workspace; also for a command
// that takes no lock.
std::string WorkspaceOf(const Options& o, const Session& s) {
  if (s.store) return s.store->CurrentWorkspace();
  auto store = OpenStateBackend({o.config, o.state});
  return store.ok() ? (*store)->CurrentWorkspace() : std::string(kDefaultWorkspace);
}

// Loads and checks the configuration; `optional` lets a missing file mean
// an empty one.
Status LoadChecked(const Options& o, Session& s, bool optional) {
  if (optional && FileIsMissing(o.config)) return Status();
  auto config = LoadConfiguration(o.config);
  if (!config.ok()) return config.status();
  s.config = std::move(*config);
  s.config.site.workspace = WorkspaceOf(o, s);
  // Both checks' faults at once: one run shows everything to fix.
  const Status checked = CheckConfiguration(s.config, s.schema);
  const VariableInputs inputs{o.vars, o.var_file};
  Status st = s.saved_variables ? UseSavedVariables(s.config, inputs, *s.saved_variables)
                                : ResolveVariables(s.config, inputs);
  if (!checked.ok()) {
    return st.ok() ? checked : Status::Error(checked.message() + "\n" + st.message());
  }
  if (!st.ok()) return st;
  Secrets() = SecretTexts(s.config);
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
  return Status();
}

// Lock, configuration and plug-in, in the order that fails cheapest first.
Status Open(const Options& o, Session& s, bool lock, bool config_optional = false) {
  if (!config_optional && FileIsMissing(o.config)) {
    return Status::Error("cannot load the configuration: " + o.config + ": no such file");
  }
  if (lock) {
    auto store = OpenStateBackend({o.config, o.state});
    if (!store.ok()) return store.status();
    s.store = std::move(*store);
    auto held = s.store->Lock(o.command);
    if (!held.ok()) return held.status();
    s.held = std::move(*held);
  }
  Status st = StartPlugin(o, s);
  if (!st.ok()) return st;
  st = LoadChecked(o, s, config_optional);
  if (!st.ok() || !lock) return st;
  // What a killed run left in the journal goes into the file first.
  auto opened = s.held->Open();
  if (!opened.ok()) return opened.status();
  s.opened = std::move(*opened);
  return Status();
}

// One finding of validate: whose it is, the plug-in's or the checker's
// words, and the line a person reads.
struct Finding {
  std::string address;  // TYPE.NAME, provider.ossel, or empty for the file
  std::string summary;
  std::string line;
};

// The declared resource a checker's message is about: its messages start
// "resource.TYPE.NAME: " or "resource.TYPE.NAME.ATTR...: ".
std::string AddressIn(const std::string& message, const Configuration& config) {
  if (message.rfind("provider.ossel", 0) == 0) return "provider.ossel";
  std::string found;
  for (const auto& r : config.resources) {
    const std::string prefix = "resource." + Printable(r.address);
    if (message.rfind(prefix, 0) != 0 || prefix.size() >= message.size()) continue;
    const char next = message[prefix.size()];
    if ((next == ':' || next == '.') && r.address.size() > found.size()) found = r.address;
  }
  return found;
}

// validate --json: one JSON line per diagnostic, then a summary line; the
// exit status is the same as without.
int ValidateResult(const Options& o, const std::vector<Finding>& found) {
  std::string errors;
  for (const auto& f : found) errors += (errors.empty() ? "" : "\n") + f.line;
  if (o.json) {
    for (const auto& f : found) {
      std::printf("%s",
                  LineText(DiagnosticLine(f.address, Redacted(f.summary, Secrets()))).c_str());
    }
    std::printf(
        "%s",
        LineText({{"type", "summary"}, {"valid", found.empty()}, {"error_count", found.size()}})
            .c_str());
    // Standard output is for machines; the error text still goes where every
    // failing command puts it.
    return found.empty() ? 0 : Fail(errors);
  }
  if (found.empty()) {
    std::printf("Success! The configuration is valid.\n");
    return 0;
  }
  return Fail(errors);
}

// The plug-in checks each data source's arguments, every reference unknown.
void ValidateDataSources(Session& s, std::vector<Finding>& found) {
  for (const auto& dc : s.config.data_sources) {
    auto resolved = ResolveDataSource(s.config, dc, nullptr);
    Status st = resolved.ok() ? s.plugin->ValidateDataSourceConfig(dc.type, resolved->config,
                                                                   resolved->unknown)
                              : resolved.status();
    if (!st.ok())
      found.push_back({dc.address, st.message(), Printable(dc.address) + ": " + st.message()});
  }
}

int Validate(const Options& o) {
  Session s;
  Status st = Open(o, s, false);
  if (!st.ok()) {
    // Every fault the host's checks found, one finding each.
    std::vector<Finding> found;
    for (const auto& failure : Failures(st.message())) {
      found.push_back({AddressIn(failure, s.config), failure, failure});
    }
    return ValidateResult(o, found);
  }
  std::vector<Finding> found;
  st = s.plugin->ValidateProviderConfig(s.config.provider, Json::array());
  if (!st.ok()) {
    found.push_back({"provider.ossel", st.message(), "provider.ossel: " + st.message()});
  }
  std::vector<ResolvedConfig> resolved_all(s.config.resources.size());
  std::vector<bool> resolved_ok(s.config.resources.size(), false);
  for (std::size_t i = 0; i < s.config.resources.size(); ++i) {
    const ResourceConfig& r = s.config.resources[i];
    // Nothing is applied here, so every reference to a resource is unknown.
    auto resolved = ResolveResource(s.config, r, nullptr, Json());
    if (!resolved.ok()) {
      const std::string& message = resolved.status().message();
      found.push_back({r.address, message, "resource." + Printable(r.address) + ": " + message});
      continue;
    }
    resolved_all[i] = std::move(*resolved);
    resolved_ok[i] = true;
  }
  // Each check is a round trip to the plug-in, which answers several at once.
  std::vector<Status> checked(resolved_all.size());
  std::atomic<std::size_t> next{0};
  const auto check = [&] {
    for (std::size_t i; (i = next++) < resolved_all.size();) {
      if (!resolved_ok[i]) continue;
      checked[i] = s.plugin->ValidateResourceConfig(
          s.config.resources[i].type, resolved_all[i].config, resolved_all[i].unknown);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(std::max(o.parallelism, 1), checked.size());
  for (std::size_t w = 1; w < wanted; ++w) workers.emplace_back(check);
  check();
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (checked[i].ok()) continue;
    const std::string& address = s.config.resources[i].address;
    found.push_back(
        {address, checked[i].message(), Printable(address) + ": " + checked[i].message()});
  }
  for (const auto& conflict : OwnedListConflicts(s.config)) {
    found.push_back({conflict.address, conflict.message,
                     Printable(conflict.address) + ": " + conflict.message});
  }
  ValidateDataSources(s, found);
  return ValidateResult(o, found);
}

// Opens the session under the state lock, loads the state and configures
// the provider. `unrefreshed`, when given, receives the state as loaded.
Status OpenConfigured(const Options& o, Session& s, State& state, bool config_optional,
                      State* unrefreshed) {
  Status st = Open(o, s, true, config_optional);
  if (!st.ok()) return st;
  state = std::move(s.opened);
  // A create whose resource is in the state after all is settled.
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    it = state.resources.count(it->first) ? state.creates_in_flight.erase(it) : std::next(it);
  }
  auto moves = CarryOutMoves(s.config, state);
  if (!moves.ok()) return moves.status();
  s.moves = std::move(*moves);
  if (unrefreshed) *unrefreshed = state;
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return Status::Error("provider.ossel: " + st.message());
  return Status();
}

// While it lives, the first interrupt ends the plug-in's calls in flight at
// once instead of letting them run (a page walk may take long): the
// plug-in's input closes, which cancels them. Only around phases that read:
// a read cut short changes nothing in the tenant. A plug-in that ignores
// its closed input gets the usual grace to end, then is killed.
class ReadsEndOnInterrupt {
 public:
  explicit ReadsEndOnInterrupt(PluginClient& plugin)
      : watcher_([this, &plugin] {
          std::unique_lock<std::mutex> lock(mu_);
          while (!done_) {
            if (InterruptRequested()) {
              plugin.CancelInFlight();
              const auto grace_over =
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
              if (!cv_.wait_until(lock, grace_over, [this] { return done_; })) {
                lock.unlock();
                plugin.KillAfterGrace();
              }
              return;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(50));
          }
        }) {}
  ~ReadsEndOnInterrupt() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  ReadsEndOnInterrupt(const ReadsEndOnInterrupt&) = delete;
  ReadsEndOnInterrupt& operator=(const ReadsEndOnInterrupt&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

// An interrupt ends a phase that only reads with one line instead of the
// errors of the calls it cut short.
Status ReadOnlyResult(Status st) {
  if (!st.ok() && InterruptRequested()) return Status::Error(kReadInterruptedText);
  return st;
}

// OpenConfigured, then refreshes every resource in the state (nothing is
// saved).
Status OpenRefreshed(const Options& o, Session& s, State& state, bool config_optional,
                     State* unrefreshed = nullptr) {
  ReadOnlyPhase reading;
  Status st = OpenConfigured(o, s, state, config_optional, unrefreshed);
  if (!st.ok()) return ReadOnlyResult(st);
  ReadsEndOnInterrupt reads_end(*s.plugin);
  return ReadOnlyResult(RefreshState(*s.plugin, state, o.parallelism, &InterruptRequested()));
}

std::string ImportCommand(const Options& o, const std::string& address,
                          const std::string& id = "ID") {
  std::string command = "cairn-lite import " + Printable(address) + " " + Printable(id);
  if (o.config != Options{}.config) command += " --config " + Printable(o.config);
  if (o.state != Options{}.state) command += " --state " + Printable(o.state);
  return command;
}

std::string InFlightText(const CreateInFlight& c) {
  return Printable(c.address) + ": a create started " +
         (c.started_at.empty() ? "" : "at " + Printable(c.started_at) + " ") +
         "by an earlier run was never recorded; the object may exist in the tenant";
}

// The planned create of `address`, if the plan creates it.
const Change* CreateOf(const std::vector<Change>& changes, const std::string& address) {
  for (const auto& ch : changes) {
    if (ch.address == address && (ch.action == "create" || ch.action == "replace")) return &ch;
  }
  return nullptr;
}

// What the tenant holds that matches the configuration of a create in
// flight, for the types the plug-in can find by what a configuration says.
struct Matches {
  bool looked = false;
  std::vector<std::string> ids;
  std::string failure;  // why looking failed
};

Matches MatchesOf(const Session& s, const CreateInFlight& c, const Change* create) {
  Matches m;
  const Json findable = s.schema.raw.value("findable", Json::array());
  if (create == nullptr || !findable.is_array() ||
      std::find(findable.begin(), findable.end(), Json(c.type)) == findable.end()) {
    return m;
  }
  m.looked = true;
  auto ids = s.plugin->FindResourceIds(c.type, create->config);
  if (ids.ok()) {
    m.ids = std::move(*ids);
  } else {
    m.failure = ids.status().message();
  }
  return m;
}

// How to settle a create in flight, given what the tenant holds.
std::string Advice(const Options& o, const CreateInFlight& c, const Matches& m) {
  const std::string otherwise =
      " (or, when it is not there, apply with --create-anew to create it)";
  if (!m.looked) {
    return ". Find its id in the tenant and run: " + ImportCommand(o, c.address) + otherwise;
  }
  if (!m.failure.empty()) {
    return "; looking for it in the tenant failed (" + m.failure +
           "). Find its id and run: " + ImportCommand(o, c.address) + otherwise;
  }
  if (m.ids.empty()) {
    return "; the tenant holds no object that matches its configuration, so apply with "
           "--create-anew to create it (or, if it is there after all, run: " +
           ImportCommand(o, c.address) + ")";
  }
  if (m.ids.size() == 1) {
    return "; the tenant holds one object that matches its configuration: import it with: " +
           ImportCommand(o, c.address, m.ids[0]) + ", or apply with --adopt";
  }
  std::string ids;
  for (const auto& id : m.ids) ids += (ids.empty() ? "" : ", ") + Printable(id);
  return "; the tenant holds " + std::to_string(m.ids.size()) +
         " objects that match its configuration (" + ids +
         "), so none is adopted: import the right one with: " + ImportCommand(o, c.address);
}

// The tenant's answer when what a create makes exists already.
bool SaysItExists(const std::string& message) {
  return message.find("409 Conflict") != std::string::npos ||
         message.find("already exists") != std::string::npos;
}

// For each create the tenant refused because the object exists, how to
// import it, with its id when the plug-in finds exactly one that matches.
void AddImportHints(const Options& o, const Session& s, const std::vector<Change>& changes,
                    ApplyResult& result) {
  const Json findable = s.schema.raw.value("findable", Json::array());
  for (const auto& [address, message] : result.failed_creates) {
    if (!SaysItExists(message)) continue;
    const Change* create = CreateOf(changes, address);
    std::string hint = "; the object exists in the tenant already: ";
    std::vector<std::string> ids;
    if (create && findable.is_array() &&
        std::find(findable.begin(), findable.end(), Json(create->type)) != findable.end()) {
      auto found = s.plugin->FindResourceIds(create->type, create->config);
      if (found.ok()) ids = std::move(*found);
    }
    hint += ids.size() == 1 ? "import it with: " + ImportCommand(o, address, ids[0])
                            : "find its id and import it with: " + ImportCommand(o, address);
    const std::string line = Printable(address) + ": " + message;
    for (auto& e : result.errors) {
      if (e == line) e += hint;
    }
  }
}

// Creates an earlier run started but never recorded: a plan shows them, an
// apply that would create one again stops unless the user asked for that.
// Entries of resources that left the configuration are reported and dropped
// by an apply, which would not create them.
Status CheckCreatesInFlight(const Options& o, const Session& s, const State& state,
                            const std::vector<Change>& changes, bool apply, bool destroy) {
  std::string blocked;
  for (const auto& [address, c] : state.creates_in_flight) {
    const Change* create = CreateOf(changes, address);
    if (!apply || destroy || !create || o.create_anew) {
      std::string what = InFlightText(c);
      if (!s.config.Find(address)) {
        what += " (it is no longer in the configuration: delete it in the tenant if it is there)";
      } else if (create && !o.create_anew) {
        what += Advice(o, c, MatchesOf(s, c, create));
      } else if (create) {
        what += "; creating it again as --create-anew asks";
      }
      PrintLabelled(stderr, "Warning", what);
      continue;
    }
    if (!blocked.empty()) blocked += "\n";
    blocked += InFlightText(c) + Advice(o, c, MatchesOf(s, c, create));
  }
  if (!blocked.empty()) return Status::Error(blocked);
  return Status();
}

// apply --adopt: imports, for each create in flight, the one object that
// matches its configuration; true when any was adopted. Ambiguous matches
// are never adopted.
common::StatusOr<bool> AdoptCreatesInFlight(Session& s, State& state,
                                            const std::vector<Change>& changes) {
  bool adopted = false;
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    const CreateInFlight& c = it->second;
    const Matches m = MatchesOf(s, c, CreateOf(changes, c.address));
    if (m.ids.size() != 1) {
      ++it;
      continue;
    }
    auto imported = s.plugin->ImportResource(c.type, m.ids[0]);
    auto read = imported.ok() ? s.plugin->ReadResource(c.type, *imported) : imported;
    if (!read.ok()) return Status::Error(Printable(c.address) + ": " + read.status().message());
    if (!read->is_object()) {
      ++it;
      continue;
    }
    StateResource r;
    r.address = c.address;
    r.type = c.type;
    r.name = c.name;
    r.id = read->value("id", std::string());
    r.attributes = read->value("attributes", Json::object());
    const auto& deps = s.deps[c.address];
    r.depends_on.assign(deps.begin(), deps.end());
    PrintLabelled(stderr, "Warning",
                  Printable(c.address) + ": adopted " + Printable(r.id) +
                      ", the one object in the tenant that matches its configuration, whose "
                      "create an earlier run never recorded");
    state.resources[c.address] = std::move(r);
    it = state.creates_in_flight.erase(it);
    adopted = true;
  }
  return adopted;
}

// A plan that would delete or replace a resource whose lifecycle says
// prevent_destroy fails before anything is sent.
Status CheckPreventDestroy(const Configuration& config, const std::vector<Change>& changes) {
  std::string errors;
  for (const auto& c : changes) {
    if (c.action != "delete" && c.action != "replace") continue;
    const ResourceConfig* rc = config.Find(c.address);
    if (!rc || !rc->lifecycle.prevent_destroy) continue;
    std::string what = "destroy it";
    if (c.action == "replace") {
      std::string forcing;
      for (const auto& path : c.requires_replace) {
        forcing += (forcing.empty() ? "" : ", ") + Quote(AttributePathText(path));
      }
      what = "replace it" + (forcing.empty() ? "" : " (forced by " + forcing + ")");
    }
    errors += (errors.empty() ? "" : "\n") + Printable(c.address) +
              ": lifecycle.prevent_destroy is set, and the plan would " + what +
              "; nothing was changed (remove prevent_destroy from its lifecycle to allow it)";
  }
  if (errors.empty()) return Status();
  return Status::Error(errors);
}

// Each resource's value as the plan leaves it, for the outputs.
std::map<std::string, KnownResource> PlannedValues(const std::vector<Change>& changes) {
  std::map<std::string, KnownResource> out;
  for (const auto& c : changes) {
    if (!c.configured || !c.planned.is_object()) continue;
    out[c.address] = KnownResource{c.planned, c.unknown};
  }
  return out;
}

// The outputs of what is in `state`.
common::StatusOr<std::map<std::string, OutputValue>> StateOutputs(const Session& s,
                                                                  const State& state) {
  std::map<std::string, KnownResource> known;
  for (const auto& [address, r] : state.resources) {
    known[address] = KnownResource{r.ProtocolState(), Json::array()};
  }
  return EvaluateOutputs(s.config, s.schema, [&](const std::string& a) -> const KnownResource* {
    auto it = known.find(a);
    return it == known.end() ? nullptr : &it->second;
  });
}

// What plan, apply and destroy start from: the refreshed state (and the
// state as loaded) and the changes planned against it.
struct Planned {
  Session session;
  State state;
  State unrefreshed;
  std::vector<Change> changes;
};

// --target: the changes outside the targets' closure are left out.
Status KeepOnlyTargets(const Options& o, bool destroy, Planned& p) {
  if (o.targets.empty()) return Status();
  auto targeted = TargetedAddresses(o.targets, p.session.config, p.session.deps, p.state, destroy);
  if (!targeted.ok()) return targeted.status();
  KeepTargeted(p.changes, *targeted);
  return Status();
}

// Said before a targeted plan, so nobody takes it for the whole picture.
std::string PartialPlanNote(const Options& o, bool destroy) {
  std::string names;
  for (const std::string& t : o.targets) names += (names.empty() ? "" : ", ") + Printable(t);
  return "Note: this plan is partial (--target " + names + "): only " +
         (destroy ? "those resources and what depends on them"
                  : "those resources and what they need") +
         "; other changes are neither shown nor applied.\n\n";
}

Status PlanRunReading(const Options& o, bool apply, bool destroy, Planned& p);

// Everything before the first change: the refresh and the plan only read.
Status PlanRun(const Options& o, bool apply, bool destroy, Planned& p) {
  ReadOnlyPhase reading;
  return ReadOnlyResult(PlanRunReading(o, apply, destroy, p));
}

Status PlanRunReading(const Options& o, bool apply, bool destroy, Planned& p) {
  Status st = OpenConfigured(o, p.session, p.state, destroy, &p.unrefreshed);
  if (!st.ok()) return st;
  ReadsEndOnInterrupt reads_end(*p.session.plugin);
  auto changes = RefreshAndPlan(*p.session.plugin, p.session.config, p.session.deps, p.state,
                                destroy, o.parallelism, &InterruptRequested());
  if (!changes.ok()) return changes.status();
  p.changes = std::move(*changes);
  st = KeepOnlyTargets(o, destroy, p);
  if (!st.ok()) return st;
  if (apply && !destroy && o.adopt && !o.create_anew && !p.state.creates_in_flight.empty()) {
    auto adopted = AdoptCreatesInFlight(p.session, p.state, p.changes);
    if (!adopted.ok()) return adopted.status();
    if (*adopted) {
      // Kept at once, as an import is: the apply may still stop on another
      // create in flight.
      st = p.session.held->Recorder(p.state)->Save();
      if (!st.ok()) return st;
      // Planned again: what was adopted is updated or left alone, not created.
      changes = RefreshAndPlan(*p.session.plugin, p.session.config, p.session.deps, p.state,
                               destroy, o.parallelism, &InterruptRequested());
      if (!changes.ok()) return changes.status();
      p.changes = std::move(*changes);
      st = KeepOnlyTargets(o, destroy, p);
      if (!st.ok()) return st;
    }
  }
  st = CheckPreventDestroy(p.session.config, p.changes);
  if (!st.ok()) return st;
  return CheckCreatesInFlight(o, p.session, p.state, p.changes, apply, destroy);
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

// When a plan is made, in UTC.
std::string PlanMadeAt() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&now, &utc) == nullptr) return "";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// plan --out: the changes with what they were planned against, the
// variable values they were planned with, and what `show FILE` needs to
// print them as the plan did without the configuration.
Status SavePlan(const Options& o, const Planned& p,
                const std::map<std::string, OutputValue>& planned_outputs) {
  SavedPlan plan;
  plan.lineage = p.unrefreshed.lineage;
  plan.serial = p.unrefreshed.serial;
  plan.workspace = p.session.config.site.workspace;
  auto digest = FileDigest(o.config);
  if (!digest.ok()) return digest.status();
  plan.config_digest = *digest;
  for (const auto& [path, _] : p.session.config.site.files->Snapshot()) {
    auto file = FileDigest(path);
    if (!file.ok()) return file.status();
    plan.file_digests[path] = *file;
  }
  plan.targets = o.targets;
  plan.changes = p.changes;
  const Configuration& config = p.session.config;
  for (const auto& [name, v] : config.variables) {
    auto value = config.variable_values.find(name);
    if (value != config.variable_values.end()) {
      plan.variables[name] = SavedVariable{value->second, v.sensitive};
    }
  }
  plan.sensitive = p.session.sensitivity.attributes;
  plan.moves = p.session.moves;
  plan.recorded_outputs = p.state.outputs.is_object() ? p.state.outputs : Json::object();
  plan.planned_outputs = planned_outputs;
  plan.created_at = PlanMadeAt();
  plan.made_by = std::string("cairn-lite ") + kVersion;
  plan.drift = DriftChanges(p.unrefreshed, p.state, p.session.display, p.changes);
  return WriteSavedPlan(o.out, plan);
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
  auto store = OpenStateBackend({o.config, o.state});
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

Status CheckPlanOut(const Options& o) { return CheckOutputFile(o, o.out, "--out"); }

// The creates in flight that will make `apply FILE` refuse the saved plan,
// as they make a plain apply stop.
std::vector<std::string> InFlightCreatesPlanned(const State& state,
                                                const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& [address, c] : state.creates_in_flight) {
    if (CreateOf(changes, address)) out.push_back(address);
  }
  return out;
}

// What apply FILE checks before anything is sent: the plan is whole, the
// configuration is the one it was made from, the state has not moved on.
Status CheckSavedPlan(const Options& o, const SavedPlan& plan, const State& state,
                      const std::string& workspace) {
  if (plan.workspace != workspace) {
    return Status::Error("the saved plan was made in workspace " + Quote(plan.workspace) +
                         ", and the current one is " + Quote(workspace) + "; select " +
                         Quote(plan.workspace) + " to apply it, or make a new plan here");
  }
  auto digest = FileDigest(o.config);
  if (!digest.ok()) return digest.status();
  if (*digest != plan.config_digest) {
    return Status::Error("the saved plan was made from another configuration than " +
                         Quote(o.config) + " holds now; make a new plan");
  }
  for (const auto& [path, saved] : plan.file_digests) {
    auto file = FileDigest(path);
    if (!file.ok() || *file != saved) {
      return Status::Error("the saved plan was made when " + Quote(path) +
                           ", which the configuration reads, held other content; make a new plan");
    }
  }
  if (state.lineage != plan.lineage) {
    return Status::Error("the saved plan was made for another state than " + Quote(o.state) +
                         " (its lineage differs); make a new plan");
  }
  if (state.serial != plan.serial) {
    return Status::Error("the state changed since the plan was made (serial " +
                         std::to_string(plan.serial) + ", now " + std::to_string(state.serial) +
                         "); make a new plan");
  }
  return Status();
}

// The end of an apply: the outputs worked out from the state as the apply
// left it and saved with it, the totals, the outputs, the errors.
int FinishApply(const Options& o, const Session& s, StateRecorder& store, const Json& recorded,
                ApplyResult& result, bool destroy, ApplyOutput& output) {
  Json outputs = Json::object();
  if (!destroy) {
    auto computed = StateOutputs(s, store.Snapshot());
    if (computed.ok()) {
      outputs = OutputsForState(*computed);
    } else {
      result.errors.push_back(computed.status().message());
    }
  }
  if (outputs != recorded) {
    Status st = store.SetOutputs(outputs);
    if (!st.ok()) result.errors.push_back("cannot save the outputs: " + st.message());
  }
  if (o.json && !outputs.empty()) {
    Json listed = Json::object();
    for (const auto& [name, v] : outputs.items()) {
      const bool sensitive = v.value("sensitive", false);
      listed[name] = {{"sensitive", sensitive}};
      if (!sensitive) listed[name]["value"] = v.value("value", Json());
    }
    std::printf("%s", LineText({{"type", "outputs"}, {"outputs", listed}}).c_str());
  }
  output.Finished(result, destroy);
  if (!o.json) std::printf("%s", RenderOutputs(outputs).c_str());
  std::fflush(stdout);
  for (const auto& e : result.errors) PrintError(e);
  return result.errors.empty() ? 0 : 1;
}

// apply PLANFILE: exactly the saved changes, made with the saved variable
// values, with no refresh and no new plan.
int ApplySaved(const Options& o, const std::string& path) {
  const std::unique_ptr<ApplyOutput> output = std::make_unique<RedactedApplyOutput>(
      o.json ? NewJsonApplyOutput() : NewHumanApplyOutput(StyleFor(o.no_color, STDOUT_FILENO)));
  const auto fail = [&](const std::string& message) {
    output->Failed(message);
    return Fail(message);
  };
  auto plan = ReadSavedPlan(path);
  if (!plan.ok()) return fail(plan.status().message());
  std::map<std::string, Json> saved_values;
  for (const auto& [name, v] : plan->variables) saved_values[name] = v.value;
  Session s;
  s.saved_variables = &saved_values;
  Status st = Open(o, s, true);
  if (!st.ok()) return fail(st.message());
  State state = std::move(s.opened);
  st = CheckSavedPlan(o, *plan, state, s.store->CurrentWorkspace());
  if (!st.ok()) return fail(st.message());
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    it = state.resources.count(it->first) ? state.creates_in_flight.erase(it) : std::next(it);
  }
  // The plan's changes name the new addresses; the file's configuration is
  // the plan's, so these are the moves the plan showed.
  auto moves = CarryOutMoves(s.config, state);
  if (!moves.ok()) return fail(moves.status().message());
  if (!o.json) std::printf("%s", MovesText(*moves).c_str());
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return fail("provider.ossel: " + st.message());
  // A saved plan is no way around the guard a plain apply keeps.
  st = CheckCreatesInFlight(o, s, state, plan->changes, true, false);
  if (!st.ok()) return fail(st.message());
  output->Plan(Shown(plan->changes), s.display, Shown(state), Shown(state));
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    bool keep = s.config.Find(it->first) && !o.create_anew;
    it = keep ? std::next(it) : state.creates_in_flight.erase(it);
  }
  auto store = s.held->Recorder(state);
  ApplyResult result = ApplyChanges(*s.plugin, s.config, plan->changes, *store, o.parallelism,
                                    *output, ApplyOptions{&InterruptRequested()});
  return FinishApply(o, s, *store, state.outputs, result, false, *output);
}

// Replaces each value `marks` flags (PlanJson's *_sensitive shape) by the
// text a plan prints for it.
void HideMarked(Json& value, const Json& marks) {
  if (marks == true) {
    if (!value.is_null()) value = "(sensitive value)";
    return;
  }
  if (marks.is_object() && value.is_object()) {
    for (const auto& [k, m] : marks.items()) {
      if (value.contains(k)) HideMarked(value[k], m);
    }
  } else if (marks.is_array() && value.is_array()) {
    for (std::size_t i = 0; i < marks.size() && i < value.size(); ++i)
      HideMarked(value[i], marks[i]);
  }
}

// For showing what was recorded: the configuration, when there is one,
// says which values derive from secrets; no variable needs a value for
// that, and the secrets' texts are hidden too when their values are at hand.
void MarkSecretsForDisplay(const Options& o, Session& s) {
  if (FileIsMissing(o.config)) return;
  auto config = LoadConfiguration(o.config);
  if (!config.ok() || !CheckConfiguration(*config, s.schema).ok()) return;
  s.display = SchemaForDisplay(s.schema, *config, FindSensitive(*config, s.schema));
  if (ResolveVariables(*config, VariableInputs{o.vars, o.var_file}).ok()) {
    Secrets() = SecretTexts(*config);
  }
}

// What a saved plan records as secret, as `schema` marks it for display:
// the paths derived from secrets, and the sensitive variables' texts.
void MarkSavedSecrets(const SavedPlan& plan, Session& s) {
  for (const auto& [address, paths] : plan.sensitive) {
    for (const Change& c : plan.changes) {
      if (c.address != address || c.data) continue;
      auto type = s.schema.resources.find(c.type);
      if (type != s.schema.resources.end()) {
        s.display.instances[address] = MarkedSensitive(type->second, paths);
      }
    }
  }
  Configuration secrets;
  for (const auto& [name, v] : plan.variables) {
    if (!v.sensitive) continue;
    secrets.variables[name].sensitive = true;
    secrets.variable_values[name] = v.value;
  }
  Secrets() = SecretTexts(secrets);
}

// The changes as show PLANFILE --json prints them: PlanJson's document,
// each value its marks flag hidden (secret texts are left to the caller).
Json ShownChangesJson(const std::vector<Change>& changes, const Session& s) {
  Json out = PlanJson(Shown(changes), s.display);
  for (Json& change : out["changes"]) {
    HideMarked(change["before"], change.value("before_sensitive", Json()));
    HideMarked(change["after"], change.value("after_sensitive", Json()));
  }
  return out;
}

// show PLANFILE --json's document, sensitive values hidden.
Json ShownPlanJson(const SavedPlan& plan, const Session& s) {
  Json out = ShownChangesJson(plan.changes, s);
  Json output_changes = OutputChangesJson(plan.recorded_outputs, plan.planned_outputs);
  if (!output_changes.empty()) out["output_changes"] = std::move(output_changes);
  if (!plan.moves.empty()) out["moved"] = MovesJson(plan.moves);
  out["serial"] = plan.serial;
  out["lineage"] = plan.lineage;
  if (!plan.targets.empty()) out["targets"] = plan.targets;
  return RedactedValue(out, Secrets());
}

// The report's graph: the configuration's, when it is the one the plan was
// made from, coloured by the plan; otherwise `note` says why there is none.
std::string ReportGraphSvg(const Options& o, const SavedPlan& plan, std::string& note) {
  if (FileIsMissing(o.config)) {
    note = "the configuration " + Printable(o.config) + " is not at hand";
    return "";
  }
  auto digest = FileDigest(o.config);
  if (!digest.ok() || *digest != plan.config_digest) {
    note = "the plan was made from another configuration than " + Printable(o.config) + " holds";
    return "";
  }
  auto config = LoadConfiguration(o.config);
  if (!config.ok()) {
    note = config.status().message();
    return "";
  }
  auto graph = BuildConfigGraph(*config);
  if (!graph.ok()) {
    note = graph.status().message();
    return "";
  }
  const GraphPlan actions = GraphPlanFrom(
      plan.changes, plan.moves, OutputChangesJson(plan.recorded_outputs, plan.planned_outputs));
  auto svg = DotToSvg(GraphDot(*graph, &actions));
  if (!svg.ok()) {
    note = svg.status().message();
    return "";
  }
  return *svg;
}

// show PLANFILE --html FILE: the plan as one static page, from what the
// --json document shows and nothing else of the file.
int WriteReport(const Options& o, const std::string& path, const SavedPlan& plan,
                const Session& s) {
  Status st = CheckOutputFile(o, o.html, "--html");
  if (!st.ok()) return Fail(st.message());
  if (SameFile(o.html, path)) {
    return Fail("--html " + Quote(o.html) +
                " is the saved plan; write the report to a file of "
                "its own");
  }
  PlanReport report;
  report.plan_file = path;
  report.plan = ShownPlanJson(plan, s);
  // As the plan's text shows them, not every setting the tenant will fill.
  LeaveOutUnwrittenUnknowns(report.plan["changes"], plan.changes, s.display);
  report.drift = RedactedValue(ShownChangesJson(plan.drift, s)["changes"], Secrets());
  report.config_digest = plan.config_digest;
  report.lineage = plan.lineage;
  report.serial = plan.serial;
  report.targets = plan.targets;
  report.created_at = plan.created_at;
  report.made_by = plan.made_by;
  report.graph_svg = ReportGraphSvg(o, plan, report.graph_note);
  st = WriteFileAtomically(o.html, Redacted(RenderPlanReport(report), Secrets()));
  if (!st.ok()) return Fail(st.message());
  std::printf("Wrote the report of the saved plan %s to %s\n", Printable(path).c_str(),
              Printable(o.html).c_str());
  return 0;
}

// show PLANFILE: the saved plan as plan prints it, from the file alone,
// sensitive values hidden (unlike plan --json, which hands them to the
// program that asked).
int ShowSaved(const Options& o, const std::string& path) {
  auto plan = ReadSavedPlan(path);
  if (!plan.ok()) return Fail(plan.status().message());
  Session s;
  Status st = StartPlugin(o, s);
  if (!st.ok()) return Fail(st.message());
  MarkSavedSecrets(*plan, s);
  if (!o.html.empty()) return WriteReport(o, path, *plan, s);
  if (o.json) {
    std::printf("%s\n", ShownPlanJson(*plan, s).dump().c_str());
    return 0;
  }
  std::printf("Saved plan %s, made against state serial %lld.\n\n", Printable(path).c_str(),
              plan->serial);
  std::string text = MovesText(plan->moves);
  text += RenderPlan(Shown(plan->changes), s.display, StyleFor(o.no_color, STDOUT_FILENO),
                     plan->moves.size());
  text += RenderOutputChanges(plan->recorded_outputs, plan->planned_outputs);
  std::printf("%s", Redacted(text, Secrets()).c_str());
  return 0;
}

// graph: the configuration's dependency graph, read from the file alone
// (the plug-in is not started); with --plan, coloured by a saved plan made
// from this very configuration.
int Graph(const Options& o) {
  if (o.format != "dot" && o.format != "svg") {
    return Fail("--format must be dot or svg, got " + Quote(o.format));
  }
  auto config = LoadConfiguration(o.config);
  if (!config.ok()) return Fail(config.status().message());
  auto graph = BuildConfigGraph(*config);
  if (!graph.ok()) return Fail(graph.status().message());
  GraphPlan actions;
  if (!o.plan_file.empty()) {
    auto plan = ReadSavedPlan(o.plan_file);
    if (!plan.ok()) return Fail(plan.status().message());
    auto digest = FileDigest(o.config);
    if (!digest.ok()) return Fail(digest.status().message());
    if (*digest != plan->config_digest) {
      return Fail("the saved plan " + Quote(o.plan_file) +
                  " was made from another configuration "
                  "than " +
                  Quote(o.config) + " holds now; make a new plan");
    }
    actions = GraphPlanFrom(plan->changes, plan->moves,
                            OutputChangesJson(plan->recorded_outputs, plan->planned_outputs));
  }
  std::string text = GraphDot(*graph, o.plan_file.empty() ? nullptr : &actions);
  if (o.format == "svg") {
    auto svg = DotToSvg(text);
    if (!svg.ok()) return Fail(svg.status().message());
    text = std::move(*svg);
  }
  if (o.out.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  Status st = CheckOutputFile(o, o.out, "--out");
  if (st.ok() && !o.plan_file.empty() && SameFile(o.out, o.plan_file)) {
    st = Status::Error("--out " + Quote(o.out) +
                       " is the saved plan; write the graph to a file "
                       "of its own");
  }
  if (st.ok()) st = WriteFileAtomically(o.out, text);
  if (!st.ok()) return Fail(st.message());
  return 0;
}

// apply and destroy: the plan, then the changes carried out, told through
// `output` from the first line to the last.
int Apply(const Options& o, bool destroy) {
  const std::unique_ptr<ApplyOutput> output = std::make_unique<RedactedApplyOutput>(
      o.json ? NewJsonApplyOutput() : NewHumanApplyOutput(StyleFor(o.no_color, STDOUT_FILENO)));
  const auto fail = [&](const std::string& message) {
    output->Failed(message);
    return Fail(message);
  };
  Planned p;
  Status st = PlanRun(o, true, destroy, p);
  if (!st.ok()) return fail(st.message());
  Session& s = p.session;
  State& state = p.state;
  if (!o.targets.empty() && !o.json) std::printf("%s", PartialPlanNote(o, destroy).c_str());
  if (!o.json) std::printf("%s", MovesText(s.moves).c_str());
  output->Plan(Shown(p.changes), s.display, Shown(p.unrefreshed), Shown(state));
  if (!destroy) {
    // Reported above; what an apply does not create again is forgotten,
    // what it creates again is noted afresh as it starts.
    for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
      bool keep = s.config.Find(it->first) && !o.create_anew;
      it = keep ? std::next(it) : state.creates_in_flight.erase(it);
    }
  }
  // The store holds the one copy of the state from here on.
  p.unrefreshed = State{};
  auto store = s.held->Recorder(std::move(state));
  // The refresh may have dropped resources that are gone.
  st = store->Save();
  if (!st.ok()) return fail(st.message());
  ApplyResult result = ApplyChanges(*s.plugin, s.config, p.changes, *store, o.parallelism, *output,
                                    ApplyOptions{&InterruptRequested()});
  AddImportHints(o, s, p.changes, result);
  return FinishApply(o, s, *store, state.outputs, result, destroy, *output);
}

int Plan(const Options& o) {
  const auto fail = [&](const std::string& message) {
    // With --json said on standard output too, in the lines apply --json writes.
    for (const auto& failure :
         o.json ? Failures(Redacted(message, Secrets())) : std::vector<std::string>{}) {
      std::printf("%s", LineText(DiagnosticLine("", failure)).c_str());
    }
    return Fail(message);
  };
  if (!o.out.empty()) {
    Status out = CheckPlanOut(o);
    if (!out.ok()) return fail(out.message());
  }
  Planned p;
  Status st = PlanRun(o, false, false, p);
  if (!st.ok()) return fail(st.message());
  PlanCounts counts = CountChanges(p.changes);
  // A move changes the state only, but it is a change to review.
  bool any = counts.add + counts.change + counts.destroy > 0 || !p.session.moves.empty();
  auto planned_outputs = EvaluateOutputs(
      p.session.config, p.session.schema,
      [values = PlannedValues(p.changes)](const std::string& a) -> const KnownResource* {
        auto it = values.find(a);
        return it == values.end() ? nullptr : &it->second;
      });
  if (!planned_outputs.ok()) return fail(planned_outputs.status().message());
  if (!o.out.empty()) {
    st = SavePlan(o, p, *planned_outputs);
    if (!st.ok()) return fail(st.message());
    for (const std::string& address : InFlightCreatesPlanned(p.state, p.changes)) {
      PrintLabelled(stderr, "Warning",
                    "apply " + Printable(o.out) +
                        " will refuse the saved plan, as apply does: " + Printable(address) +
                        " would be created again while a create of it by an earlier run was "
                        "never recorded; settle it as said above, then make a new plan");
    }
  }
  if (o.json) {
    Json plan = PlanJson(Shown(p.changes), p.session.display);
    Json output_changes = OutputChangesJson(p.state.outputs, *planned_outputs);
    if (!output_changes.empty()) plan["output_changes"] = std::move(output_changes);
    if (!p.state.creates_in_flight.empty()) {
      Json addresses = Json::array();
      for (const auto& [address, c] : p.state.creates_in_flight) addresses.push_back(address);
      plan["creates_in_flight"] = addresses;
    }
    if (!o.targets.empty()) plan["targets"] = o.targets;
    if (!p.session.moves.empty()) plan["moved"] = MovesJson(p.session.moves);
    std::printf("%s", LineText(PlanLine(plan)).c_str());
    return o.detailed_exitcode && any ? 2 : 0;
  }
  const RenderStyle style = StyleFor(o.no_color, STDOUT_FILENO);
  if (!o.targets.empty()) std::printf("%s", PartialPlanNote(o, false).c_str());
  std::printf("%s", RenderDrift(Shown(p.unrefreshed), Shown(p.state), p.session.display, style,
                                Shown(p.changes))
                        .c_str());
  std::printf("%s", MovesText(p.session.moves).c_str());
  std::printf(
      "%s", RenderPlan(Shown(p.changes), p.session.display, style, p.session.moves.size()).c_str());
  std::printf("%s", RenderOutputChanges(p.state.outputs, *planned_outputs).c_str());
  if (!o.out.empty()) {
    std::printf("\nSaved the plan to %s. Apply exactly this plan with: cairn-lite apply %s\n",
                Printable(o.out).c_str(), Quote(o.out).c_str());
  }
  return o.detailed_exitcode && any ? 2 : 0;
}

int Refresh(const Options& o) {
  Session s;
  State state;
  State unrefreshed;
  Status st = OpenRefreshed(o, s, state, false, &unrefreshed);
  if (!st.ok()) return Fail(st.message());
  st = RefreshDataSources(*s.plugin, s.config, s.deps, state);
  if (!st.ok()) return Fail(st.message());
  auto outputs = StateOutputs(s, state);
  if (!outputs.ok()) return Fail(outputs.status().message());
  state.outputs = OutputsForState(*outputs);
  st = s.held->Recorder(state)->Save();
  if (!st.ok()) return Fail(st.message());
  // What changed in the tenant, and what is gone from it, before the count.
  std::printf("%s", RenderDrift(Shown(unrefreshed), Shown(state), s.display,
                                StyleFor(o.no_color, STDOUT_FILENO))
                        .c_str());
  std::printf("Refresh complete! Resources: %zu in the state.\n", state.resources.size());
  return 0;
}

int Import(const Options& o) {
  if (o.args.size() != 2) return Fail("usage: cairn-lite import ADDRESS ID");
  const std::string& address = o.args[0];
  const std::string& id = o.args[1];
  Session s;
  Status st = Open(o, s, true);
  if (!st.ok()) return Fail(st.message());
  const ResourceConfig* rc = s.config.Find(address);
  if (!rc && s.config.FindData(address)) {
    return Fail("import: " + Printable(address) + " is a data source, which is read, not imported");
  }
  if (!rc)
    return Fail("import: " + Printable(address) + " is not declared in " + Printable(o.config));
  State* loaded = &s.opened;
  if (loaded->resources.count(address)) {
    return Fail("import: " + Printable(address) + " is already in the state " + Printable(o.state));
  }
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return Fail("provider.ossel: " + st.message());
  auto imported = s.plugin->ImportResource(rc->type, id);
  if (!imported.ok()) return Fail(Printable(address) + ": " + imported.status().message());
  if (!imported->is_object()) return Fail(Printable(address) + ": the plug-in imported nothing");
  auto read = s.plugin->ReadResource(rc->type, *imported);
  if (!read.ok()) return Fail(Printable(address) + ": " + read.status().message());
  if (read->is_null())
    return Fail(Printable(address) + ": no object with id " + Quote(id) + " exists");
  auto store = s.held->Recorder(std::move(*loaded));
  auto deps = s.deps[address];
  st = store->Record(address, rc->type, rc->name, *read, {deps.begin(), deps.end()});
  if (st.ok()) st = store->Save();
  if (!st.ok()) return Fail(st.message());
  std::printf("%s: Import complete [id=%s]\n", Printable(address).c_str(),
              Printable(read->value("id", std::string())).c_str());
  return 0;
}

// How show and state show print recorded resources: only the schema says
// which values are sensitive, and the configuration, when there is one,
// which derive from secrets; no variable needs a value for that.
common::StatusOr<std::string> DisplayedState(const Options& o, const State& state) {
  Session s;
  Status st = StartPlugin(o, s);
  if (!st.ok()) return st;
  MarkSecretsForDisplay(o, s);
  return RenderState(Shown(state), s.display);
}

int Show(const Options& o) {
  auto store = OpenStateBackend({o.config, o.state});
  if (!store.ok()) return Fail(store.status().message());
  if (o.json) {
    auto text = (*store)->StoredDocument();
    if (!text.ok()) return Fail(text.status().message());
    if (text->has_value()) {
      std::fwrite((*text)->data(), 1, (*text)->size(), stdout);
      return 0;
    }
  }
  // Read-only: a killed run's journal is applied in memory, both files stay.
  auto state = (*store)->Read();
  if (!state.ok()) return Fail(state.status().message());
  if (o.json) {
    std::printf("%s\n",
                state->ToJson().dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return 0;
  }
  if (state->resources.empty()) {
    std::printf("No resources in the state.\n%s", RenderOutputs(state->outputs).c_str());
    return 0;
  }
  auto shown = DisplayedState(o, *state);
  if (!shown.ok()) return Fail(shown.status().message());
  std::printf("%s%s", shown->c_str(), RenderOutputs(state->outputs).c_str());
  return 0;
}

int Export(const Options& o) {
  auto store = OpenStateBackend({o.config, o.state});
  if (!store.ok()) return Fail(store.status().message());
  if (!FileIsMissing(o.config) && !o.force) {
    return Fail("export: " + o.config + " exists; pass --force to overwrite it");
  }
  if ((*store)->Exists() && !o.force) {
    return Fail("export: " + o.state + " exists; pass --force to overwrite it");
  }
  Session s;
  // An existing configuration (being overwritten with --force) still gives
  // the provider settings; without one they come from the environment.
  Status st = Open(o, s, true, true);
  if (!st.ok()) return Fail(st.message());
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return Fail("provider.ossel: " + st.message());
  ExportOptions options;
  options.types = o.types;
  options.parallelism = o.parallelism;
  const Json configured_id =
      s.config.provider.is_object() ? s.config.provider.value("client_id", Json()) : Json();
  const char* env_id = std::getenv("OSSEL_CLIENT_ID");
  options.provider_client_id = configured_id.is_string() ? configured_id.get<std::string>()
                               : env_id                  ? env_id
                                                         : "";
  ExportResult result;
  {
    ReadOnlyPhase reading;
    ReadsEndOnInterrupt reads_end(*s.plugin);
    st = ReadOnlyResult(ExportTenant(*s.plugin, s.schema, options, result));
  }
  if (!st.ok()) return Fail(st.message());
  // Literal values; a setting derived from a sensitive variable is left to
  // the environment rather than written out.
  Json provider = Json::object();
  if (s.config.provider.is_object()) {
    for (const auto& [key, value] : s.config.provider.items()) {
      Configuration one = s.config;
      one.provider = Json{{key, s.provider_written.value(key, Json())}};
      if (!FindSensitive(one, s.schema).provider) provider[key] = value;
    }
  }
  if (!provider.empty()) result.config["provider"]["ossel"] = provider;
  st = WriteFileAtomically(o.config, result.config.dump(2) + "\n");
  if (!st.ok()) return Fail("export: " + st.message());
  st = s.held->Recorder(result.state)->Save();
  if (!st.ok()) return Fail("export: " + st.message());
  for (const auto& address : result.exported) {
    std::printf("%s: exported\n", Printable(address).c_str());
  }
  for (const auto& skipped : result.skipped) {
    std::printf("skipped %s\n", Printable(skipped).c_str());
  }
  if (!result.fill_in.empty()) {
    std::printf("\nThe tenant never returns these secrets; fill in those you use in %s:\n",
                o.config.c_str());
    for (const auto& f : result.fill_in) std::printf("  %s\n", Printable(f).c_str());
  }
  std::printf("\nExport complete! %zu resources written to %s and %s.\n", result.exported.size(),
              o.config.c_str(), o.state.c_str());
  return 0;
}

int Schema(const Options& o) {
  Session s;
  Status st = StartPlugin(o, s);
  if (!st.ok()) return Fail(st.message());
  std::printf("%s\n", s.schema.raw.dump(2).c_str());
  return 0;
}

}  // namespace

int RunCommand(const Options& o) {
  const std::string& c = o.command;
  InstallInterruptHandlers();
  const bool takes_plan_file = (c == "apply" || c == "show") && o.args.size() == 1;
  if (c == "__complete") return CompleteCommand(o);
  if (!o.html.empty() && !(c == "show" && o.args.size() == 1)) {
    return Fail("--html writes the report of a saved plan: cairn-lite show PLANFILE --html FILE");
  }
  if (c != "import" && c != "state" && c != "output" && c != "workspace" && !takes_plan_file &&
      !o.args.empty()) {
    return Fail("unexpected argument " + Quote(o.args[0]) + " for " + Printable(c));
  }
  if (c == "validate") return Validate(o);
  if (c == "plan") return Plan(o);
  if (c == "apply") return o.args.empty() ? Apply(o, false) : ApplySaved(o, o.args[0]);
  if (c == "destroy") return Apply(o, true);
  if (c == "refresh") return Refresh(o);
  if (c == "import") return Import(o);
  if (c == "show") return o.args.empty() ? Show(o) : ShowSaved(o, o.args[0]);
  if (c == "schema") return Schema(o);
  if (c == "export") return Export(o);
  if (c == "output") return OutputCommand(o);
  if (c == "graph") return Graph(o);
  if (c == "workspace") return RunWorkspaceCommand(o);
  if (c == "state") {
    return RunStateCommand(o, [&o](const State& state) { return DisplayedState(o, state); });
  }
  return Fail("unknown command " + Quote(c) +
              " (expected validate, plan, apply, destroy, refresh, import, show, schema, export, "
              "state, output, graph or workspace)");
}

}  // namespace cairn_lite
