/*
 * Simulates a provider and a state store in memory, so that plans, applies and reads run against a
 * map of objects instead of a real service. A plan works out the attributes an apply would store,
 * an apply changes the map, and reads, listings and searches answer from it. One lock guards the
 * call log and the objects; a second guards the queue of asynchronous answers. Worker threads
 * compute those answers, but their callbacks run on the thread that calls AwaitCompletions.
 * MemoryState separately tracks resources and creates still in flight under its own lock.
 */
#include "fake_plugin.h"

#include <algorithm>
#include <memory>

namespace cairn_lite {

namespace {

// Attributes that are not an object, or that lack a name, count as the empty name, which matches
// only if the list itself contains "".
bool Holds(const std::vector<std::string>& names, const Json& attributes) {
  const std::string name = attributes.is_object() ? attributes.value("name", std::string()) : "";
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ProviderSchema FakePlugin::ToySchema() {
  const auto attr = [](bool required, bool computed) {
    // Optional is the inverse of required, so the computed `value` is marked optional as well.
    return Json{{"type", "string"},     {"required", required}, {"optional", !required},
                {"computed", computed}, {"force_new", false},   {"sensitive", false}};
  };
  Json thing = {
      {"attributes",
       {{"name", attr(true, false)}, {"ref", attr(false, false)}, {"value", attr(false, true)}}},
      {"updatable", true}};
  auto schema =
      ParseProviderSchema({{"provider", {{"attributes", Json::object()}, {"updatable", false}}},
                           {"resources", {{"toy_thing", thing}}}});
  return *schema;
}

// Takes `mu_`, which is not recursive, so a caller must not already hold it; the methods here log
// first and lock afterwards.
void FakePlugin::Note(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

std::vector<std::string> FakePlugin::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::map<std::string, Json> FakePlugin::Objects() const {
  std::lock_guard<std::mutex> lock(mu_);
  return objects_;
}

std::string FakePlugin::Seed(const Json& attributes) {
  std::lock_guard<std::mutex> lock(mu_);
  // The counter is raised before use, so the first object gets "id-1", and ids are not reused
  // after a delete.
  const std::string id = "id-" + std::to_string(++next_id_);
  objects_[id] = attributes;
  return id;
}

common::StatusOr<PlanAnswer> FakePlugin::PlanResourceChange(const std::string&, const Json& prior,
                                                            const Json& config,
                                                            const Json& unknown) {
  Note("plan " + (config.is_object() ? config.value("name", std::string()) : std::string()));
  PlanAnswer a;
  // A null config means the resource is to go; the planned state stays unset and the unknown paths
  // are ignored.
  if (config.is_null()) {
    a.action = PlanAction::kDelete;
    return a;
  }
  Json attributes = config;
  const bool name_unknown =
      std::find(unknown.begin(), unknown.end(), Json::array({"name"})) != unknown.end();
  a.unknown = unknown;
  // Incoming paths are relative to the config, while the answer's are relative to the whole state,
  // so ["ref"] becomes ["attributes","ref"].
  for (auto& path : a.unknown) path.insert(path.begin(), "attributes");
  // The value derives from the name, so an unknown name makes the value unknown too; otherwise it
  // can be planned now, "a" giving "v-a".
  if (name_unknown) {
    a.unknown.push_back(Json::array({"attributes", "value"}));
  } else {
    attributes["value"] = "v-" + config.value("name", std::string());
  }
  if (!prior.is_object()) {
    a.action = PlanAction::kCreate;
    a.planned_state = {{"id", nullptr}, {"attributes", attributes}};
    a.unknown.push_back(Json::array({"id"}));
    return a;
  }
  a.planned_state = {{"id", prior["id"]}, {"attributes", attributes}};
  // Compares the whole attribute objects: a prior of name "a", value "v-a" against a config of
  // just name "a" is a no-op. A key set to null on one side and absent on the other still counts
  // as an update, as does any unknown path.
  a.action = prior["attributes"] == attributes && unknown.empty() ? PlanAction::kNoOp
                                                                  : PlanAction::kUpdate;
  return a;
}

ApplyAnswer FakePlugin::ApplyResourceChange(const std::string&, const Json& prior,
                                            const Json& planned, const Json&, const Json& config) {
  // Planned is tested first, so a null plan is a delete even though the prior state is an object.
  const std::string op = planned.is_null() ? "delete" : prior.is_object() ? "update" : "create";
  const std::string name = config.is_object() ? config.value("name", std::string()) : "";
  // Runs with no lock held, so a hook that blocks does not stop other threads from logging or
  // reading objects.
  if (before_apply) before_apply(name, op);
  Note("apply " + op + " " + name);
  ApplyAnswer a;
  a.sent = true;
  a.answered = true;
  if (op == "delete") {
    std::lock_guard<std::mutex> lock(mu_);
    objects_.erase(prior.value("id", std::string()));
    return a;
  }
  Json attributes = config;
  attributes["value"] = "v-" + name;
  // Refused before the map is touched: the prior state is handed back as the new one, and the call
  // still counts as answered.
  if (Holds(failing, attributes)) {
    a.new_state = prior;
    a.status = common::Status::Error("refused " + name);
    return a;
  }
  std::string id = prior.is_object() ? prior.value("id", std::string()) : "";
  // Seed locks `mu_` itself, so it has to run before the block below takes the lock.
  if (id.empty()) id = Seed(attributes);
  {
    std::lock_guard<std::mutex> lock(mu_);
    objects_[id] = attributes;
  }
  // Checked only after the object is stored, so the change exists although the caller gets no new
  // state and is told the outcome is unknown. This holds for updates as well as creates.
  if (Holds(unanswered, attributes)) {
    a.answered = false;
    a.outcome_unknown = true;
    a.status = common::Status::Error("no answer for " + name);
    return a;
  }
  a.new_state = {{"id", id}, {"attributes", attributes}};
  return a;
}

FakePlugin::~FakePlugin() {
  // Destroying a joinable std::thread ends the process, and the workers use this object's members,
  // so all are joined first. Completions still queued are dropped without being run.
  for (auto& t : answering_) t.join();
}

void FakePlugin::Later(std::function<std::function<void()>()> answer) {
  std::lock_guard<std::mutex> lock(later_mu_);
  // Counted before the worker starts, so AwaitCompletions cannot report that nothing is pending
  // while an answer is being computed.
  ++in_flight_;
  answering_.emplace_back([this, answer = std::move(answer)] {
    // Computed without `later_mu_`, so slow answers can overlap; only queueing the result is
    // serialized.
    auto finish = answer();
    std::lock_guard<std::mutex> lock(later_mu_);
    answered_.push_back(std::move(finish));
    later_cv_.notify_all();
  });
}

void FakePlugin::ApplyResourceChangeAsync(const std::string& type, const Json& prior,
                                          const Json& planned, const Json& unknown,
                                          const Json& config, ApplyDone done) {
  if (!answer_later) return done(ApplyResourceChange(type, prior, planned, unknown, config));
  // Arguments are captured by copy because the caller's references may be gone by the time the
  // worker runs.
  Later([=, this]() -> std::function<void()> {
    auto a =
        std::make_shared<ApplyAnswer>(ApplyResourceChange(type, prior, planned, unknown, config));
    // std::function needs a copyable callable with a const-friendly body; holding the answer
    // through a shared pointer lets it be moved out all the same.
    return [a, done] { done(std::move(*a)); };
  });
}

void FakePlugin::PlanResourceChangeAsync(const std::string& type, const Json& prior,
                                         const Json& config, const Json& unknown, PlanDone done) {
  if (!answer_later) return done(PlanResourceChange(type, prior, config, unknown));
  Later([=, this]() -> std::function<void()> {
    auto p = std::make_shared<common::StatusOr<PlanAnswer>>(
        PlanResourceChange(type, prior, config, unknown));
    return [p, done] { done(std::move(*p)); };
  });
}

bool FakePlugin::AwaitCompletions(std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(later_mu_);
  // False means nothing is outstanding; a wait that times out still returns true, with no callback
  // run.
  if (in_flight_ == 0) return false;
  later_cv_.wait_for(lock, most, [&] { return !answered_.empty(); });
  auto batch = std::move(answered_);
  answered_.clear();
  // Calls leave the count when collected here, not when their worker ends, so answered but
  // uncollected ones are still in flight.
  in_flight_ -= static_cast<int>(batch.size());
  // Released before the callbacks, since one that starts another asynchronous call would otherwise
  // deadlock in Later.
  lock.unlock();
  for (auto& finish : batch) finish();
  return true;
}

// Expects `mu_` to be held. An id listed as unreadable fails even if no such object exists; a
// merely missing object is a successful read of null.
common::StatusOr<Json> FakePlugin::ReadLocked(const Json& state) const {
  const std::string id = state.value("id", std::string());
  if (std::find(unreadable.begin(), unreadable.end(), id) != unreadable.end()) {
    return common::Status::Error("cannot read " + id);
  }
  auto it = objects_.find(id);
  if (it == objects_.end()) return Json();
  return Json{{"id", id}, {"attributes", it->second}};
}

common::StatusOr<Json> FakePlugin::ReadResource(const std::string&, const Json& state,
                                                RequestCount* requests) {
  Note("read " + state.value("id", std::string()));
  // Set before the read, so a failed read reports its requests too.
  if (requests) *requests = read_requests;
  std::lock_guard<std::mutex> lock(mu_);
  return ReadLocked(state);
}

common::StatusOr<BatchRead> FakePlugin::ReadResources(const std::string& type,
                                                      const std::vector<CompactJson>& states) {
  Note("read_resources " + type + " " + std::to_string(states.size()));
  BatchRead out;
  if (!batch) {
    out.supported = false;
    return out;
  }
  out.requests = batch_requests;
  // One lock spans the loop, so all results reflect the same moment. They keep the order of
  // `states`, and one failed read fills its own slot without failing the batch.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& state : states) {
    auto read = ReadLocked(state.Get());
    if (read.ok()) {
      out.results.emplace_back(CompactJson(*read));
    } else {
      out.results.emplace_back(read.status());
    }
  }
  return out;
}

common::StatusOr<Json> FakePlugin::ImportResource(const std::string&, const std::string& id) {
  Note("import " + id);
  // Existence is not checked and the attributes come back empty; a read is what fills them in or
  // shows the object is missing.
  return Json{{"id", id}, {"attributes", Json::object()}};
}

common::StatusOr<ListedResources> FakePlugin::ListResourceIds(const std::string&,
                                                              bool with_states) {
  ListedResources out;
  // Engaged even when there are no objects, which tells an empty listing with states from one
  // without them.
  if (with_states && list_states) out.states.emplace();
  // Walks a copy in string order of the ids, so "id-10" comes before "id-2".
  for (const auto& [id, attributes] : Objects()) {
    out.ids.push_back(id);
    if (out.states) out.states->push_back(Json{{"id", id}, {"attributes", attributes}});
  }
  return out;
}

common::StatusOr<std::vector<std::string>> FakePlugin::FindResourceIds(const std::string&,
                                                                       const Json& config) {
  std::vector<std::string> ids;
  for (const auto& [id, attributes] : Objects()) {
    // Duplicate names all match, and a config without a name matches objects that have none.
    if (attributes.value("name", Json()) == config.value("name", Json())) ids.push_back(id);
  }
  return ids;
}

void MemoryState::Start(State state) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = std::move(state);
}

std::optional<StateResource> MemoryState::Find(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = state_.resources.find(address);
  if (it == state_.resources.end()) return std::nullopt;
  return it->second;
}

State MemoryState::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

common::Status MemoryState::Record(const std::string& address, const std::string& type,
                                   const std::string& name, const Json& protocol_state,
                                   const std::vector<std::string>& depends_on) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any recorded result, including a null one, ends the create in flight for that address.
  state_.creates_in_flight.erase(address);
  if (protocol_state.is_null()) {
    state_.resources.erase(address);
    return {};
  }
  StateResource r;
  r.address = address;
  r.type = type;
  r.name = name;
  r.id = protocol_state.value("id", std::string());
  r.attributes = protocol_state.value("attributes", Json::object());
  r.depends_on = depends_on;
  state_.resources[address] = std::move(r);
  return {};
}

common::Status MemoryState::BeginCreate(const std::string& address, const std::string& type,
                                        const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // The entry stays until Record is called for the same address, so a create whose result is not
  // recorded remains visible in snapshots.
  state_.creates_in_flight[address] = CreateInFlight{address, type, name, "now"};
  return {};
}

common::Status MemoryState::SetOutputs(const Json& outputs) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.outputs = outputs;
  return {};
}

common::Status MemoryState::Save() {
  std::lock_guard<std::mutex> lock(mu_);
  // Changes are already in `state_`, so saving only counts the calls.
  ++saves_;
  return {};
}

}  // namespace cairn_lite
