/*
 * Defines the provider's settings, with environment variables as their defaults, and turns them
 * into the management client. Provider() joins the schema, the type tables and Configure into one
 * value; Configure later reads the settings and returns the client inside a std::any, the form in
 * which the read functions take it as meta. The rule-name pattern stands apart from this: it is
 * compiled once per process and shared by reference.
 */
#include "ossel/provider.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace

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

  auto api = management::New(text("domain"), text("client_id"), text("client_secret"),
                             {management::WithDebug(debug), management::WithUserAgent(UserAgent()),
                              management::WithCancellation(transport::ProcessCancellation())});
  if (!api.ok()) return api.status();
  // std::any gives its content back only for the exact type, so changing this shared_ptr type
  // means changing the code that takes the client out.
  return std::any(std::shared_ptr<management::Management>(std::move(*api)));
}

}  // namespace ossel
