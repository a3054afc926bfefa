/*
 * Collects the words for one WHAT from the state store and the configuration, filters them through
 * Offerable and prints them. A store or configuration that cannot be read gives fewer words or
 * none, without a message, since the output goes to a shell; status 1 is kept for an unknown WHAT.
 */
#include "commands/complete_command.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands/state_commands.h"
#include "config/config.h"
#include "config/instances.h"
#include "config/variables.h"
#include "state/state_backend.h"
#include "state/state_store.h"

namespace cairn_lite {

namespace {

// A word the shell can take as it is: nothing it would split or a terminal
// would act on.
bool Offerable(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    // The bound 0x20 covers the blank, tab and newline. With unsigned char, UTF-8 bytes above 0x7f
    // stay large and pass instead of turning negative.
    if (c <= 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
  }
  return true;
}

std::set<std::string> Configured(const Options& o) {
  std::set<std::string> out;
  auto config = LoadConfiguration(o.config);
  if (!config.ok()) return out;
  // Instances where the variables allow them to be known, the blocks otherwise.
  Configuration expanded = *config;
  // Both steps change a copy, so when either fails config still holds the blocks as loaded.
  if (ResolveVariables(expanded, VariableInputs{o.vars, o.var_file}).ok() &&
      ExpandInstances(expanded).ok()) {
    config = std::move(expanded);
  }
  for (const auto& r : config->resources) out.insert(r.address);
  return out;
}

}  // namespace

int CompleteCommand(const Options& o) {
  const std::string what = o.args.empty() ? "" : o.args[0];
  if (what != "targets" && what != "importable" && what != "outputs" && what != "workspaces") {
    return 1;
  }
  auto store = OpenStateBackend(StoreSettings(o));
  if (what == "workspaces") {
    auto names = store.ok() ? (*store)->Workspaces()
                            : common::StatusOr<std::vector<std::string>>(store.status());
    if (!names.ok()) return 0;
    for (const auto& name : *names) {
      if (Offerable(name)) std::printf("%s\n", name.c_str());
    }
    return 0;
  }
  auto loaded = store.ok() ? (*store)->Read() : common::StatusOr<State>(store.status());
  // A state that cannot be read counts as empty, so targets then offers the configured addresses
  // alone.
  const State state = loaded.ok() ? std::move(*loaded) : State{};
  std::set<std::string> words;
  if (what == "outputs") {
    if (state.outputs.is_object()) {
      for (const auto& [name, _] : state.outputs.items()) words.insert(name);
    }
  } else {
    words = Configured(o);
    for (const auto& [address, r] : state.resources) {
      // With a and b configured and b and c in the state, importable leaves a, while targets gives
      // a, b and c, or a and b if c is data.
      if (what == "importable") {
        words.erase(address);
      } else if (!r.IsData()) {
        words.insert(address);
      }
    }
  }
  for (const auto& word : words) {
    if (Offerable(word)) std::printf("%s\n", word.c_str());
  }
  return 0;
}

}  // namespace cairn_lite
