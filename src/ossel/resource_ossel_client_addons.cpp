/*
 * Converts the addons block between configuration text and the typed JSON of the management API.
 * On the way out buildClientAddons takes the free-form addons and samlp through ConvertValue,
 * which turns text that reads as a number or boolean into that value. On the way back
 * ReadClientAddons lays the tenant's answer over the recorded element and writes its values as
 * text again. The round trip may change the spelling of a text, so the schema's SameAddonValue
 * compares converted values. SamlpSchema also drives the reading of samlp, whose settings have
 * types of their own.
 */
#include "ossel/resource_ossel_client_addons.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/values.h"

namespace ossel {
namespace {

// One list drives the schema, the reading and the building, so a name added here is handled in all
// three; the array size has to grow with it. samlp is left out because its settings are typed
// rather than free-form.
constexpr std::array<const char*, 27> kFreeAddons = {"aws",
                                                     "azure_blob",
                                                     "azure_sb",
                                                     "rms",
                                                     "mscrm",
                                                     "slack",
                                                     "sentry",
                                                     "box",
                                                     "cloudbees",
                                                     "concur",
                                                     "dropbox",
                                                     "echosign",
                                                     "egnyte",
                                                     "firebase",
                                                     "newrelic",
                                                     "office365",
                                                     "salesforce",
                                                     "salesforce_api",
                                                     "salesforce_sandbox_api",
                                                     "layer",
                                                     "sap_api",
                                                     "sharepoint",
                                                     "springcm",
                                                     "wams",
                                                     "wsfed",
                                                     "zendesk",
                                                     "zoom"};

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "+5" gives 5, "-7" gives -7 and "007" gives 7. A number outside 64 bits, such as
// "9223372036854775808", gives nothing here, and ConvertText then reads it as a float.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // This also rejects an empty text, so front() below has a character to read, and "+-5", which
  // would pass as -5 once its plus is removed.
  if (!AllDigits(digits)) return std::nullopt;
  // from_chars takes a leading '-' but not a '+'.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decimal notation only: digits with an optional fraction (at least one
// digit in all) and an optional exponent. No hex, no spaces.
bool IsDecimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // AllDigits refuses an empty rest, so "1e" and "1e+" fail, as does "1e5x".
    if (!AllDigits(text.substr(i))) return false;
    return true;
  }
  return i == text.size();
}

std::optional<double> ParseFloat(std::string_view text) {
  std::string_view unsigned_text = text;
  bool negative = false;
  if (!unsigned_text.empty() && (unsigned_text.front() == '+' || unsigned_text.front() == '-')) {
    negative = unsigned_text.front() == '-';
    unsigned_text.remove_prefix(1);
  }
  const std::string word = Lower(unsigned_text);
  if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  // The size test holds only when no sign was removed, so "+nan" and "-nan" go on to IsDecimal and
  // are refused there.
  if (word == "nan" && unsigned_text.size() == text.size()) return std::nan("");
  if (!IsDecimal(unsigned_text)) return std::nullopt;
  // The syntax is checked above, so strtod reads the whole text; the
  // program never changes the C locale, so '.' is the decimal point.
  const std::string copy(text);
  // strtod sets errno on a range error but does not clear it otherwise. "1e400" is rejected below
  // and stays text in ConvertText, while "1e-400" is accepted as a value at or near zero.
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // Too large for a double is not a float; an underflow still is one.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<bool> ParseBoolWord(std::string_view text) {
  for (const char* word : {"t", "T", "TRUE", "true", "True"}) {
    if (text == word) return true;
  }
  for (const char* word : {"f", "F", "FALSE", "false", "False"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

// The order decides the type. Integers come first so that "3600" goes out as 3600 and not as a
// double; "1.50" becomes 1.5, "t" becomes true, and "rsa-sha1" matches nothing and stays text.
nlohmann::json ConvertText(const std::string& text) {
  if (auto integer = ParseInteger(text)) return *integer;
  if (auto number = ParseFloat(text)) return *number;
  if (auto flag = ParseBoolWord(text)) return *flag;
  return text;
}

// {"a": "1", "b": ["1"]} becomes {"a": 1, "b": ["1"]}: nested objects are walked, but text inside
// a list is not converted.
nlohmann::json ConvertValue(const nlohmann::json& value) {
  if (value.is_string()) return ConvertText(value.get<std::string>());
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) object[key] = ConvertValue(member);
    return object;
  }
  return value;  // lists, numbers, booleans and null stay as they are
}

ValueMap ToValueMap(const nlohmann::json& object) {
  ValueMap map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) map.emplace(key, value);
  return map;
}

