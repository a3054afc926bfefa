/*
 * Manages the ordered action bindings of one trigger as a whole list, never a single binding. The
 * resource's id is the trigger itself, so every request is addressed by that one string. Create
 * and update share SendBindings, which replaces the list and then reads it back, and delete sends
 * an empty list. The reads and the lister both go through Bindings, which gathers all pages before
 * anyone looks at the result.
 */
#include "ossel/resource_ossel_trigger_actions.h"

#include <utility>

#include "framework/validators.h"
#include "management/action.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

using management::ActionBinding;
using management::ActionManager;

framework::Schema TriggerActionsSchema() {
  return {
      {"trigger", framework::String().Required().ForceNew().ValidateWith(
                      framework::OneOf(management::ActionTriggers()))},
      {"actions", framework::ListOfBlock(
                      {
                          {"id", framework::String().Required().References("ossel_action", "id")},
                          {"display_name", framework::String().Required()},
                      })
                      .Required()},
  };
}

// Every binding of the trigger, every page walked, in the tenant's order.
common::StatusOr<std::vector<ActionBinding>> Bindings(const std::string& trigger,
                                                      const std::any& meta) {
  // The manager is built once and captured by reference, which holds because the walk finishes
  // before this function returns.
  const ActionManager manager(Api(meta));
  std::vector<ActionBinding> bindings;
  auto walked = EveryPage(
      "trigger's bindings", [&](int page) { return manager.Bindings(trigger, PageOptions(page)); },
      [&](const management::ActionBindingList& list) {
        return management::SeeListPage(list, &management::ActionBindingList::Bindings,
                                       &ActionBinding::GetID);
      },
      [&](const management::ActionBindingList& list, std::vector<std::string>&) {
        // Pages are appended as they arrive, so list order is kept. The id vector stays unused
        // because callers need whole bindings, and a failed walk discards what was gathered.
        for (const auto& binding : list.Bindings) bindings.push_back(binding);
      });
  if (!walked.ok()) return walked.status();
  return bindings;
}

common::Status ReadTriggerActions(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, Bindings(d.Id(), meta), [&](const std::vector<ActionBinding>& bindings) {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& binding : bindings) {
      // A binding may come without its action; it is recorded with an empty id instead of
      // dereferencing null, and still keeps its place.
      const std::string id = binding.Action ? binding.Action->GetID() : std::string();
      actions.push_back({{"id", id}, {"display_name", binding.GetDisplayName()}});
    }
    // The trigger is taken from the id, so an import that knows only the id fills this required
    // attribute too.
    d.Set("trigger", d.Id());
    d.Set("actions", std::move(actions));
  });
}

// The whole list in the configured order, in one PATCH: the tenant replaces
// the trigger's bindings with it.
common::Status SendBindings(framework::ResourceData& d, const std::any& meta) {
  std::vector<ActionBinding> bindings;
  const nlohmann::json actions = d.Get("actions");
  // When the value is no array, the list stays empty and the PATCH clears the trigger.
  if (actions.is_array()) {
    for (const auto& element : actions) {
      ActionBinding binding;
      binding.Ref = management::ActionBindingRef{.Type = "action_id",
                                                 .Value = element.value("id", std::string())};
      binding.DisplayName = element.value("display_name", std::string());
      bindings.push_back(std::move(binding));
    }
  }
  const std::string trigger = d.Get("trigger").get<std::string>();
  if (auto status = ActionManager(Api(meta)).UpdateBindings(trigger, bindings); !status.ok()) {
    return status;
  }
  // The id is set only after the PATCH succeeded, so a failed create records none. The read below
  // needs it, since it looks up the bindings by d.Id().
  d.SetId(trigger);
  return ReadTriggerActions(d, meta);
}

// A trigger is not deleted: it runs nothing any more.
common::Status DeleteTriggerActions(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(ActionManager(Api(meta)).UpdateBindings(d.Id(), {}));
}

}  // namespace

framework::Resource newTriggerActions() {
  return ResourceOf(TriggerActionsSchema(), SendBindings, ReadTriggerActions, SendBindings,
                    DeleteTriggerActions);
}

// Only triggers that run something are listed: the others hold nothing to
// manage.
ListedIds ListTriggerActions(const std::any& meta) {
  std::vector<std::string> ids;
  for (const std::string& trigger : management::ActionTriggers()) {
    auto bindings = Bindings(trigger, meta);
    // One failing trigger fails the whole listing, so a partial list is never taken for a complete
    // one.
    if (!bindings.ok()) return bindings.status();
    if (!bindings->empty()) ids.push_back(trigger);
  }
  return ids;
}

}  // namespace ossel
