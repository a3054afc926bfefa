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

// The check, the build and the read of totp share these two names by position: entry 0 belongs to
// TimeStep and entry 1 to Length. Reordering them would swap the two values on the wire.
constexpr const char* kTotpEntries[] = {"time_step", "length"};

// Each row pairs a setting's name with the member that holds it. The schema, the build and the
// read each loop over this table, so one new row carries a plain true-or-false setting through all
// three.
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

// The same arrangement for text settings. The names do not have to match the members:
// token_endpoint fills TokenURL. max_groups_to_retrieve is a text here although it reads like a
// number. Rows that need more than a plain text, such as password_policy, are refined in
// ConnectionOptionsSchema after its loop has run.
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
    {"set_user_root_attributes", &ConnectionOptions::SetUserRootAttributes},
    {"authorization_endpoint", &ConnectionOptions::AuthorizationURL},
    {"token_endpoint", &ConnectionOptions::TokenURL},
};

// Secrets the tenant never answers with: the recorded values stand.
constexpr const char* kNeverReadBack[] = {"client_secret", "twilio_token"};

// A variable that is set but empty counts as not set, so it yields no default instead of an empty
// token.
std::optional<json> TwilioTokenFromEnv() {
  const char* value = std::getenv("TWILIO_TOKEN");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return json(value);
}

// The tenant may answer with an encrypted value ("2.0$...") in place of the
// one sent; once such a value is recorded it stands for whatever was written.
bool SuppressConfigurationDiff(const std::string&, const json& prior, const json& planned) {
  // With no recorded text there is nothing to stand for the planned value, so the difference is
  // shown.
  if (!prior.is_string()) return false;
  const std::string& recorded = prior.get_ref<const std::string&>();
  // rfind with position 0 tests just the start of the text. A recorded "2.0$abc" hides the
  // difference against a planned "x"; a recorded "abc" hides it only against "abc".
  return recorded.rfind("2.0$", 0) == 0 || (planned.is_string() && planned == prior);
}

