#include "client_grants_family.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"
#include "record_page.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoGrant = "The client grant does not exist";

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

ClientGrantsFamily::ClientGrantsFamily()
    : routes_{.list = std::bind_front(&ClientGrantsFamily::List, this),
              .create = std::bind_front(&ClientGrantsFamily::Create, this),
              // The service has no route that reads one grant.
              .read = [](const std::string&) { return ErrorResponse(404, "Not Found"); },
              .update = std::bind_front(&ClientGrantsFamily::Update, this),
              .remove = std::bind_front(&ClientGrantsFamily::Delete, this)} {}

void ClientGrantsFamily::Link(GrantTarget* clients, GrantTarget* resource_servers) {
  clients_ = clients;
  resource_servers_ = resource_servers;
}

nlohmann::json ClientGrantsFamily::ToJson(const Grant& grant) {
  return {{"id", grant.id},
          {"client_id", grant.client_id},
          {"audience", grant.audience},
          {"scope", grant.scope}};
}

ApiResponse ClientGrantsFamily::Handle(const ApiRequest& request) {
  return RouteObjects(request, routes_);
}

void ClientGrantsFamily::Reset() {
  std::lock_guard lock(mutex_);
  grants_.Clear();
}

void ClientGrantsFamily::ForgetClient(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  grants_.RemoveAll([&](const Grant& g) { return g.client_id == client_id; });
}

void ClientGrantsFamily::ForgetAudience(const std::string& audience) {
  std::lock_guard lock(mutex_);
  grants_.RemoveAll([&](const Grant& g) { return g.audience == audience; });
}

ApiResponse ClientGrantsFamily::List(const ApiRequest& request) {
  return ListRecords(request, mutex_, grants_, "client_grants", &ClientGrantsFamily::ToJson);
}

ApiResponse ClientGrantsFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateCreateBody(body)) return *error;
  Grant grant;
  grant.client_id = body["client_id"].get<std::string>();
  grant.audience = body["audience"].get<std::string>();
  grant.scope = body["scope"];

  std::optional<ApiResponse> answer;
  auto store = [&] {
    std::lock_guard lock(mutex_);
    const bool taken = grants_.Contains([&](const Grant& g) {
      return g.client_id == grant.client_id && g.audience == grant.audience;
    });
    if (taken) {
      answer = ErrorResponse(409, "A client grant for this client and audience already exists");
      return;
    }
    grant.id = NewId("cgr_");
    grants_.Add(grant);
    answer = JsonResponse(201, ToJson(grant));
  };
  bool audience_found = false;
  const bool client_found = clients_ && clients_->WhileExists(grant.client_id, [&] {
    audience_found = resource_servers_ && resource_servers_->WhileExists(grant.audience, store);
  });
  if (!client_found) return ErrorResponse(404, "The client does not exist");
  if (!audience_found) return ErrorResponse(404, "The resource server does not exist");
  return *answer;
}

ApiResponse ClientGrantsFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateUpdateBody(body)) return *error;
  std::lock_guard lock(mutex_);
  Grant* grant = grants_.Find(HasId(id));
  if (!grant) return ErrorResponse(404, kNoGrant);
  if (body.contains("scope")) grant->scope = body["scope"];
  return JsonResponse(200, ToJson(*grant));
}

ApiResponse ClientGrantsFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!grants_.Remove(HasId(id))) return ErrorResponse(404, kNoGrant);
  return NoContent();
}

}  // namespace ossel_emulator
