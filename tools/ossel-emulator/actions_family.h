// The actions API, under /actions/: actions at /actions/actions and
// /actions/actions/{id}, their build and deploy (/actions/actions/{id}/deploy),
// the triggers at /actions/triggers and each trigger's ordered bindings at
// /actions/triggers/{trigger}/bindings.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "family.h"
#include "record_list.h"

namespace ossel_emulator {

// How the builds started from now on go: each finishes once `delay_ms` has
// passed and the action has been read `reads` more times, with `outcome`
// ("built" or "failed"; "never" keeps it building).
struct ActionBuildSettings {
  int delay_ms = 20;
  int reads = 0;
  std::string outcome = "built";
};

class ActionsFamily : public Family {
 public:
  std::string_view root() const override { return "actions"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  void SetBuild(ActionBuildSettings settings);

 private:
  using Clock = std::chrono::steady_clock;
  struct Build {
    Clock::time_point ready_at;
    int reads_left = 0;
    std::string outcome;
  };

  ApiResponse ServeActions(const ApiRequest& request);
  ApiResponse ServeTriggers(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id, const ApiRequest& request);
  ApiResponse Deploy(const std::string& id);
  ApiResponse ListBindings(const std::string& trigger, const ApiRequest& request);
  ApiResponse ReplaceBindings(const std::string& trigger, const ApiRequest& request);

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);
  void StartBuild(nlohmann::json& action);
  void AdvanceBuild(nlohmann::json& action);
  // The action as the service answers it: secrets by name only.
  nlohmann::json Answered(const nlohmann::json& action) const;
  std::vector<std::string> BoundTo(const std::string& id) const;

  std::mutex mutex_;
  RecordList<nlohmann::json> actions_;
  std::map<std::string, Build> builds_;                          // by action id
  std::map<std::string, std::vector<nlohmann::json>> bindings_;  // by trigger
  ActionBuildSettings settings_;
};

}  // namespace ossel_emulator