// A misspelt entry would otherwise be dropped without a word.
std::vector<std::string> OnlyTotpEntries(const json& value, const std::string& name) {
  // A value that is not an object passes without an error from this check. Each unknown key gets
  // an error of its own, so a configuration with two misspelt entries hears of both at once.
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

// Every setting of the block is optional+computed: what the configuration
// leaves out is read back and kept as the tenant has it, so only the
// settings it writes are compared.
framework::Attribute Kept(framework::Attribute attribute) {
  // Optional() and Computed() change the attribute in place, and the changed copy is then
  // returned. Any checks or limits already put on it are kept.
  attribute.Optional().Computed();
  return attribute;
}

// The limit of one element matches the build and the read, which handle just the first element of
// a nested block.
framework::Attribute KeptBlock(framework::Schema schema) {
  return Kept(framework::ListOfBlock(std::move(schema)).MaxItems(1));
}

// Strategies that sign in elsewhere without an OAuth client of their own,
// so no client secret of the connection's.
constexpr const char* kWithoutClientSecret[] = {"ad",    "adfs",         "ossel-adldap", "ossel",
                                                "email", "sms",          "guardian",     "ip",
                                                "samlp", "pingfederate", "sharepoint"};

std::vector<std::string> StrategiesWithClientSecret() {
  std::vector<std::string> out;
  for (const auto& strategy : ConnectionStrategies()) {
    bool without = false;
    for (const char* other : kWithoutClientSecret) without = without || strategy == other;
    if (!without) out.push_back(strategy);
  }
  return out;
}

framework::Schema EnableOnly() { return {{"enable", Kept(framework::Bool())}}; }

// An unset value becomes null, so a false that was given stays distinct from a setting that was
// not. The overloads for whole numbers and texts keep 0 and the empty text apart from unset in the
// same way.
json OrNull(const std::optional<bool>& value) { return value ? json(*value) : json(); }
json OrNull(const std::optional<long long>& value) { return value ? json(*value) : json(); }

// Validation rules are objects to the tenant; a text that holds a JSON
// object goes out as that object, any other text as it is.
management::wire::AnyMap ValidationRules(const ValueMap& entries) {
  management::wire::AnyMap rules;
  for (const auto& [key, value] : entries) {
    // The last argument turns parse exceptions off. Text that is not JSON gives a discarded value,
    // which is not an object, so the original text is sent.
    json parsed =
        value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : json();
    // The text {"min":1} goes out as an object, while "12" and "[1]" are valid JSON but no objects
    // and stay texts. TextMap does the reverse when the answer is read.
    rules[key] = parsed.is_object() ? std::move(parsed) : value;
  }
  return rules;
}

// An entry that is missing or is not stored as an integer is left unset. The test looks at the
// stored type, so even 30.0 does not count.
std::optional<long long> TotpEntry(const ValueMap& entries, const char* key) {
  auto it = entries.find(key);
  if (it == entries.end() || !it->second.is_number_integer()) return std::nullopt;
  return it->second.get<long long>();
}

// The first element of a nested block, seen with what the configuration
// wrote there.
template <class Fill>
void FirstNestedEntry(const framework::ResourceData& d, const Data& block, const char* key,
                      Fill&& fill) {
  List(block, key).First([&](const json& element) {
    // For the key "mfa" the path is "options.0.mfa". It has to follow the nesting of the schema,
    // because it is how the view finds what the configuration wrote. The 0 in the path is the
    // single options element, the last argument the first element of the nested block.
    fill(BlockElement(d, std::string("options.0.") + key, element, 0));
  });
}

json OrNull(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// A free-form map may hold a value of another type under the key. Recording null in its place
// keeps the element in line with the schema's type.
json BoolOrNull(const json& value) { return value.is_boolean() ? value : json(); }

// A missing key reads as null, which the callers turn into an unset setting. find is used because
// the map is const and has no inserting lookup.
json EntryOf(const management::wire::AnyMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? json() : it->second;
}

// A free-form answer reads its numbers as doubles; a whole one is written
// back as the integer it was sent as ({"min":1}, not {"min":1.0}).
json WholeNumbersAsIntegers(json value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Past 2^53 a double holds no exact integer anyway.
    if (number > -9.0e15 && number < 9.0e15) {
      const auto whole = static_cast<long long>(number);
      // 8.0 casts to 8, compares equal and comes back as the integer 8. 8.5 casts to 8, which
      // differs, so the double is kept.
      if (static_cast<double>(whole) == number) return whole;
    }
  }
  // Arrays and objects are walked to their full depth. Iterating over a JSON object visits its
  // values, so the keys stay as they are.
  if (value.is_structured()) {
    for (auto& entry : value) entry = WholeNumbersAsIntegers(std::move(entry));
  }
  return value;
}

// A free-form map as texts: objects (validation rules) as compact JSON.
json TextMap(const management::wire::AnyMap& map) {
  // An empty map is recorded as null, so nothing held by the tenant reads as a setting without a
  // value and not as an empty map.
  if (map.empty()) return nullptr;
  json out = json::object();
  for (const auto& [key, value] : map) {
    // A text is taken as it is, since dump() would wrap it in quotation marks. Other values are
    // dumped: an object answered as {"min":1.0} becomes the text {"min":1}, and true becomes the
    // text true.
    out[key] = value.is_string() ? value : json(WholeNumbersAsIntegers(value).dump());
  }
  return out;
}

// A size answered as 5.0 is recorded as 5; a text or a missing entry becomes null.
json IntegerOrNull(const json& value) {
  return value.is_number() ? WholeNumbersAsIntegers(value) : json();
}

// Nested blocks are lists in the schema, so even a single element is recorded inside an array.
json OneElement(json element) { return json::array({std::move(element)}); }

}  // namespace

