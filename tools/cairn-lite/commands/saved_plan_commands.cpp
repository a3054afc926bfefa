// A saved plan shown (show PLANFILE, --json, --html) and the dependency graph.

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

// What a saved plan records as secret, as `schema` marks it for display:
// the paths derived from secrets, and the sensitive variables' texts.
void MarkSavedSecrets(const SavedPlan& plan, Session& s) {
  for (const auto& [address, paths] : plan.sensitive) {
    for (const Change& c : plan.changes) {
      if (c.address != address || c.IsData()) continue;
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
  s.secrets = SecretTexts(secrets);
}

// The changes as show PLANFILE --json prints them: PlanJson's document,
// each value its marks flag hidden (secret texts are left to the caller).
Json ShownChangesJson(const std::vector<Change>& changes, const Session& s) {
  Json out = PlanJson(Shown(changes, s.secrets), s.display);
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
  return RedactedValue(out, s.secrets);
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
  report.drift = RedactedValue(ShownChangesJson(plan.drift, s)["changes"], s.secrets);
  report.config_digest = plan.config_digest;
  report.lineage = plan.lineage;
  report.serial = plan.serial;
  report.targets = plan.targets;
  report.created_at = plan.created_at;
  report.made_by = plan.made_by;
  report.graph_svg = ReportGraphSvg(o, plan, report.graph_note);
  st = WriteFileAtomically(o.html, Redacted(RenderPlanReport(report), s.secrets));
  if (!st.ok()) return Fail(st.message());
  std::printf("Wrote the report of the saved plan %s to %s\n", Printable(path).c_str(),
              Printable(o.html).c_str());
  return 0;
}

}  // namespace

// show PLANFILE: the saved plan as plan prints it, from the file alone,
// sensitive values hidden (unlike plan --json, which hands them to the
// program that asked).
int ShowSaved(const Options& o, const std::string& path) {
  auto plan = ReadSavedPlan(path);
  if (!plan.ok()) return Fail(plan.status().message());
  Session s;
  Status st = StartPlugin(o, s);
  if (!st.ok()) return Fail(st.message(), s.secrets);
  MarkSavedSecrets(*plan, s);
  if (!o.html.empty()) return WriteReport(o, path, *plan, s);
  if (o.json) {
    std::printf("%s\n", ShownPlanJson(*plan, s).dump().c_str());
    return 0;
  }
  std::printf("Saved plan %s, made against state serial %lld.\n\n", Printable(path).c_str(),
              plan->serial);
  std::string text = MovesText(plan->moves);
  text += RenderPlan(Shown(plan->changes, s.secrets), s.display,
                     StyleFor(o.no_color, STDOUT_FILENO), plan->moves.size());
  text += RenderOutputChanges(plan->recorded_outputs, plan->planned_outputs);
  std::printf("%s", Redacted(text, s.secrets).c_str());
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

}  // namespace cairn_lite
