// refresh, import, show, export and schema.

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

namespace {

// For showing what was recorded: the configuration, when there is one,
// says which values derive from secrets; no variable needs a value for
// that, and the secrets' texts are hidden too when their values are at hand.
void MarkSecretsForDisplay(const Options& o, Session& s) {
  // Each early return leaves the session's display schema and secrets as they were. A
  // configuration that is missing, does not load or fails its check is no error here, since
  // recorded resources can be shown without it.
  if (FileIsMissing(o.config)) return;
  auto config = LoadConfiguration(o.config);
  if (!config.ok() || !CheckConfiguration(*config, s.schema).ok()) return;
  s.display = SchemaForDisplay(s.schema, *config, FindSensitive(*config, s.schema));
  // Sensitivity has been found by now, so a variable without a value costs only the hiding by
  // text: `secrets` stays empty, while the marks in the display schema remain.
  if (ResolveVariables(*config, VariableInputs{o.vars, o.var_file}).ok()) {
    s.secrets = SecretTexts(*config);
  }
}

}  // namespace

int Refresh(const Options& o) {
  Session s;
  State state;
  State unrefreshed;
  Status st;
  {
    // Covers opening and reading only. The block ends before FinishRefresh, so the part that
    // records the result does not run as a read-only phase.
    ReadOnlyPhase reading;
    st = Open(o, s, true);
    if (st.ok()) {
      // The opened state is moved out of the session, so `s.opened` must not be used after this;
      // RefreshRun gets `unrefreshed` as well, for the comparison printed at the end.
      state = std::move(s.opened);
      st = RefreshRun(Inputs(s), RunOptionsFor(o, Operation::kRefresh, s), unrefreshed, state);
    }
    st = ReadOnlyResult(st);
  }
  if (!st.ok()) return Fail(st.message(), s.secrets);
  // Runs before anything is printed, so drift and the count are shown only for a refresh that was
  // finished.
  st = FinishRefresh(Inputs(s), state);
  if (!st.ok()) return Fail(st.message(), s.secrets);
  // What changed in the tenant, and what is gone from it, before the count.
  std::printf("%s", RenderDrift(Shown(unrefreshed, s.secrets), Shown(state, s.secrets), s.display,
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
  if (!st.ok()) return Fail(st.message(), s.secrets);
  const ResourceConfig* rc = s.config.Find(address);
  // Looked up only to give a clearer message: a data source is declared, so "not declared" would
  // mislead.
  if (!rc && s.config.FindData(address)) {
    return Fail("import: " + Printable(address) + " is a data source, which is read, not imported",
                s.secrets);
  }
  if (!rc)
    return Fail("import: " + Printable(address) + " is not declared in " + Printable(o.config),
                s.secrets);
  // An address already recorded is refused, so an import cannot replace the record of another
  // object.
  if (s.opened.resources.count(address)) {
    return Fail("import: " + Printable(address) + " is already in the state " + Printable(o.state),
                s.secrets);
  }
  // Takes over the opened state. The id printed below is the one ImportRun returns, not the
  // argument as typed.
  auto recorded = ImportRun(Inputs(s), std::move(s.opened), address, id);
  if (!recorded.ok()) return Fail(recorded.status().message(), s.secrets);
  std::printf("%s: Import complete [id=%s]\n", Printable(address).c_str(),
              Printable(*recorded).c_str());
  return 0;
}

// How show and state show print recorded resources: only the schema says
// which values are sensitive, and the configuration, when there is one,
// which derive from secrets; no variable needs a value for that.
common::StatusOr<std::string> DisplayedState(const Options& o, const State& state) {
  Session s;
  Status st = StartPlugin(o, s);
  // Without the schema nothing says which values are sensitive, so a plug-in that does not start
  // is an error instead of a plainer listing.
  if (!st.ok()) return st;
  MarkSecretsForDisplay(o, s);
  // MarkSecretsForDisplay has to run first, as it fills both the secrets Shown removes and the
  // display schema. What Shown returns may only point to `state`, and lives until RenderState is
  // done.
  return RenderState(Shown(state, s.secrets), s.display);
}

int Show(const Options& o) {
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return Fail(store.status().message());
  // The stored document is printed as kept, with no plug-in started and no rendering; when the
  // store has none, the state read below is printed as JSON instead.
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
  // Returns before DisplayedState, so an empty state is shown without starting the plug-in; its
  // outputs are still printed.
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
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return Fail(store.status().message());
  // Both checks come before Open, so a refusal costs neither the lock nor a plug-in start.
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
  if (!st.ok()) return Fail(st.message(), s.secrets);
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return Fail(std::string(kProviderAddress) + ": " + st.message(), s.secrets);
  ExportOptions options;
  options.types = o.types;
  options.parallelism = o.parallelism;
  // `value` throws on JSON that is not an object, hence the test before it.
  const Json configured_id =
      s.config.provider.is_object() ? s.config.provider.value("client_id", Json()) : Json();
  const char* env_id = std::getenv("OSSEL_CLIENT_ID");
  // A client_id that is a string in the configuration wins over the environment; any other type
  // counts as not set. The null test matters, as a std::string cannot be built from a null
  // pointer.
  options.provider_client_id = configured_id.is_string() ? configured_id.get<std::string>()
                               : env_id                  ? env_id
                                                         : "";
  ExportResult result;
  {
    ReadOnlyPhase reading;
    // Declared after `reading`, so destroyed first: its watcher thread is joined before the
    // read-only phase ends, and while the plug-in still exists.
    ReadsEndOnInterrupt reads_end(*s.plugin);
    st = ReadOnlyResult(ExportTenant(*s.plugin, s.schema, options, result));
  }
  // Neither output file has been touched yet, so a failed or interrupted read leaves existing ones
  // as they were.
  if (!st.ok()) return Fail(st.message(), s.secrets);
  // Literal values; a setting derived from a sensitive variable is left to
  // the environment rather than written out.
  Json provider = Json::object();
  if (s.config.provider.is_object()) {
    for (const auto& [key, value] : s.config.provider.items()) {
      // Sensitivity is reported for the provider as a whole, so each setting is tested alone in a
      // copy of the configuration. The test uses the setting as written, where a reference to a
      // variable is still visible, while the value kept is the one from `s.config`. A client_id
      // that refers to a sensitive variable is thus dropped without taking the other settings with
      // it.
      Configuration one = s.config;
      one.provider = Json{{key, s.provider_written.value(key, Json())}};
      if (!FindSensitive(one, s.schema).provider) provider[key] = value;
    }
  }
  if (!provider.empty()) result.config["provider"][kProviderName] = provider;
  // The configuration is written before the state. If saving the state then fails, the new
  // configuration stays, and running export again needs --force.
  st = WriteFileAtomically(o.config, result.config.dump(2) + "\n");
  if (!st.ok()) return Fail("export: " + st.message(), s.secrets);
  // Start hands the exported state to the port, and Save then stores it under the lock Open took;
  // the order matters.
  s.port->Start(result.state);
  st = s.port->Save();
  if (!st.ok()) return Fail("export: " + st.message(), s.secrets);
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

// Needs nothing but the schema, so it calls StartPlugin alone and not Open, which would also take
// in the configuration.
int Schema(const Options& o) {
  Session s;
  Status st = StartPlugin(o, s);
  if (!st.ok()) return Fail(st.message(), s.secrets);
  std::printf("%s\n", s.schema.raw.dump(2).c_str());
  return 0;
}

}  // namespace cairn_lite
