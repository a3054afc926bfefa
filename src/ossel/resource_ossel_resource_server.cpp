#include "ossel/resource_ossel_resource_server.h"

#include <cstddef>
#include <optional>

#include "framework/validators.h"
#include "management/resource_server.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

constexpr std::size_t kMinSigningSecretBytes = 16;

nlohmann::json OptionalText(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

std::vector<std::string> validateSigningSecret(const nlohmann::json& value,
                                               const std::string& name) {
  if (!value.is_string()) return {"expected type of " + name + " to be string"};
  const std::size_t length = value.get_ref<const std::string&>().size();
  if (length >= kMinSigningSecretBytes) return {};
  return {"expected length of " + name + " to be at least " +
          std::to_string(kMinSigningSecretBytes) + " bytes, got " + std::to_string(length)};
}

framework::Resource newResourceServer() {
  framework::Resource resource;
  resource.schema = {
      {"name", framework::String().Optional()},
      {"identifier", framework::String().Optional().ForceNew()},
      {"scopes", framework::SetOfBlock({
                                           {"value", framework::String().Optional()},
                                           {"description", framework::String().Optional()},
                                       })
                     .Optional()},
      {"signing_alg", framework::String().Optional().Computed()},
      {"signing_secret",
       framework::String().Optional().Computed().Sensitive().ValidateWith(validateSigningSecret)},
      {"allow_offline_access", framework::Bool().Optional()},
      {"token_lifetime", framework::Int().Optional().Computed()},
      {"token_lifetime_for_web", framework::Int().Optional().Computed()},
      {"skip_consent_for_verifiable_first_party_clients", framework::Bool().Optional()},
      {"verification_location", framework::String().Optional()},
      {"options", framework::Map().Optional()},
      {"enforce_policies", framework::Bool().Optional()},
      // The tenant records the dialect lower-cased.
      {"token_dialect",
       framework::String()
           .Optional()
           .ValidateWith(framework::OneOfIgnoreCase({"access_token", "access_token_authz"}))
           .SuppressDiff(framework::SuppressLetterCaseDiff)},
  };
  resource.create = createResourceServer;
  resource.read = readResourceServer;
  resource.update = updateResourceServer;
  resource.del = deleteResourceServer;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::ResourceServer buildResourceServer(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::ResourceServer server;
  server.Name = String(data, "name");
  server.Identifier = String(data, "identifier");
  server.SigningAlgorithm = String(data, "signing_alg");
  server.SigningSecret = String(data, "signing_secret");
  server.AllowOfflineAccess = Bool(data, "allow_offline_access");
  server.TokenLifetime = Int(data, "token_lifetime");
  server.TokenLifetimeForWeb = Int(data, "token_lifetime_for_web");
  server.SkipConsentForVerifiableFirstPartyClients =
      Bool(data, "skip_consent_for_verifiable_first_party_clients");
  server.VerificationLocation = String(data, "verification_location");
  server.Options = ClearableMap(data, "options");
  server.EnforcePolicies = Bool(data, "enforce_policies");
  server.TokenDialect = String(data, "token_dialect");
  // The whole set goes out, so the service replaces its scopes with it; an
  // update that removes every scope sends the empty list.
  if (Emptied(data, "scopes")) server.Scopes.emplace();
  Set(data, "scopes").All([&server](std::size_t, const nlohmann::json& element) {
    const MapData scope(element);
    management::ResourceServerScope out;
    out.Value = String(scope, "value");
    out.Description = String(scope, "description");
    if (!server.Scopes) server.Scopes.emplace();
    server.Scopes->push_back(std::move(out));
  });
  return server;
}

common::Status createResourceServer(framework::ResourceData& d, const std::any& meta) {
  management::ResourceServer server = buildResourceServer(d);
  return CreateThenRead(
      d, meta, [&] { return management::ResourceServerManager(Api(meta)).Create(server); },
      [&] { return server.GetID(); }, readResourceServer);
}

common::Status readResourceServer(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::ResourceServerManager(Api(meta)).Read(d.Id()),
                    [&](const management::ResourceServer& server) {
                      d.SetId(server.GetID());
                      d.Set("name", server.Name);
                      d.Set("identifier", server.Identifier);
                      d.Set("signing_alg", server.SigningAlgorithm);
                      d.Set("signing_secret", server.SigningSecret);
                      d.Set("allow_offline_access", server.AllowOfflineAccess);
                      d.Set("token_lifetime", server.TokenLifetime);
                      d.Set("token_lifetime_for_web", server.TokenLifetimeForWeb);
                      d.Set("skip_consent_for_verifiable_first_party_clients",
                            server.SkipConsentForVerifiableFirstPartyClients);
                      d.Set("verification_location", server.VerificationLocation);
                      d.Set("options", server.Options);
                      d.Set("enforce_policies", server.EnforcePolicies);
                      d.Set("token_dialect", server.TokenDialect);
                      nlohmann::json scopes = nlohmann::json::array();
                      for (const auto& scope : server.GetScopes()) {
                        scopes.push_back({{"value", OptionalText(scope.Value)},
                                          {"description", OptionalText(scope.Description)}});
                      }
                      d.Set("scopes", std::move(scopes));
                    });
}

common::Status updateResourceServer(framework::ResourceData& d, const std::any& meta) {
  management::ResourceServer server = buildResourceServer(d);
  // A new identifier replaces the API, so the PATCH never carries one.
  server.Identifier.reset();
  const management::ResourceServerManager servers(Api(meta));
  return UpdatedThenRead(d, meta, servers.Update(d.Id(), server), readResourceServer);
}

common::Status deleteResourceServer(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::ResourceServerManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
