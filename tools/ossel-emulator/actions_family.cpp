/*
 * Emulates the actions part of an HTTP API in memory: requests come in as path segments and leave
 * as JSON answers, with actions, builds and bindings kept in members under mutex_. Handle picks
 * the resource, ServeActions and ServeTriggers pick the operation, and bodies are checked before
 * anything is stored. An action's life has a fixed order: creating it starts a build, the build
 * ends after a set delay and number of reads, Deploy takes only a built action, and a binding
 * takes only one that has been deployed. Find, StartBuild, AdvanceBuild and BoundTo do not lock,
 * so their callers hold mutex_.
 */
#include "actions_family.h"

#include <algorithm>
#include <set>

#include "body_schema.h"
#include "json_body.h"
#include "paging.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

const std::vector<std::string> kTriggers = {
    "post-login",
    "credentials-exchange",
    "pre-user-registration",
    "post-user-registration",
    "post-change-password",
    "send-phone-message",
    "password-reset-post-challenge",
};
const std::set<std::string> kRuntimes = {"node18", "node20", "node22"};
constexpr const char* kDefaultRuntime = "node22";

bool KnownTrigger(const std::string& trigger) {
  return std::find(kTriggers.begin(), kTriggers.end(), trigger) != kTriggers.end();
}

ApiResponse MethodNotAllowed() { return ErrorResponse(405, "Method Not Allowed"); }
ApiResponse ActionNotFound() { return ErrorResponse(404, "The action does not exist."); }
ApiResponse TriggerNotFound() { return ErrorResponse(404, "The trigger does not exist."); }

// A list of objects whose members are all texts, among `allowed`, with
// `required` present.
std::optional<ApiResponse> CheckObjects(const std::string& key, const nlohmann::json& value,
                                        const std::set<std::string>& allowed,
                                        const std::set<std::string>& required) {
  // Returning nothing means the list is accepted, as an empty one is. Within an element, unknown
  // and non-text members are reported before missing ones; [{"version":"1"}] as dependencies is
  // answered with a missing dependencies.name.
  if (!value.is_array()) return InvalidTypeError(key);
  for (const auto& element : value) {
    if (!element.is_object()) return InvalidTypeError(key);
    for (const auto& [member, inner] : element.items()) {
      if (!allowed.count(member)) return AdditionalPropertyError(key + "." + member);
      if (!inner.is_string()) return InvalidTypeError(key + "." + member);
    }
    for (const auto& member : required) {
      if (!element.contains(member)) return MissingPropertyError(key + "." + member);
    }
  }
  return std::nullopt;
}

// Needs a body that is an object. Unknown members and wrong types are refused for creating and
// updating alike; only creating asks for the required members, so an update with {} passes.
std::optional<ApiResponse> CheckActionBody(const nlohmann::json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    if (key == "name" || key == "code" || key == "runtime") {
      if (!value.is_string()) return InvalidTypeError(key);
    } else if (key == "supported_triggers") {
      if (auto error = CheckObjects(key, value, {"id", "version"}, {"id"})) return error;
      for (const auto& trigger : value) {
        // CheckObjects has made sure that id is present and a text; reading a missing key of a
        // const value with [] would be undefined.
        if (!KnownTrigger(trigger["id"].get<std::string>())) {
          return PayloadError("unknown trigger " + trigger["id"].get<std::string>());
        }
      }
    } else if (key == "dependencies") {
      if (auto error = CheckObjects(key, value, {"name", "version"}, {"name"})) return error;
    } else if (key == "secrets") {
      if (auto error = CheckObjects(key, value, {"name", "value"}, {"name"})) return error;
    } else {
      return AdditionalPropertyError(key);
    }
  }
  if (creating) {
    for (const char* required : {"name", "code", "supported_triggers"}) {
      if (!body.contains(required)) return MissingPropertyError(required);
    }
  }
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  if (body.contains("runtime") && !kRuntimes.count(body["runtime"].get<std::string>())) {
    return PayloadError("runtime must be one of node18, node20, node22");
  }
  return std::nullopt;
}

// The members a change of which makes a new build.
constexpr const char* kBuiltMembers[] = {"name",         "code",    "runtime",
                                         "dependencies", "secrets", "supported_triggers"};

}  // namespace

ApiResponse ActionsFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() >= 2 && segments[1] == "actions") return ServeActions(request);
  if (segments.size() >= 2 && segments[1] == "triggers") return ServeTriggers(request);
  return ErrorResponse(404, "Not Found");
}

