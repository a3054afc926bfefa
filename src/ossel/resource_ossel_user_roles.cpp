/*
 * Keeps the roles of one user in step with the configuration, using the user's id as the
 * resource's own. Create only records that id and hands over to Send, which sends the role
 * differences and then reads the list back. Read gathers all pages of roles, while Delete works
 * from the recorded set without asking the tenant first.
 */
#include "ossel/resource_ossel_user_roles.h"

#include <vector>

#include "management/all_pages.h"
#include "management/role.h"
#include "management/user.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

framework::Schema UserRolesSchema() {
  return {
      {"user_id", framework::String()
                      .Required()
                      .ForceNew()
                      .References("ossel_user", "id")
                      .OwnsListOf("roles")},
      {"roles",
       framework::SetOf(framework::Type::kString).Optional().References("ossel_role", "id")},
  };
}

std::vector<management::Role> RolesOf(const std::vector<nlohmann::json>& ids) {
  std::vector<management::Role> roles;
  for (const auto& id : ids) roles.push_back({.ID = id.get<std::string>()});
  return roles;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const std::string id = d.Id();
  auto roles = management::AllPages<management::Role>(
      "user's roles", [&](std::vector<management::ListOption> page) {
        return management::UserManager(Api(meta)).GetRoles(id, page);
      });
  return ReadOrGone(d, std::move(roles), [&](const auto& list) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& role : list) ids.push_back(role.GetID());
    // Filled from the id, so an import, which brings only the id, gets its required user_id.
    d.Set("user_id", id);
    d.Set("roles", std::move(ids));
  });
}

// Only the difference goes out, so roles given by hand meanwhile stay until
// the next apply that owns them.
common::Status Send(framework::ResourceData& d, const std::any& meta) {
  const management::UserManager users(Api(meta));
  return PartialThenRead(
      d, meta,
      [&] {
        // With a and b recorded and b and c configured, a goes to RemoveRoles and c to
        // AssignRoles, while b is in neither call.
        return SendSetChanges(
            d, "roles",
            [&](const auto& removed) { return users.RemoveRoles(d.Id(), RolesOf(removed)); },
            [&](const auto& added) { return users.AssignRoles(d.Id(), RolesOf(added)); });
      },
      Read);
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  // The id must be set before Send, because both role calls and the read after them address the
  // user through d.Id().
  d.SetId(d.Get("user_id").get<std::string>());
  return Send(d, meta);
}

// Removes the roles this resource recorded, no others.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  const std::vector<nlohmann::json> held = d.SetElements("roles");
  // With no recorded roles there is nothing to take away, so no request is sent.
  if (held.empty()) return {};
  return DeleteOrGone(management::UserManager(Api(meta)).RemoveRoles(d.Id(), RolesOf(held)));
}

}  // namespace

framework::Resource newUserRoles() {
  return ResourceOf(UserRolesSchema(), Create, Read, Send, Delete);
}

}  // namespace ossel