framework::Schema ConnectionOptionsSchema() {
  framework::Schema schema = {
      {"validation", Kept(framework::Map().SuppressDiff(framework::SuppressJsonFormattingDiff))},
      // Kept as before: the only block of the options without an item limit.
      // The tenant keeps the first element only, so only that one is planned.
      {"password_history", Kept(framework::ListOfBlock({{"enable", Kept(framework::Bool())},
                                                        {"size", Kept(framework::Int())}})
                                    .OnlyFirstUsed())},
      {"password_no_personal_info", KeptBlock(EnableOnly())},
      {"password_dictionary", KeptBlock({{"enable", Kept(framework::Bool())},
                                         {"dictionary", Kept(framework::SetOf(Type::kString))}})},
      {"password_complexity_options",
       KeptBlock({{"min_length", Kept(framework::Int().ValidateWith(framework::AtLeast(1)))}})},
      {"custom_scripts", Kept(framework::Map())},
      {"configuration", Kept(framework::Map().Sensitive().SuppressDiff(SuppressConfigurationDiff))},
      {"domain_aliases", Kept(framework::ListOf(Type::kString))},
      {"totp", Kept(framework::Map(Type::kInt).ValidateWith(OnlyTotpEntries))},
      {"scopes", Kept(framework::SetOf(Type::kString))},
      {"mfa", KeptBlock({{"active", Kept(framework::Bool())},
                         {"return_enroll_settings", Kept(framework::Bool())}})},
      {"scripts", Kept(framework::Map())},
  };
  for (const auto& [key, member] : kBoolSettings) schema[key] = Kept(framework::Bool());
  for (const auto& [key, member] : kTextSettings) schema[key] = Kept(framework::String());
  schema["password_policy"].ValidateWith(
      framework::OneOf({"none", "low", "fair", "good", "excellent"}));
  schema["set_user_root_attributes"].ValidateWith(
      framework::OneOf({"on_each_login", "on_first_login"}));
  // Which strategies use a secret is served, so that an export lists only
  // the secrets a connection can hold.
  schema["client_secret"].Sensitive().AppliesWhen("strategy", StrategiesWithClientSecret());
  schema["configuration"].AppliesWhen("strategy", {kDatabaseStrategy});
  // Optional only: its environment default stands for a value the
  // configuration gives.
  schema["twilio_token"] = framework::String()
                               .Optional()
                               .Sensitive()
                               .EnvDefault(TwilioTokenFromEnv)
                               .AppliesWhen("strategy", {"sms"});
  return schema;
}

ConnectionOptions buildConnectionOptions(const framework::ResourceData& d, const json& element) {
  // The view joins the planned element with its place in the configuration, the first options
  // element. The helpers below read through it, so they go by both.
  const MapData block = BlockElement(d, "options", element, 0);
  ConnectionOptions options;
  for (const auto& [key, member] : kBoolSettings) options.*member = Bool(block, key);
  for (const auto& [key, member] : kTextSettings) options.*member = String(block, key);
  // A map that is not given leaves its member as it was constructed. Validation is the one map
  // whose texts are parsed into objects; scripts and configuration values are passed on unparsed.
  if (auto rules = Map(block, "validation")) options.Validation = ValidationRules(*rules);
  if (auto scripts = Map(block, "custom_scripts")) options.CustomScripts = std::move(*scripts);
  if (auto values = Map(block, "configuration")) options.Configuration = std::move(*values);
  options.DomainAliases = Slice(block, "domain_aliases");
  options.Scope = Set(block, "scopes").Slice();
  if (auto scripts = Map(block, "scripts")) options.Scripts = std::move(*scripts);
  // Mfa has typed members, so a setting that was not given stays unset. The password blocks
  // further down are free-form maps and hold a null under the key instead.
  FirstNestedEntry(d, block, "mfa", [&](const MapData& mfa) {
    options.Mfa = {.Active = Bool(mfa, "active"),
                   .ReturnEnrollSettings = Bool(mfa, "return_enroll_settings")};
  });

  // Totp is present even when the configuration gives no entries; its two members are then unset.
  // ConnectionOptionsElement records a Totp in that state as null.
  options.Totp.emplace();
  if (auto entries = Map(block, "totp")) {
    options.Totp->TimeStep = TotpEntry(*entries, kTotpEntries[0]);
    options.Totp->Length = TotpEntry(*entries, kTotpEntries[1]);
  }

  // With size 5 and no enable, the map becomes {"enable":null,"size":5}. Without the block the
  // callback does not run and the map is left alone, which matters because the read side takes an
  // empty map to mean that there is no block.
  FirstNestedEntry(d, block, "password_history", [&](const MapData& entry) {
    options.PasswordHistory = {{"enable", OrNull(Bool(entry, "enable"))},
                               {"size", OrNull(Int(entry, "size"))}};
  });
  FirstNestedEntry(d, block, "password_no_personal_info", [&](const MapData& entry) {
    options.PasswordNoPersonalInfo = {{"enable", OrNull(Bool(entry, "enable"))}};
  });
  FirstNestedEntry(d, block, "password_dictionary", [&](const MapData& entry) {
    // A set inside a block always counts as given, an empty one included.
    json words =
        entry.GetOkExists("dictionary").second ? json(Set(entry, "dictionary").Slice()) : json();
    // words is null when no dictionary was given and an empty array when an empty one was, so the
    // two cases remain distinct in the map.
    options.PasswordDictionary = {{"enable", OrNull(Bool(entry, "enable"))},
                                  {"dictionary", std::move(words)}};
  });
  FirstNestedEntry(d, block, "password_complexity_options", [&](const MapData& entry) {
    options.PasswordComplexityOptions = {{"min_length", OrNull(Int(entry, "min_length"))}};
  });
  return options;
}