// Takes the build settings back to their defaults as well, so a SetBuild has to be repeated after
// it.
void ActionsFamily::Reset() {
  std::lock_guard lock(mutex_);
  actions_.Clear();
  builds_.clear();
  bindings_.clear();
  settings_ = ActionBuildSettings{};
}

// Applies to builds started from now on: StartBuild copies the settings into each build, so one
// under way keeps those it began with.
void ActionsFamily::SetBuild(ActionBuildSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

ApiResponse ActionsFamily::ServeActions(const ApiRequest& request) {
  const auto& segments = request.segments;
  const std::string& method = request.method;
  if (segments.size() == 2) {
    if (method == "GET") {
      PageRequest page;
      if (auto error = ParsePageRequest(request, &page)) return *error;
      std::lock_guard lock(mutex_);
      const auto& all = actions_.all();
      const auto [first, last] = PageRange(page, all.size());
      std::vector<nlohmann::json> items;
      // Listing does not move builds on: unlike Read it calls only Answered, so a client that
      // polls nothing but the list sees no build finish.
      for (std::size_t i = first; i < last; ++i) items.push_back(Answered(all[i]));
      return PagedAnswer(page, std::move(items), all.size(), "actions");
    }
    if (method == "POST") return Create(request);
    return MethodNotAllowed();
  }
  if (segments.size() == 3) {
    if (method == "GET") return Read(segments[2]);
    if (method == "PATCH") return Update(segments[2], request);
    if (method == "DELETE") return Delete(segments[2], request);
    return MethodNotAllowed();
  }
  if (segments.size() == 4 && segments[3] == "deploy") {
    if (method != "POST") return MethodNotAllowed();
    return Deploy(segments[2]);
  }
  return ErrorResponse(404, "Not Found");
}

ApiResponse ActionsFamily::ServeTriggers(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() == 2) {
    if (request.method != "GET") return MethodNotAllowed();
    nlohmann::json triggers = nlohmann::json::array();
    for (const auto& trigger : kTriggers) {
      triggers.push_back({{"id", trigger},
                          {"version", "v3"},
                          {"status", "CURRENT"},
                          {"runtimes", kRuntimes},
                          {"default_runtime", kDefaultRuntime}});
    }
    return JsonResponse(200, {{"triggers", triggers}});
  }
  if (segments.size() == 4 && segments[3] == "bindings") {
    // Checked before the method, so an unknown trigger is a 404 whatever the method, and bindings_
    // gets its keys from kTriggers only.
    if (!KnownTrigger(segments[2])) return TriggerNotFound();
    if (request.method == "GET") return ListBindings(segments[2], request);
    if (request.method == "PATCH") return ReplaceBindings(segments[2], request);
    return MethodNotAllowed();
  }
  return ErrorResponse(404, "Not Found");
}

// The pointer leads to the stored action, so callers change it in place; use it only while mutex_
// is held and the action is not removed.
nlohmann::json* ActionsFamily::Find(const std::string& id) {
  return actions_.Find([&](const nlohmann::json& a) { return a["id"] == id; });
}

// Needs the id to be set, as builds_ is keyed by it. A build still under way is replaced, with a
// new deadline and a full count of reads. deployed_version stays, so an updated action keeps its
// last deployment while all_changes_deployed turns false.
void ActionsFamily::StartBuild(nlohmann::json& action) {
  action["status"] = "pending";
  action["all_changes_deployed"] = false;
  builds_[action["id"].get<std::string>()] =
      Build{Clock::now() + std::chrono::milliseconds(settings_.delay_ms), settings_.reads,
            settings_.outcome};
}

void ActionsFamily::AdvanceBuild(nlohmann::json& action) {
  const std::string status = action.value("status", "");
  if (status != "pending" && status != "building") return;
  Build& build = builds_[action["id"].get<std::string>()];
  // The build ends at a read that finds no reads left and the delay over. With reads at 2 and no
  // delay, the first two reads answer "building" and count down to 0, and the third gets the
  // outcome. The outcome "never" keeps the status at building.
  if (build.reads_left > 0) {
    --build.reads_left;
  } else if (Clock::now() >= build.ready_at && build.outcome != "never") {
    action["status"] = build.outcome;
    return;
  }
  action["status"] = "building";
}

nlohmann::json ActionsFamily::Answered(const nlohmann::json& action) const {
  // Works on a copy, so the stored action keeps its secrets' values while the answer gives only
  // their names.
  nlohmann::json answer = action;
  nlohmann::json secrets = nlohmann::json::array();
  for (const auto& secret : action.value("secrets", nlohmann::json::array())) {
    secrets.push_back({{"name", secret["name"]}});
  }
  answer["secrets"] = std::move(secrets);
  return answer;
}

