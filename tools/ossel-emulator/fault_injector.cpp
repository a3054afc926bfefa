/*
 * Keeps the fault rules in the order they were added and hands a request the first one that fits,
 * counting down its uses. Rules can also be built from JSON, where a bad member becomes an error
 * status instead of an exception. The list is guarded by one mutex, while matching and JSON
 * reading are free functions without shared state.
 */
#include "fault_injector.h"

namespace ossel_emulator {

bool FaultMatches(const FaultRule& rule, const std::string& method, const std::string& raw_path) {
  if (!rule.method.empty() && rule.method != method) return false;
  if (!rule.path.empty() && rule.path.back() == '*') {
    // The star itself is left out of the comparison: "/api/v2/rules*" has 14 characters, so the
    // first 13 must agree. It therefore matches "/api/v2/rules", "/api/v2/rules/rul_1" and also
    // "/api/v2/rules-configs". A lone "*" matches every path.
    return raw_path.compare(0, rule.path.size() - 1, rule.path, 0, rule.path.size() - 1) == 0 &&
           raw_path.size() >= rule.path.size() - 1;
  }
  return rule.path == raw_path;
}

void FaultInjector::Add(FaultRule rule) {
  // A rule with no uses must not get into the list: Take removes a rule only when its count drops
  // from 1 to 0, so a stored 0 would match for ever, like a negative count.
  if (rule.times == 0) return;
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<FaultRule> FaultInjector::Take(const std::string& method,
                                             const std::string& raw_path) {
  // Finding a rule and lowering its count happen under one lock, so two requests at once cannot
  // both use up a rule with times 1.
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!FaultMatches(*it, method, raw_path)) continue;
    // The copy is made before the count changes because erase destroys the stored rule; its times
    // is thus the value before this use.
    FaultRule taken = *it;
    // With times 2 the first match leaves 1 and the second erases the rule. Negative counts are
    // never lowered.
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

common::StatusOr<FaultRule> FaultRuleFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return common::Status::Error("a fault rule must be a JSON object");
  FaultRule rule;
  try {
    for (const auto& [key, member] : value.items()) {
      if (key == "method") {
        rule.method = member.get<std::string>();
      } else if (key == "path") {
        rule.path = member.get<std::string>();
      } else if (key == "status") {
        rule.status = member.get<int>();
      } else if (key == "body") {
        // A body given as JSON instead of a string is sent as its serialized text.
        rule.body = member.is_string() ? member.get<std::string>() : member.dump();
      } else if (key == "headers") {
        rule.headers = member.get<std::map<std::string, std::string>>();
      } else if (key == "delay_ms") {
        rule.delay_ms = member.get<int>();
      } else if (key == "times") {
        rule.times = member.get<int>();
      } else if (key == "drop_connection") {
        rule.drop_connection = member.get<bool>();
      } else if (key == "drop_after_acting") {
        rule.drop_after_acting = member.get<bool>();
      } else if (key == "answer_after_acting") {
        rule.answer_after_acting = member.get<bool>();
      } else {
        // Refusing unknown members keeps a misspelt one from leaving its default silently in
        // force.
        return common::Status::Error("unknown fault rule member: " + key,
                                     common::ErrorKind::kInvalidArgument);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return common::Status::Error(std::string("bad fault rule: ") + e.what(),
                                 common::ErrorKind::kInvalidArgument);
  }
  if (rule.path.empty()) {
    return common::Status::Error("a fault rule needs a path", common::ErrorKind::kInvalidArgument);
  }
  return rule;
}

}  // namespace ossel_emulator
