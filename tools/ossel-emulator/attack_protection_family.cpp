/*
 * Serves a fixed set of named settings objects that can be read and patched but not created or
 * deleted. A PATCH is parsed, checked against the rules for its name, and only then merged under
 * the lock, so a refused body leaves the held settings untouched. The names seeded by Defaults
 * decide which paths exist, and CheckSettings has one branch of rules for each.
 */
#include "attack_protection_family.h"

#include <algorithm>
#include <set>
#include <vector>

#include "json_body.h"
#include "member_kinds.h"
#include "payload_errors.h"

namespace ossel_emulator {
namespace {

using nlohmann::json;

// What a new tenant holds.
std::map<std::string, json> Defaults() {
  // These keys are also the list of valid names: Handle answers 404 for a name that is absent
  // here. A further entry needs its own branch in CheckSettings, or it would be checked by the
  // last one.
  return {
      {"brute-force-protection",
       {{"enabled", true},
        {"shields", {"block", "user_notification"}},
        {"mode", "count_per_identifier_and_ip"},
        {"allowlist", json::array()},
        {"max_attempts", 10}}},
      {"breached-password-detection",
       {{"enabled", false},
        {"shields", json::array()},
        {"admin_notification_frequency", json::array()},
        {"method", "standard"},
        {"stage", {{"pre-user-registration", {{"shields", json::array()}}}}}}},
      {"suspicious-ip-throttling",
       {{"enabled", true},
        {"shields", {"admin_notification", "block"}},
        {"allowlist", json::array()},
        {"stage",
         {{"pre-login", {{"max_attempts", 100}, {"rate", 864000}}},
          {"pre-user-registration", {{"max_attempts", 50}, {"rate", 1200}}}}}}},
  };
}

// Accepts an absent key, since a PATCH may carry any subset of members. An empty list passes as
// well; one unlisted word refuses the whole list, and the error names the key rather than the
// word.
std::optional<ApiResponse> CheckWords(const json& body, const char* key,
                                      const std::set<std::string>& words) {
  if (!body.contains(key)) return std::nullopt;
  const json& list = body[key];
  if (!list.is_array()) return InvalidTypeError(key);
  for (const auto& word : list) {
    // The kind is tested first because get<std::string>() throws on a value that is not a string.
    if (!word.is_string() || !words.count(word.get<std::string>())) return InvalidTypeError(key);
  }
  return std::nullopt;
}

std::optional<ApiResponse> CheckWord(const json& body, const char* key,
                                     const std::set<std::string>& words) {
  // The contains() test has to come first: operator[] on a const object must not be given a
  // missing key.
  if (!body.contains(key)) return std::nullopt;
  if (!body[key].is_string() || !words.count(body[key].get<std::string>())) {
    return InvalidTypeError(key);
  }
  return std::nullopt;
}

std::optional<ApiResponse> CheckCount(const json& body, const char* key) {
  if (!body.contains(key)) return std::nullopt;
  // Zero passes; -1 fails the sign test, and 1.5 or "10" is not an integer and fails before get()
  // is reached.
  if (!body[key].is_number_integer() || body[key].get<long long>() < 0) {
    return InvalidTypeError(key);
  }
  return std::nullopt;
}

// Checks one stage's limits, with neither member required: {"rate": 1200} alone passes, while
// {"rate": -5} is answered as a wrong type for "rate".
std::optional<ApiResponse> CheckRates(const json& stage, const char* name) {
  if (!stage.contains(name)) return std::nullopt;
  const json& rate = stage[name];
  if (!rate.is_object()) return InvalidTypeError(name);
  for (const auto& [key, value] : rate.items()) {
    // Unknown members are refused before either count is looked at.
    if (key != "max_attempts" && key != "rate") return AdditionalPropertyError(key);
  }
  if (auto error = CheckCount(rate, "max_attempts")) return error;
  return CheckCount(rate, "rate");
}

// Each branch first runs CheckBody for member names and kinds, then narrows the values to the
// allowed words and ranges. The first misfit found is the answer, so the order of the checks
// decides which error a body with several faults gets.
std::optional<ApiResponse> CheckSettings(const std::string& name, const json& body) {
  const MemberKinds common = {{"enabled", JsonKind::kBool},
                              {"shields", JsonKind::kStringList},
                              {"allowlist", JsonKind::kStringList}};
  MemberKinds kinds = common;
  if (name == "brute-force-protection") {
    kinds["mode"] = JsonKind::kString;
    kinds["max_attempts"] = JsonKind::kInteger;
    // The empty second field means no member is required, which is what lets a PATCH name just the
    // members it changes.
    if (auto error = CheckBody(body, {kinds, {}, Nulls::kClear})) return error;
    if (auto error = CheckWords(body, "shields", {"block", "user_notification"})) return error;
    if (auto error =
            CheckWord(body, "mode", {"count_per_identifier_and_ip", "count_per_identifier"})) {
      return error;
    }
    return CheckCount(body, "max_attempts");
  }
  if (name == "breached-password-detection") {
    // This setting has no allowlist, so removing the kind makes a body that sends one fail as an
    // additional property.
    kinds.erase("allowlist");
    kinds["admin_notification_frequency"] = JsonKind::kStringList;
    kinds["method"] = JsonKind::kString;
    kinds["stage"] = JsonKind::kObject;
    if (auto error = CheckBody(body, {kinds, {}, Nulls::kClear})) return error;
    if (auto error =
            CheckWords(body, "shields", {"block", "user_notification", "admin_notification"})) {
      return error;
    }
    if (auto error = CheckWords(body, "admin_notification_frequency",
                                {"immediately", "daily", "weekly", "monthly"})) {
      return error;
    }
    if (auto error = CheckWord(body, "method", {"standard", "enhanced"})) return error;
    // CheckBody lets a null stage through under Nulls::kClear, so the object test is needed before
    // walking its members.
    if (body.contains("stage") && body["stage"].is_object()) {
      for (const auto& [stage, value] : body["stage"].items()) {
        if (stage != "pre-user-registration") return AdditionalPropertyError(stage);
        if (!value.is_object()) return InvalidTypeError(stage);
        for (const auto& [key, member] : value.items()) {
          if (key != "shields") return AdditionalPropertyError(key);
        }
        // The stage takes a narrower word set than the top level: "user_notification" is accepted
        // there but refused here.
        if (auto error = CheckWords(value, "shields", {"block", "admin_notification"})) {
          return error;
        }
      }
    }
    return std::nullopt;
  }
  // No name test is needed here: Handle admits only the names held in settings_, and the other two
  // have returned by now.
  kinds["stage"] = JsonKind::kObject;
  if (auto error = CheckBody(body, {kinds, {}, Nulls::kClear})) return error;
  if (auto error = CheckWords(body, "shields", {"block", "admin_notification"})) return error;
  if (body.contains("stage") && body["stage"].is_object()) {
    for (const auto& [stage, value] : body["stage"].items()) {
      // Stage names are all checked before any limits, so an unknown stage is reported even when
      // "pre-login" also holds a bad rate.
      if (stage != "pre-login" && stage != "pre-user-registration") {
        return AdditionalPropertyError(stage);
      }
    }
    if (auto error = CheckRates(body["stage"], "pre-login")) return error;
    return CheckRates(body["stage"], "pre-user-registration");
  }
  return std::nullopt;
}

}  // namespace

ApiResponse AttackProtectionFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2) return ErrorResponse(404, "Not Found");
  const std::string& name = request.segments[1];
  {
    // The block ends the lock before Update is called, because Update takes the same non-recursive
    // mutex and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    // Testing with count() keeps operator[] below from inserting an entry for an unknown name. It
    // also means an unknown name gets 404 whatever the method.
    if (!settings_.count(name)) return ErrorResponse(404, "Not Found");
    if (request.method == "GET") return JsonResponse(200, settings_[name]);
  }
  if (request.method == "PATCH") return Update(name, request);
  return ErrorResponse(405, "Method Not Allowed");
}

void AttackProtectionFamily::Reset() {
  std::lock_guard lock(mutex_);
  settings_ = Defaults();
}

// Merged by member: a given member replaces the held one, stages merge
// stage by stage and member by member, null removes.
ApiResponse AttackProtectionFamily::Update(const std::string& name, const ApiRequest& request) {
  json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckSettings(name, body)) return *error;
  // The name was checked under an earlier lock, but it still holds: entries are never erased, and
  // Reset puts the same names back.
  std::lock_guard lock(mutex_);
  MergeObject(settings_[name], body);
  return JsonResponse(200, settings_[name]);
}

}  // namespace ossel_emulator
