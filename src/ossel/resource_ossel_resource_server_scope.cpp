/*
 * Manages one entry of an API's scope list and leaves the other entries alone. Create, Update and
 * Delete each hand an edit to ChangeScopes, which reads the API under a lock for its identifier,
 * applies the edit to a local list and sends the whole list back. Create and Update then read the
 * API again, with the lock released, to fill the state. Read and Delete learn the API and the
 * scope by splitting the id, while Update takes both from the attributes.
 */
#include "ossel/resource_ossel_resource_server_scope.h"

#include <algorithm>
#include <vector>

#include "management/management_error.h"
#include "management/resource_server.h"
#include "ossel/client_meta.h"
#include "ossel/keyed_lock.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

using management::ResourceServer;
using management::ResourceServerScope;

constexpr char kSeparator[] = "::";

// A scope with "::" in it, or one that starts with ':', would make its id
// ambiguous; OAuth scopes hold no blanks.
std::vector<std::string> ValidateScope(const nlohmann::json& value, const std::string& name) {
  // The type check has to come first, as get_ref throws on a value that is not a string.
  if (!value.is_string()) return {"expected type of " + name + " to be string"};
  const std::string& scope = value.get_ref<const std::string&>();
  // Tested before front() is called below, which is undefined on an empty string.
  if (scope.empty()) return {name + " must not be empty"};
  // A leading ':' would shift the split: "api" with the scope ":x" gives the id "api:::x", whose
  // last "::" starts at index 4, so it would come apart as "api:" and "x".
  if (scope.find(kSeparator) != std::string::npos || scope.front() == ':') {
    return {name + " must not hold \"::\" or start with ':', got " + value.dump()};
  }
  if (scope.find_first_of(" \t\r\n") != std::string::npos) {
    return {name + " must not hold blanks, got " + value.dump()};
  }
  return {};
}

// The two halves of the id are ForceNew, which leaves the description as the one attribute to
// change in place.
framework::Schema ScopeSchema() {
  return {
      {"resource_server_identifier", framework::String()
                                         .Required()
                                         .ForceNew()
                                         .References("ossel_resource_server", "identifier")
                                         .OwnsListOf("scopes")},
      {"scope", framework::String().Required().ForceNew().ValidateWith(ValidateScope)},
      {"description", framework::String().Optional()},
  };
}

std::string LockKey(const std::string& identifier) { return "resource-servers/" + identifier; }

// The API's scopes, read while the API's lock is held; `change` edits them
// and says whether there is anything to send.
template <class ChangeFn>
common::Status ChangeScopes(const std::string& identifier, const std::any& meta,
                            ChangeFn&& change) {
  const management::ResourceServerManager servers(Api(meta));
  // Taken before the read and held until the update returns. Otherwise two changes to one API
  // could start from the same list, and the later one would wipe out the scope the earlier one
  // added.
  auto held = ReadModifyWriteLock().Lock(LockKey(identifier));
  // The service reads an API by its identifier too.
  auto server = servers.Read(identifier);
  if (!server.ok()) return server.status();
  std::vector<ResourceServerScope> scopes = server->GetScopes();
  auto changed = change(scopes);
  if (!changed.ok()) return changed.status();
  // An edit that answers false ends here with success and no request, as when Delete finds its
  // scope already absent.
  if (!*changed) return {};
  ResourceServer patch;
  // The emplace sets the field even for an empty list, so taking out the last scope gives a
  // present, empty list and not an unset field.
  patch.Scopes.emplace(scopes.begin(), scopes.end());
  return servers.Update(server->GetID(), patch);
}

// The predicate holds a reference, so the scope text must outlive it. The callers pass a local
// string and use the predicate at once.
auto Named(const std::string& scope) {
  return [&scope](const ResourceServerScope& s) { return s.GetValue() == scope; };
}

