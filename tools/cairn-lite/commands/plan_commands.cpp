// plan, apply and destroy, and apply PLANFILE.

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

// What plan, apply and destroy start from: the refreshed state (and the
// state as loaded) and the changes planned against it.
struct Planned {
  Session session;
  State state;
  State unrefreshed;
  std::vector<Change> changes;
  RefreshRequests refresh_requests;
};

// Everything before the first change: the refresh and the plan only read.
Status PlanRun(const Options& o, bool apply, bool destroy, Planned& p) {
  ReadOnlyPhase reading;
  Status st = Open(o, p.session, true, destroy);
  if (!st.ok()) return ReadOnlyResult(st);
  const Operation op = destroy ? Operation::kDestroy : apply ? Operation::kApply : Operation::kPlan;
  auto planned =
      PlanChanges(Inputs(p.session), RunOptionsFor(o, op, p.session), std::move(p.session.opened));
  if (!planned.ok()) return ReadOnlyResult(planned.status());
  p.state = std::move(planned->state);
  p.unrefreshed = std::move(planned->unrefreshed);
  p.changes = std::move(planned->changes);
  p.session.moves = std::move(planned->moves);
  p.refresh_requests = std::move(planned->refresh_requests);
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

Status CheckPlanOut(const Options& o) { return CheckOutputFile(o, o.out, "--out"); }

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
int FinishApply(const Options& o, Session& s, const Json& recorded, ApplyResult& result,
                bool destroy, ApplyOutput& output) {
  const Json outputs = FinishOutputs(Inputs(s), recorded, destroy, result);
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
  for (const auto& e : result.errors) PrintError(e, s.secrets);
  return result.errors.empty() ? 0 : 1;
}

}  // namespace

// apply PLANFILE: exactly the saved changes, made with the saved variable
// values, with no refresh and no new plan.
int ApplySaved(const Options& o, const std::string& path) {
  Session s;
  const std::unique_ptr<ApplyOutput> output = std::make_unique<RedactedApplyOutput>(
      o.json ? NewJsonApplyOutput() : NewHumanApplyOutput(StyleFor(o.no_color, STDOUT_FILENO)),
      s.secrets);
  const auto fail = [&](const std::string& message) {
    output->Failed(message);
    return Fail(message, s.secrets);
  };
  auto plan = ReadSavedPlan(path);
  if (!plan.ok()) return fail(plan.status().message());
  std::map<std::string, Json> saved_values;
  for (const auto& [name, v] : plan->variables) saved_values[name] = v.value;
  s.saved_variables = &saved_values;
  Status st = Open(o, s, true);
  if (!st.ok()) return fail(st.message());
  State state = std::move(s.opened);
  st = CheckSavedPlan(o, *plan, state, s.store->CurrentWorkspace());
  if (!st.ok()) return fail(st.message());
  // The plan's changes name the new addresses; the file's configuration is
  // the plan's, so these are the moves the plan showed.
  std::vector<MovedEntry> moves;
  st = PrepareState(Inputs(s), state, moves);
  if (!st.ok()) return fail(st.message());
  if (!o.json) std::printf("%s", MovesText(moves).c_str());
  st = s.plugin->ConfigureProvider(s.config.provider);
  if (!st.ok()) return fail(std::string(kProviderAddress) + ": " + st.message());
  // A saved plan is no way around the guard a plain apply keeps.
  const RunOptions run = RunOptionsFor(o, Operation::kApply, s);
  st = CheckSavedChanges(Inputs(s), run, state, plan->changes);
  if (!st.ok()) return fail(st.message());
  output->Plan(Shown(plan->changes, s.secrets), s.display, Shown(state, s.secrets),
               Shown(state, s.secrets));
  ForgetCreatesNotRetried(s.config, o.create_anew, state);
  s.port->Start(state);
  ApplyResult result = ApplyChanges(*s.plugin, s.config, plan->changes, *s.port, o.parallelism,
                                    *output, ApplyOptions{run.stop});
  return FinishApply(o, s, state.outputs, result, false, *output);
}

