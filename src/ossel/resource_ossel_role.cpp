/*
 * Manages a role whose own fields and permissions are sent in separate requests. Create and Update
 * send the role first, then pass the permission changes through assignRolePermissions and read
 * everything back. The shared StandardType does the reading, with ReadPermissions as its extra
 * step for the permissions. The permission helpers need only a role's id, or a resource whose id
 * is the role's, so they also serve a resource that holds nothing but the permissions.
 */
#include "ossel/resource_ossel_role.h"

#include <vector>

#include "management/all_pages.h"
#include "management/role.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Role;

// Rows without a member pointer are not bound to Role: user_ids stays in the schema to carry its
// removal message, and permissions are sent and read by the functions below.
const Binding<Role>& RoleFields() {
  static const Binding<Role> fields = {
      {"role_id", framework::String().Optional().Computed(), &Role::ID},
      {"name", framework::String().Required(), &Role::Name},
      {"description", framework::String().Optional(), &Role::Description},
      {"user_ids", framework::ListOf(framework::Type::kString)
                       .Optional()
                       .ForceNew()
                       .Removed("This field has been removed. Use \"ossel_user.roles\" instead")},
      {"permissions", RolePermissionsAttribute()},
  };
  return fields;
}

common::Status ReadPermissions(framework::ResourceData& d, const Role&, const std::any& meta) {
  auto blocks = ReadRolePermissionBlocks(d.Id(), meta);
  // On a failed listing the recorded permissions are left untouched, as Set is not reached.
  if (!blocks.ok()) return blocks.status();
  d.Set("permissions", std::move(*blocks));
  return {};
}

const StandardType<management::RoleManager>& Type() {
  static const StandardType<management::RoleManager> type{
      RoleFields(), buildRole, &Role::ID, IdOnRead::kFromAnswerWhenPresent, ReadPermissions};
  return type;
}

// The permissions run in partial mode, so a failure there records them as
// before and the next apply tries again.
common::Status AssignPermissionsThenRead(framework::ResourceData& d, const std::any& meta) {
  return PartialThenRead(
      d, meta, [&] { return assignRolePermissions(d, meta); },
      [](auto& data, const auto& m) { return Type().Read(data, m); });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  Role role = buildRole(d);
  // Create takes the role by name and not as a temporary because the id is read from the same
  // object afterwards.
  if (auto status = management::RoleManager(Api(meta)).Create(role); !status.ok()) return status;
  // Without an id the role cannot be read, updated or deleted later.
  if (role.GetID().empty()) return CreatedWithoutId("role");
  // The id must be set before the permissions are sent, since assignRolePermissions addresses the
  // role by d.Id(). It also keeps the new role on record if that step fails.
  d.SetId(role.GetID());
  return AssignPermissionsThenRead(d, meta);
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  // Sent on every update, as an empty object when no role field changed.
  Role role = buildRole(d);
  // A failure here returns before any permission is touched.
  if (auto status = management::RoleManager(Api(meta)).Update(d.Id(), role); !status.ok()) {
    return status;
  }
  return AssignPermissionsThenRead(d, meta);
}

}  // namespace

framework::Resource newRole() {
  framework::Resource resource = Type().Resource();
  // Only create and update are replaced, to add the permission step. The standard read already has
  // it through ReadPermissions.
  resource.create = Create;
  resource.update = Update;
  return resource;
}

management::Role buildRole(const framework::ResourceData& d) { return RoleFields().Build(d); }

framework::Attribute RolePermissionsAttribute() {
  return framework::SetOfBlock(
             {
                 {"name", framework::String().Required()},
                 {"resource_server_identifier",
                  framework::String().Required().References("ossel_resource_server", "identifier")},
             })
      .Optional();
}

common::StatusOr<nlohmann::json> ReadRolePermissionBlocks(const std::string& role_id,
                                                          const std::any& meta) {
  auto permissions = management::AllPages<management::Permission>(
      "role's permissions", [&](std::vector<management::ListOption> page) {
        return management::RoleManager(Api(meta)).Permissions(role_id, page);
      });
  if (!permissions.ok()) return permissions.status();
  // Starts as an explicit array, so a role without permissions gives an empty list and not a null
  // value.
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& permission : *permissions) {
    blocks.push_back({{"name", permission.GetName()},
                      {"resource_server_identifier", permission.GetResourceServerIdentifier()}});
  }
  return blocks;
}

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

// Sends the difference between the old and the new set. Going from {read, write} to {write,
// admin}, the first callback gets read and the second gets admin, while write is not sent. The id
// of d must be the role's id.
common::Status assignRolePermissions(framework::ResourceData& d, const std::any& meta) {
  const management::RoleManager roles(Api(meta));
  return SendSetChanges(
      d, "permissions",
      [&](const auto& removed) { return roles.RemovePermissions(d.Id(), PermissionsOf(removed)); },
      [&](const auto& added) { return roles.AssociatePermissions(d.Id(), PermissionsOf(added)); });
}

ListedIds ListRoles(const std::any& meta) {
  return PagedIds<management::RoleManager>(meta, &management::RoleList::Roles,
                                           &management::Role::GetID);
}

// An object is found by its name.
ListedIds FindRoles(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  // Without a name there is nothing to look for, so the answer is an empty list, not an error, and
  // no page is fetched.
  if (name.empty()) return std::vector<std::string>{};
  return PagedMatches<management::RoleManager>(
      meta, &management::RoleList::Roles, &management::Role::GetID,
      [&](const management::Role& c) { return c.GetName() == name; });
}

std::vector<common::Status> ReadListedRoles(std::vector<framework::ResourceData>& batch,
                                            const std::any& meta) {
  // Uses the same Type() as the single read, so both map a role's fields by one table.
  return Type().ReadListed(batch, meta, &management::RoleList::Roles, &Role::GetID);
}

}  // namespace ossel
