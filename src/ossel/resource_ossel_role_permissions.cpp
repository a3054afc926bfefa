#include "ossel/resource_ossel_role_permissions.h"

#include <vector>

#include "management/all_pages.h"
#include "management/management_error.h"
#include "management/role.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_ossel_role.h"

namespace ossel {
namespace {

framework::Schema RolePermissionsSchema() {
  return {
      {"role_id", framework::String()
                      .Required()
                      .ForceNew()
                      .References("ossel_role", "id")
                      .OwnsListOf("permissions")},
      {"permissions", RolePermissionsAttribute()},
  };
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const std::string id = d.Id();
  return ReadOrGone(d, ReadRolePermissionBlocks(id, meta), [&](const nlohmann::json& blocks) {
    d.Set("role_id", id);
    d.Set("permissions", blocks);
  });
}

// Only the difference goes out: permissions granted by hand beside the
// configured ones are the tenant's until an apply that owns them.
common::Status Send(framework::ResourceData& d, const std::any& meta) {
  return PartialThenRead(
      d, meta, [&] { return assignRolePermissions(d, meta); }, Read);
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
