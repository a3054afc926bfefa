#include "resource_servers_family.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "json_body.h"
#include "paging.h"
#include "random_text.h"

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
    if (!kind) {
      return ErrorResponse(
          400, "Payload validation error: 'Additional properties not allowed: " + key + "'.");
    }
    if (!HasKind(value, *kind)) {
      return ErrorResponse(400, "Payload validation error: 'Invalid type for " + key + "'.");
    }
  }
  if (creating) {
    if (!body.contains("identifier")) {
      return ErrorResponse(400,
                           "Payload validation error: 'Missing required property: identifier'.");
    }
    if (body["identifier"].get_ref<const std::string&>().empty()) {
      return ErrorResponse(400, "Payload validation error: 'identifier' must not be empty.");
    }
  } else if (body.contains("identifier")) {
    return ErrorResponse(400, "Payload validation error: 'identifier' cannot be changed.");
  }
  return std::nullopt;
}

std::string RandomHex(std::size_t length) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string bytes((length + 1) / 2, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) !=
      1) {
    std::fprintf(stderr, "ossel-emulator: the random generator failed\n");
    std::abort();
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  out.resize(length);
  return out;
}

// An HS256 API always has a secret: the service makes one when none is given.
void EnsureSigningSecret(nlohmann::json& server) {
  if (server.value("signing_alg", "") == "HS256" && !server.contains("signing_secret")) {
    server["signing_secret"] = RandomAlphanumeric(32);
  }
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

ApiResponse ResourceServersFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() == 1) {
    if (request.method == "GET") return List(request);
    if (request.method == "POST") return Create(request);
    return ErrorResponse(405, "Method Not Allowed");
  }
  if (segments.size() == 2) {
    if (request.method == "GET") return Read(segments[1]);
    if (request.method == "PATCH") return Update(segments[1], request);
    if (request.method == "DELETE") return Delete(segments[1]);
    return ErrorResponse(405, "Method Not Allowed");
  }
  return ErrorResponse(404, "Not Found");
}

void ResourceServersFamily::Reset() {
  std::lock_guard lock(mutex_);
  servers_.clear();
}

bool ResourceServersFamily::WhileExists(const std::string& key, const std::function<void()>& then) {
  std::lock_guard lock(mutex_);
  if (Find("identifier", key) == servers_.end()) return false;
  then();
  return true;
}

ApiResponse ResourceServersFamily::List(const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::vector<nlohmann::json> items;
  {
    std::lock_guard lock(mutex_);
    items = servers_;
  }
  return PagedAnswer(page, items, "resource_servers");
}

ApiResponse ResourceServersFamily::Create(const ApiRequest& request) {
  nlohmann::json server;
  if (auto error = ParseObjectBody(request, &server)) return *error;
  if (auto error = ValidateServerBody(server, /*creating=*/true)) return *error;
  ApplyServiceDefaults(server);
  std::lock_guard lock(mutex_);
  if (Find("identifier", server["identifier"].get<std::string>()) != servers_.end()) {
    return ErrorResponse(409, "A resource server with the same identifier already exists");
  }
  server["id"] = RandomHex(24);
  servers_.push_back(server);
  return JsonResponse(201, server);
}

ApiResponse ResourceServersFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = Find("id", id);
  if (it == servers_.end()) return ErrorResponse(404, kNoServer);
  return JsonResponse(200, *it);
}

ApiResponse ResourceServersFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateServerBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  auto it = Find("id", id);
  if (it == servers_.end()) return ErrorResponse(404, kNoServer);
  // Every member, `scopes` and `options` included, replaces the stored one whole.
  for (auto& [key, value] : body.items()) (*it)[key] = std::move(value);
  EnsureSigningSecret(*it);
  return JsonResponse(200, *it);
}

ApiResponse ResourceServersFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = Find("id", id);
  if (it == servers_.end()) return ErrorResponse(404, kNoServer);
  const std::string identifier = it->value("identifier", "");
  servers_.erase(it);
  if (grants_) grants_->ForgetAudience(identifier);
  return NoContent();
}

std::vector<nlohmann::json>::iterator ResourceServersFamily::Find(const char* member,
                                                                  const std::string& value) {
  return std::find_if(servers_.begin(), servers_.end(), [&](const nlohmann::json& server) {
    auto found = server.find(member);
    return found != server.end() && found->is_string() &&
           found->get_ref<const std::string&>() == value;
  });
}

}  // namespace ossel_emulator
