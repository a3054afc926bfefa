/*
 * Holds the rules for user objects: which members a body may have, how a new user is built, how a
 * patch is applied and what must be unique. CheckBody validates names and types, and the later
 * steps rely on it when they read members without checks. A new user then passes through
 * PrepareNew, which replaces the request body with the finished user, and AdmitNew, which compares
 * it with the stored ones. Role assignments live outside the user objects in user_roles_, so
 * deletion, reset and the loss of a connection each have to clear them as well.
 */
#include "users_family.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>

#include "crud_tables.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

constexpr char kPrefix[] = "ossel|";

enum class Kind { kString, kBool, kObject };

// This table is the full list of members accepted in a body; no value means the name is unknown
// and the body is refused. A new member has to be added here before ApplyProfile can store it.
std::optional<Kind> MemberKind(const std::string& key) {
  static const std::pair<const char*, Kind> kMembers[] = {
      {"user_id", Kind::kString},      {"connection", Kind::kString},
      {"email", Kind::kString},        {"username", Kind::kString},
      {"nickname", Kind::kString},     {"password", Kind::kString},
      {"phone_number", Kind::kString}, {"given_name", Kind::kString},
      {"family_name", Kind::kString},  {"name", Kind::kString},
      {"picture", Kind::kString},      {"email_verified", Kind::kBool},
      {"verify_email", Kind::kBool},   {"phone_verified", Kind::kBool},
      {"blocked", Kind::kBool},        {"user_metadata", Kind::kObject},
      {"app_metadata", Kind::kObject},
  };
  for (const auto& [name, kind] : kMembers) {
    if (key == name) return kind;
  }
  return std::nullopt;
}

std::optional<ApiResponse> ValidateUserBody(const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    std::optional<Kind> kind = MemberKind(key);
    if (!kind) return AdditionalPropertyError(key);
    // Null fits none of the three kinds, so {"name":null} is a type error; a text member is
    // cleared with an empty string instead.
    const bool ok = *kind == Kind::kString ? value.is_string()
                    : *kind == Kind::kBool ? value.is_boolean()
                                           : value.is_object();
    if (!ok) return InvalidTypeError(key);
  }
  // get_ref would throw on a value that is not a string, so this must come after the loop has
  // checked the types.
  if (body.contains("password") && body["password"].get_ref<const std::string&>().empty()) {
    return PayloadError("'String is too short (0 chars), minimum 1' on property password.");
  }
  return std::nullopt;
}

std::string Now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The time is UTC in whole seconds with the milliseconds fixed at 000. The text takes 24
  // characters plus the terminator, which fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// Metadata is merged by top-level key; a null removes the key, and an empty
// document is not shown.
void MergeMetadata(nlohmann::json& user, const char* member, const nlohmann::json& patch) {
  // Stored {"a":1,"b":2} with the patch {"b":null,"c":3} becomes {"a":1,"c":3}. Only the top level
  // is merged: a nested object in the patch replaces the old one whole.
  nlohmann::json merged = user.value(member, nlohmann::json::object());
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  if (merged.empty()) {
    user.erase(member);
  } else {
    user[member] = std::move(merged);
  }
}

// The service's nickname when none is given: the e-mail's local part, else the username.
void DeriveNickname(nlohmann::json& user) {
  if (user.contains("nickname")) return;
  const std::string email = user.value("email", "");
  if (!email.empty()) {
    // Without an '@', find returns npos and substr keeps the whole text.
    user["nickname"] = email.substr(0, email.find('@'));
  } else if (user.contains("username")) {
    user["nickname"] = user["username"];
  }
}

// Text members given as the empty text are cleared; password and verify_email
// are instructions, never stored.
void ApplyProfile(nlohmann::json& user, const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    // The connection is kept under 'identities' and the id is settled by the callers, so copying
    // these two from the body would add a stray member or overwrite the full id with a short one.
    if (key == "password" || key == "verify_email" || key == "connection" || key == "user_id") {
      continue;
    }
    if (key == "user_metadata" || key == "app_metadata") {
      MergeMetadata(user, key.c_str(), value);
    } else if (value.is_string() && value.get_ref<const std::string&>().empty()) {
      user.erase(key);
    } else {
      user[key] = value;
    }
  }
}

std::string ConnectionOf(const nlohmann::json& user) {
  // Every user passed in must already have its 'identities' entry, which PrepareNew builds;
  // reading a missing member of a const JSON object is undefined.
  return user["identities"][0]["connection"].get<std::string>();
}

}  // namespace

UsersFamily::UsersFamily(const ConnectionDirectory* connections, RoleDirectory* roles)
    : CrudFamily(kUsersTable), connections_(connections), roles_(roles) {
  // Roles sorts out its methods itself, whereas Permissions does not look at the method and is
  // registered for GET.
  AddObjectRoute("roles", std::bind_front(&UsersFamily::Roles, this));
  AddObjectRoute("permissions", std::bind_front(&UsersFamily::Permissions, this), "GET");
}

void UsersFamily::OnReset() { user_roles_.Clear(); }

