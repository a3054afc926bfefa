#include "ossel/resource_ossel_client.h"

#include <string>
#include <vector>

#include "framework/validators.h"
#include "management/client.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"
#include "ossel/resource_ossel_client_addons.h"

namespace ossel {
namespace {

using framework::Type;

const std::vector<std::string>& AppTypes() {
  static const std::vector<std::string> kinds = {
      "native",    "spa",       "regular_web", "non_interactive", "rms",        "box",
      "cloudbees", "concur",    "dropbox",     "mscrm",           "echosign",   "egnyte",
      "newrelic",  "office365", "salesforce",  "sentry",          "sharepoint", "slack",
      "springcm",  "zendesk",   "zoom"};
  return kinds;
}

framework::Schema JwtConfigurationSchema() {
  return {
      {"lifetime_in_seconds", framework::Int().Optional()},
      {"secret_encoded", framework::Bool().Optional().Computed()},
      {"scopes", framework::Map().Optional()},
      {"alg", framework::String().Optional()},
  };
}

framework::Schema MobileSchema() {
  return {
      {"android", framework::ListOfBlock(
                      {{"app_package_name", framework::String().Optional()},
                       {"sha256_cert_fingerprints", framework::ListOf(Type::kString).Optional()}})
                      .Optional()
                      .MaxItems(1)},
      {"ios", framework::ListOfBlock({{"team_id", framework::String().Optional()},
                                      {"app_bundle_identifier", framework::String().Optional()}})
                  .Optional()
                  .MaxItems(1)},
  };
}

management::wire::StringMap ToStringMap(const nlohmann::json& object) {
  management::wire::StringMap map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) {
    map[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return map;
}

management::wire::StringMap ToStringMap(const ValueMap& values) {
  management::wire::StringMap map;
  for (const auto& [key, value] : values) {
    map[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return map;
}

// An empty list or map is recorded as absent.
nlohmann::json ListValue(const std::optional<std::vector<nlohmann::json>>& list) {
  return list && !list->empty() ? nlohmann::json(*list) : nlohmann::json();
}
nlohmann::json MapValue(const std::optional<management::wire::StringMap>& map) {
  return map && !map->empty() ? nlohmann::json(*map) : nlohmann::json();
}
nlohmann::json MapValue(const management::wire::Map<std::optional<std::string>>& map) {
  nlohmann::json recorded = nlohmann::json::object();
  for (const auto& [key, value] : map) {
    if (value) recorded[key] = *value;
  }
  return recorded.empty() ? nlohmann::json() : recorded;
}

// The whole configured map goes out on every request, changed or not, since
// the tenant merges it key by key. An update that drops keys also sends each
// dropped key as null, which the tenant takes as deleting it.
management::wire::Map<std::optional<std::string>> MetadataToSend(const framework::ResourceData& d) {
  management::wire::Map<std::optional<std::string>> metadata;
  for (auto& [key, value] : ToStringMap(d.Get("client_metadata"))) metadata[key] = value;
  if (!d.IsNewResource() && d.HasChange("client_metadata")) {
    const nlohmann::json recorded = d.GetChange("client_metadata").first;
    for (const auto& entry : recorded.items()) {
      if (!metadata.contains(entry.key())) metadata[entry.key()] = std::nullopt;
    }
  }
  return metadata;
}

}  // namespace

framework::Resource newClient() {
  framework::Resource resource;
  resource.schema = {
      {"name", framework::String().Required()},
      {"description", framework::String().Optional()},
      {"client_id", framework::String().Computed()},
      {"client_secret", framework::String().Computed().Sensitive()},
      {"client_secret_rotation_trigger", framework::Map().Optional()},
      {"app_type", framework::String().Optional().ValidateWith(framework::OneOf(AppTypes()))},
      {"logo_uri", framework::String().Optional()},
      {"is_first_party", framework::Bool().Optional().Computed()},
      {"is_token_endpoint_ip_header_trusted", framework::Bool().Optional().Computed()},
      {"oidc_conformant", framework::Bool().Optional().Computed()},
      {"callbacks", framework::ListOf(Type::kString).Optional()},
      {"allowed_logout_urls", framework::ListOf(Type::kString).Optional()},
      {"grant_types", framework::ListOf(Type::kString).Optional().Computed()},
      {"allowed_origins", framework::ListOf(Type::kString).Optional()},
      {"web_origins", framework::ListOf(Type::kString).Optional()},
      {"jwt_configuration",
       framework::ListOfBlock(JwtConfigurationSchema()).Optional().MaxItems(1).MinItems(1)},
      {"encryption_key", framework::Map().Optional()},
      {"sso", framework::Bool().Optional()},
      {"sso_disabled", framework::Bool().Optional()},
      {"cross_origin_auth", framework::Bool().Optional()},
      {"cross_origin_loc", framework::String().Optional()},
      {"custom_login_page_on", framework::Bool().Optional().Computed()},
      {"custom_login_page", framework::String().Optional()},
      {"custom_login_page_preview", framework::String().Optional()},
      {"form_template", framework::String().Optional()},
      {"addons", framework::ListOfBlock(ClientAddonsSchema()).Optional().MaxItems(1)},
      {"token_endpoint_auth_method",
       framework::String().Optional().Computed().ValidateWith(
           framework::OneOf({"none", "client_secret_post", "client_secret_basic"}))},
      {"client_metadata", framework::Map().Optional()},
      {"mobile", framework::ListOfBlock(MobileSchema()).Optional().MaxItems(1)},
  };
  resource.create = createClient;
  resource.read = readClient;
  resource.update = updateClient;
  resource.del = deleteClient;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::Client buildClient(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Client client;
  client.Name = String(data, "name");
  client.Description = String(data, "description");
  client.AppType = String(data, "app_type");
  client.LogoURI = String(data, "logo_uri");
  client.IsFirstParty = Bool(data, "is_first_party");
  client.IsTokenEndpointIPHeaderTrusted = Bool(data, "is_token_endpoint_ip_header_trusted");
  client.OIDCConformant = Bool(data, "oidc_conformant");
  client.Callbacks = ClearableSlice(data, "callbacks");
  client.AllowedLogoutURLs = ClearableSlice(data, "allowed_logout_urls");
  client.AllowedOrigins = ClearableSlice(data, "allowed_origins");
  client.GrantTypes = ClearableSlice(data, "grant_types");
  client.WebOrigins = ClearableSlice(data, "web_origins");
  client.SSO = Bool(data, "sso");
  client.SSODisabled = Bool(data, "sso_disabled");
  client.CrossOriginAuth = Bool(data, "cross_origin_auth");
  client.CrossOriginLocation = String(data, "cross_origin_loc");
  client.CustomLoginPageOn = Bool(data, "custom_login_page_on");
  client.CustomLoginPage = String(data, "custom_login_page");
  client.CustomLoginPagePreview = String(data, "custom_login_page_preview");
  client.FormTemplate = String(data, "form_template");
  client.TokenEndpointAuthMethod = String(data, "token_endpoint_auth_method");

  List(data, "jwt_configuration").First([&](const nlohmann::json& element) {
    const MapData block(element);
    management::ClientJWTConfiguration jwt;
    jwt.LifetimeInSeconds = Int(block, "lifetime_in_seconds");
    jwt.Algorithm = String(block, "alg");
    // Always held, so that no scopes go as null rather than being left out.
    auto scopes = Map(block, "scopes");
    jwt.Scopes = scopes && !scopes->empty() ? nlohmann::json(*scopes) : nlohmann::json();
    client.JWTConfiguration = std::move(jwt);
  });

  if (auto key = ClearableMap(data, "encryption_key")) client.EncryptionKey = ToStringMap(*key);

  List(data, "addons").First([&](const nlohmann::json& element) {
    client.Addons = buildClientAddons(element);
  });

  client.ClientMetadata = MetadataToSend(d);

  List(data, "mobile").First([&](const nlohmann::json& element) {
    const MapData block(element);
    for (const char* platform : {"android", "ios"}) {
      List(block, platform).First([&](const nlohmann::json& settings) {
        client.Mobile[platform] = settings;
      });
    }
  });
  return client;
}

common::Status createClient(framework::ResourceData& d, const std::any& meta) {
  management::Client client = buildClient(d);
  return CreateThenRead(
      d, meta, [&] { return management::ClientManager(Api(meta)).Create(client); },
      [&] { return client.GetClientID(); }, readClient);
}

common::Status readClient(framework::ResourceData& d, const std::any& meta) {
  const management::ClientManager clients(Api(meta));
  return ReadOrGone(d, clients.Read(d.Id()), [&](const management::Client& client) {
    d.Set("client_id", client.ClientID);
    d.Set("client_secret", client.ClientSecret);
    d.Set("name", client.Name);
    d.Set("description", client.Description);
    d.Set("app_type", client.AppType);
    d.Set("logo_uri", client.LogoURI);
    d.Set("is_first_party", client.IsFirstParty);
    d.Set("is_token_endpoint_ip_header_trusted", client.IsTokenEndpointIPHeaderTrusted);
    d.Set("oidc_conformant", client.OIDCConformant);
    d.Set("callbacks", ListValue(client.Callbacks));
    d.Set("allowed_logout_urls", ListValue(client.AllowedLogoutURLs));
    d.Set("allowed_origins", ListValue(client.AllowedOrigins));
    d.Set("grant_types", ListValue(client.GrantTypes));
    d.Set("web_origins", ListValue(client.WebOrigins));
    d.Set("sso", client.SSO);
    d.Set("sso_disabled", client.SSODisabled);
    d.Set("cross_origin_auth", client.CrossOriginAuth);
    d.Set("cross_origin_loc", client.CrossOriginLocation);
    d.Set("custom_login_page_on", client.CustomLoginPageOn);
    d.Set("custom_login_page", client.CustomLoginPage);
    d.Set("custom_login_page_preview", client.CustomLoginPagePreview);
    d.Set("form_template", client.FormTemplate);
    d.Set("token_endpoint_auth_method", client.TokenEndpointAuthMethod);
    d.Set("encryption_key", MapValue(client.EncryptionKey));
    d.Set("client_metadata", MapValue(client.ClientMetadata));
    // The rotation trigger, jwt_configuration, addons and mobile keep what
    // was last planned: the service's copies are not compared.
  });
}

common::Status updateClient(framework::ResourceData& d, const std::any& meta) {
  management::Client client = buildClient(d);
  if (client.String() != "{}") {
    const management::ClientManager clients(Api(meta));
    if (auto status = clients.Update(d.Id(), client); !status.ok()) return status;
  }
  // A failed rotation must not record the new trigger, so the next apply
  // rotates again.
  d.Partial(true);
  if (auto status = rotateClientSecret(d, Api(meta)); !status.ok()) return status;
  d.Partial(false);
  return readClient(d, meta);
}

common::Status rotateClientSecret(framework::ResourceData& d, management::Management& api) {
  if (d.HasChange("client_secret_rotation_trigger")) {
    auto rotated = management::ClientManager(api).RotateSecret(d.Id());
    if (!rotated.ok()) return rotated.status();
    d.Set("client_secret", rotated->ClientSecret);
  }
  d.SetPartial("client_secret_rotation_trigger");
  return {};
}

common::Status deleteClient(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::ClientManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
