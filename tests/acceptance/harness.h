// Acceptance harness for resource types: a local tenant in the test process,
// the real plug-in driven by cairn-lite, and a table of steps per type.
//
// Every case runs the same cycle: apply each step's configuration and check
// the write requests the tenant saw and the recorded state; plan again and
// require no changes; import the case's resource by id into a fresh state,
// require the same attributes and plan again (no changes beyond
// Case::import_diff); destroy and require the tenant to be empty.
//
// Every type's case starts with the steps of ConvergenceSteps (below): a
// create from the minimal configuration, every optional attribute set, and
// all of them removed again, each followed by an empty plan.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "management/management.h"

namespace acceptance {

using Json = nlohmann::json;

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// One request the tenant must see. `body` is compared byte for byte after a
// line feed is appended (every request body ends with one; "" means no body);
// leave it unset to skip the body.
struct ExpectedRequest {
  std::string method;
  // Under /api/v2/, as sent (still percent-encoded); "{TYPE.NAME}" stands
  // for that resource's id, escaped as a path segment.
  std::string path;
  std::optional<std::string> body;
};

class Harness;

struct Step {
  std::string description{};
  Json resources{};  // the configuration's "resource" object
  // Writes (every method but GET) under /api/v2/ during the apply, in order.
  // Leave unset to skip the check.
  std::optional<std::vector<ExpectedRequest>> writes{};
  // Runs before the apply, e.g. to change the tenant behind the host's back.
  std::function<void(Harness&)> before{};
  // When set, a plan made after `before` and ahead of the apply must change
  // exactly these top-level attributes of each address (sorted; "<replace>"
  // stands for a replacement), and nothing else: a drift step's proof that
  // the tenant-side change is seen.
  std::optional<std::map<std::string, std::vector<std::string>>> plan_changes{};
  // Checks the state file after the apply.
  std::function<void(const Json& state)> check{};
  // A substring of cairn-lite's standard error when the apply must fail.
  std::string expect_error{};
};

struct Case {
  std::vector<Step> steps;
  // The resource whose import is checked after the last step.
  std::string import_address;
  // Attributes an import cannot read back (secrets the tenant never returns);
  // a dotted path ("credentials.0.api_key") names a field inside a block.
  std::vector<std::string> import_skips;
  // Attributes the plan after the import updates (what the import cannot
  // read back and the configuration sets); empty: the plan has no changes.
  std::vector<std::string> import_diff;
  // How many objects of the case's types the tenant still holds.
  std::function<int(management::Management&)> remaining;
};

class Harness {
 public:
  Harness();
  ~Harness();

  // Runs cairn-lite with the given arguments in the working directory.
  // `env` entries ("NAME=VALUE") are added to, or replace, the provider's
  // settings from the environment.
  CommandResult CairnLite(std::vector<std::string> args, std::vector<std::string> env = {});
  // The same in two halves, for a test that acts while the command runs
  // (sends it a signal): starts it (0 when it cannot be started), then waits
  // for it and collects what it wrote.
  pid_t StartCairnLite(std::vector<std::string> args, std::vector<std::string> env = {});
  CommandResult FinishCairnLite(pid_t pid);
  // `provider` is the provider block's settings; null leaves the block out.
  void WriteConfig(const Json& resources, const Json& provider = nullptr);
  // Writes a whole configuration: its `resource`, `variable`, `locals`,
  // `data`, `output` and `moved` members as given, and the provider block
  // from `provider` as WriteConfig does, else the configuration's own.
  void WriteWholeConfig(const Json& config, const Json& provider = nullptr);
  std::string ProviderLog() const;
  Json State(const std::string& file = "cairn.state.json") const;
  // The attributes and id recorded for an address, or null.
  Json Resource(const std::string& address, const std::string& file = "cairn.state.json") const;
  // Write requests under /api/v2/ journaled since the last ClearJournal.
  std::vector<ossel_emulator::JournalEntry> Writes() const;

  // The attribute schema of a resource type, as `cairn-lite schema` prints it
  // ({"name": {"optional": true, "computed": false, ...}, ...}).
  Json Schema(const std::string& type);

  // How far the tenant's connections are from those it had when it started
  // (a new tenant has two): the ones it holds beside them plus the ones of
  // them it lacks; -1 when they cannot be listed.
  int ConnectionsBesideInitial();

  ossel_emulator::Emulator& tenant() { return *emulator_; }
  management::Management& api() { return *api_; }
  const std::string& dir() const { return dir_; }

  // The whole cycle described above; failures are reported through gtest.
  void Run(const Case& test_case);

 private:
  std::unique_ptr<ossel_emulator::Emulator> emulator_;
  std::shared_ptr<management::Management> api_;
  std::string dir_;
  Json schema_;
  std::vector<std::string> initial_connections_;
};

// The convergence steps of one resource type:
//
//   test_case.steps = ConvergenceSteps(h, {
//       .address = "ossel_rule.greet",
//       .minimal = {{"name", "greet"}, {"script", "s"}},
//       .full = {{"name", "greet"}, {"script", "s"}, {"order", 3}, {"enabled", false}}});
//   test_case.steps.push_back(...);  // the type's own steps follow
//
// 1. "minimal configuration": creates the resource from `minimal`; the plan
//    after it must be empty, which fails for an attribute the tenant fills in
//    by itself unless it is optional+computed.
// 2. "every optional attribute": updates to `full`.
// 3. "removal": back to `minimal`. Afterwards each attribute in `full` that
//    `minimal` does not give is recorded as the tenant holds it now: an
//    optional one empty (absent, "", 0, false, [] or {}), an optional+computed
//    one unchanged since step 2 (the tenant keeps its value).
// With no optional attribute (full equal to minimal) only step 1 is made.
struct Convergence {
  std::string address;
  Json minimal;  // the attributes the tenant needs to create it, nothing else
  Json full;     // `minimal` plus every optional attribute
  // Writes of each step's apply; unset: not checked.
  std::optional<std::vector<ExpectedRequest>> minimal_writes{};
  std::optional<std::vector<ExpectedRequest>> full_writes{};
  std::optional<std::vector<ExpectedRequest>> removal_writes{};
  // Checks the tenant after the removal (what it still holds, what it lost).
  std::function<void(Harness&)> after_removal{};
};
std::vector<Step> ConvergenceSteps(Harness& h, const Convergence& convergence);

// {"resource_type": {"name": {...}}} from one address and its attributes.
Json Resources(std::initializer_list<std::pair<std::string, Json>> addressed);

}  // namespace acceptance