std::vector<std::string> ActionsFamily::BoundTo(const std::string& id) const {
  std::vector<std::string> triggers;
  for (const auto& [trigger, bindings] : bindings_) {
    for (const auto& binding : bindings) {
      if (binding["action_id"] == id) {
        triggers.push_back(trigger);
        // One hit is enough: an action bound twice to a trigger still names that trigger once.
        break;
      }
    }
  }
  return triggers;
}

ApiResponse ActionsFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckActionBody(body, /*creating=*/true)) return *error;
  nlohmann::json action = {{"id", NewId("act_")}};
  // CheckActionBody has refused unknown members, so the body cannot overwrite the id.
  for (const auto& [key, value] : body.items()) action[key] = value;
  if (!action.contains("runtime")) action["runtime"] = kDefaultRuntime;
  for (const char* list : {"dependencies", "secrets"}) {
    if (!action.contains(list)) action[list] = nlohmann::json::array();
  }
  // The search for the name and the adding share one lock, or two requests at once could both
  // create the same name.
  std::lock_guard lock(mutex_);
  if (actions_.Contains([&](const nlohmann::json& a) { return a["name"] == action["name"]; })) {
    return ErrorResponse(409, "An action with the same name already exists");
  }
  StartBuild(action);
  actions_.Add(action);
  return JsonResponse(201, Answered(action));
}

ApiResponse ActionsFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* action = Find(id);
  if (!action) return ActionNotFound();
  // The build moves on before the answer is made, so this read already shows the new status.
  AdvanceBuild(*action);
  return JsonResponse(200, Answered(*action));
}

ApiResponse ActionsFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckActionBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  nlohmann::json* action = Find(id);
  if (!action) return ActionNotFound();
  // The action itself is left out of the search, so sending its present name again is no conflict.
  if (body.contains("name") && actions_.Contains([&](const nlohmann::json& a) {
        return a["name"] == body["name"] && a["id"] != id;
      })) {
    return ErrorResponse(409, "An action with the same name already exists");
  }
  bool rebuild = false;
  // The presence of a member counts, not a different value: a PATCH with the same code still sets
  // the status back to pending.
  for (const char* member : kBuiltMembers) {
    if (body.contains(member)) rebuild = true;
  }
  // Values are replaced whole, lists included, and moved out of body, so whatever reads body has
  // to come before. The checks have all passed by now, so a refused update changes nothing.
  for (auto& [key, value] : body.items()) (*action)[key] = std::move(value);
  if (rebuild) StartBuild(*action);
  return JsonResponse(200, Answered(*action));
}

ApiResponse ActionsFamily::Delete(const std::string& id, const ApiRequest& request) {
  const auto force = request.query.find("force");
  // Only the exact text "true" forces; force=1 does not.
  const bool forced = force != request.query.end() && force->second == "true";
  std::lock_guard lock(mutex_);
  if (!Find(id)) return ActionNotFound();
  const std::vector<std::string> bound = BoundTo(id);
  if (!bound.empty() && !forced) {
    std::string triggers;
    for (const auto& trigger : bound) triggers += (triggers.empty() ? "" : ", ") + trigger;
    return ErrorResponse(409, "The action is bound to the trigger(s) " + triggers +
                                  " and cannot be deleted; remove its bindings first, or "
                                  "delete it with force=true");
  }
  // With force the bindings go too, under every trigger, so that none is left naming an action
  // that is gone.
  for (auto& [trigger, bindings] : bindings_) {
    std::erase_if(bindings, [&](const nlohmann::json& b) { return b["action_id"] == id; });
  }
  actions_.Remove([&](const nlohmann::json& a) { return a["id"] == id; });
  builds_.erase(id);
  return NoContent();
}

ApiResponse ActionsFamily::Deploy(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* action = Find(id);
  if (!action) return ActionNotFound();
  // A build that is over counts without a read of the action in between.
  const std::string status = action->value("status", "");
  if (status == "pending" || status == "building") {
    const Build& build = builds_[id];
    // The rule of AdvanceBuild, but without using up a read. With reads at 1, deploying right
    // after creating is refused with status pending; after one read and the delay, an outcome of
    // "built" lets it through.
    if (build.reads_left == 0 && Clock::now() >= build.ready_at && build.outcome != "never") {
      (*action)["status"] = build.outcome;
    }
  }
  if ((*action)["status"] != "built") {
    return ErrorResponse(400, "The action cannot be deployed before it is built (status: " +
                                  (*action)["status"].get<std::string>() + ")");
  }
  // Counts on from the last deployment, which an update leaves in place: the first is 1 and the
  // next 2, even when nothing changed in between.
  const long long number = action->contains("deployed_version")
                               ? (*action)["deployed_version"]["number"].get<long long>() + 1
                               : 1;
  nlohmann::json version = {{"id", NewId("ver_")},
                            {"action_id", id},
                            {"number", number},
                            {"deployed", true},
                            {"status", "built"},
                            {"code", (*action)["code"]},
                            {"runtime", (*action)["runtime"]}};
  (*action)["deployed_version"] = {
      {"id", version["id"]}, {"number", number}, {"deployed", true}, {"status", "built"}};
  (*action)["all_changes_deployed"] = true;
  return JsonResponse(201, version);
}

