/*
 * Translates an API of the tenant, with its scopes, between the resource's state and the
 * management API's object. The binding carries the plain fields; scopes are a set of blocks
 * without a member in it, so buildResourceServer writes them and ReadScopes reads them, both
 * through ScopeFields. StandardType joins these into the resource and the batch read. The listing,
 * the search by identifier and the batch read all draw on the same paged collection.
 */
#include "ossel/resource_ossel_resource_server.h"

#include <cstddef>
#include <optional>

#include "framework/validators.h"
#include "management/resource_server.h"
#include "ossel/listed_ids.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

constexpr std::size_t kMinSigningSecretBytes = 16;

}  // namespace

std::vector<std::string> validateSigningSecret(const nlohmann::json& value,
                                               const std::string& name) {
  if (!value.is_string()) return {"expected type of " + name + " to be string"};
  // The length counts bytes, not characters, so eight letters of two bytes each in UTF-8 reach the
  // minimum of 16. The message for a short secret gives its length and never its text.
  const std::size_t length = value.get_ref<const std::string&>().size();
  if (length >= kMinSigningSecretBytes) return {};
  return {"expected length of " + name + " to be at least " +
          std::to_string(kMinSigningSecretBytes) + " bytes, got " + std::to_string(length)};
}

namespace {

using management::ResourceServer;
using management::ResourceServerScope;
using Row = Bound<ResourceServer>;

// One binding gives the schema of a scope block and converts it both ways, so a field added here
// reaches the schema, the request and the state together.
const Binding<ResourceServerScope>& ScopeFields() {
  static const Binding<ResourceServerScope> fields = {
      {"value", framework::String().Optional(), &ResourceServerScope::Value},
      {"description", framework::String().Optional(), &ResourceServerScope::Description},
  };
  return fields;
}

// Attributes with a member are carried by the binding itself. The scopes row gives the schema
// alone, so its values depend on the two functions that handle scopes. The identifier is
// create-only because a change to it makes a new object and never reaches an update.
const Binding<ResourceServer>& ResourceServerFields() {
  static const Binding<ResourceServer> fields = {
      {"name", framework::String().Optional(), &ResourceServer::Name},
      // A new identifier replaces the API.
      Row("identifier", framework::String().Optional().ForceNew(), &ResourceServer::Identifier)
          .CreateOnly(),
      // Left out, the scopes are not managed here (ossel_resource_server_scope
      // may own them one by one); written, even empty, they are managed whole.
      {"scopes", framework::SetOfBlock(ScopeFields().Schema()).Optional().Computed()},
      {"signing_alg", framework::String().Optional().Computed(), &ResourceServer::SigningAlgorithm},
      {"signing_secret",
       framework::String().Optional().Computed().Sensitive().ValidateWith(validateSigningSecret),
       &ResourceServer::SigningSecret},
      {"allow_offline_access", framework::Bool().Optional(), &ResourceServer::AllowOfflineAccess},
      {"token_lifetime", framework::Int().Optional().Computed(), &ResourceServer::TokenLifetime},
      {"token_lifetime_for_web", framework::Int().Optional().Computed(),
       &ResourceServer::TokenLifetimeForWeb},
      {"skip_consent_for_verifiable_first_party_clients", framework::Bool().Optional(),
       &ResourceServer::SkipConsentForVerifiableFirstPartyClients},
      {"verification_location", framework::String().Optional(),
       &ResourceServer::VerificationLocation},
      {"options", framework::Map().Optional(), &ResourceServer::Options, ClearableMap},
      {"enforce_policies", framework::Bool().Optional(), &ResourceServer::EnforcePolicies},
      // The tenant records the dialect lower-cased.
      {"token_dialect",
       framework::String()
           .Optional()
           .ValidateWith(framework::OneOfIgnoreCase({"access_token", "access_token_authz"}))
           .SuppressDiff(framework::SuppressLetterCaseDiff),
       &ResourceServer::TokenDialect},
  };
  return fields;
}

common::Status ReadScopes(framework::ResourceData& d, const ResourceServer& server,
                          const std::any&) {
  // An API without scopes records an empty array, so scopes removed at the tenant also leave the
  // state.
  nlohmann::json scopes = nlohmann::json::array();
  for (const auto& scope : server.GetScopes()) scopes.push_back(ScopeFields().Element(scope));
  d.Set("scopes", std::move(scopes));
  return {};
}

const StandardType<management::ResourceServerManager>& Type() {
  // Built once and shared by the resource and the batch read. ReadScopes is passed along because
  // the binding cannot fill scopes from an answer. Here the read takes the id from the answer,
  // where the organization type keeps the recorded one.
  static const StandardType<management::ResourceServerManager> type{
      ResourceServerFields(), buildResourceServer, &ResourceServer::ID, IdOnRead::kFromAnswer,
      ReadScopes};
  return type;
}

}  // namespace

framework::Resource newResourceServer() { return Type().Resource(); }

management::ResourceServer buildResourceServer(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  ResourceServer server = ResourceServerFields().Build(data);
  // The whole set goes out, so the service replaces its scopes with it; an
  // update that removes every scope sends the empty list.
  if (Emptied(data, "scopes")) server.Scopes.emplace();
  // The list is created when the first element arrives. If none does, Scopes stays unset unless
  // the check above has already made it empty, and the two differ: unset leaves the scopes out of
  // the request, while empty removes them.
  Set(data, "scopes").All([&server](std::size_t, const nlohmann::json& element) {
    if (!server.Scopes) server.Scopes.emplace();
    // MapData lets the binding read a single set element in the way it reads a whole resource.
    server.Scopes->push_back(ScopeFields().Build(MapData(element)));
  });
  return server;
}

// The tenant's own APIs are left out: they come with the tenant and cannot be
// changed or deleted, so an export must not manage them (importing one by
// hand still works).
ListedIds ListResourceServers(const std::any& meta) {
  // An API that does not say whether it is the tenant's own counts as not being so and is listed.
  return PagedMatches<management::ResourceServerManager>(
      meta, &management::ResourceServerList::ResourceServers, &management::ResourceServer::GetID,
      [](const management::ResourceServer& server) { return !server.IsSystem.value_or(false); });
}

// An object is found by its identifier.
ListedIds FindResourceServers(const framework::ResourceData& d, const std::any& meta) {
  const std::string identifier = DescribedText(d, "identifier");
  // Without this check an empty text would be compared with the identifier of every API. A
  // configuration that gives no identifier finds nothing instead, and no request is made.
  if (identifier.empty()) return std::vector<std::string>{};
  // Goes through the listing and keeps exact matches, letter case included. Unlike
  // ListResourceServers it does not filter out the tenant's own APIs, so one of those can be found
  // by its identifier.
  return PagedMatches<management::ResourceServerManager>(
      meta, &management::ResourceServerList::ResourceServers, &management::ResourceServer::GetID,
      [&](const management::ResourceServer& c) { return c.GetIdentifier() == identifier; });
}

std::vector<common::Status> ReadListedResourceServers(std::vector<framework::ResourceData>& batch,
                                                      const std::any& meta) {
  // Names the same collection and id as the listing above, and fills the states through the
  // binding and ReadScopes that the single read uses.
  return Type().ReadListed(batch, meta, &management::ResourceServerList::ResourceServers,
                           &management::ResourceServer::GetID);
}

}  // namespace ossel
