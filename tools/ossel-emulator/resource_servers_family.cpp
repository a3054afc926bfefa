#include "resource_servers_family.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoServer = "The resource server does not exist";

enum class Kind { kString, kBool, kInteger, kObject, kScopes };

std::optional<Kind> MemberKind(const std::string& key) {
  static const std::pair<const char*, Kind> kMembers[] = {
      {"name", Kind::kString},
      {"identifier", Kind::kString},
      {"scopes", Kind::kScopes},
      {"signing_alg", Kind::kString},
      {"signing_secret", Kind::kString},
      {"allow_offline_access", Kind::kBool},
      {"token_lifetime", Kind::kInteger},
      {"token_lifetime_for_web", Kind::kInteger},
      {"skip_consent_for_verifiable_first_party_clients", Kind::kBool},
      {"verificationLocation", Kind::kString},
      {"options", Kind::kObject},
      {"enforce_policies", Kind::kBool},
      {"token_dialect", Kind::kString},
  };
  for (const auto& [name, kind] : kMembers) {
    if (key == name) return kind;
  }
  return std::nullopt;
}

bool IsScopeList(const nlohmann::json& scopes) {
  if (!scopes.is_array()) return false;
  return std::all_of(scopes.begin(), scopes.end(), [](const nlohmann::json& scope) {
    if (!scope.is_object()) return false;
    return std::all_of(scope.items().begin(), scope.items().end(), [](const auto& member) {
      return (member.key() == "value" || member.key() == "description") &&
             member.value().is_string();
    });
  });
}

bool HasKind(const nlohmann::json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kBool:
      return value.is_boolean();
    case Kind::kInteger:
      return value.is_number_integer();
    case Kind::kObject:
      return value.is_object();
    case Kind::kScopes:
      return IsScopeList(value);
  }
  return false;
}

std::optional<ApiResponse> ValidateServerBody(const nlohmann::json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    std::optional<Kind> kind = MemberKind(key);
    if (!kind) return AdditionalPropertyError(key);
    if (!HasKind(value, *kind)) return InvalidTypeError(key);
  }
  if (creating) {
    if (!body.contains("identifier")) return MissingPropertyError("identifier");
    if (body["identifier"].get_ref<const std::string&>().empty()) {
      return EmptyPropertyError("identifier");
    }
  } else if (body.contains("identifier")) {
    return FixedPropertyError("identifier");
  }
  return std::nullopt;
}

// An HS256 API always has a secret: the service makes one when none is given.
void EnsureSigningSecret(nlohmann::json& server) {
  if (server.value("signing_alg", "") == "HS256" && !server.contains("signing_secret")) {
    server["signing_secret"] = RandomAlphanumeric(32);
  }
}

// The service accepts the dialect in any letter case and keeps it lower-cased.
void LowerCaseTokenDialect(nlohmann::json& server) {
  auto dialect = server.find("token_dialect");
  if (dialect == server.end()) return;
  std::string text = dialect->get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  *dialect = std::move(text);
}

void ApplyServiceDefaults(nlohmann::json& server) {
  const std::pair<const char*, nlohmann::json> defaults[] = {
      {"signing_alg", "HS256"},
      {"token_lifetime", 86400},
      {"token_lifetime_for_web", 7200},
      {"allow_offline_access", false},
      {"skip_consent_for_verifiable_first_party_clients", false},
      {"scopes", nlohmann::json::array()},
  };
  for (const auto& [key, value] : defaults) {
    if (!server.contains(key)) server[key] = value;
  }
  EnsureSigningSecret(server);
}

}  // namespace

ResourceServersFamily::ResourceServersFamily(GrantCascade* grants)
    : JsonObjectFamily({.root = "resource-servers",
                        .list_key = "resource_servers",
                        .id_member = "id",
                        .grant_key = "identifier",
                        .not_found = kNoServer},
                       grants) {
  routes_.create = std::bind_front(&ResourceServersFamily::Create, this);
  routes_.update = std::bind_front(&ResourceServersFamily::Update, this);
  routes_.remove = std::bind_front(&ResourceServersFamily::Delete, this);
}

ApiResponse ResourceServersFamily::Create(const ApiRequest& request) {
  nlohmann::json server;
  if (auto error = ParseObjectBody(request, &server)) return *error;
  if (auto error = ValidateServerBody(server, /*creating=*/true)) return *error;
  LowerCaseTokenDialect(server);
  ApplyServiceDefaults(server);
  std::lock_guard lock(mutex_);
  if (objects_.Contains(MemberIs("identifier", server["identifier"].get<std::string>()))) {
    return ErrorResponse(409, "A resource server with the same identifier already exists");
  }
  server["id"] = RandomHex(24);
  objects_.Add(server);
  return JsonResponse(201, server);
}

ApiResponse ResourceServersFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateServerBody(body, /*creating=*/false)) return *error;
  LowerCaseTokenDialect(body);
  std::lock_guard lock(mutex_);
  nlohmann::json* server = Find(id);
  if (!server) return NotFound();
  // Every member, `scopes` and `options` included, replaces the stored one whole.
  for (auto& [key, value] : body.items()) (*server)[key] = std::move(value);
  EnsureSigningSecret(*server);
  return JsonResponse(200, *server);
}

ScopeCatalog::Found ResourceServersFamily::FindScope(const std::string& identifier,
                                                     const std::string& value,
                                                     nlohmann::json* permission) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* server = objects_.Find(MemberIs("identifier", identifier));
  if (!server) return Found::kNoServer;
  for (const auto& scope : server->value("scopes", nlohmann::json::array())) {
    if (scope.value("value", "") != value) continue;
    if (server->contains("name")) (*permission)["resource_server_name"] = (*server)["name"];
    if (scope.contains("description")) (*permission)["description"] = scope["description"];
    return Found::kScope;
  }
  return Found::kNoScope;
}

ApiResponse ResourceServersFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::optional<nlohmann::json> removed = Remove(id);
  if (!removed) return NotFound();
  if (grants_) grants_->ForgetAudience(removed->value("identifier", ""));
  return NoContent();
}

}  // namespace ossel_emulator
