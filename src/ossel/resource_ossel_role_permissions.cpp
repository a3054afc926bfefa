#include "ossel/resource_ossel_role_permissions.h"

#include <vector>

#include "management/all_pages.h"
#include "management/management_error.h"
#include "management/role.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

framework::Schema RolePermissionsSchema() {
  return {
      {"role_id", framework::String()
                      .Required()
                      .ForceNew()
                      .References("ossel_role", "id")
                      .OwnsListOf("permissions")},
      {"permissions", framework::SetOfBlock({
                                                {"name", framework::String().Required()},
                                                {"resource_server_identifier",
                                                 framework::String().Required().References(
                                                     "ossel_resource_server", "identifier")},
                                            })
                          .Optional()},
  };
}

std::vector<management::Permission> PermissionsOf(const std::vector<nlohmann::json>& elements) {
  std::vector<management::Permission> permissions;
  for (const auto& element : elements) {
    permissions.push_back(
        {.ResourceServerIdentifier = element.value("resource_server_identifier", ""),
         .Name = element.value("name", "")});
  }
  return permissions;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const std::string id = d.Id();
  auto permissions = management::AllPages<management::Permission>(
      "role's permissions", [&](std::vector<management::ListOption> page) {
        return management::RoleManager(Api(meta)).Permissions(id, page);
      });
  return ReadOrGone(d, std::move(permissions), [&](const auto& list) {
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& permission : list) {
      blocks.push_back({{"name", permission.GetName()},
                        {"resource_server_identifier", permission.GetResourceServerIdentifier()}});
    }
    d.Set("role_id", id);
    d.Set("permissions", std::move(blocks));
  });
}

// Only the difference goes out: permissions granted by hand beside the
// configured ones are the tenant's until an apply that owns them.
common::Status Send(framework::ResourceData& d, const std::any& meta) {
  const management::RoleManager roles(Api(meta));
  return PartialThenRead(
      d, meta,
      [&] {
        return SendSetChanges(
            d, "permissions",
            [&](const auto& removed) {
              return roles.RemovePermissions(d.Id(), PermissionsOf(removed));
            },
            [&](const auto& added) {
              return roles.AssociatePermissions(d.Id(), PermissionsOf(added));
            });
      },
      Read);
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  d.SetId(d.Get("role_id").get<std::string>());
  return Send(d, meta);
}

// Removes the permissions this resource recorded, no others.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  const std::vector<nlohmann::json> held = d.SetElements("permissions");
  if (held.empty()) return {};
  return DeleteOrGone(
      management::RoleManager(Api(meta)).RemovePermissions(d.Id(), PermissionsOf(held)));
}

}  // namespace

framework::Resource newRolePermissions() {
  return ResourceOf(RolePermissionsSchema(), Create, Read, Send, Delete);
}

}  // namespace ossel
