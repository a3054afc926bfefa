#include "roles_family.h"

#include <functional>
#include <optional>

#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"
#include "record_page.h"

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

}  // namespace

RolesFamily::RolesFamily(ScopeCatalog* apis)
    : apis_(apis),
      routes_{.list = std::bind_front(&RolesFamily::List, this),
              .create = std::bind_front(&RolesFamily::Create, this),
              .read = std::bind_front(&RolesFamily::Read, this),
              .update = std::bind_front(&RolesFamily::Update, this),
              .remove = std::bind_front(&RolesFamily::Delete, this)} {}

ApiResponse RolesFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() == 3 && request.segments[2] == "permissions") {
    return Permissions(request.segments[1], request);
  }
  return RouteObjects(request, routes_);
}

void RolesFamily::Reset() {
  std::lock_guard lock(mutex_);
  roles_.Clear();
  permissions_.Clear();
}

std::vector<nlohmann::json> RolesFamily::RolesWithIds(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> found;
  for (const auto& id : ids) {
    if (const nlohmann::json* role = Find(id)) found.push_back(*role);
  }
  return found;
}

nlohmann::json* RolesFamily::Find(const std::string& id) { return roles_.Find(MemberIs("id", id)); }

bool RolesFamily::NameTaken(const std::string& name, const std::string& except_id) const {
  return roles_.Contains(
      [&](const nlohmann::json& role) { return role["name"] == name && role["id"] != except_id; });
}

ApiResponse RolesFamily::List(const ApiRequest& request) {
  return ListRecords(request, mutex_, roles_, "roles");
}

ApiResponse RolesFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateRoleBody(body, /*creating=*/true)) return *error;
  std::lock_guard lock(mutex_);
  if (NameTaken(body["name"], ""))
    return ErrorResponse(409, "A role with this name already exists");
  nlohmann::json role = {{"id", NewId("rol_")}, {"name", body["name"]}};
  if (body.contains("description")) role["description"] = body["description"];
  roles_.Add(role);
  return JsonResponse(200, role);
}

ApiResponse RolesFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* role = Find(id);
  if (!role) return ErrorResponse(404, kNoRole);
  return JsonResponse(200, *role);
}

ApiResponse RolesFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateRoleBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  nlohmann::json* role = Find(id);
  if (!role) return ErrorResponse(404, kNoRole);
  if (body.contains("name") && NameTaken(body["name"], id)) {
    return ErrorResponse(409, "A role with this name already exists");
  }
  for (auto& [key, value] : body.items()) (*role)[key] = value;
  return JsonResponse(200, *role);
}

ApiResponse RolesFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!roles_.Remove(MemberIs("id", id))) return ErrorResponse(404, kNoRole);
  permissions_.Forget(id);
  return NoContent();
}

}  // namespace ossel_emulator
