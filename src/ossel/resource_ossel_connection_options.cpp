// The options block of ossel_connection: one shape for every strategy; the
// tenant uses the settings that apply to the connection's strategy.
#include <cstdlib>

#include <optional>
#include <string>
#include <utility>

#include "framework/text_format.h"
#include "framework/validators.h"
#include "ossel/resource_ossel_connection.h"
#include "ossel/value_helpers.h"

namespace ossel {
namespace {

using framework::Type;
using management::ConnectionOptions;
using nlohmann::json;

constexpr const char* kTotpEntries[] = {"time_step", "length"};

const std::pair<const char*, std::optional<bool> ConnectionOptions::*> kBoolSettings[] = {
    {"api_enable_users", &ConnectionOptions::APIEnableUsers},
    {"basic_profile", &ConnectionOptions::BasicProfile},
    {"ext_admin", &ConnectionOptions::ExtAdmin},
    {"ext_is_suspended", &ConnectionOptions::ExtIsSuspended},
    {"ext_agreed_terms", &ConnectionOptions::ExtAgreedTerms},
    {"ext_groups", &ConnectionOptions::ExtGroups},
    {"ext_nested_groups", &ConnectionOptions::ExtNestedGroups},
    {"ext_assigned_plans", &ConnectionOptions::ExtAssignedPlans},
    {"ext_profile", &ConnectionOptions::ExtProfile},
    {"enabled_database_customization", &ConnectionOptions::EnabledDatabaseCustomization},
    {"brute_force_protection", &ConnectionOptions::BruteForceProtection},
    {"import_mode", &ConnectionOptions::ImportMode},
    {"disable_signup", &ConnectionOptions::DisableSignup},
    {"requires_username", &ConnectionOptions::RequiresUsername},
    {"use_wsfed", &ConnectionOptions::UseWsfed},
    {"waad_common_endpoint", &ConnectionOptions::WaadCommonEndpoint},
};

const std::pair<const char*, std::optional<std::string> ConnectionOptions::*> kTextSettings[] = {
    {"password_policy", &ConnectionOptions::PasswordPolicy},
    {"app_id", &ConnectionOptions::AppID},
    {"app_domain", &ConnectionOptions::AppDomain},
    {"client_id", &ConnectionOptions::ClientID},
    {"client_secret", &ConnectionOptions::ClientSecret},
    {"max_groups_to_retrieve", &ConnectionOptions::MaxGroupsToRetrieve},
    {"tenant_domain", &ConnectionOptions::TenantDomain},
    {"waad_protocol", &ConnectionOptions::WaadProtocol},
    {"name", &ConnectionOptions::Name},
    {"twilio_sid", &ConnectionOptions::TwilioSid},
    {"twilio_token", &ConnectionOptions::TwilioToken},
    {"from", &ConnectionOptions::From},
    {"syntax", &ConnectionOptions::Syntax},
    {"template", &ConnectionOptions::Template},
    {"messaging_service_sid", &ConnectionOptions::MessagingServiceSid},
    {"adfs_server", &ConnectionOptions::AdfsServer},
    {"community_base_url", &ConnectionOptions::CommunityBaseURL},
};

std::optional<json> TwilioTokenFromEnv() {
  const char* value = std::getenv("TWILIO_TOKEN");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return json(value);
}

// The tenant may answer with an encrypted value ("2.0$...") in place of the
// one sent; once such a value is recorded it stands for whatever was written.
bool SuppressConfigurationDiff(const std::string&, const json& prior, const json& planned) {
  if (!prior.is_string()) return false;
  const std::string& recorded = prior.get_ref<const std::string&>();
  return recorded.rfind("2.0$", 0) == 0 || (planned.is_string() && planned == prior);
}

// A misspelt entry would otherwise be dropped without a word.
std::vector<std::string> OnlyTotpEntries(const json& value, const std::string& name) {
  std::vector<std::string> errors;
  if (!value.is_object()) return errors;
  for (const auto& [key, entry] : value.items()) {
    if (key != kTotpEntries[0] && key != kTotpEntries[1]) {
      errors.push_back(framework::Quote(name + "." + key) +
                       ": not an entry of totp (expected time_step or length)");
    }
  }
  return errors;
}

framework::Schema EnableOnly() { return {{"enable", framework::Bool().Optional()}}; }

json OrNull(const std::optional<bool>& value) { return value ? json(*value) : json(); }
json OrNull(const std::optional<long long>& value) { return value ? json(*value) : json(); }

// Validation rules are objects to the tenant; a text that holds a JSON
// object goes out as that object, any other text as it is.
management::wire::AnyMap ValidationRules(const ValueMap& entries) {
  management::wire::AnyMap rules;
  for (const auto& [key, value] : entries) {
    json parsed =
        value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : json();
    rules[key] = parsed.is_object() ? std::move(parsed) : value;
  }
  return rules;
}

std::optional<long long> TotpEntry(const ValueMap& entries, const char* key) {
  auto it = entries.find(key);
  if (it == entries.end() || !it->second.is_number_integer()) return std::nullopt;
  return it->second.get<long long>();
}

// The first element of a nested password block, seen with what the
// configuration wrote there.
template <class Fill>
void FirstPasswordEntry(const framework::ResourceData& d, const Data& block, const char* key,
                        Fill&& fill) {
  List(block, key).First([&](const json& element) {
    fill(BlockElement(d, std::string("options.0.") + key, element, 0));
  });
}

}  // namespace

framework::Schema ConnectionOptionsSchema() {
  framework::Schema schema = {
      {"validation", framework::Map().Optional()},
      {"password_history", framework::ListOfBlock({{"enable", framework::Bool().Optional()},
                                                   {"size", framework::Int().Optional()}})
                               .Optional()
                               .Computed()},
      {"password_no_personal_info", framework::ListOfBlock(EnableOnly()).Optional().MaxItems(1)},
      {"password_dictionary",
       framework::ListOfBlock({{"enable", framework::Bool().Optional()},
                               {"dictionary", framework::SetOf(Type::kString).Optional()}})
           .Optional()
           .MaxItems(1)},
      {"password_complexity_options",
       framework::ListOfBlock(
           {{"min_length", framework::Int().Optional().ValidateWith(framework::AtLeast(1))}})
           .Optional()
           .MaxItems(1)},
      {"custom_scripts", framework::Map().Optional()},
      {"configuration",
       framework::Map().Optional().Sensitive().SuppressDiff(SuppressConfigurationDiff)},
      {"domain_aliases", framework::ListOf(Type::kString).Optional()},
      {"totp", framework::Map(Type::kInt).Optional().ValidateWith(OnlyTotpEntries)},
  };
  for (const auto& [key, member] : kBoolSettings) schema[key] = framework::Bool().Optional();
  for (const auto& [key, member] : kTextSettings) schema[key] = framework::String().Optional();
  schema["password_policy"].ValidateWith(
      framework::OneOf({"none", "low", "fair", "good", "excellent"}));
  schema["client_secret"].Sensitive();
  schema["twilio_token"].Sensitive().EnvDefault(TwilioTokenFromEnv);
  return schema;
}

ConnectionOptions buildConnectionOptions(const framework::ResourceData& d, const json& element) {
  const MapData block = BlockElement(d, "options", element, 0);
  ConnectionOptions options;
  for (const auto& [key, member] : kBoolSettings) options.*member = Bool(block, key);
  for (const auto& [key, member] : kTextSettings) options.*member = String(block, key);
  if (auto rules = Map(block, "validation")) options.Validation = ValidationRules(*rules);
  if (auto scripts = Map(block, "custom_scripts")) options.CustomScripts = std::move(*scripts);
  if (auto values = Map(block, "configuration")) options.Configuration = std::move(*values);
  options.DomainAliases = Slice(block, "domain_aliases");

  options.Totp.emplace();
  if (auto entries = Map(block, "totp")) {
    options.Totp->TimeStep = TotpEntry(*entries, kTotpEntries[0]);
    options.Totp->Length = TotpEntry(*entries, kTotpEntries[1]);
  }

  FirstPasswordEntry(d, block, "password_history", [&](const MapData& entry) {
    options.PasswordHistory = {{"enable", OrNull(Bool(entry, "enable"))},
                               {"size", OrNull(Int(entry, "size"))}};
  });
  FirstPasswordEntry(d, block, "password_no_personal_info", [&](const MapData& entry) {
    options.PasswordNoPersonalInfo = {{"enable", OrNull(Bool(entry, "enable"))}};
  });
  FirstPasswordEntry(d, block, "password_dictionary", [&](const MapData& entry) {
    // A set inside a block always counts as given, an empty one included.
    json words =
        entry.GetOkExists("dictionary").second ? json(Set(entry, "dictionary").Slice()) : json();
    options.PasswordDictionary = {{"enable", OrNull(Bool(entry, "enable"))},
                                  {"dictionary", std::move(words)}};
  });
  FirstPasswordEntry(d, block, "password_complexity_options", [&](const MapData& entry) {
    options.PasswordComplexityOptions = {{"min_length", OrNull(Int(entry, "min_length"))}};
  });
  return options;
}

}  // namespace ossel
