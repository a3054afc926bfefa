#include "ossel/resource_ossel_role.h"

#include <vector>

#include "management/all_pages.h"
#include "management/role.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

// Both fields always go out, an empty one as the empty text.
std::vector<management::Permission> PermissionsOf(const std::vector<nlohmann::json>& elements) {
  std::vector<management::Permission> permissions;
  for (const auto& element : elements) {
    permissions.push_back(
        {.ResourceServerIdentifier = element.value("resource_server_identifier", ""),
         .Name = element.value("name", "")});
  }
  return permissions;
}

// The permissions run in partial mode, so a failure there records them as
// before and the next apply tries again.
common::Status AssignPermissionsThenRead(framework::ResourceData& d, const std::any& meta) {
  d.Partial(true);
  if (auto status = assignRolePermissions(d, meta); !status.ok()) return status;
  d.Partial(false);
  return readRole(d, meta);
}

}  // namespace

framework::Resource newRole() {
  framework::Resource resource;
  resource.schema = {
      {"role_id", framework::String().Optional().Computed()},
      {"name", framework::String().Required()},
      {"description", framework::String().Optional()},
      {"user_ids", framework::ListOf(framework::Type::kString)
                       .Optional()
                       .ForceNew()
                       .Removed("This field has been removed. Use \"ossel_user.roles\" instead")},
      {"permissions",
       framework::SetOfBlock({
                                 {"name", framework::String().Required()},
                                 {"resource_server_identifier", framework::String().Required()},
                             })
           .Optional()},
  };
  resource.create = createRole;
  resource.read = readRole;
  resource.update = updateRole;
  resource.del = deleteRole;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::Role buildRole(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Role role;
  role.ID = String(data, "role_id");
  role.Name = String(data, "name");
  role.Description = String(data, "description");
  return role;
}

common::Status assignRolePermissions(framework::ResourceData& d, const std::any& meta) {
  const SetDiff diff = Diff(d, "permissions");
  const management::RoleManager roles(Api(meta));
  if (!diff.remove.empty()) {
    if (auto status = roles.RemovePermissions(d.Id(), PermissionsOf(diff.remove)); !status.ok()) {
      return status;
    }
  }
  if (!diff.add.empty()) {
    if (auto status = roles.AssociatePermissions(d.Id(), PermissionsOf(diff.add)); !status.ok()) {
      return status;
    }
  }
  d.SetPartial("permissions");
  return {};
}

common::Status createRole(framework::ResourceData& d, const std::any& meta) {
  management::Role role = buildRole(d);
  if (auto status = management::RoleManager(Api(meta)).Create(role); !status.ok()) return status;
  if (role.GetID().empty()) {
    // Without an id the role cannot be read, updated or deleted later.
    return common::Status::Error(
        "the tenant's answer to creating the role carries no id; nothing was recorded");
  }
  d.SetId(role.GetID());
  return AssignPermissionsThenRead(d, meta);
}

common::Status readRole(framework::ResourceData& d, const std::any& meta) {
  const management::RoleManager roles(Api(meta));
  return ReadOrGone(d, roles.Read(d.Id()), [&](const management::Role& role) {
    if (role.ID) d.SetId(*role.ID);
    d.Set("role_id", role.ID);
    d.Set("name", role.Name);
    d.Set("description", role.Description);
    const std::string id = d.Id();
    auto permissions =
        management::AllPages<management::Permission>([&](std::vector<management::ListOption> page) {
          return management::RoleManager(Api(meta)).Permissions(id, page);
        });
    if (!permissions.ok()) return permissions.status();
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& permission : *permissions) {
      blocks.push_back({{"name", permission.GetName()},
                        {"resource_server_identifier", permission.GetResourceServerIdentifier()}});
    }
    d.Set("permissions", std::move(blocks));
    return common::Status();
  });
}

common::Status updateRole(framework::ResourceData& d, const std::any& meta) {
  // Sent on every update, as an empty object when no role field changed.
  management::Role role = buildRole(d);
  const management::RoleManager roles(Api(meta));
  if (auto status = roles.Update(d.Id(), role); !status.ok()) return status;
  return AssignPermissionsThenRead(d, meta);
}

common::Status deleteRole(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::RoleManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