nlohmann::json ToObject(const ValueMap& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// Addon values travel converted (see buildClientAddon) and come back as the
// tenant holds them, so two texts that convert alike are the same setting.
bool SameAddonValue(const std::string&, const nlohmann::json& prior,
                    const nlohmann::json& planned) {
  // "007" and "7" both convert to 7, and "1" equals "1.0" because JSON numbers compare by value
  // across integer and float. Unless both sides are text, they are not called the same here.
  return prior.is_string() && planned.is_string() &&
         ConvertText(prior.get<std::string>()) == ConvertText(planned.get<std::string>());
}

// An empty addon map is not sent and the tenant holds no such addon.
nlohmann::json EmptyAsAbsent(const nlohmann::json& map) {
  return map.is_object() && map.empty() ? nlohmann::json() : map;
}

// A value of the tenant's answer as the text the configuration writes.
std::string AddonText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    // Free-form numbers are read as doubles; whole ones were integers.
    const double number = value.get<double>();
    // 3600.0 becomes "3600", while 1.5 goes on to dump(). The bound lies just under 2^53, about
    // 9.007e15, so whole numbers below it are exact in a double and fit the cast.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
  }
  return value.dump();
}

// Lays the answer over a copy of the recorded map. With {"id": "1", "region": "x"} recorded and
// {"id": 2} answered, the result is {"id": "2", "region": "x"}. A null in the answer counts as
// left out and keeps the recorded text too.
nlohmann::json AddonTexts(const nlohmann::json& answer, nlohmann::json kept) {
  if (!kept.is_object()) kept = nlohmann::json::object();
  for (const auto& [key, value] : answer.items()) {
    if (!value.is_null()) kept[key] = AddonText(value);
  }
  return kept;
}

framework::Schema SamlpSchema() {
  framework::Schema samlp = {
      {"audience", framework::String().Optional()},
      {"recipient", framework::String().Optional()},
      {"create_upn_claim", framework::Bool().Optional().Default(true)},
      {"passthrough_claims_with_no_mapping", framework::Bool().Optional().Default(true)},
      {"map_unknown_claims_as_is", framework::Bool().Optional().Default(false)},
      {"map_identities", framework::Bool().Optional().Default(true)},
      {"signature_algorithm", framework::String().Optional().Default("rsa-sha1")},
      {"digest_algorithm", framework::String().Optional().Default("sha1")},
      {"destination", framework::String().Optional()},
      {"lifetime_in_seconds", framework::Int().Optional().Default(3600)},
      {"sign_response", framework::Bool().Optional()},
      {"typed_attributes", framework::Bool().Optional().Default(true)},
      {"include_attribute_name_format", framework::Bool().Optional().Default(true)},
      {"name_identifier_format", framework::String().Optional().Default(
                                     "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified")},
      {"authn_context_class_ref", framework::String().Optional()},
      {"binding", framework::String().Optional()},
      {"mappings", framework::Map().Optional()},
      {"logout", framework::Map().Optional()},
      {"name_identifier_probes", framework::ListOf(framework::Type::kString).Optional()},
  };
  // These texts pass through ConvertText when sent: an audience of "007" goes out as 7 and can
  // come back as "7". Without this comparison that would show as a change. Boolean and integer
  // settings are typed already and have no second spelling.
  for (auto& [name, attribute] : samlp) {
    const auto type = attribute.type();
    if (type == framework::Type::kString || type == framework::Type::kMap) {
      attribute.SuppressDiff(SameAddonValue);
    }
  }
  return samlp;
}

