// The client addons conversion: any block element the schema lets through.
// The framework checks kinds before resource code runs (a helper aborts on
// a kind the schema rules out), so the input is first shaped like that.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ossel/resource_ossel_client_addons.h"

namespace {

using nlohmann::json;

// Addon maps hold text, maps and lists of text.
json AsAddonValue(const json& v, int depth) {
  if (v.is_string()) return v;
  if (v.is_array()) {
    json out = json::array();
    for (const auto& e : v) {
      if (e.is_string()) out.push_back(e);
    }
    return out;
  }
  if (v.is_object() && depth < 8) {
    json out = json::object();
    for (const auto& [k, e] : v.items()) {
      json shaped = AsAddonValue(e, depth + 1);
      if (!shaped.is_null()) out[k] = shaped;
    }
    return out;
  }
  return v.is_null() ? json() : json(v.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json input = json::parse(data, data + size, nullptr, false);
  if (input.is_discarded() || !input.is_object()) return 0;
  json element = json::object();
  for (const auto& [addon, value] : input.items()) {
    if (addon == "samlp") {
      if (!value.is_array()) continue;
      json list = json::array();
      for (const auto& e : value) {
        if (e.is_object()) list.push_back(AsAddonValue(e, 0));
      }
      element[addon] = list;
    } else if (value.is_object()) {
      element[addon] = AsAddonValue(value, 0);
    }
  }
  (void)ossel::buildClientAddons(element);
  for (const auto& [addon, value] : element.items()) {
    if (value.is_object()) (void)ossel::buildClientAddon(value.get<ossel::ValueMap>());
  }
  return 0;
}
