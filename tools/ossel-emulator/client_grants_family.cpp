/*
 * Manages grants, each joining one client to one audience with a list of scopes. The constructor
 * puts its own create, list and read handlers into the routes of CrudFamily. Create stores a grant
 * from inside lookups of its client and its API, so Link must have supplied both targets first.
 * ForgetClient and ForgetAudience drop the grants that name a given client or audience.
 */
#include "client_grants_family.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "crud_tables.h"
#include "json_body.h"
#include "paging.h"
#include "payload_errors.h"
#include "percent_encoding.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

std::optional<ApiResponse> ValidateScope(const nlohmann::json& body) {
  auto scope = body.find("scope");
  if (scope == body.end()) return MissingPropertyError("scope");
  // An empty array passes, since all_of is true when there is nothing to test.
  const bool strings =
      scope->is_array() &&
      std::all_of(scope->begin(), scope->end(), [](const auto& s) { return s.is_string(); });
  if (!strings) return PayloadError("'Invalid type for scope: expected an array of strings'.");
  return std::nullopt;
}

std::optional<ApiResponse> ValidateCreateBody(const nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) {
    // Left to ValidateScope at the end, so faults in the other members are reported before one in
    // scope.
    if (key == "scope") continue;
    if (key != "client_id" && key != "audience") return AdditionalPropertyError(key);
    // The type is tested first because get_ref throws on a value that is not a string. An empty
    // string gets the same answer as a wrong type.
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
  // Without this test ValidateScope would report scope as missing; an update with an empty object
  // is accepted.
  if (!body.contains("scope")) return std::nullopt;
  return ValidateScope(body);
}

}  // namespace

ClientGrantsFamily::ClientGrantsFamily() : CrudFamily(kClientGrantsTable) {
  // The bound handlers keep a plain this pointer, so they work only while the object stays at this
  // address.
  routes_.create = std::bind_front(&ClientGrantsFamily::Create, this);
  routes_.list = std::bind_front(&ClientGrantsFamily::List, this);
  // The service has no route that reads one grant.
  routes_.read = [](const std::string&) { return ErrorResponse(404, "Not Found"); };
}

void ClientGrantsFamily::Link(GrantTarget* clients, GrantTarget* resource_servers) {
  // Borrowed, not owned: both targets must outlive the requests that use them. While either is
  // null, Create answers 404.
  clients_ = clients;
  resource_servers_ = resource_servers;
}

void ClientGrantsFamily::ForgetClient(const std::string& client_id) {
  // List takes the same lock, so it sees the client's grants either all present or all gone.
  std::lock_guard lock(mutex_);
  objects_.RemoveAll(MemberIs("client_id", client_id));
}

void ClientGrantsFamily::ForgetAudience(const std::string& audience) {
  std::lock_guard lock(mutex_);
  objects_.RemoveAll(MemberIs("audience", audience));
}

// Paged like every list; `client_id` and `audience`, each or both, keep only
// the grants that match (both together name at most one).
ApiResponse ClientGrantsFamily::List(const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  const std::optional<std::string> client_id = FirstValue(request.query, "client_id");
  const std::optional<std::string> audience = FirstValue(request.query, "audience");
  std::vector<nlohmann::json> items;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    // These pointers lead into objects_ and are good only under the lock. Collecting them first
    // means that just the grants of the requested page are copied.
    std::vector<const nlohmann::json*> matching;
    for (const auto& grant : objects_.all()) {
      if ((!client_id || MemberIs("client_id", *client_id)(grant)) &&
          (!audience || MemberIs("audience", *audience)(grant))) {
        matching.push_back(&grant);
      }
    }
    // Counted before paging: with 5 matches and a range from 2 to 4, two grants are copied and
    // total is still 5.
    total = matching.size();
    const auto [first, last] = PageRange(page, total);
    for (std::size_t i = first; i < last; ++i) items.push_back(*matching[i]);
  }
  // Works on the copies, so the lock is not held while the answer is built.
  return PagedAnswer(page, std::move(items), total, "client_grants");
}

ApiResponse ClientGrantsFamily::Create(const ApiRequest& request) {
  nlohmann::json grant;
  if (auto error = ParseObjectBody(request, &grant)) return *error;
  if (auto error = CheckBody(grant, /*creating=*/true)) return *error;
  std::optional<ApiResponse> answer;
  auto store = [&] { answer = StoreNew(grant); };
  bool audience_found = false;
  // The calls are nested so that the store runs inside both lookups; two lookups in a row would
  // leave a gap in which the client or the API could be deleted before the grant is stored.
  const bool client_found = clients_ && clients_->WhileExists(grant["client_id"], [&] {
    audience_found = resource_servers_ && resource_servers_->WhileExists(grant["audience"], store);
  });
  // Tested first because audience_found also stays false when the client is unknown and the inner
  // lookup never ran.
  if (!client_found) return ErrorResponse(404, kClientsTable.not_found);
  if (!audience_found) return ErrorResponse(404, kResourceServersTable.not_found);
  // Has a value provided that WhileExists runs its callback whenever it returns true. It may also
  // be a refusal, such as the 409 for a duplicate.
  return *answer;
}

// The body holds only the client, the API and the scopes: a new grant is the body.
std::optional<ApiResponse> ClientGrantsFamily::CheckBody(nlohmann::json& body, bool creating) {
  return creating ? ValidateCreateBody(body) : ValidateUpdateBody(body);
}

std::optional<ApiResponse> ClientGrantsFamily::AdmitNew(nlohmann::json& grant) {
  // The pair must be unique, not either half: one client may hold grants for several audiences.
  // Both members can be read directly because ValidateCreateBody refuses a grant that lacks one.
  const bool taken = objects_.Contains([&](const nlohmann::json& g) {
    return g["client_id"] == grant["client_id"] && g["audience"] == grant["audience"];
  });
  if (taken) {
    return ErrorResponse(409, "A client grant for this client and audience already exists");
  }
  return std::nullopt;
}

}  // namespace ossel_emulator
