// The lookups beside the users' CRUD: by email, a user's permissions through
// its roles, and the holders of a role.
#include <algorithm>
#include <cctype>

#include "percent_encoding.h"
#include "users_by_email_family.h"
#include "users_family.h"

namespace ossel_emulator {
namespace {

std::string Lower(std::string text) {
  // The character goes in as unsigned char because std::tolower is undefined for negative values,
  // which bytes above 127 can be in a plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// What the service lists of a user beside a role.
nlohmann::json Holder(const nlohmann::json& user) {
  nlohmann::json holder = {{"user_id", user["user_id"]}};
  // Members the user lacks are left out rather than listed as null.
  for (const char* member : {"email", "name", "picture"}) {
    if (user.contains(member)) holder[member] = user[member];
  }
  return holder;
}

}  // namespace

std::vector<nlohmann::json> UsersFamily::UsersWithRole(const std::string& role_id) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> holders;
  for (const auto& user : objects_.all()) {
    // Roles are kept apart from the user objects, so each user's list is fetched by id and
    // searched for the role as a JSON string. The lock is held for the whole scan, so users and
    // assignments belong to the same moment.
    const std::vector<nlohmann::json> roles = user_roles_.Of(user.value("user_id", ""));
    if (std::find(roles.begin(), roles.end(), nlohmann::json(role_id)) != roles.end()) {
      holders.push_back(Holder(user));
    }
  }
  return holders;
}

std::vector<nlohmann::json> UsersFamily::UsersWithEmail(const std::string& email) {
  const std::string wanted = Lower(email);
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> found;
  for (const auto& user : objects_.all()) {
    const auto it = user.find("email");
    // The type is tested before get, which would throw on a value that is not a string. Both sides
    // are lowered only for the comparison; the user is returned with the e-mail as stored.
    if (it != user.end() && it->is_string() && Lower(it->get<std::string>()) == wanted) {
      found.push_back(user);
    }
  }
  return found;
}

ApiResponse UsersFamily::Permissions(const std::string& id, const ApiRequest& request) {
  std::vector<std::string> role_ids;
  {
    std::lock_guard lock(mutex_);
    // The user is looked up under the same lock as its roles, so it cannot be deleted between the
    // two steps and an unknown id gives 404 rather than an empty page.
    if (!Find(id)) return NotFound();
    for (const auto& role : user_roles_.Of(id)) role_ids.push_back(role.get<std::string>());
  }
  // The roles family is asked after this family's lock is let go.
  return MembersPage(request, roles_->PermissionsOfRoles(role_ids), "permissions");
}

ApiResponse UsersByEmailFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 1) return ErrorResponse(404, "Not Found");
  if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
  const std::optional<std::string> email = FirstValue(request.query, "email");
  // A missing and an empty 'email' are refused alike, so an empty list always means that no user
  // matched.
  if (!email || email->empty()) {
    return ErrorResponse(400, "Query validation error: 'email' is required.");
  }
  return JsonResponse(200, nlohmann::json(users_->UsersWithEmail(*email)));
}

}  // namespace ossel_emulator
