/*
 * Serves the tenant's APIs as JSON objects on top of CrudFamily, adding body validation, service
 * defaults and scope lookup. Bodies are checked against a member table, then new servers get
 * defaults and patched ones are merged. The tenant's own Management API is stored in the same list
 * under a fixed id; it is added once the domain is known and again after a reset, and update and
 * delete refuse it. Access to the list needs mutex_, which some methods take themselves and others
 * expect to be held.
 */
#include "resource_servers_family.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "crud_tables.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

// The JSON shapes a member may have; kScopes is stricter than an array, as IsScopeList looks into
// each entry.
enum class Kind { kString, kBool, kInteger, kObject, kScopes };

// Lists what a client may send. "id" and "is_system" are absent, so a body carrying either is
// refused as an additional property, and is_system gets into the store through AddSystemApi.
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

// An empty list passes. Requiring objects with string members matters later: FindScope reads
// scope.value("value", ""), which throws in nlohmann::json on a non-object or a member of another
// type.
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
      // A number written with a fraction is refused even when whole: 7200 passes, 7200.0 does not.
      return value.is_number_integer();
    case Kind::kObject:
      return value.is_object();
    case Kind::kScopes:
      return IsScopeList(value);
  }
  return false;
}

// `body` must be an object. Kinds are checked before the identifier rules, so the get_ref to a
// string below cannot throw. On a patch the identifier is refused even when it equals the stored
// one.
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
  // An existing secret is kept. Since signing_alg is read from the object as it stands, call this
  // after defaults or a patch have been applied.
  if (server.value("signing_alg", "") == "HS256" && !server.contains("signing_secret")) {
    server["signing_secret"] = RandomAlphanumeric(32);
  }
}

// The service accepts the dialect in any letter case and keeps it lower-cased.
void LowerCaseTokenDialect(nlohmann::json& server) {
  auto dialect = server.find("token_dialect");
  if (dialect == server.end()) return;
  // Throws if the member is not a string, so ValidateServerBody has to run first, as it does in
  // CheckBody.
  std::string text = dialect->get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  *dialect = std::move(text);
}

// Fills in absent members and leaves sent ones alone, including false, 0 or an empty list.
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
  // Has to come last: a server created without signing_alg has just received HS256 above and
  // therefore needs a secret.
  EnsureSigningSecret(server);
}

// What a deploy tool or a backend is granted on the tenant's own API.
nlohmann::json ManagementApiScopes() {
  static const char* const kObjects[][2] = {
      {"clients", "Clients"},
      {"client_grants", "Client Grants"},
      {"connections", "Connections"},
      {"resource_servers", "Resource Servers"},
      {"users", "Users"},
      {"roles", "Roles"},
      {"rules", "Rules"},
      {"rules_configs", "Rules Configs"},
      {"email_provider", "Email Provider"},
      {"custom_domains", "Custom Domains"},
  };
  static const char* const kVerbs[][2] = {
      {"read", "Read"}, {"create", "Create"}, {"update", "Update"}, {"delete", "Delete"}};
  nlohmann::json scopes = nlohmann::json::array();
  // Each object is paired with each verb, 10 by 4, for 40 scopes; "read" and "clients" give the
  // value "read:clients" with the description "Read Clients".
  for (const auto& [object, title] : kObjects) {
    for (const auto& [verb, word] : kVerbs) {
      scopes.push_back({{"value", std::string(verb) + ":" + object},
                        {"description", std::string(word) + " " + title}});
    }
  }
  // Listed one by one because these objects do not take all four verbs; logs, for example, can
  // just be read. They bring the total to 60.
  static const char* const kMore[][2] = {
      {"read:users_app_metadata", "Read Users App Metadata"},
      {"update:users_app_metadata", "Update Users App Metadata"},
      {"read:email_templates", "Read Email Templates"},
      {"create:email_templates", "Create Email Templates"},
      {"update:email_templates", "Update Email Templates"},
      {"read:tenant_settings", "Read Tenant Settings"},
      {"update:tenant_settings", "Update Tenant Settings"},
      {"read:branding", "Read Branding"},
      {"update:branding", "Update Branding"},
      {"delete:branding", "Delete Branding"},
      {"read:guardian_factors", "Read Guardian Factors"},
      {"update:guardian_factors", "Update Guardian Factors"},
      {"read:prompts", "Read Prompts"},
      {"update:prompts", "Update Prompts"},
      {"read:grants", "Read Grants"},
      {"delete:grants", "Delete Grants"},
      {"read:logs", "Read Logs"},
      {"read:stats", "Read Stats"},
      {"create:user_tickets", "Create User Tickets"},
      {"blacklist:tokens", "Blacklist Tokens"},
  };
  for (const auto& [value, description] : kMore) {
    scopes.push_back({{"value", value}, {"description", description}});
  }
  return scopes;
}