// The SAML settings of the answer; one it leaves out keeps its recorded value.
nlohmann::json SamlpElement(const nlohmann::json& answer, nlohmann::json element) {
  // Iterating the schema rather than the answer drops settings the schema does not know. The
  // element must be an object from here on, since value() below throws on null.
  if (!element.is_object()) element = nlohmann::json::object();
  for (const auto& [name, attribute] : SamlpSchema()) {
    auto it = answer.find(name);
    if (it == answer.end()) continue;
    const nlohmann::json& value = *it;
    switch (attribute.type()) {
      case framework::Type::kBool:
        if (value.is_boolean()) element[name] = value;
        break;
      case framework::Type::kInt:
        // The number may arrive as a double; 3600.0 is recorded as 3600, and a fraction would be
        // cut off.
        if (value.is_number()) element[name] = static_cast<long long>(value.get<double>());
        break;
      case framework::Type::kMap:
        // No recorded map is passed, so the answer replaces the map whole: a key the tenant
        // dropped does not linger as it would in a free-form addon.
        element[name] = AddonTexts(value.is_object() ? value : nlohmann::json::object(), nullptr);
        break;
      case framework::Type::kList: {
        nlohmann::json texts = nlohmann::json::array();
        for (const auto& e : value.is_array() ? value : nlohmann::json::array()) {
          texts.push_back(AddonText(e));
        }
        element[name] = std::move(texts);
        break;
      }
      default:
        element[name] = value.is_null() ? nlohmann::json() : nlohmann::json(AddonText(value));
    }
  }
  // A setting without a default that the configuration leaves out plans as
  // absent, so the tenant's empty value is recorded that way too.
  for (const auto& [name, attribute] : SamlpSchema()) {
    // Settings with a default are left alone: false for map_unknown_claims_as_is is its default
    // and has to be recorded as false, not as absent.
    if (!attribute.default_value() &&
        framework::values::CountsAsUnset(element.value(name, nlohmann::json()))) {
      element[name] = nullptr;
    }
  }
  return element;
}

}  // namespace

framework::Schema ClientAddonsSchema() {
  framework::Schema schema;
  for (const char* addon : kFreeAddons) {
    schema.emplace(addon, framework::Map()
                              .Optional()
                              .Computed()
                              .StoredAs(EmptyAsAbsent)
                              .SuppressDiff(SameAddonValue));
  }
  schema.emplace("samlp", framework::ListOfBlock(SamlpSchema()).Optional().Computed().MaxItems(1));
  return schema;
}

nlohmann::json ReadClientAddons(const management::wire::AnyMap& answer,
                                const nlohmann::json& recorded) {
  // An answer without addons drops the whole block, recorded settings included.
  if (answer.empty()) return nullptr;
  // value() throws on anything but an object, so a missing record is replaced by an empty one. The
  // block has at most one element, hence index 0.
  const nlohmann::json kept = recorded.is_array() && !recorded.empty() && recorded[0].is_object()
                                  ? recorded[0]
                                  : nlohmann::json::object();
  nlohmann::json element = nlohmann::json::object();
  for (const char* addon : kFreeAddons) {
    auto it = answer.find(addon);
    // Recorded keys survive only inside an addon the tenant still reports. An addon missing from
    // the answer becomes null even if it was recorded.
    element[addon] = it != answer.end() && it->second.is_object()
                         ? AddonTexts(it->second, kept.value(addon, nlohmann::json()))
                         : nlohmann::json();
  }
  auto samlp = answer.find("samlp");
  if (samlp != answer.end() && samlp->second.is_object()) {
    const nlohmann::json recorded_samlp = kept.value("samlp", nlohmann::json());
    element["samlp"] = nlohmann::json::array({SamlpElement(
        samlp->second, recorded_samlp.is_array() && !recorded_samlp.empty() ? recorded_samlp[0]
                                                                            : nlohmann::json())});
  } else {
    element["samlp"] = nullptr;
  }
  return nlohmann::json::array({std::move(element)});
}

ValueMap buildClientAddon(const ValueMap& settings) {
  ValueMap converted;
  for (const auto& [key, value] : settings) converted.emplace(key, ConvertValue(value));
  return converted;
}

management::wire::AnyMap buildClientAddons(const nlohmann::json& element) {
  const MapData block(element);
  management::wire::AnyMap addons;
  for (const char* addon : kFreeAddons) {
    auto settings = Map(block, addon);
    // An addon with no entries is left out, matching EmptyAsAbsent on the recorded side. A map
    // such as {"timeout": "30"} goes out as {"timeout": 30}.
    if (settings && !settings->empty()) addons[addon] = ToObject(buildClientAddon(*settings));
  }
  List(block, "samlp").All([&](std::size_t, const nlohmann::json& samlp) {
    // The settings go along as they stand in the element, so a null one stays in the object as
    // null. Text is converted as in the free-form addons: an audience of "42" goes out as 42.
    if (samlp.is_object() && !samlp.empty()) {
      addons["samlp"] = ToObject(buildClientAddon(ToValueMap(samlp)));
    }
  });
  return addons;
}

}  // namespace ossel