// Each setting of the block gets a key in the element, with null or an empty array where the
// answer holds nothing.
json ConnectionOptionsElement(const ConnectionOptions& options, const json& recorded) {
  json element = json::object();
  for (const auto& [key, member] : kBoolSettings) element[key] = OrNull(options.*member);
  for (const auto& [key, member] : kTextSettings) element[key] = OrNull(options.*member);
  // This has to come after the loop over the text settings, which has just written both secrets
  // from the answer, normally as null. The recorded values replace them here.
  for (const char* secret : kNeverReadBack) {
    // value() throws on anything but an object, hence the check. A secret that was not recorded
    // before comes out as null.
    const json kept = recorded.is_object() ? recorded.value(secret, json()) : json();
    element[secret] = isZero(kept) ? json() : kept;
  }
  element["validation"] = TextMap(options.Validation);
  element["custom_scripts"] = TextMap(options.CustomScripts);
  element["configuration"] = TextMap(options.Configuration);
  element["scripts"] = TextMap(options.Scripts);
  element["domain_aliases"] = json(options.DomainAliases);
  element["scopes"] = json(options.Scope);
  // Just the entries the tenant answered with are added: a time step of 30 without a length gives
  // {"time_step":30}. If neither is there, null is recorded in place of an empty map.
  json totp = json::object();
  if (const auto* entries = options.GetTotp()) {
    if (entries->TimeStep) totp[kTotpEntries[0]] = *entries->TimeStep;
    if (entries->Length) totp[kTotpEntries[1]] = *entries->Length;
  }
  element["totp"] = totp.empty() ? json() : totp;
  // The empty array stands for a missing block and is replaced below when the answer has one.
  element["mfa"] = json::array();
  if (const auto* mfa = options.GetMfa()) {
    element["mfa"] = OneElement({{"active", OrNull(mfa->Active)},
                                 {"return_enroll_settings", OrNull(mfa->ReturnEnrollSettings)}});
  }
  // An empty map becomes an empty list, otherwise the entry is wrapped as the single element. The
  // callers build the entry before this test runs, so the lookups they use have to cope with an
  // empty map.
  auto block = [&](const char* key, const management::wire::AnyMap& map, json entry) {
    element[key] = map.empty() ? json::array() : OneElement(std::move(entry));
  };
  const auto& history = options.PasswordHistory;
  // Only the keys named in the schema are picked out, so further keys in the tenant's answer do
  // not reach the recorded element.
  block("password_history", history,
        {{"enable", BoolOrNull(EntryOf(history, "enable"))},
         {"size", IntegerOrNull(EntryOf(history, "size"))}});
  const auto& personal = options.PasswordNoPersonalInfo;
  block("password_no_personal_info", personal,
        {{"enable", BoolOrNull(EntryOf(personal, "enable"))}});
  const auto& dictionary = options.PasswordDictionary;
  // Fetched once because it is both tested and stored below. Anything but an array is recorded as
  // null, while an empty array is kept, matching what the build sends for an empty set.
  const json words = EntryOf(dictionary, "dictionary");
  block("password_dictionary", dictionary,
        {{"enable", BoolOrNull(EntryOf(dictionary, "enable"))},
         {"dictionary", words.is_array() ? words : json()}});
  const auto& complexity = options.PasswordComplexityOptions;
  block("password_complexity_options", complexity,
        {{"min_length", IntegerOrNull(EntryOf(complexity, "min_length"))}});
  return element;
}

}  // namespace ossel
