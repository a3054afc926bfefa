/*
 * Finds resources that manage a list on another declared object while that object's configuration
 * writes the same list itself. OwnedListConflicts goes through the attributes whose schema
 * reference has an `owns_list`, collects the addresses their text names, and reports each one
 * whose resource writes the list.
 */
#include "config/owned_lists.h"

#include <regex>

namespace cairn_lite {
namespace {

// The declared resources the text of `value` refers to, as TYPE.NAME.
void ReferredAddresses(const Json& value, const std::string& type, std::vector<std::string>& out) {
  // Arrays are searched at any depth; null, numbers and objects add nothing.
  if (value.is_array()) {
    for (const auto& element : value) ReferredAddresses(element, type, out);
    return;
  }
  if (!value.is_string()) return;
  static const std::regex reference(R"(\$\{\s*([a-z0-9_]+)\.([A-Za-z0-9_-]+)\.)");
  const std::string& text = value.get_ref<const std::string&>();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reference);
       it != std::sregex_iterator(); ++it) {
    // With type "group", "${group.main.id}" adds "group.main"; a reference to another type is
    // passed over.
    if ((*it)[1] == type) out.push_back((*it)[1].str() + "." + (*it)[2].str());
  }
}

bool Writes(const Json& body, const std::string& attribute) {
  // `contains` must come first, since reading a missing key of a const object is undefined. A null
  // counts as not written.
  return body.is_object() && body.contains(attribute) && !body[attribute].is_null();
}

}  // namespace

std::vector<OwnedListConflict> OwnedListConflicts(const Configuration& config) {
  std::vector<OwnedListConflict> found;
  for (const auto& r : config.resources) {
    const Json body = r.Body();
    // The schema is dereferenced and `value` called on the body below, and `value` throws on
    // anything but an object.
    if (!r.schema || !body.is_object()) continue;
    for (const auto& [name, attribute] : r.schema->attributes) {
      if (!attribute.references || attribute.references->owns_list.empty()) continue;
      const AttributeReference& owned = *attribute.references;
      std::vector<std::string> referred;
      ReferredAddresses(body.value(name, Json()), owned.type, referred);
      for (const auto& holder : referred) {
        for (const auto& other : config.resources) {
          if (other.address != holder || !Writes(other.Body(), owned.owns_list)) {
            continue;
          }
          found.push_back({r.address, r.type + " manages the " + owned.owns_list + " of " + holder +
                                          ", which also writes " + holder + "." + owned.owns_list +
                                          "; manage the list in one place only: leave it out "
                                          "of " +
                                          holder + " or remove this resource"});
        }
      }
    }
  }
  return found;
}

}  // namespace cairn_lite
