#include "ossel/resource_ossel_action.h"

#include <set>
#include <utility>

#include "management/action.h"
#include "management/management_error.h"
#include "management/wire.h"
#include "ossel/listed_ids.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Action;
using management::ActionDependency;
using management::ActionManager;
using management::ActionSecret;
using management::ActionTrigger;

const Binding<ActionTrigger>& TriggerFields() {
  static const Binding<ActionTrigger> fields = {
      {"id", framework::String().Required(), &ActionTrigger::ID},
      {"version", framework::String().Required(), &ActionTrigger::Version},
  };
  return fields;
}

const Binding<ActionDependency>& DependencyFields() {
  static const Binding<ActionDependency> fields = {
      {"name", framework::String().Required(), &ActionDependency::Name},
      {"version", framework::String().Required(), &ActionDependency::Version},
  };
  return fields;
}

// The tenant never answers a value: it stays as configured.
const Binding<ActionSecret>& SecretFields() {
  static const Binding<ActionSecret> fields = {
      {"name", framework::String().Required(), &ActionSecret::Name},
      Bound<ActionSecret>("value", framework::String().Optional().Sensitive(), &ActionSecret::Value)
          .Read(ReadBack::kNever),
  };
  return fields;
}

const Binding<Action>& ActionFields() {
  static const Binding<Action> fields = {
      {"name", framework::String().Required(), &Action::Name},
      {"code", framework::String().Required(), &Action::Code},
      {"runtime", framework::String().Optional().Computed(), &Action::Runtime},
      {"deploy", framework::Bool().Optional().Default(false)},
      {"supported_triggers",
       framework::ListOfBlock(TriggerFields().Schema()).Required().MaxItems(1)},
      {"dependencies", framework::SetOfBlock(DependencyFields().Schema()).Optional()},
      {"secrets", framework::ListOfBlock(SecretFields().Schema()).Optional()},
      {"version_id", framework::String().Computed()},
  };
  return fields;
}

// A list the tenant replaces whole: sent whole when given on create or
// changed on update, and empty when an update empties it.
template <class Element>
std::optional<management::wire::List<Element>> WholeList(const ResourceDataView& data,
                                                         const std::string& key,
                                                         const Binding<Element>& fields) {
  std::optional<management::wire::List<Element>> out;
  if (Emptied(data, key)) out.emplace();
  List(data, key).All([&](std::size_t, const nlohmann::json& element) {
    if (!out) out.emplace();
    out->push_back(fields.Build(MapData(element)));
  });
  return out;
}

bool Deployed(const Action& action) {
  return action.GetAllChangesDeployed() && action.DeployedVersion.has_value() &&
         !action.DeployedVersion->GetID().empty();
}

// Secrets in the recorded order with their recorded values; a configured
// name the tenant no longer holds drops out (the plan sends it again), and
// one the tenant holds beyond them shows with no value.
nlohmann::json ReadSecrets(const framework::ResourceData& d, const Action& action) {
  std::vector<std::string> answered;
  for (const auto& secret : action.GetSecrets()) answered.push_back(secret.GetName());
  const std::set<std::string> held(answered.begin(), answered.end());
  nlohmann::json secrets = nlohmann::json::array();
  std::set<std::string> kept;
  const nlohmann::json recorded = d.Get("secrets");
  if (recorded.is_array()) {
    for (const auto& element : recorded) {
      if (!element.is_object()) continue;
      const std::string name = element.value("name", "");
      if (!held.count(name) || !kept.insert(name).second) continue;
      secrets.push_back({{"name", name}, {"value", element.value("value", nlohmann::json(""))}});
    }
  }
  for (const auto& name : answered) {
    if (kept.insert(name).second) secrets.push_back({{"name", name}, {"value", ""}});
  }
  return secrets;
}

common::Status ReadBlocks(framework::ResourceData& d, const Action& action, const std::any&) {
  nlohmann::json triggers = nlohmann::json::array();
  for (const auto& trigger : action.GetSupportedTriggers()) {
    triggers.push_back(TriggerFields().Element(trigger));
  }
  d.Set("supported_triggers", std::move(triggers));
  nlohmann::json dependencies = nlohmann::json::array();
  for (const auto& dependency : action.GetDependencies()) {
    dependencies.push_back(DependencyFields().Element(dependency));
  }
  d.Set("dependencies", std::move(dependencies));
  d.Set("secrets", ReadSecrets(d, action));
  d.Set("version_id", action.DeployedVersion ? action.DeployedVersion->GetID() : std::string());
  // A deployed action whose latest changes the tenant has not deployed shows
  // as not deployed, so the next apply deploys them; with nothing recorded
  // (a lookup) the tenant says.
  const nlohmann::json state = d.State();
  const nlohmann::json deploy =
      state.is_object() ? state["attributes"].value("deploy", nlohmann::json()) : nullptr;
  if (deploy.is_null() || (deploy.is_boolean() && deploy.get<bool>() && !Deployed(action))) {
    d.Set("deploy", Deployed(action));
  }
  return {};
}

