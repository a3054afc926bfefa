// The two metadata documents of a user (`user_metadata`, `app_metadata`):
// JSON object texts in the configuration, objects on the wire, merged by the
// tenant key by key.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource_data.h"
#include "management/wire.h"

namespace ossel {

// The object a metadata text stands for: the empty text and "null" mean no
// metadata (an empty object); nullopt when the text is not a JSON object.
std::optional<nlohmann::json> MetadataObject(const std::string& text);

// The validation of a metadata text that is JSON: an object, or "" or "null"
// for none (the tenant takes no other document).
std::vector<std::string> ValidMetadataText(const nlohmann::json& value, const std::string& name);

// No planned change when both texts stand for equal objects, whatever their
// spacing and key order ("", "null" and "{}" all being the empty one);
// otherwise the texts compare as they are.
bool SuppressMetadataDiff(const std::string& path, const nlohmann::json& prior,
                          const nlohmann::json& planned);

// What to send for the attribute `key`: nothing when unchanged on update;
// else the configured object, plus, on update, every top-level key of the
// recorded object that the configuration no longer has, set to null, since
// the tenant merges by key and a key left out would stay. A text that is
// JSON but not an object is the JSON reader's error.
common::Status BuildMetadata(const framework::ResourceData& d, const std::string& key,
                             management::wire::ExactAnyMap& out);

// The recorded text: compact, keys sorted, "<", ">" and "&" escaped; the
// empty text for no metadata.
std::string MetadataText(const management::wire::ExactAnyMap& object);

}  // namespace ossel
