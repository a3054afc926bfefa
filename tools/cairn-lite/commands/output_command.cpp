/*
 * Shows the outputs recorded in a state: as a list, as the changes a plan would make, in text or
 * JSON, and one at a time for the output command. A recorded output is an object with value and
 * sensitive, which RecordedValue and IsSensitive read with fallbacks. ActionOf classifies planned
 * outputs for both the text and the JSON of a plan, so the two agree; recorded names absent from
 * the plan are added as deletions in a second loop.
 */
#include "commands/output_command.h"

#include <cstdio>
#include <vector>

#include "commands/state_commands.h"
#include "output/value_text.h"
#include "state/state_backend.h"
#include "state/state_store.h"
#include "text/display_text.h"
#include "text/plan_action.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

constexpr char kHidden[] = "(sensitive)";

// Lists and maps over lines, as plans and `show` print nested values.
std::string ValueText(const Json& v, std::size_t depth = 0) {
  return IndentedValue(v, depth, " = ");
}

bool IsSensitive(const Json& recorded_output) {
  // value() throws on anything but an object, so is_object comes first. An entry without the key
  // counts as not sensitive.
  return recorded_output.is_object() && recorded_output.value("sensitive", false);
}

Json RecordedValue(const Json& recorded_output) {
  // An entry that is not an object, or has no value, reads as null.
  return recorded_output.is_object() ? recorded_output.value("value", Json()) : Json();
}

// What changes for one output.
PlanAction ActionOf(const Json& recorded, const std::string& name, const OutputValue* planned) {
  // Null in planned means that the plan no longer has the output. was also guards the lookup
  // below, since operator[] on const JSON requires the key to exist.
  const bool was = recorded.is_object() && recorded.contains(name);
  if (!planned) return was ? PlanAction::kDelete : PlanAction::kNoOp;
  if (!was) return PlanAction::kCreate;
  const Json& before = recorded[name];
  // An unknown value cannot be compared, so it counts as a change. A changed flag is enough too: a
  // recorded 5 that is planned as a sensitive 5 is an update.
  if (!planned->known || RecordedValue(before) != planned->value ||
      IsSensitive(before) != planned->sensitive) {
    return PlanAction::kUpdate;
  }
  return PlanAction::kNoOp;
}

int Fail(const std::string& message) {
  PrintLabelled(stderr, "Error", message);
  return 1;
}

}  // namespace

// Returns an empty string when there is nothing to list, so the heading never stands alone.
std::string RenderOutputs(const Json& recorded) {
  if (!recorded.is_object() || recorded.empty()) return "";
  std::string out = "\nOutputs:\n\n";
  for (const auto& [name, o] : recorded.items()) {
    out +=
        Printable(name) + " = " + (IsSensitive(o) ? kHidden : ValueText(RecordedValue(o))) + "\n";
  }
  return out;
}

std::string RenderOutputChanges(const Json& recorded,
                                const std::map<std::string, OutputValue>& planned) {
  std::string lines;
  auto line = [&](char sign, const std::string& name, const std::string& text) {
    lines += std::string("  ") + sign + " " + Printable(name) + " = " + text + "\n";
  };
  auto shown = [](const OutputValue& v) {
    // Tested before sensitivity: a value not known yet has nothing to hide.
    if (!v.known) return std::string("(known after apply)");
    return v.sensitive ? std::string(kHidden) : ValueText(v.value, 1);
  };
  for (const auto& [name, v] : planned) {
    // planned is not null here, so the result is create, update or no change; an unchanged output
    // adds no line.
    const PlanAction action = ActionOf(recorded, name, &v);
    if (action == PlanAction::kCreate) line('+', name, shown(v));
    if (action == PlanAction::kUpdate) {
      // An update implies that the name is recorded, which makes this lookup valid. A value going
      // from 1 to 2 gives "~ size = 1 -> 2" for an output named size.
      const Json& before = recorded[name];
      const std::string was = IsSensitive(before) ? kHidden : ValueText(RecordedValue(before), 1);
      line('~', name, was + " -> " + shown(v));
    }
  }
  if (recorded.is_object()) {
    for (const auto& [name, before] : recorded.items()) {
      // Names in the plan were handled above; what is left is recorded but no longer planned,
      // hence a deletion.
      if (planned.count(name)) continue;
      line('-', name, IsSensitive(before) ? kHidden : ValueText(RecordedValue(before), 1));
    }
  }
  return lines.empty() ? "" : "\nChanges to Outputs:\n" + lines;
}

