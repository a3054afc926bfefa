// GET/POST/DELETE /users/{id}/roles: the roles assigned to a user.
#include <optional>
#include <vector>

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"
#include "users_family.h"

namespace ossel_emulator {
namespace {

// {"roles":["rol_...", ...]}, at least one id.
std::optional<ApiResponse> ParseRoleIds(const ApiRequest& request, std::vector<std::string>* out) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {.members = {{"roles", JsonKind::kStringList}},
                                    .required = {"roles"},
                                    .order = Order::kUnknownFirst})) {
    return error;
  }
  const nlohmann::json& roles = body["roles"];
  if (roles.empty()) return PayloadError("'roles' must hold at least one item.");
  for (const auto& id : roles) out->push_back(id.get<std::string>());
  return std::nullopt;
}

std::vector<nlohmann::json> AsMembers(const std::vector<std::string>& ids) {
  return std::vector<nlohmann::json>(ids.begin(), ids.end());
}

}  // namespace

ApiResponse UsersFamily::Roles(const std::string& id, const ApiRequest& request) {
  const std::string& method = request.method;
  if (method == "GET") {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mutex_);
      // The ids are copied out within this block so that mutex_ is free again before the role
      // directory is called.
      if (!Find(id)) return NotFound();
      for (const auto& role : user_roles_.Of(id)) ids.push_back(role.get<std::string>());
    }
    // Roles deleted since they were assigned are no longer shown.
    return MembersPage(request, roles_->RolesWithIds(ids), "roles");
  }
  if (method != "POST" && method != "DELETE") return ErrorResponse(405, "Method Not Allowed");
  std::vector<std::string> ids;
  if (auto error = ParseRoleIds(request, &ids)) return *error;
  // The directory returns the roles it knows, so three ids with two roles found are refused. This
  // runs before mutex_ is taken, which means an unknown role gives 400 even when the user is
  // unknown too. DELETE skips the check, so an assignment can still be removed after its role is
  // gone.
  if (method == "POST" && roles_->RolesWithIds(ids).size() != ids.size()) {
    return ErrorResponse(400, "One or more of the roles do not exist.");
  }
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  if (method == "POST") {
    user_roles_.Add(id, AsMembers(ids));
  } else {
    user_roles_.Remove(id, AsMembers(ids));
  }
  return NoContent();
}

}  // namespace ossel_emulator
