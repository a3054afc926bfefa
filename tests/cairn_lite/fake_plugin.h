// An in-memory plug-in and state for engine tests: one type, `toy_thing`
// (name required, ref optional, value computed as "v-" + name), kept in a
// map of objects by id; and the state kept in memory.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/state_port.h"
#include "rpc/plugin.h"

namespace cairn_lite {

class FakePlugin : public Plugin {
 public:
  ~FakePlugin() override;
  // Plans and applies asked for asynchronously are answered on threads of
  // their own and finished in AwaitCompletions, as the process-backed
  // plug-in does; otherwise they are answered at once.
  bool answer_later = false;
  static ProviderSchema ToySchema();

  // Called before each apply, with the address-free name of the object
  // ("" for a delete) and the operation; may block or flip a flag.
  std::function<void(const std::string& name, const std::string& op)> before_apply;
  // Names whose create or update fails with an answer.
  std::vector<std::string> failing;
  // Names whose create reaches the tenant, makes the object and gets no
  // answer.
  std::vector<std::string> unanswered;

  // Serves the batch read; without it the plug-in does not know the call.
  bool batch = false;
  // The listing gives whole states when asked.
  bool list_states = false;
  // Ids whose read fails with an error of their own ("cannot read ID").
  std::vector<std::string> unreadable;
  // The requests each single read and each batch read say they sent.
  RequestCount read_requests = 1;
  RequestCount batch_requests = 3;

  // What happened, in order: "plan NAME", "apply OP NAME", "read ID",
  // "read_resources TYPE N" (also when the call is not known).
  std::vector<std::string> Calls() const;
  std::map<std::string, Json> Objects() const;  // attributes by id
  // Puts an object in the tenant and returns its id.
  std::string Seed(const Json& attributes);

  common::StatusOr<ProviderSchema> Schema() override { return ToySchema(); }
  common::Status ValidateProviderConfig(const Json&, const Json&) override { return {}; }
  common::Status ConfigureProvider(const Json&) override { return {}; }
  common::Status ValidateResourceConfig(const std::string&, const Json&, const Json&) override {
    return {};
  }
  common::StatusOr<PlanAnswer> PlanResourceChange(const std::string& type, const Json& prior,
                                                  const Json& config, const Json& unknown) override;
  ApplyAnswer ApplyResourceChange(const std::string& type, const Json& prior, const Json& planned,
                                  const Json& unknown, const Json& config) override;
  common::StatusOr<Json> ReadResource(const std::string& type, const Json& state,
                                      RequestCount* requests = nullptr) override;
  common::StatusOr<BatchRead> ReadResources(const std::string& type,
                                            const std::vector<CompactJson>& states) override;
  common::StatusOr<Json> ImportResource(const std::string& type, const std::string& id) override;
  common::StatusOr<ListedResources> ListResourceIds(const std::string& type,
                                                    bool with_states) override;
  // By name.
  common::StatusOr<std::vector<std::string>> FindResourceIds(const std::string& type,
                                                             const Json& config) override;
  common::Status ValidateDataSourceConfig(const std::string&, const Json&, const Json&) override {
    return {};
  }
  common::StatusOr<Json> ReadDataSource(const std::string&, const Json&) override {
    return common::Status::Error("no data sources");
  }
  void CancelInFlight() override {}
  void KillAfterGrace() override {}
  void ApplyResourceChangeAsync(const std::string& type, const Json& prior, const Json& planned,
                                const Json& unknown, const Json& config, ApplyDone done) override;
  void PlanResourceChangeAsync(const std::string& type, const Json& prior, const Json& config,
                               const Json& unknown, PlanDone done) override;
  bool AwaitCompletions(std::chrono::milliseconds most) override;

 private:
  void Note(const std::string& call);
  // The read of one state, under `mu_`.
  common::StatusOr<Json> ReadLocked(const Json& state) const;

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, Json> objects_;
  int next_id_ = 0;
  // Runs `answer` on a thread of its own and queues its completion.
  void Later(std::function<std::function<void()>()> answer);
  std::mutex later_mu_;
  std::condition_variable later_cv_;
  std::vector<std::function<void()>> answered_;  // completions to run
  int in_flight_ = 0;
  std::vector<std::thread> answering_;
};

// The state in memory; every change is kept at once.
class MemoryState : public StatePort {
 public:
  explicit MemoryState(State initial = {}) : state_(std::move(initial)) {}

  common::StatusOr<State> Load() override { return state_; }
  void Start(State state) override;
  std::optional<StateResource> Find(const std::string& address) const override;
  State Snapshot() const override;
  common::Status Record(const std::string& address, const std::string& type,
                        const std::string& name, const Json& protocol_state,
                        const std::vector<std::string>& depends_on) override;
  common::Status BeginCreate(const std::string& address, const std::string& type,
                             const std::string& name) override;
  common::Status SetOutputs(const Json& outputs) override;
  common::Status Save() override;

  int saves() const { return saves_; }

 private:
  mutable std::mutex mu_;
  State state_;
  int saves_ = 0;
};

}  // namespace cairn_lite
