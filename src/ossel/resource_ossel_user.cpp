#include "ossel/resource_ossel_user.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "framework/validators.h"
#include "management/all_pages.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/user_metadata.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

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
      .ValidateWith(ValidMetadataText)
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

namespace {

using management::User;
using Row = Bound<User>;

// A password taken out of the configuration stops being managed; the
// tenant refuses an empty one.
std::optional<std::string> ManagedPassword(const Data& d, const std::string& key) {
  std::optional<std::string> password = String(d, key);
  if (password && password->empty()) return std::nullopt;
  return password;
}

const Binding<User>& UserFields() {
  static const Binding<User> fields = {
      {"user_id",
       framework::String()
           .Optional()
           .Computed()
           .StoredAs(LowerCaseUserId)
           .SuppressDiff(SuppressUserIdPrefix),
       &User::ID},
      // Not read back once known; an import learns it from the primary identity.
      // The service cannot move a user to another connection: a new one
      // replaces the user.
      Row("connection_name",
          framework::String().Required().ForceNew().References("ossel_connection", "name"),
          &User::Connection)
          .Read(ReadBack::kNever),
      {"username", framework::String().Optional(), &User::Username},
      // The tenant derives one from the e-mail when none is given.
      {"nickname", framework::String().Optional().Computed(), &User::Nickname},
      Row("password", framework::String().Optional().Sensitive(), &User::Password, ManagedPassword)
          .Read(ReadBack::kNever),
      {"email", framework::String().Optional(), &User::Email},
      {"email_verified", framework::Bool().Optional(), &User::EmailVerified},
      // An instruction to the tenant, not a stored property: kept unless the
      // answer says otherwise.
      Row("verify_email", framework::Bool().Optional(), &User::VerifyEmail)
          .Read(ReadBack::kWhenPresent),
      {"phone_number", framework::String().Optional(), &User::PhoneNumber},
      {"phone_verified", framework::Bool().Optional(), &User::PhoneVerified},
      {"user_metadata", MetadataAttribute()},
      {"app_metadata", MetadataAttribute()},
      {"roles",
       framework::SetOf(framework::Type::kString).Optional().References("ossel_role", "id")},
  };
  return fields;
}

common::Status ReadMetadataConnectionAndRoles(framework::ResourceData& d, const User& user,
                                              const std::any& meta) {
  d.Set("user_metadata", MetadataText(user.UserMetadata));
  d.Set("app_metadata", MetadataText(user.AppMetadata));
  if (d.Get("connection_name").get<std::string>().empty() && !user.Identities.empty() &&
      user.Identities.front().Connection) {
    d.Set("connection_name", user.Identities.front().Connection);
  }
  const std::string id = d.Id();
  auto roles = management::AllPages<management::Role>(
      "user's roles", [&](std::vector<management::ListOption> page) {
        return management::UserManager(Api(meta)).GetRoles(id, page);
      });
  if (!roles.ok()) return roles.status();
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& role : *roles) ids.push_back(role.GetID());
  d.Set("roles", std::move(ids));
  return {};
}

// Only its read and delete serve: the builder can fail, so create and update
// are the type's own.
const StandardType<management::UserManager>& Type() {
  static const StandardType<management::UserManager> type{
      UserFields(), nullptr, &User::ID, IdOnRead::kKept, ReadMetadataConnectionAndRoles};
  return type;
}

// The roles run in partial mode, so a failure there records them as before
// and the next apply tries again.
common::Status AssignRolesThenRead(framework::ResourceData& d, const std::any& meta) {
  return PartialThenRead(
      d, meta, [&] { return assignUserRoles(d, meta); },
      [](auto& data, const auto& m) { return Type().Read(data, m); });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  auto user = buildUser(d);
  if (!user.ok()) return user.status();
  if (auto status = management::UserManager(Api(meta)).Create(*user); !status.ok()) return status;
  // Without an id the user cannot be read, updated or deleted later.
  if (user->GetID().empty()) return CreatedWithoutId("user");
  const std::string id = user->GetID();
  d.SetId(id);
  if (auto status = AssignRolesThenRead(d, meta); !status.ok()) return status;
  // An answer without an id of its own leaves the one sent, which the tenant
  // may not know; a user that cannot be read back must not count as made.
  if (d.Id().empty()) {
    return common::Status::Error("the user just created cannot be read back under the user_id \"" +
                                 id + "\", so it cannot be recorded")
        .WithOutcomeUnknown();
  }
  return {};
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  auto user = buildUser(d);
  if (!user.ok()) return user.status();
  // Nothing changed on the user itself (only its roles, say): no PATCH.
  if (user->String() != "{}") {
    if (auto status = management::UserManager(Api(meta)).Update(d.Id(), *user); !status.ok()) {
      return status;
    }
  }
  return AssignRolesThenRead(d, meta);
}

// A replaced user is a new one and a password is never read back, so it has
// one only when the configuration writes it.
std::vector<std::string> WarnOfNoPassword(const std::string& action, const nlohmann::json& prior,
                                          const nlohmann::json& planned) {
  if (action != "replace" || !planned.is_object()) return {};
  const auto text = [](const nlohmann::json& attributes, const char* key) {
    const nlohmann::json value =
        attributes.is_object() ? attributes.value(key, nlohmann::json()) : nlohmann::json();
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  if (!text(planned, "password").empty()) return {};
  std::string who;
  for (const char* key : {"email", "username", "phone_number", "user_id"}) {
    who = text(planned, key);
    if (who.empty()) who = text(prior, key);
    if (!who.empty()) break;
  }
  return {"replacing the user " + nlohmann::json(who).dump() +
          " makes a new user without a password: the configuration writes none, and passwords "
          "are never read back"};
}

}  // namespace

framework::Resource newUser() {
  framework::Resource resource = ResourceOf(
      UserFields().Schema(), Create, [](auto& d, const auto& meta) { return Type().Read(d, meta); },
      Update, StandardType<management::UserManager>::Delete);
  resource.plan_warnings = WarnOfNoPassword;
  return resource;
}

common::StatusOr<management::User> buildUser(const framework::ResourceData& d) {
  User user = UserFields().Build(d);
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
  const management::UserManager users(Api(meta));
  return SendSetChanges(
      d, "roles", [&](const auto& removed) { return users.RemoveRoles(d.Id(), RolesOf(removed)); },
      [&](const auto& added) { return users.AssignRoles(d.Id(), RolesOf(added)); });
}

ListedIds ListUsers(const std::any& meta) {
  return PagedIds<management::UserManager>(meta, &management::UserList::Users,
                                           &management::User::GetID);
}

}  // namespace ossel
