// GET/POST/DELETE /roles/{id}/permissions: the API permissions granted to a role.
#include <optional>
#include <vector>

#include "body_schema.h"
#include "crud_tables.h"
#include "json_body.h"
#include "payload_errors.h"
#include "roles_family.h"

namespace ossel_emulator {
namespace {

// {"permissions":[{"resource_server_identifier","permission_name"}, ...]}, at least one;
// `out` gets each permission's two keys.
std::optional<ApiResponse> ParsePermissions(const ApiRequest& request,
                                            std::vector<nlohmann::json>* out) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {.members = {{"permissions", JsonKind::kArray}},
                                    .required = {"permissions"},
                                    .order = Order::kUnknownFirst})) {
    return error;
  }
  const nlohmann::json& list = body["permissions"];
  if (list.empty()) return PayloadError("'permissions' must hold at least one item.");
  for (const auto& permission : list) {
    if (!permission.is_object()) return InvalidTypeError("permissions");
    if (auto error = CheckBody(permission, {{{"resource_server_identifier", JsonKind::kString},
                                             {"permission_name", JsonKind::kString}},
                                            {"resource_server_identifier", "permission_name"}})) {
      return error;
    }
    out->push_back({{"resource_server_identifier", permission["resource_server_identifier"]},
                    {"permission_name", permission["permission_name"]}});
  }
  return std::nullopt;
}

// The stored form of each permission, as the service lists it; an unknown API is
// a 404 and an unknown scope a 400.
std::optional<ApiResponse> Resolve(ScopeCatalog& apis, std::vector<nlohmann::json>& permissions) {
  // Stops at the first permission that cannot be found. The caller returns that error before it
  // stores anything, so one bad item refuses the whole request.
  for (nlohmann::json& permission : permissions) {
    // Both names are copied out because FindScope gets a pointer to the object they come from and
    // may write to it; the error text below still needs them.
    const std::string identifier = permission["resource_server_identifier"];
    const std::string name = permission["permission_name"];
    switch (apis.FindScope(identifier, name, &permission)) {
      case ScopeCatalog::Found::kScope:
        break;
      case ScopeCatalog::Found::kNoServer:
        return ErrorResponse(404, kResourceServersTable.not_found);
      case ScopeCatalog::Found::kNoScope:
        return ErrorResponse(400, "The permission '" + name +
                                      "' is not a scope of the resource server '" + identifier +
                                      "'");
    }
  }
  return std::nullopt;
}

// Members compare by the two keys that name a permission.
nlohmann::json Key(const nlohmann::json& permission) {
  // Leaves out whatever else a stored permission carries, so a stored entry and one read from a
  // request compare equal when they name the same permission.
  return {{"resource_server_identifier", permission["resource_server_identifier"]},
          {"permission_name", permission["permission_name"]}};
}

}  // namespace

// The method, the body and, for POST, the scopes are checked before the role is looked up. A
// malformed body sent to an unknown role is therefore answered with the body's error, not a 404.
ApiResponse RolesFamily::Permissions(const std::string& id, const ApiRequest& request) {
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "DELETE") {
    return ErrorResponse(405, "Method Not Allowed");
  }
  std::vector<nlohmann::json> permissions;
  if (method != "GET") {
    if (auto error = ParsePermissions(request, &permissions)) return *error;
    // Looked up before taking this family's lock: one family's lock at a time.
    if (method == "POST") {
      // DELETE skips this lookup, so a role can lose a permission even if the API or scope it
      // names is gone.
      if (auto error = Resolve(*apis_, permissions)) return *error;
    }
  }
  // Held to the end, so the role cannot be deleted between the check below and the change to its
  // permissions.
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  if (method == "GET") {
    std::vector<nlohmann::json> held;
    for (auto& permission : permissions_.Of(id)) held.push_back(std::move(permission));
    return MembersPage(request, std::move(held), "permissions");
  }
  std::vector<nlohmann::json> keys;
  for (const auto& permission : permissions) keys.push_back(Key(permission));
  if (method == "POST") {
    // Stored whole, removed by key: drop an older form of the same permission first.
    std::vector<nlohmann::json> held = permissions_.Of(id);
    std::vector<nlohmann::json> fresh;
    for (const auto& permission : permissions) {
      bool known = false;
      // A permission the role already holds keeps its stored form, and the one sent is left out of
      // `fresh`.
      for (const auto& h : held) known = known || Key(h) == Key(permission);
      if (!known) fresh.push_back(permission);
    }
    permissions_.Add(id, fresh);
    return NoContent();
  }
  std::vector<nlohmann::json> stored;
  // Remove is given whole stored entries, found by key, since the request carries just the two
  // names. If the role holds A and B and the request names B and C, `stored` is B alone; C matches
  // nothing and the answer is still a success.
  for (const auto& held : permissions_.Of(id)) {
    for (const auto& key : keys) {
      if (Key(held) == key) stored.push_back(held);
    }
  }
  permissions_.Remove(id, stored);
  return NoContent();
}

}  // namespace ossel_emulator
