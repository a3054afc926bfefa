#include "client_grants_family.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "crud_tables.h"
#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

std::optional<ApiResponse> ValidateScope(const nlohmann::json& body) {
  auto scope = body.find("scope");
  if (scope == body.end()) return MissingPropertyError("scope");
  const bool strings =
      scope->is_array() &&
      std::all_of(scope->begin(), scope->end(), [](const auto& s) { return s.is_string(); });
  if (!strings) return PayloadError("'Invalid type for scope: expected an array of strings'.");
  return std::nullopt;
}

std::optional<ApiResponse> ValidateCreateBody(const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    if (key == "scope") continue;
    if (key != "client_id" && key != "audience") return AdditionalPropertyError(key);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      return InvalidTypeError(key);
    }
  }
  for (const char* required : {"client_id", "audience"}) {
    if (!body.contains(required)) return MissingPropertyError(required);
  }
  return ValidateScope(body);
}

// A grant's client and API are fixed at creation: only the scopes can change.
std::optional<ApiResponse> ValidateUpdateBody(const nlohmann::json& body) {
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    if (key == "client_id" || key == "audience") return FixedPropertyError(key);
    if (key != "scope") return AdditionalPropertyError(key);
  }
  if (!body.contains("scope")) return std::nullopt;
  return ValidateScope(body);
}

}  // namespace

ClientGrantsFamily::ClientGrantsFamily() : CrudFamily(kClientGrantsTable) {
  routes_.create = std::bind_front(&ClientGrantsFamily::Create, this);
  // The service has no route that reads one grant.
  routes_.read = [](const std::string&) { return ErrorResponse(404, "Not Found"); };
}

void ClientGrantsFamily::Link(GrantTarget* clients, GrantTarget* resource_servers) {
  clients_ = clients;
  resource_servers_ = resource_servers;
}

void ClientGrantsFamily::ForgetClient(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  objects_.RemoveAll(MemberIs("client_id", client_id));
}

void ClientGrantsFamily::ForgetAudience(const std::string& audience) {
  std::lock_guard lock(mutex_);
  objects_.RemoveAll(MemberIs("audience", audience));
}

ApiResponse ClientGrantsFamily::Create(const ApiRequest& request) {
  nlohmann::json grant;
  if (auto error = ParseObjectBody(request, &grant)) return *error;
  if (auto error = CheckBody(grant, /*creating=*/true)) return *error;
  std::optional<ApiResponse> answer;
  auto store = [&] { answer = StoreNew(grant); };
  bool audience_found = false;
  const bool client_found = clients_ && clients_->WhileExists(grant["client_id"], [&] {
    audience_found = resource_servers_ && resource_servers_->WhileExists(grant["audience"], store);
  });
  if (!client_found) return ErrorResponse(404, kClientsTable.not_found);
  if (!audience_found) return ErrorResponse(404, kResourceServersTable.not_found);
  return *answer;
}

// The body holds only the client, the API and the scopes: a new grant is the body.
std::optional<ApiResponse> ClientGrantsFamily::CheckBody(nlohmann::json& body, bool creating) {
  return creating ? ValidateCreateBody(body) : ValidateUpdateBody(body);
}

std::optional<ApiResponse> ClientGrantsFamily::AdmitNew(nlohmann::json& grant) {
  const bool taken = objects_.Contains([&](const nlohmann::json& g) {
    return g["client_id"] == grant["client_id"] && g["audience"] == grant["audience"];
  });
  if (taken) {
    return ErrorResponse(409, "A client grant for this client and audience already exists");
  }
  return std::nullopt;
}

}  // namespace ossel_emulator
