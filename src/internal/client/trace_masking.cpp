/*
 * Replaces secret values in a JSON body with the mask text, walking objects and arrays
 * recursively. Whether a value is hidden depends on its key, on a "configuration" parent, or on a
 * path containing /rules-configs. A body that is not JSON, or in which nothing was masked, comes
 * back byte for byte.
 */
#include "internal/client/trace_masking.h"

#include <array>
#include <nlohmann/json.hpp>

namespace internal::client {
namespace {

constexpr std::array<std::string_view, 10> kSecretKeys = {
    "client_secret",   "password",  "signing_secret", "api_key",    "accessKeyId",
    "secretAccessKey", "smtp_pass", "twilio_token",   "auth_token", "aws_secret_access_key",
};

bool IsSecretKey(std::string_view key, bool under_rules_configs) {
  for (auto secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return under_rules_configs && key == "value";
}

// The value goes whole, whatever its type; returning true lets callers fold the result into
// changed.
bool MaskAll(nlohmann::ordered_json& value) {
  value = kMaskText;
  return true;
}

bool MaskIn(nlohmann::ordered_json& value, bool under_rules_configs) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (IsSecretKey(key, under_rules_configs)) {
        changed |= MaskAll(member);
      } else if (key == "configuration" && member.is_object()) {
        // Setting names stay readable and their values are hidden. A null configuration stays
        // null.
        for (auto& [setting, setting_value] : member.items()) {
          (void)setting;
          changed |= MaskAll(setting_value);
        }
      } else if (key == "configuration" && !member.is_null()) {
        changed |= MaskAll(member);
      } else {
        // The |= runs the call on its right even when changed is already true; a || would stop
        // masking after the first hit.
        changed |= MaskIn(member, under_rules_configs);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed |= MaskIn(element, under_rules_configs);
  }
  return changed;
}

}  // namespace

std::string MaskBody(std::string_view body, std::string_view url_path) {
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::string(body);
  bool under_rules_configs = url_path.find("/rules-configs") != std::string_view::npos;
  if (!MaskIn(parsed, under_rules_configs)) return std::string(body);
  std::string masked =
      parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Parsing drops the final newline, so it is put back.
  if (!body.empty() && body.back() == '\n') masked += '\n';
  return masked;
}

}  // namespace internal::client
