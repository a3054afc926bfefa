#include "client_grants_family.h"

#include <algorithm>
#include <optional>

#include "json_body.h"
#include "paging.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoGrant = "The client grant does not exist";

std::optional<ApiResponse> ValidateScope(const nlohmann::json& body) {
  auto scope = body.find("scope");
  if (scope == body.end()) {
    return ErrorResponse(400, "Payload validation error: 'Missing required property: scope'.");
  }
  const bool strings =
      scope->is_array() &&
      std::all_of(scope->begin(), scope->end(), [](const auto& s) { return s.is_string(); });
  if (!strings) {
    return ErrorResponse(400,
                         "Payload validation error: 'Invalid type for scope: expected an array of "
                         "strings'.");
  }
  return std::nullopt;
}

std::optional<ApiResponse> ValidateCreateBody(const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    if (key == "scope") continue;
    if (key != "client_id" && key != "audience") {
      return ErrorResponse(
          400, "Payload validation error: 'Additional properties not allowed: " + key + "'.");
    }
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      return ErrorResponse(400, "Payload validation error: 'Invalid type for " + key + "'.");
    }
  }
  for (const char* required : {"client_id", "audience"}) {
    if (!body.contains(required)) {
      return ErrorResponse(
          400,
          std::string("Payload validation error: 'Missing required property: ") + required + "'.");
    }
  }
  return ValidateScope(body);
}

// A grant's client and API are fixed at creation: only the scopes can change.
std::optional<ApiResponse> ValidateUpdateBody(const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    if (key == "client_id" || key == "audience") {
      return ErrorResponse(400, "Payload validation error: '" + key + "' cannot be changed.");
    }
    if (key != "scope") {
      return ErrorResponse(
          400, "Payload validation error: 'Additional properties not allowed: " + key + "'.");
    }
  }
  if (!body.contains("scope")) return std::nullopt;
  return ValidateScope(body);
}

}  // namespace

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
  const auto& segments = request.segments;
  if (segments.size() == 1) {
    if (request.method == "GET") return List(request);
    if (request.method == "POST") return Create(request);
    return ErrorResponse(405, "Method Not Allowed");
  }
  if (segments.size() == 2) {
    if (request.method == "PATCH") return Update(segments[1], request);
    if (request.method == "DELETE") return Delete(segments[1]);
    // The service has no route that reads one grant.
    if (request.method == "GET") return ErrorResponse(404, "Not Found");
    return ErrorResponse(405, "Method Not Allowed");
  }
  return ErrorResponse(404, "Not Found");
}

void ClientGrantsFamily::Reset() {
  std::lock_guard lock(mutex_);
  grants_.clear();
}

void ClientGrantsFamily::ForgetClient(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(grants_, [&](const Grant& g) { return g.client_id == client_id; });
}

void ClientGrantsFamily::ForgetAudience(const std::string& audience) {
  std::lock_guard lock(mutex_);
  std::erase_if(grants_, [&](const Grant& g) { return g.audience == audience; });
}

ApiResponse ClientGrantsFamily::List(const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::vector<nlohmann::json> items;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    total = grants_.size();
    const auto [first, last] = PageRange(page, total);
    for (std::size_t i = first; i < last; ++i) items.push_back(ToJson(grants_[i]));
  }
  return PagedAnswer(page, std::move(items), total, "client_grants");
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
    const bool taken = std::any_of(grants_.begin(), grants_.end(), [&](const Grant& g) {
      return g.client_id == grant.client_id && g.audience == grant.audience;
    });
    if (taken) {
      answer = ErrorResponse(409, "A client grant for this client and audience already exists");
      return;
    }
    grant.id = "cgr_" + RandomAlphanumeric(16);
    grants_.push_back(grant);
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
  auto it =
      std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.id == id; });
  if (it == grants_.end()) return ErrorResponse(404, kNoGrant);
  if (body.contains("scope")) it->scope = body["scope"];
  return JsonResponse(200, ToJson(*it));
}

ApiResponse ClientGrantsFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.id == id; });
  if (it == grants_.end()) return ErrorResponse(404, kNoGrant);
  grants_.erase(it);
  return NoContent();
}

}  // namespace ossel_emulator