const StandardType<ActionManager, Action>& Standard() {
  static const StandardType<ActionManager, Action> type{ActionFields(), buildAction, &Action::ID,
                                                        IdOnRead::kKept, ReadBlocks};
  return type;
}

bool WantsDeploy(const framework::ResourceData& d) {
  const nlohmann::json deploy = d.Get("deploy");
  return deploy.is_boolean() && deploy.get<bool>();
}

// After a create or a PATCH: waits for the build, deploys when asked, and
// reads back. A failure still reads back, so the state holds what the
// tenant has, and is returned.
common::Status BuildThenDeploy(framework::ResourceData& d, const std::any& meta, bool deploy) {
  const management::Management& api = Api(meta);
  const ActionManager manager(api);
  const std::string name = d.Get("name").is_string() ? d.Get("name").get<std::string>() : "";
  common::Status status;
  auto built = manager.WaitUntilBuilt(d.Id(), name, api.action_build_timeout());
  if (!built.ok()) {
    status = built.status();
  } else if (deploy) {
    auto version = manager.Deploy(d.Id());
    if (!version.ok()) status = version.status();
  }
  common::Status read = Standard().Read(d, meta);
  return status.ok() ? read : status;
}

common::Status CreateAction(framework::ResourceData& d, const std::any& meta) {
  Action action = buildAction(d);
  if (auto status = ActionManager(Api(meta)).Create(action); !status.ok()) return status;
  d.SetId(action.GetID());
  return BuildThenDeploy(d, meta, WantsDeploy(d));
}

common::Status UpdateAction(framework::ResourceData& d, const std::any& meta) {
  Action action = buildAction(d);
  ActionFields().LeaveOutOfUpdate(action);
  const bool patch = action != Action{};
  if (patch) {
    if (auto status = ActionManager(Api(meta)).Update(d.Id(), action); !status.ok()) {
      return status;
    }
  }
  // Every PATCH starts a new build; a deploy waits for it.
  const bool deploy = WantsDeploy(d) && (patch || d.HasChange("deploy"));
  if (!patch && !deploy) return Standard().Read(d, meta);
  return BuildThenDeploy(d, meta, deploy);
}

common::Status DeleteAction(framework::ResourceData& d, const std::any& meta) {
  common::Status status = DeleteOrGone(ActionManager(Api(meta)).Delete(d.Id()));
  if (status.ok() || status.api_status() != 409) return status;
  return common::Status::ApiError(
      status.message() +
          " (the action is still bound to a trigger that this configuration does not manage: "
          "remove it from that trigger's actions, or manage the trigger's bindings with "
          "ossel_trigger_actions, then delete the action again)",
      409);
}

// What the tenant says about deploying comes along with the id: an imported
// action records whether its changes are deployed.
common::Status ImportAction(framework::ResourceData& d, const std::any& meta) {
  auto action = ActionManager(Api(meta)).Read(d.Id());
  if (!action.ok()) {
    return management::IsNotFound(action.status()) ? common::Status() : action.status();
  }
  d.Set("deploy", Deployed(*action));
  return {};
}

}  // namespace

framework::Resource newAction() {
  framework::Resource resource = Standard().Resource();
  resource.create = CreateAction;
  resource.update = UpdateAction;
  resource.del = DeleteAction;
  resource.importer = ImportAction;
  return resource;
}

management::Action buildAction(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  Action action = ActionFields().Build(data);
  action.SupportedTriggers = WholeList(data, "supported_triggers", TriggerFields());
  action.Dependencies = WholeList(data, "dependencies", DependencyFields());
  action.Secrets = WholeList(data, "secrets", SecretFields());
  return action;
}

ListedIds ListActions(const std::any& meta) {
  return PagedIds<ActionManager>(meta, &management::ActionList::Actions, &Action::GetID);
}

// An object is found by its name, which the tenant keeps unique.
ListedIds FindActions(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  if (name.empty()) return std::vector<std::string>{};
  return PagedMatches<ActionManager>(meta, &management::ActionList::Actions, &Action::GetID,
                                     [&](const Action& a) { return a.GetName() == name; });
}

std::vector<common::Status> ReadListedActions(std::vector<framework::ResourceData>& batch,
                                              const std::any& meta) {
  return Standard().ReadListed(batch, meta, &management::ActionList::Actions, &Action::GetID);
}

}  // namespace ossel
