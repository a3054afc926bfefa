#include "roles_family.h"

#include <functional>
#include <optional>

#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoRole = "The role does not exist.";

// Only `name` and `description`, both texts; `creating` also requires the name.
std::optional<ApiResponse> ValidateRoleBody(const nlohmann::json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    if (key != "name" && key != "description") return AdditionalPropertyError(key);
    if (!value.is_string()) return InvalidTypeError(key);
  }
  if (creating && !body.contains("name")) return MissingPropertyError("name");
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  return std::nullopt;
}

constexpr std::string_view kNameTaken = "A role with this name already exists";

}  // namespace

// The service answers a new role 200, not 201.
RolesFamily::RolesFamily(ScopeCatalog* apis)
    : CrudFamily({.root = "roles",
                  .list_key = "roles",
                  .id_member = "id",
                  .not_found = kNoRole,
                  .created_status = 200}),
      apis_(apis) {
  AddObjectRoute("permissions", std::bind_front(&RolesFamily::Permissions, this));
}

std::vector<nlohmann::json> RolesFamily::RolesWithIds(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> found;
  for (const auto& id : ids) {
    if (const nlohmann::json* role = Find(id)) found.push_back(*role);
  }
  return found;
}

bool RolesFamily::NameTaken(const std::string& name, const std::string& except_id) const {
  return objects_.Contains(
      [&](const nlohmann::json& role) { return role["name"] == name && role["id"] != except_id; });
}

std::optional<ApiResponse> RolesFamily::PrepareNew(nlohmann::json& role) {
  return ValidateRoleBody(role, /*creating=*/true);
}

// The body holds only the name and the description: the role is the body and its id.
std::optional<ApiResponse> RolesFamily::AdmitNew(nlohmann::json& role) {
  if (NameTaken(role["name"], "")) return ErrorResponse(409, kNameTaken);
  role["id"] = NewId("rol_");
  return std::nullopt;
}

std::optional<ApiResponse> RolesFamily::CheckPatch(nlohmann::json& body) {
  return ValidateRoleBody(body, /*creating=*/false);
}

std::optional<ApiResponse> RolesFamily::ApplyPatch(const std::string& id, nlohmann::json& role,
                                                   nlohmann::json& body) {
  if (body.contains("name") && NameTaken(body["name"], id)) return ErrorResponse(409, kNameTaken);
  return CrudFamily::ApplyPatch(id, role, body);
}

void RolesFamily::OnDeleted(const std::string& id, const nlohmann::json&) {
  permissions_.Forget(id);
}

void RolesFamily::OnReset() { permissions_.Clear(); }

}  // namespace ossel_emulator
