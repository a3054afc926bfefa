#include "roles_family.h"

#include <functional>
#include <optional>

#include "body_schema.h"
#include "crud_tables.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

// Only `name` and `description`, both texts; `creating` also requires the name.
std::optional<ApiResponse> ValidateRoleBody(const nlohmann::json& body, bool creating) {
  static const MemberKinds members = {{"name", JsonKind::kString},
                                      {"description", JsonKind::kString}};
  static const BodyRules on_create = {members, {"name"}};
  static const BodyRules on_update = {members};
  if (auto error = CheckBody(body, creating ? on_create : on_update)) return error;
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  return std::nullopt;
}

}  // namespace

RolesFamily::RolesFamily(ScopeCatalog* apis) : CrudFamily(kRolesTable), apis_(apis) {
  AddObjectRoute("permissions", std::bind_front(&RolesFamily::Permissions, this));
  AddObjectRoute("users", std::bind_front(&RolesFamily::Users, this), "GET");
}

std::vector<nlohmann::json> RolesFamily::RolesWithIds(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> found;
  for (const auto& id : ids) {
    if (const nlohmann::json* role = Find(id)) found.push_back(*role);
  }
  return found;
}

// The body holds only the name and the description: a new role is the body and its id.
std::optional<ApiResponse> RolesFamily::CheckBody(nlohmann::json& body, bool creating) {
  return ValidateRoleBody(body, creating);
}

void RolesFamily::OnDeleted(const std::string& id, const nlohmann::json&) {
  permissions_.Forget(id);
}

void RolesFamily::OnReset() { permissions_.Clear(); }

}  // namespace ossel_emulator