// apply and destroy: the plan, then the changes carried out, told through
// `output` from the first line to the last.
int Apply(const Options& o, bool destroy) {
  Planned p;
  const std::unique_ptr<ApplyOutput> output = std::make_unique<RedactedApplyOutput>(
      o.json ? NewJsonApplyOutput() : NewHumanApplyOutput(StyleFor(o.no_color, STDOUT_FILENO)),
      p.session.secrets);
  const auto fail = [&](const std::string& message) {
    output->Failed(message);
    return Fail(message, p.session.secrets);
  };
  Status st = PlanRun(o, true, destroy, p);
  if (!st.ok()) return fail(st.message());
  Session& s = p.session;
  State& state = p.state;
  if (!o.targets.empty() && !o.json) std::printf("%s", PartialPlanNote(o, destroy).c_str());
  if (!o.json) std::printf("%s", MovesText(s.moves).c_str());
  output->Plan(Shown(p.changes, p.session.secrets), s.display,
               Shown(p.unrefreshed, p.session.secrets), Shown(state, p.session.secrets));
  // Kept before the port takes the state: unchanged outputs are not written again.
  const Json recorded = state.outputs;
  PlanResult planned{std::move(state), std::move(p.unrefreshed), std::move(p.changes), {}, {}};
  const Operation op = destroy ? Operation::kDestroy : Operation::kApply;
  ApplyResult result = ApplyPlanned(Inputs(s), RunOptionsFor(o, op, s), planned, *output, st);
  if (!st.ok()) return fail(st.message());
  return FinishApply(o, s, recorded, result, destroy, *output);
}

int Plan(const Options& o) {
  Planned p;
  const auto fail = [&](const std::string& message) {
    // With --json said on standard output too, in the lines apply --json writes.
    for (const auto& failure :
         o.json ? Failures(Redacted(message, p.session.secrets)) : std::vector<std::string>{}) {
      std::printf("%s", LineText(DiagnosticLine("", failure)).c_str());
    }
    return Fail(message, p.session.secrets);
  };
  if (!o.out.empty()) {
    Status out = CheckPlanOut(o);
    if (!out.ok()) return fail(out.message());
  }
  Status st = PlanRun(o, false, false, p);
  if (!st.ok()) return fail(st.message());
  PlanCounts counts = CountChanges(p.changes);
  // A move changes the state only, but it is a change to review.
  bool any = counts.add + counts.change + counts.destroy > 0 || !p.session.moves.empty();
  auto planned_outputs = PlannedOutputs(p.session.config, p.session.schema, p.changes);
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
    Json plan = PlanJson(Shown(p.changes, p.session.secrets), p.session.display);
    Json output_changes = OutputChangesJson(p.state.outputs, *planned_outputs);
    if (!output_changes.empty()) plan["output_changes"] = std::move(output_changes);
    if (!p.state.creates_in_flight.empty()) {
      Json addresses = Json::array();
      for (const auto& [address, c] : p.state.creates_in_flight) addresses.push_back(address);
      plan["creates_in_flight"] = addresses;
    }
    if (!o.targets.empty()) plan["targets"] = o.targets;
    if (!p.session.moves.empty()) plan["moved"] = MovesJson(p.session.moves);
    // A type whose answers did not all count their requests is left out.
    Json requests = Json::object();
    for (const auto& [type, n] : p.refresh_requests) {
      if (n) requests[type] = *n;
    }
    plan["refresh_requests"] = std::move(requests);
    std::printf("%s", LineText(PlanLine(plan)).c_str());
    return o.detailed_exitcode && any ? 2 : 0;
  }
  const RenderStyle style = StyleFor(o.no_color, STDOUT_FILENO);
  if (!o.targets.empty()) std::printf("%s", PartialPlanNote(o, false).c_str());
  std::printf(
      "%s", RenderDrift(Shown(p.unrefreshed, p.session.secrets), Shown(p.state, p.session.secrets),
                        p.session.display, style, Shown(p.changes, p.session.secrets))
                .c_str());
  std::printf("%s", MovesText(p.session.moves).c_str());
  std::printf("%s", RenderPlan(Shown(p.changes, p.session.secrets), p.session.display, style,
                               p.session.moves.size())
                        .c_str());
  std::printf("%s", RenderOutputChanges(p.state.outputs, *planned_outputs).c_str());
  if (!o.out.empty()) {
    std::printf("\nSaved the plan to %s. Apply exactly this plan with: cairn-lite apply %s\n",
                Printable(o.out).c_str(), Quote(o.out).c_str());
  }
  return o.detailed_exitcode && any ? 2 : 0;
}

}  // namespace cairn_lite
