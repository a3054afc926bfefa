/*
 * Converts metadata between the text a configuration holds and the key-by-key object that is sent.
 * MetadataObject is the shared reading of a text, used both to compare two texts and to find the
 * keys that an update must remove. Validation, comparison and building treat the empty text and
 * "null" alike, as no metadata.
 */
#include "ossel/user_metadata.h"

#include "framework/text_format.h"
#include "ossel/value_helpers.h"

namespace ossel {
namespace {

bool MeansNone(const std::string& text) { return text.empty() || text == "null"; }

}  // namespace

std::optional<nlohmann::json> MetadataObject(const std::string& text) {
  if (MeansNone(text)) return nlohmann::json::object();
  // With exceptions off, broken text parses to a discarded value, which is not an object and so
  // ends as nullopt below.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Catches a null with whitespace around it, which the exact comparison in MeansNone lets
  // through.
  if (parsed.is_null()) return nlohmann::json::object();
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::vector<std::string> ValidMetadataText(const nlohmann::json& value, const std::string& name) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  if (MeansNone(text)) return {};
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that is no JSON at all is ValidJson's to report.
  if (parsed.is_discarded()) return {};
  if (!parsed.is_object() && !parsed.is_null()) {
    return {framework::Quote(name) + ": must hold a JSON object, not " +
            std::string(parsed.is_array() ? "an " : "a ") + parsed.type_name()};
  }
  return {};
}

bool SuppressMetadataDiff(const std::string&, const nlohmann::json& prior,
                          const nlohmann::json& planned) {
  const std::string before = prior.is_string() ? prior.get<std::string>() : "";
  const std::string after = planned.is_string() ? planned.get<std::string>() : "";
  auto a = MetadataObject(before);
  auto b = MetadataObject(after);
  // If either side is no JSON object there is nothing to compare by content, so only identical
  // texts count as unchanged.
  if (!a || !b) return before == after;
  return *a == *b;
}

common::Status BuildMetadata(const framework::ResourceData& d, const std::string& key,
                             management::wire::ExactAnyMap& out) {
  out.clear();
  if (!d.IsNewResource() && !d.HasChange(key)) return {};
  auto [value, given] = d.GetOkExists(key);
  const std::string text = given && value.is_string() ? value.get<std::string>() : "";
  // Text meaning none skips the parser but not the rest: an update still has to null the recorded
  // keys.
  if (!MeansNone(text)) {
    JsonValue configured = JSON(ResourceDataView(d), key);
    if (!configured.status.ok()) return configured.status;
    if (configured.value) {
      for (auto& [k, v] : *configured.value) out[k] = {std::move(v)};
    }
  }
  if (d.IsNewResource()) return {};
  const nlohmann::json recorded = d.GetChange(key).first;
  const auto before = MetadataObject(recorded.is_string() ? recorded.get<std::string>() : "");
  if (!before) return {};
  // With {"a":1,"b":2} recorded and {"a":3} configured, out already holds a = 3 and gains b =
  // null. Only top-level keys are compared, so a key dropped inside a nested object is not nulled
  // here.
  for (const auto& [k, v] : before->items()) {
    if (!out.contains(k)) out[k] = {nullptr};
  }
  return {};
}

std::string MetadataText(const management::wire::ExactAnyMap& object) {
  if (object.empty()) return "";
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [k, v] : object) document[k] = v.value;
  return management::wire::Dump(management::wire::AnyToOut(document), -1);
}

}  // namespace ossel
