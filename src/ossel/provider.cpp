#include "ossel/provider.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/text_format.h"
#include "management/management.h"
#include "ossel/type_table.h"
#include "transport/cancellation.h"

namespace ossel {
namespace {

// At least three characters: the first and last may be neither whitespace nor a hyphen, and those
// between are word characters, spaces or hyphens. "a-b" matches; "ab" and "-ab" do not.
constexpr const char* kRuleNamePattern = R"(^[^\s-][\w -]+[^\s-]$)";

// The variable's value when it is set and not empty.
framework::EnvDefaultFunc TextFromEnv(const char* variable) {
  return [variable]() -> std::optional<nlohmann::json> {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return nlohmann::json(value);
  };
}

std::optional<nlohmann::json> DebugFromEnv() {
  // Unlike TextFromEnv this yields a value in each case: an unset variable becomes false, not "no
  // default".
  return nlohmann::json(ParseDebugFlag(std::getenv("OSSEL_DEBUG")));
}

std::vector<std::string> ValidateBuildTimeout(const nlohmann::json& value,
                                              const std::string& name) {
  if (!value.is_string()) return {"expected type of " + name + " to be string"};
  if (ParseBuildTimeout(value.get<std::string>())) return {};
  return {"invalid value for " + name + " (" + framework::Quote(value.get<std::string>()) +
          ": expected seconds, such as \"300\", or a duration such as \"5m\", \"1m30s\" "
          "or \"500ms\", more than zero)"};
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseBuildTimeout(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Bounded far above any build, so the sum cannot overflow.
  constexpr long long kMaxMs = 24LL * 3600 * 1000;
  long long total = 0;
  const bool bare = text.find_first_not_of("0123456789") == std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t digits = i;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == i || digits - i > 9) return std::nullopt;
    long long number = 0;
    for (std::size_t k = i; k < digits; ++k) number = number * 10 + (text[k] - '0');
    std::size_t unit_end = digits;
    while (unit_end < text.size() && (text[unit_end] < '0' || text[unit_end] > '9')) ++unit_end;
    const std::string_view unit = bare ? "s" : text.substr(digits, unit_end - digits);
    long long scale = 0;
    if (unit == "h") {
      scale = 3600 * 1000;
    } else if (unit == "m") {
      scale = 60 * 1000;
    } else if (unit == "s") {
      scale = 1000;
    } else if (unit == "ms") {
      scale = 1;
    } else {
      return std::nullopt;
    }
    total += number * scale;
    if (total > kMaxMs) return std::nullopt;
    i = unit_end;
  }
  if (total <= 0) return std::nullopt;
  return std::chrono::milliseconds(total);
}

// Calling the accessor for its side effect moves the compile, and a possible abort, to startup.
void InitProcessPatterns() { (void)RuleNamePattern(); }

const RE2& RuleNamePattern() {
  // Compiled once; a function-local static is also safe when first reached
  // from several threads.
  static const RE2* const pattern = [] {
    RE2::Options options;
    // RE2's own logging is off because the failure is printed below.
    options.set_log_errors(false);
    auto* compiled = new RE2(kRuleNamePattern, options);  // lives for the process
    if (!compiled->ok()) {
      std::fprintf(stderr, "rule-name pattern does not compile: %s\n", compiled->error().c_str());
      std::abort();
    }
    return compiled;
  }();
  return *pattern;
}

bool ParseDebugFlag(const char* value) {
  if (value == nullptr) return false;
  const std::string text(value);
  // The comparison is exact, so "TRUE" or "1 " leaves the trace off.
  return text == "1" || text == "true" || text == "on";
}

std::string UserAgent() {
  std::string version = kFrameworkVersion;
  // A prerelease of "beta" would turn "1.4.1" into "1.4.1-beta".
  if (std::string(kFrameworkPrerelease).size() > 0) {
    version += std::string("-") + kFrameworkPrerelease;
  }
  return std::string(management::kProductToken) + "; Cairn/" + version;
}

framework::Provider Provider() {
  framework::Provider provider;
  provider.schema = {
      {"domain",
       framework::String().Required().EnvDefault(TextFromEnv("OSSEL_DOMAIN"), "OSSEL_DOMAIN")},
      {"client_id", framework::String().Required().EnvDefault(TextFromEnv("OSSEL_CLIENT_ID"),
                                                              "OSSEL_CLIENT_ID")},
      {"client_secret", framework::String().Required().Sensitive().EnvDefault(
                            TextFromEnv("OSSEL_CLIENT_SECRET"), "OSSEL_CLIENT_SECRET")},
      {"debug", framework::Bool().Optional().EnvDefault(DebugFromEnv)},
      {"action_build_timeout",
       framework::String()
           .Optional()
           .EnvDefault(TextFromEnv("OSSEL_ACTION_BUILD_TIMEOUT"), "OSSEL_ACTION_BUILD_TIMEOUT")
           .ValidateWith(ValidateBuildTimeout)},
  };
  provider.resources = ResourceTypes();
  provider.data_sources = DataSourceTypes();
  provider.configure = Configure;
  return provider;
}

common::StatusOr<std::any> Configure(framework::ResourceData& settings) {
  const auto text = [&](const char* key) {
    auto [value, ok] = settings.GetOk(key);
    return ok && value.is_string() ? value.get<std::string>() : std::string();
  };
  auto [debug_value, debug_set] = settings.GetOk("debug");
  const bool debug = debug_set && debug_value.is_boolean() && debug_value.get<bool>();

  const std::string build_timeout = text("action_build_timeout");
  const auto timeout = build_timeout.empty()
                           ? std::optional<std::chrono::milliseconds>(kDefaultActionBuildTimeout)
                           : ParseBuildTimeout(build_timeout);
  if (!timeout) {
    return common::Status::Error(
        "invalid value for action_build_timeout (" + framework::Quote(build_timeout) + ")",
        common::ErrorKind::kInvalidArgument);
  }

  auto api = management::New(text("domain"), text("client_id"), text("client_secret"),
                             {management::WithDebug(debug), management::WithUserAgent(UserAgent()),
                              management::WithCancellation(transport::ProcessCancellation()),
                              management::WithActionBuildTimeout(*timeout)});
  if (!api.ok()) return api.status();
  return std::any(std::shared_ptr<management::Management>(std::move(*api)));
}

}  // namespace ossel
