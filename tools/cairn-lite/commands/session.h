// What the commands share: the session a command opens (state store, plug-in,
// checked configuration), the messages without secrets, the read-only
// phases, and the file checks; then the commands, one family to a file.
#pragma once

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

// Values of sensitive variables, once known, kept out of every message.
using SecretTexts_ = std::vector<std::string>;

// Several failures are joined by line feeds: each gets its own "Error:".
void PrintError(const std::string& message, const SecretTexts_& secrets);

int Fail(const std::string& message, const SecretTexts_& secrets = {});

// What is shown of changes or a state: the values themselves when nothing
// is secret, else a copy without the secrets' texts.
template <typename T>
class ShownValues {
 public:
  explicit ShownValues(const T& values) : values_(&values) {}
  explicit ShownValues(T&& redacted)
      : redacted_(std::make_unique<T>(std::move(redacted))), values_(redacted_.get()) {}
  operator const T&() const { return *values_; }  // NOLINT(google-explicit-constructor)

 private:
  std::unique_ptr<T> redacted_;
  const T* values_;
};

ShownValues<std::vector<Change>> Shown(const std::vector<Change>& changes,
                                       const SecretTexts_& secrets);

ShownValues<State> Shown(const State& state, const SecretTexts_& secrets);

// Tells `inner` everything, error texts without secrets.
class RedactedApplyOutput : public ApplyOutput {
 public:
  RedactedApplyOutput(std::unique_ptr<ApplyOutput> inner, const SecretTexts_& secrets)
      : inner_(std::move(inner)), secrets_(secrets) {}
  void Plan(const std::vector<Change>& changes, const ProviderSchema& schema,
            const State& before_refresh, const State& after_refresh) override {
    inner_->Plan(changes, schema, before_refresh, after_refresh);
  }
  void Started(const std::string& address, PlanAction action, const std::string& id) override {
    inner_->Started(address, action, id);
  }
  void StillRunning(const std::string& address, PlanAction action,
                    std::chrono::seconds elapsed) override {
    inner_->StillRunning(address, action, elapsed);
  }
  void Completed(const std::string& address, PlanAction action, const std::string& id,
                 double elapsed_seconds) override {
    inner_->Completed(address, action, id, elapsed_seconds);
  }
  void Errored(const std::string& address, PlanAction action, const std::string& error) override {
    inner_->Errored(address, action, Redacted(error, secrets_));
  }
  void Skipped(const std::string& address, const std::string& cause) override {
    inner_->Skipped(address, cause);
  }
  void Finished(const ApplyResult& result, bool destroy) override {
    inner_->Finished(result, destroy);
  }
  void Failed(const std::string& message) override { inner_->Failed(Redacted(message, secrets_)); }

 private:
  std::unique_ptr<ApplyOutput> inner_;
  const SecretTexts_& secrets_;  // the session's, filled in once the configuration is read
};

// What a command works with: the plug-in, its schema and the checked
// configuration.
// Warnings of a run go to standard error as they come.
class WarningsToStderr : public RunEvents {
 public:
  void Warning(const std::string& text) override { PrintLabelled(stderr, "Warning", text); }
};

struct Session {
  std::unique_ptr<StateBackend> store;
  std::unique_ptr<HeldState> held;      // `store`'s state, under its lock
  std::unique_ptr<HeldStatePort> port;  // the engine's view of `held`
  WarningsToStderr events;
  SecretTexts_ secrets;  // the sensitive variables' values, once known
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

Status StartPlugin(const Options& o, Session& s);

// Lock, configuration and plug-in, in the order that fails cheapest first.
Status Open(const Options& o, Session& s, bool lock, bool config_optional = false);

// While it lives, the first interrupt ends the plug-in's calls in flight at
// once instead of letting them run (a page walk may take long): the
// plug-in's input closes, which cancels them. Only around phases that read:
// a read cut short changes nothing in the tenant. A plug-in that ignores
// its closed input gets the usual grace to end, then is killed.
class ReadsEndOnInterrupt {
 public:
  explicit ReadsEndOnInterrupt(Plugin& plugin)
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
Status ReadOnlyResult(Status st);

std::string ImportCommand(const Options& o, const std::string& address,
                          const std::string& id = "ID");

RunInputs Inputs(Session& s);

RunOptions RunOptionsFor(const Options& o, Operation operation, Session& s);

// "# FROM has moved to TO" for each move, then a blank line.
std::string MovesText(const std::vector<MovedEntry>& moves);

Json MovesJson(const std::vector<MovedEntry>& moves);

// Whether two paths name one file: by device and inode, so that a link or
// another spelling counts, and by path for what does not exist yet.
bool SameFile(const std::string& a, const std::string& b);

// What a command writes (`option` names it) never overwrites a file the
// host reads or keeps: the configuration, the state, its journal, backup
// or lock.
Status CheckOutputFile(const Options& o, const std::string& out, const char* option);

// The commands, each family in a file of its own.
int Validate(const Options& o);
// apply PLANFILE: exactly the saved changes, made with the saved variable
// values, with no refresh and no new plan.
int ApplySaved(const Options& o, const std::string& path);
// apply and destroy: the plan, then the changes carried out, told through
// `output` from the first line to the last.
int Apply(const Options& o, bool destroy);
int Plan(const Options& o);
// show PLANFILE: the saved plan as plan prints it, from the file alone,
// sensitive values hidden (unlike plan --json, which hands them to the
// program that asked).
int ShowSaved(const Options& o, const std::string& path);
// graph: the configuration's dependency graph, read from the file alone
// (the plug-in is not started); with --plan, coloured by a saved plan made
// from this very configuration.
int Graph(const Options& o);
int Refresh(const Options& o);
int Import(const Options& o);
// How show and state show print recorded resources: only the schema says
// which values are sensitive, and the configuration, when there is one,
// which derive from secrets; no variable needs a value for that.
common::StatusOr<std::string> DisplayedState(const Options& o, const State& state);
int Show(const Options& o);
int Export(const Options& o);
int Schema(const Options& o);

}  // namespace cairn_lite
