// Fault rules that tests install to make the next matching requests misbehave.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "emulator.h"

namespace ossel_emulator {

class FaultInjector {
 public:
  void Add(FaultRule rule);
  void Clear();
  // The first rule that matches, with its remaining count lowered; a used-up rule is removed.
  std::optional<FaultRule> Take(const std::string& method, const std::string& raw_path);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

// `path` is matched against the path as sent (still percent-encoded), without the query.
bool FaultMatches(const FaultRule& rule, const std::string& method, const std::string& raw_path);

// The JSON form accepted by the control endpoint, e.g.
// {"method":"GET","path":"/api/v2/rules*","status":429,"headers":{"X-RateLimit-Reset":"0"}}.
common::StatusOr<FaultRule> FaultRuleFromJson(const nlohmann::json& value);

}  // namespace ossel_emulator
