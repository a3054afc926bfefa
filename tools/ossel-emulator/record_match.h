// The lookups families pass to RecordList; each is used at once, while its arguments live.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ossel_emulator {

// Accepts the record whose `id` field is `id`.
inline auto HasId(const std::string& id) {
  return [&id](const auto& record) { return record.id == id; };
}

// Accepts the stored JSON object whose member `member` is the text `value`.
inline auto MemberIs(const char* member, const std::string& value) {
  return [member, &value](const nlohmann::json& object) {
    auto found = object.find(member);
    return found != object.end() && found->is_string() &&
           found->get_ref<const std::string&>() == value;
  };
}

}  // namespace ossel_emulator
