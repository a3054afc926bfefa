// The provider definition: its settings, the registry of resource types and
// the configure step that builds the management client.
#pragma once

#include <re2/re2.h>
#include <any>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

// The resource framework's version that the provider reports to the tenant.
inline constexpr const char* kFrameworkVersion = "1.4.1";
inline constexpr const char* kFrameworkPrerelease = "";

// Compiles the process-wide regular expressions; aborts when one does not
// compile. Called once by the entry point before the plug-in server starts.
void InitProcessPatterns();

// The rule-name pattern (valid after InitProcessPatterns).
const RE2& RuleNamePattern();

framework::Provider Provider();

// Builds the management client from the provider settings.
common::StatusOr<std::any> Configure(framework::ResourceData& settings);

// "1", "true" and "on" turn the trace on; anything else, unset or empty
// leaves it off.
bool ParseDebugFlag(const char* value);

// The provider setting action_build_timeout: whole seconds ("300") or a
// duration of numbers with units h, m, s and ms ("5m", "1m30s", "500ms"),
// more than zero. nullopt when the text is none of these.
std::optional<std::chrono::milliseconds> ParseBuildTimeout(std::string_view text);
inline constexpr std::chrono::minutes kDefaultActionBuildTimeout{5};

// The user agent sent with every request: the client's product token, then
// "; Cairn/" and the framework version.
std::string UserAgent();

}  // namespace ossel