std::optional<ApiResponse> UsersFamily::Taken(const std::string& connection, const char* member,
                                              const nlohmann::json& value,
                                              const std::string& except_id) {
  // An absent or empty value cannot clash, so any number of users may lack a username or e-mail.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  const bool taken = objects_.Contains([&](const nlohmann::json& user) {
    // Uniqueness holds within one connection, so the same e-mail may exist in two. The user called
    // except_id is passed over, so that a patch does not clash with the user it changes.
    return user["user_id"] != except_id && ConnectionOf(user) == connection &&
           user.value(member, nlohmann::json()) == value;
  });
  if (taken) return ErrorResponse(409, "The user already exists.");
  return std::nullopt;
}

// The connection is looked up before this family's lock is taken: one family's lock
// at a time.
std::optional<ApiResponse> UsersFamily::PrepareNew(nlohmann::json& body) {
  const std::string connection = body["connection"];
  const std::optional<std::string> strategy = connections_->StrategyOf(connection);
  if (!strategy) return ErrorResponse(400, "The connection does not exist.");
  if (*strategy != kDatabaseStrategy) {
    return ErrorResponse(400, "Users can only be created in a database connection.");
  }
  std::string id = kPrefix + RandomHex(24);
  if (body.contains("user_id")) {
    const std::string given = body["user_id"];
    if (given.empty()) return EmptyPropertyError("user_id");
    // The stored id always has the prefix: a given 'abc' becomes 'ossel|abc', and 'ossel|abc' is
    // kept as it is.
    id = given.rfind(kPrefix, 0) == 0 ? given : kPrefix + given;
  }
  nlohmann::json user = {{"user_id", id}, {"email_verified", false}};
  for (const char* metadata : {"user_metadata", "app_metadata"}) {
    if (!body.contains(metadata)) continue;
    // A new document holds only its non-null keys.
    MergeMetadata(user, metadata, body[metadata]);
    body.erase(metadata);
  }
  // The nickname comes second because it is derived from the e-mail or username just copied in. An
  // empty nickname in the body has been cleared by then, so it is derived as if none had been
  // given.
  ApplyProfile(user, body);
  DeriveNickname(user);
  user["identities"] = {{{"connection", connection},
                         {"user_id", id.substr(std::string(kPrefix).size())},
                         {"provider", kDatabaseStrategy},
                         {"isSocial", false}}};
  // One call to Now serves both members, so a new user's two times are equal.
  user["created_at"] = user["updated_at"] = Now();
  body = std::move(user);
  return std::nullopt;
}

std::optional<ApiResponse> UsersFamily::AdmitNew(nlohmann::json& user) {
  const std::string id = user["user_id"];
  if (Find(id)) return ErrorResponse(409, "The user already exists.");
  const std::string connection = ConnectionOf(user);
  for (const char* member : {"email", "username"}) {
    // The empty except_id passes over no stored user, since the new one is not among them yet.
    if (auto conflict = Taken(connection, member, user.value(member, nlohmann::json()), "")) {
      return conflict;
    }
  }
  return std::nullopt;
}

std::optional<ApiResponse> UsersFamily::CheckBody(nlohmann::json& body, bool creating) {
  if (auto error = ValidateUserBody(body)) return error;
  if (creating) {
    if (!body.contains("connection")) return MissingPropertyError("connection");
  } else if ((body.contains("username") || body.contains("password")) &&
             !body.contains("connection")) {
    // The connection is only compared with the user's own in ApplyPatch; a patch cannot move a
    // user to another one.
    return PayloadError("'connection' is required when updating username or password.");
  }
  return std::nullopt;
}

std::optional<ApiResponse> UsersFamily::ApplyPatch(const std::string& id, nlohmann::json& user,
                                                   nlohmann::json& body) {
  const std::string connection = ConnectionOf(user);
  if (body.contains("connection") && body["connection"] != connection) {
    return ErrorResponse(400, "The user does not belong to the connection given.");
  }
  if (body.contains("user_id")) {
    const std::string given = body["user_id"];
    // Both forms of the user's own id are accepted: for 'ossel|abc', a body may repeat 'ossel|abc'
    // or 'abc'.
    if (given != id && kPrefix + given != id) return FixedPropertyError("user_id");
  }
  for (const char* member : {"email", "username"}) {
    if (auto conflict = Taken(connection, member, body.value(member, nlohmann::json()), id)) {
      return conflict;
    }
  }
  // The user is changed only after all checks have passed, so a refused patch leaves it as it was.
  ApplyProfile(user, body);
  user["updated_at"] = Now();
  return std::nullopt;
}

void UsersFamily::OnDeleted(const std::string& id, const nlohmann::json&) {
  // A client may choose its 'user_id', so the same id can be created again; without this the new
  // user would inherit the old one's roles.
  user_roles_.Forget(id);
}

// The service deletes a connection's users with it.
void UsersFamily::ForgetConnection(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The assignments go first because the ids are read from the users, which RemoveAll then drops.
  // Both steps share one lock, so no request sees users whose roles are already gone.
  for (const auto& user : objects_.all()) {
    if (ConnectionOf(user) == name) user_roles_.Forget(user["user_id"].get<std::string>());
  }
  objects_.RemoveAll([&](const nlohmann::json& user) { return ConnectionOf(user) == name; });
}

}  // namespace ossel_emulator
