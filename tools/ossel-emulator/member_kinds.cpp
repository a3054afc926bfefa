/*
 * Folds a patch into a stored JSON object by recursion, and lowers the case of a text.
 */
#include "member_kinds.h"

#include <algorithm>
#include <cctype>

namespace ossel_emulator {

void MergeObject(nlohmann::json& stored, const nlohmann::json& patch) {
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      stored.erase(key);
    } else if (value.is_object() && stored.contains(key) && stored[key].is_object()) {
      MergeObject(stored[key], value);
    } else {
      stored[key] = value;
    }
  }
}

std::string LowerCase(std::string text) {
  // tolower is undefined for negative values other than EOF, so each character goes in as unsigned
  // char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace ossel_emulator