// Gives an object keyed by output name, with the same cases as RenderOutputChanges; unchanged
// outputs are left out.
Json OutputChangesJson(const Json& recorded, const std::map<std::string, OutputValue>& planned) {
  Json out = Json::object();
  // Each side is hidden by its own flag, so an output that stops being sensitive shows its new
  // value but not the old one.
  auto hidden = [](const Json& v, bool sensitive) { return sensitive ? Json(kHidden) : v; };
  for (const auto& [name, v] : planned) {
    const PlanAction action = ActionOf(recorded, name, &v);
    if (action == PlanAction::kNoOp) continue;
    // A created output has no recorded entry to look up; the null used instead reads as value
    // null, not sensitive.
    const Json before = action == PlanAction::kCreate ? Json() : recorded[name];
    // after is null both for an unknown value and for a known null; after_unknown tells them
    // apart.
    out[name] = {{"action", ActionText(action)},
                 {"before", hidden(RecordedValue(before), IsSensitive(before))},
                 {"after", v.known ? hidden(v.value, v.sensitive) : Json()},
                 {"after_unknown", !v.known},
                 {"sensitive", v.sensitive}};
  }
  if (recorded.is_object()) {
    for (const auto& [name, before] : recorded.items()) {
      if (planned.count(name)) continue;
      out[name] = {{"action", ActionText(PlanAction::kDelete)},
                   {"before", hidden(RecordedValue(before), IsSensitive(before))},
                   {"after", nullptr},
                   {"after_unknown", false},
                   {"sensitive", IsSensitive(before)}};
    }
  }
  return out;
}

int OutputCommand(const Options& o) {
  if (o.args.size() > 1) return Fail("usage: cairn-lite output [NAME] [--json]");
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return Fail(store.status().message());
  auto state = (*store)->Read();
  if (!state.ok()) return Fail(state.status().message());
  const Json& outputs = state->outputs;
  if (o.args.empty()) {
    if (o.json) {
      // The replace handler puts a replacement character for invalid UTF-8, where dump would throw
      // by default.
      std::printf("%s\n", outputs.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
      return 0;
    }
    // empty() is also true for null, so a state without an outputs object ends here.
    if (outputs.empty()) {
      std::printf("No outputs in the state.\n");
      return 0;
    }
    for (const auto& [name, v] : outputs.items()) {
      std::printf("%s = %s\n", Printable(name).c_str(),
                  (IsSensitive(v) ? kHidden : ValueText(RecordedValue(v))).c_str());
    }
    return 0;
  }
  const std::string& name = o.args[0];
  // Must precede the lookup below, which requires the key to exist. The recorded names are
  // collected so that the error can suggest a similar one.
  if (!outputs.contains(name)) {
    std::vector<std::string> names;
    for (const auto& [n, _] : outputs.items()) names.push_back(n);
    return Fail("output " + Quote(name) + " is not in the state " + Printable(o.state) +
                DidYouMean(name, names));
  }
  const Json& v = outputs[name];
  if (o.json) {
    std::printf("%s\n",
                RecordedValue(v).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  } else if (IsSensitive(v)) {
    std::printf("%s\n", kHidden);
  } else if (RecordedValue(v).is_string()) {
    // A text as it is, for scripts; escaped only if it could drive the terminal.
    std::printf("%s\n", Printable(RecordedValue(v).get<std::string>()).c_str());
  } else if (RecordedValue(v).is_structured()) {
    // For scripts and people alike: JSON, which jq and the like read.
    std::printf("%s\n", TerminalJson(RecordedValue(v), 2).c_str());
  } else {
    // Numbers, booleans and null are left for this branch.
    std::printf("%s\n", ValueText(RecordedValue(v)).c_str());
  }
  return 0;
}

}  // namespace cairn_lite
