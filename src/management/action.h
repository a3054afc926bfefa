// Actions: code the tenant builds, deploys as versions and runs at the
// triggers it is bound to.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_ACTION_TRIGGER_FIELDS(X)                \
  X(std::optional<std::string>, ID, "id", kOmitEmpty) \
  X(std::optional<std::string>, Version, "version", kOmitEmpty)

struct ActionTrigger {
  OSSEL_RECORD_BODY(ActionTrigger, OSSEL_ACTION_TRIGGER_FIELDS)
};

#define OSSEL_ACTION_DEPENDENCY_FIELDS(X)                 \
  X(std::optional<std::string>, Name, "name", kOmitEmpty) \
  X(std::optional<std::string>, Version, "version", kOmitEmpty)

struct ActionDependency {
  OSSEL_RECORD_BODY(ActionDependency, OSSEL_ACTION_DEPENDENCY_FIELDS)
};

// The tenant answers a secret by its name only.
#define OSSEL_ACTION_SECRET_FIELDS(X)                     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty) \
  X(std::optional<std::string>, Value, "value", kOmitEmpty)

struct ActionSecret {
  OSSEL_RECORD_BODY(ActionSecret, OSSEL_ACTION_SECRET_FIELDS)
};

#define OSSEL_ACTION_VERSION_FIELDS(X)                             \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)              \
  X(std::optional<std::string>, ActionID, "action_id", kOmitEmpty) \
  X(std::optional<long long>, Number, "number", kOmitEmpty)        \
  X(std::optional<bool>, Deployed, "deployed", kOmitEmpty)         \
  X(std::optional<std::string>, Status, "status", kOmitEmpty)

struct ActionVersion {
  OSSEL_RECORD_BODY(ActionVersion, OSSEL_ACTION_VERSION_FIELDS)
};

// The lists are replaced whole: present and empty clears one.
#define OSSEL_ACTION_FIELDS(X)                                                              \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                                       \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                                   \
  X(std::optional<std::string>, Code, "code", kOmitEmpty)                                   \
  X(std::optional<std::string>, Runtime, "runtime", kOmitEmpty)                             \
  X(std::optional<wire::List<ActionTrigger>>, SupportedTriggers, "supported_triggers",      \
    kOmitAbsent)                                                                            \
  X(std::optional<wire::List<ActionDependency>>, Dependencies, "dependencies", kOmitAbsent) \
  X(std::optional<wire::List<ActionSecret>>, Secrets, "secrets", kOmitAbsent)               \
  X(std::optional<std::string>, Status, "status", kOmitEmpty)                               \
  X(std::optional<bool>, AllChangesDeployed, "all_changes_deployed", kOmitEmpty)            \
  X(std::optional<ActionVersion>, DeployedVersion, "deployed_version", kOmitEmpty)

// `status` is the build's: pending, building, built or failed.
struct Action {
  OSSEL_RECORD_BODY(Action, OSSEL_ACTION_FIELDS)
};

#define OSSEL_ACTION_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)              \
  X(wire::List<Action>, Actions, "actions", kOmitEmpty)

struct ActionList {
  OSSEL_PAGE_RECORD_BODY(ActionList, OSSEL_ACTION_LIST_FIELDS)
};

// What a binding names: "action_id" (or "action_name") and its value.
#define OSSEL_ACTION_BINDING_REF_FIELDS(X)                \
  X(std::optional<std::string>, Type, "type", kOmitEmpty) \
  X(std::optional<std::string>, Value, "value", kOmitEmpty)

struct ActionBindingRef {
  OSSEL_RECORD_BODY(ActionBindingRef, OSSEL_ACTION_BINDING_REF_FIELDS)
};

#define OSSEL_BOUND_ACTION_FIELDS(X)                  \
  X(std::optional<std::string>, ID, "id", kOmitEmpty) \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)

struct BoundAction {
  OSSEL_RECORD_BODY(BoundAction, OSSEL_BOUND_ACTION_FIELDS)
};

// One entry of a trigger's bindings as sent (ref, display_name) and as
// answered (id, trigger_id, display_name, action).
#define OSSEL_ACTION_BINDING_FIELDS(X)                                    \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                     \
  X(std::optional<std::string>, TriggerID, "trigger_id", kOmitEmpty)      \
  X(std::optional<ActionBindingRef>, Ref, "ref", kOmitEmpty)              \
  X(std::optional<std::string>, DisplayName, "display_name", kOmitAbsent) \
  X(std::optional<BoundAction>, Action, "action", kOmitEmpty)

struct ActionBinding {
  OSSEL_RECORD_BODY(ActionBinding, OSSEL_ACTION_BINDING_FIELDS)
};

#define OSSEL_ACTION_BINDING_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)                      \
  X(wire::List<ActionBinding>, Bindings, "bindings", kOmitEmpty)

struct ActionBindingList {
  OSSEL_PAGE_RECORD_BODY(ActionBindingList, OSSEL_ACTION_BINDING_LIST_FIELDS)
};

// The triggers the service runs actions at.
const std::vector<std::string>& ActionTriggers();

// The first wait between two reads of a build; it doubles up to the cap.
inline constexpr std::chrono::milliseconds kFirstBuildPoll{100};
inline constexpr std::chrono::seconds kMaxBuildPoll{5};

class ActionManager {
 public:
  explicit ActionManager(const Management& management) : management_(management) {}

  // The family's path, which also names it in errors.
  const char* root() const { return "actions"; }

  // Fills action from the answer (the new id among it).
  common::Status Create(Action& action) const;
  common::StatusOr<Action> Read(const std::string& id) const;
  common::Status Update(const std::string& id, Action& action) const;
  // A bound action is refused unless `force` (which also unbinds it).
  common::Status Delete(const std::string& id, bool force = false) const;
  common::StatusOr<ActionList> List(std::vector<ListOption> options = {}) const;
  // POST actions/actions/{id}/deploy: the version it made.
  common::StatusOr<ActionVersion> Deploy(const std::string& id) const;
  // Reads the action until its build is over, waiting between reads on the
  // client's clock (kFirstBuildPoll doubling up to kMaxBuildPoll) for at most
  // `timeout`; `name` names it in the errors. A failed build, a timeout or a
  // cancellation is an error.
  common::StatusOr<Action> WaitUntilBuilt(const std::string& id, const std::string& name,
                                          std::chrono::milliseconds timeout) const;

  common::StatusOr<ActionBindingList> Bindings(const std::string& trigger,
                                               std::vector<ListOption> options = {}) const;
  // Replaces the trigger's bindings with these, in this order.
  common::Status UpdateBindings(const std::string& trigger,
                                const std::vector<ActionBinding>& bindings) const;

 private:
  const Management& management_;
};

}  // namespace management