ApiResponse ActionsFamily::ListBindings(const std::string& trigger, const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::lock_guard lock(mutex_);
  const std::vector<nlohmann::json>& all = bindings_[trigger];
  const auto [first, last] = PageRange(page, all.size());
  std::vector<nlohmann::json> items;
  for (std::size_t i = first; i < last; ++i) {
    const nlohmann::json& binding = all[i];
    // A binding keeps only the action's id, and the name is looked up for each answer, so a rename
    // shows at once.
    const nlohmann::json* action = Find(binding["action_id"].get<std::string>());
    items.push_back({{"id", binding["id"]},
                     {"trigger_id", trigger},
                     {"display_name", binding["display_name"]},
                     {"action",
                      {{"id", binding["action_id"]},
                       {"name", action ? (*action)["name"] : nlohmann::json("")}}}});
  }
  return PagedAnswer(page, std::move(items), all.size(), "bindings");
}

ApiResponse ActionsFamily::ReplaceBindings(const std::string& trigger, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {.members = {{"bindings", JsonKind::kArray}},
                                    .required = {"bindings"},
                                    .order = Order::kUnknownFirst})) {
    return *error;
  }
  // Held from the first lookup to the assignment at the end, so no action can be deleted between
  // its check and its binding.
  std::lock_guard lock(mutex_);
  // The new list is built aside: an entry that fails returns before bindings_ is touched, and the
  // trigger keeps its old bindings. An empty list in the request clears them.
  std::vector<nlohmann::json> bindings;
  nlohmann::json answered = nlohmann::json::array();
  for (const auto& entry : body["bindings"]) {
    if (!entry.is_object()) return InvalidTypeError("bindings");
    for (const auto& [key, value] : entry.items()) {
      if (key != "ref" && key != "display_name") return AdditionalPropertyError("bindings." + key);
    }
    // A missing ref becomes null and fails the object test, which has to come first because
    // value() throws on anything but an object.
    const nlohmann::json ref = entry.value("ref", nlohmann::json());
    if (!ref.is_object() || !ref.value("type", nlohmann::json()).is_string() ||
        !ref.value("value", nlohmann::json()).is_string()) {
      return MissingPropertyError("bindings.ref");
    }
    if (!entry.value("display_name", nlohmann::json()).is_string()) {
      return MissingPropertyError("bindings.display_name");
    }
    const std::string type = ref["type"];
    const std::string value = ref["value"];
    nlohmann::json* action = nullptr;
    if (type == "action_id") {
      action = Find(value);
    } else if (type == "action_name") {
      action = actions_.Find([&](const nlohmann::json& a) { return a["name"] == value; });
    } else {
      return PayloadError("bindings.ref.type must be action_id or action_name");
    }
    if (!action) return ErrorResponse(400, "The action " + value + " does not exist.");
    // Whichever way ref names the action, the binding stores its id.
    const std::string id = (*action)["id"];
    // Asks for a deployment, not for the present status, so an action being rebuilt after an
    // update can still be bound.
    if (!action->contains("deployed_version")) {
      return ErrorResponse(400, "The action " + id + " must be deployed before it can be bound.");
    }
    bool supported = false;
    for (const auto& supported_trigger : (*action)["supported_triggers"]) {
      if (supported_trigger.value("id", "") == trigger) supported = true;
    }
    if (!supported) {
      return ErrorResponse(400,
                           "The action " + id + " does not support the trigger " + trigger + ".");
    }
    // Ids are new on each call, also for bindings that were there before.
    nlohmann::json binding = {
        {"id", NewId("bnd_")}, {"action_id", id}, {"display_name", entry["display_name"]}};
    answered.push_back({{"id", binding["id"]},
                        {"trigger_id", trigger},
                        {"display_name", binding["display_name"]},
                        {"action", {{"id", id}, {"name", (*action)["name"]}}}});
    bindings.push_back(std::move(binding));
  }
  bindings_[trigger] = std::move(bindings);
  return JsonResponse(200, {{"bindings", answered}});
}

}  // namespace ossel_emulator
