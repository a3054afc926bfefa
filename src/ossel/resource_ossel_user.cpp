#include "ossel/resource_ossel_user.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "framework/validators.h"
#include "management/all_pages.h"
#include "management/user.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"
#include "ossel/user_metadata.h"

namespace ossel {
namespace {

constexpr char kUserIdPrefix[] = "ossel|";

std::vector<management::Role> RolesOf(const std::vector<nlohmann::json>& ids) {
  std::vector<management::Role> roles;
  for (const auto& id : ids) roles.push_back({.ID = id.get<std::string>()});
  return roles;
}

framework::Attribute MetadataAttribute() {
  return framework::String()
      .Optional()
      .ValidateWith(framework::ValidJson())
      .SuppressDiff(SuppressMetadataDiff);
}

}  // namespace

nlohmann::json LowerCaseUserId(const nlohmann::json& value) {
  if (!value.is_string()) return value;
  std::string text = value.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool SuppressUserIdPrefix(const std::string&, const nlohmann::json& prior,
                          const nlohmann::json& planned) {
  return prior.is_string() && planned.is_string() &&
         prior.get<std::string>() == kUserIdPrefix + planned.get<std::string>();
}

framework::Resource newUser() {
  framework::Resource resource;
  resource.schema = {
      {"user_id", framework::String()
                      .Optional()
                      .Computed()
                      .StoredAs(LowerCaseUserId)
                      .SuppressDiff(SuppressUserIdPrefix)},
      {"connection_name", framework::String().Required()},
      {"username", framework::String().Optional()},
      // The tenant derives one from the e-mail when none is given.
      {"nickname", framework::String().Optional().Computed()},
      {"password", framework::String().Optional().Sensitive()},
      {"email", framework::String().Optional()},
      {"email_verified", framework::Bool().Optional()},
      {"verify_email", framework::Bool().Optional()},
      {"phone_number", framework::String().Optional()},
      {"phone_verified", framework::Bool().Optional()},
      {"user_metadata", MetadataAttribute()},
      {"app_metadata", MetadataAttribute()},
      {"roles", framework::SetOf(framework::Type::kString).Optional()},
  };
  resource.create = createUser;
  resource.read = readUser;
  resource.update = updateUser;
  resource.del = deleteUser;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

common::StatusOr<management::User> buildUser(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::User user;
  user.ID = String(data, "user_id");
  user.Connection = String(data, "connection_name");
  user.Username = String(data, "username");
  user.Nickname = String(data, "nickname");
  user.PhoneNumber = String(data, "phone_number");
  user.EmailVerified = Bool(data, "email_verified");
  user.VerifyEmail = Bool(data, "verify_email");
  user.PhoneVerified = Bool(data, "phone_verified");
  user.Email = String(data, "email");
  user.Password = String(data, "password");
  // A password taken out of the configuration stops being managed; the
  // tenant refuses an empty one.
  if (user.Password && user.Password->empty()) user.Password.reset();
  if (auto status = BuildMetadata(d, "user_metadata", user.UserMetadata); !status.ok()) {
    return status;
  }
  if (auto status = BuildMetadata(d, "app_metadata", user.AppMetadata); !status.ok()) {
    return status;
  }
  // The tenant is told the connection along with these four fields.
  if (user.Username || user.Password || user.EmailVerified || user.PhoneVerified) {
    user.Connection = d.Get("connection_name").get<std::string>();
  }
  return user;
}

common::Status assignUserRoles(framework::ResourceData& d, const std::any& meta) {
  const SetDiff diff = Diff(d, "roles");
  const management::UserManager users(Api(meta));
  if (!diff.remove.empty()) {
    if (auto status = users.RemoveRoles(d.Id(), RolesOf(diff.remove)); !status.ok()) {
      return status;
    }
  }
  if (!diff.add.empty()) {
    if (auto status = users.AssignRoles(d.Id(), RolesOf(diff.add)); !status.ok()) {
      return status;
    }
  }
  d.SetPartial("roles");
  return {};
}

namespace {

// The roles run in partial mode, so a failure there records them as before
// and the next apply tries again.
common::Status AssignRolesThenRead(framework::ResourceData& d, const std::any& meta) {
  d.Partial(true);
  if (auto status = assignUserRoles(d, meta); !status.ok()) return status;
  d.Partial(false);
  return readUser(d, meta);
}

}  // namespace

common::Status createUser(framework::ResourceData& d, const std::any& meta) {
  auto user = buildUser(d);
  if (!user.ok()) return user.status();
  if (auto status = management::UserManager(Api(meta)).Create(*user); !status.ok()) return status;
  if (user->GetID().empty()) {
    // Without an id the user cannot be read, updated or deleted later.
    return common::Status::Error(
        "the tenant's answer to creating the user carries no user_id; nothing was recorded");
  }
  const std::string id = user->GetID();
  d.SetId(id);
  if (auto status = AssignRolesThenRead(d, meta); !status.ok()) return status;
  // An answer without an id of its own leaves the one sent, which the tenant
  // may not know; a user that cannot be read back must not count as made.
  if (d.Id().empty()) {
    return common::Status::Error("the user just created cannot be read back under the user_id \"" +
                                 id + "\"; nothing was recorded");
  }
  return {};
}

common::Status readUser(framework::ResourceData& d, const std::any& meta) {
  const management::UserManager users(Api(meta));
  return ReadOrGone(d, users.Read(d.Id()), [&](const management::User& user) {
    d.Set("user_id", user.ID);
    d.Set("username", user.Username);
    d.Set("nickname", user.Nickname);
    d.Set("email", user.Email);
    d.Set("email_verified", user.EmailVerified);
    // An instruction to the tenant, not a stored property: kept unless the
    // answer says otherwise.
    if (user.VerifyEmail) d.Set("verify_email", user.VerifyEmail);
    d.Set("phone_number", user.PhoneNumber);
    d.Set("phone_verified", user.PhoneVerified);
    d.Set("user_metadata", MetadataText(user.UserMetadata));
    d.Set("app_metadata", MetadataText(user.AppMetadata));
    // Not read back once known; an import learns it from the primary identity.
    if (d.Get("connection_name").get<std::string>().empty() && !user.Identities.empty() &&
        user.Identities.front().Connection) {
      d.Set("connection_name", user.Identities.front().Connection);
    }
    const std::string id = d.Id();
    auto roles =
        management::AllPages<management::Role>([&](std::vector<management::ListOption> page) {
          return management::UserManager(Api(meta)).GetRoles(id, page);
        });
    if (!roles.ok()) return roles.status();
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& role : *roles) ids.push_back(role.GetID());
    d.Set("roles", std::move(ids));
    return common::Status();
  });
}

common::Status updateUser(framework::ResourceData& d, const std::any& meta) {
  auto user = buildUser(d);
  if (!user.ok()) return user.status();
  // Nothing changed on the user itself (only its roles, say): no PATCH.
  if (user->String() != "{}") {
    const management::UserManager users(Api(meta));
    if (auto status = users.Update(d.Id(), *user); !status.ok()) return status;
  }
  return AssignRolesThenRead(d, meta);
}

common::Status deleteUser(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::UserManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