std::optional<std::string> DescriptionOf(const framework::ResourceData& d) {
  const std::string description = d.Get("description").get<std::string>();
  // An empty description becomes an unset one, so an Update that clears the text also drops the
  // description from the entry.
  if (description.empty()) return std::nullopt;
  return description;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const auto parts = SplitScopeId(d.Id());
  if (!parts) {
    return common::Status::Error("the id " + d.Id() +
                                 " is not \"<resource_server_identifier>::<scope>\"");
  }
  // Named copies: clang refuses a lambda that captures structured bindings.
  const std::string identifier = parts->first;
  const std::string scope = parts->second;
  auto server = management::ResourceServerManager(Api(meta)).Read(identifier);
  return ReadOrGone(d, std::move(server), [&](const ResourceServer& api) {
    const std::vector<ResourceServerScope> scopes = api.GetScopes();
    const auto found = std::find_if(scopes.begin(), scopes.end(), Named(scope));
    if (found == scopes.end()) {
      // The API exists but no longer has the scope. The empty id marks this resource as gone,
      // though the API itself was read well.
      d.SetId("");
      return;
    }
    // Both attributes are set from the id, so an import that starts with nothing but the id fills
    // them too.
    d.Set("resource_server_identifier", identifier);
    d.Set("scope", scope);
    d.Set("description", found->GetDescription());
  });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  const std::string identifier = d.Get("resource_server_identifier").get<std::string>();
  const std::string scope = d.Get("scope").get<std::string>();
  auto status = ChangeScopes(
      identifier, meta, [&](std::vector<ResourceServerScope>& scopes) -> common::StatusOr<bool> {
        // Checked against the list read under the lock. The error leaves ChangeScopes before its
        // update, so the existing entry is not overwritten.
        if (std::any_of(scopes.begin(), scopes.end(), Named(scope))) {
          return common::Status::Error("the API " + identifier + " already has the scope " + scope +
                                       "; import it as " + identifier + kSeparator + scope);
        }
        scopes.push_back({.Value = scope, .Description = DescriptionOf(d)});
        return true;
      });
  if (!status.ok()) return status;
  // Set only once the update has succeeded, and before Read, which splits it.
  d.SetId(identifier + kSeparator + scope);
  return Read(d, meta);
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  const std::string identifier = d.Get("resource_server_identifier").get<std::string>();
  const std::string scope = d.Get("scope").get<std::string>();
  auto status = ChangeScopes(
      identifier, meta, [&](std::vector<ResourceServerScope>& scopes) -> common::StatusOr<bool> {
        const auto found = std::find_if(scopes.begin(), scopes.end(), Named(scope));
        // Gone meanwhile: made again, as a create would.
        if (found == scopes.end()) {
          scopes.push_back({.Value = scope, .Description = DescriptionOf(d)});
        } else {
          found->Description = DescriptionOf(d);
        }
        return true;
      });
  if (!status.ok()) return status;
  return Read(d, meta);
}

// Takes out this scope only; the others stay as the tenant holds them.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  const auto parts = SplitScopeId(d.Id());
  // An id that does not split names no scope to take out, so the delete succeeds without a
  // request.
  if (!parts) return {};
  // Named copies: clang refuses a lambda that captures structured bindings.
  const std::string identifier = parts->first;
  const std::string scope = parts->second;
  return DeleteOrGone(ChangeScopes(
      identifier, meta, [&](std::vector<ResourceServerScope>& scopes) -> common::StatusOr<bool> {
        const auto kept = std::remove_if(scopes.begin(), scopes.end(), Named(scope));
        // Nothing matched, so the list is not sent again.
        if (kept == scopes.end()) return false;
        scopes.erase(kept, scopes.end());
        return true;
      }));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> SplitScopeId(const std::string& id) {
  const auto at = id.rfind(kSeparator);
  // Splitting at the last separator lets an identifier hold "::" itself: "urn::api::read:users"
  // gives "urn::api" and "read:users". The bound on at + 2 turns away an empty scope: in "api::"
  // the separator is at 3, and 5 is the full size.
  if (at == std::string::npos || at == 0 || at + 2 >= id.size()) return std::nullopt;
  return std::make_pair(id.substr(0, at), id.substr(at + 2));
}

framework::Resource newResourceServerScope() {
  return ResourceOf(ScopeSchema(), Create, Read, Update, Delete);
}

}  // namespace ossel