// `what` ends the sentence, so it carries its own full stop.
ApiResponse SystemApiRefused(const char* what) {
  return ErrorResponse(403, std::string("The tenant's Management API is a system resource server "
                                        "and cannot be ") +
                                what);
}

}  // namespace

// system_id_ is drawn once per instance, so the system API keeps the same id across resets.
ResourceServersFamily::ResourceServersFamily(GrantCascade* grants)
    : CrudFamily(kResourceServersTable), grants_(grants), system_id_(RandomHex(24)) {
  // The init-capture copies the existing handler before routes_.update is overwritten; reading
  // routes_.update inside the lambda would make the wrapper call itself without end. IsSystem
  // releases mutex_ before the captured handler runs.
  routes_.update = [this, update = routes_.update](const std::string& id,
                                                   const ApiRequest& request) {
    if (IsSystem(id)) return SystemApiRefused("changed.");
    return update(id, request);
  };
  routes_.remove = [this, remove = routes_.remove](const std::string& id) {
    if (IsSystem(id)) return SystemApiRefused("deleted.");
    return remove(id);
  };
}

// Supplies the domain that the system API's identifier is built from, so that API does not exist
// before this call.
void ResourceServersFamily::OnServing(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domain_ = domain;
  AddSystemApi();
}

// Takes no lock although it changes objects_, so mutex_ must already be held. A reset before
// OnServing adds nothing, as domain_ is still empty.
void ResourceServersFamily::OnReset() { AddSystemApi(); }

void ResourceServersFamily::AddSystemApi() {
  // The lookup prevents a duplicate when OnServing is called again; the stored entry then keeps
  // the identifier made from the earlier domain.
  if (domain_.empty() || Find(system_id_) != nullptr) return;
  // Goes straight into the store, past CheckBody and PrepareNew, so every member is spelled out.
  // With RS256 there is no signing_secret.
  objects_.Add({{"id", system_id_},
                {"name", "Ossel Management API"},
                {"identifier", "https://" + domain_ + "/api/v2/"},
                {"is_system", true},
                {"signing_alg", "RS256"},
                {"token_lifetime", 86400},
                {"token_lifetime_for_web", 7200},
                {"allow_offline_access", false},
                {"skip_consent_for_verifiable_first_party_clients", false},
                {"scopes", ManagementApiScopes()}});
}

// Locks mutex_, so it must not be called with it held. An unknown id gives false, which leaves the
// answer to the wrapped handler.
bool ResourceServersFamily::IsSystem(const std::string& id) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* server = Find(id);
  return server != nullptr && server->value("is_system", false);
}

bool ResourceServersFamily::WhileExists(const std::string& identifier,
                                        const std::function<void()>& then) {
  return WhileStored("identifier", identifier, then);
}

// Changes `body` as well as checking it: what is stored afterwards has the lower-cased dialect.
std::optional<ApiResponse> ResourceServersFamily::CheckBody(nlohmann::json& body, bool creating) {
  if (auto error = ValidateServerBody(body, creating)) return error;
  LowerCaseTokenDialect(body);
  return std::nullopt;
}

std::optional<ApiResponse> ResourceServersFamily::PrepareNew(nlohmann::json& server) {
  ApplyServiceDefaults(server);
  return std::nullopt;
}

std::optional<ApiResponse> ResourceServersFamily::ApplyPatch(const std::string& id,
                                                             nlohmann::json& server,
                                                             nlohmann::json& body) {
  // Every member, `scopes` and `options` included, replaces the stored one whole.
  CrudFamily::ApplyPatch(id, server, body);
  // Runs on the merged object, so a patch from RS256 to HS256 gains a secret unless the patch or
  // the stored server has one.
  EnsureSigningSecret(server);
  return std::nullopt;
}

// Tells an unknown API from a known API without the scope. `permission` is written just on a
// match, and its other members are kept; a missing name or description is left out rather than set
// empty.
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

void ResourceServersFamily::OnDeleted(const std::string&, const nlohmann::json& server) {
  // Passes the identifier, not the id the server was deleted by. grants_ may be null, and then
  // nothing is told.
  if (grants_) grants_->ForgetAudience(server.value("identifier", ""));
}

}  // namespace ossel_emulator
