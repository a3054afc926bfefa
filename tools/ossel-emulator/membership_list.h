// The member lists beside an object (a user's roles, a role's permissions):
// kept in assignment order, paged like the service's lists.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_request.h"
#include "api_response.h"
#include "paging.h"

namespace ossel_emulator {

// Members are JSON values compared whole. Takes no lock of its own: the family
// holds its lock around each use.
class MembershipList {
 public:
  // Adds the members not held yet: assigning twice is a no-op.
  void Add(const std::string& owner, const std::vector<nlohmann::json>& members) {
    std::vector<nlohmann::json>& held = members_[owner];
    for (const auto& member : members) {
      if (std::find(held.begin(), held.end(), member) == held.end()) held.push_back(member);
    }
  }
  // Removes the members held; removing one not held is a no-op.
  void Remove(const std::string& owner, const std::vector<nlohmann::json>& members) {
    auto it = members_.find(owner);
    if (it == members_.end()) return;
    std::erase_if(it->second, [&](const nlohmann::json& held) {
      return std::find(members.begin(), members.end(), held) != members.end();
    });
  }
  std::vector<nlohmann::json> Of(const std::string& owner) const {
    auto it = members_.find(owner);
    return it == members_.end() ? std::vector<nlohmann::json>{} : it->second;
  }
  void Forget(const std::string& owner) { members_.erase(owner); }
  void Clear() { members_.clear(); }

 private:
  std::map<std::string, std::vector<nlohmann::json>> members_;
};

// One page of `items`: the bare array, or the envelope under `key` with include_totals.
inline ApiResponse MembersPage(const ApiRequest& request, std::vector<nlohmann::json> items,
                               std::string_view key) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  const auto [first, last] = PageRange(page, items.size());
  std::vector<nlohmann::json> slice(items.begin() + static_cast<long>(first),
                                    items.begin() + static_cast<long>(last));
  return PagedAnswer(page, std::move(slice), items.size(), key);
}

}  // namespace ossel_emulator
