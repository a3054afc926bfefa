/*
 * Translates one application of the tenant between its configuration and the management API. A
 * table pairs attributes with wire members and drives both the request body and what a read
 * records; metadata, addons and the nested setting blocks do not fit it, so buildClient adds them
 * on the way out and ReadMetadataAndBlocks records them on the way back. An update sends the body
 * if it holds anything, then rotates the secret if its trigger changed, then reads the client
 * again. Listing and finding return client ids, the same ids the resource is kept under.
 */
#include "ossel/resource_ossel_client.h"

#include <string>
#include <vector>

#include "framework/validators.h"
#include "management/client.h"
#include "management/management.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_ossel_client_addons.h"
#include "ossel/resource_ossel_client_blocks.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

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

// A text is copied as it is, because dump() would put quotes around it; other values go through
// dump(), so true becomes "true" and 5 becomes "5". Null or another non-object gives an empty map.
management::wire::StringMap ToStringMap(const nlohmann::json& object) {
  management::wire::StringMap map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) {
    map[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return map;
}

// Must convert values the same way as the overload above, or a number would be written one way in
// metadata and another in an encryption key.
management::wire::StringMap ToStringMap(const ValueMap& values) {
  management::wire::StringMap map;
  for (const auto& [key, value] : values) {
    map[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return map;
}

// An empty map is recorded as absent.
nlohmann::json MapValue(const management::wire::Map<std::optional<std::string>>& map) {
  // Entries the answer holds as null are skipped, so a map with nothing but null entries is
  // recorded as absent too.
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
    // A key already in the map is left alone, so null never overwrites a configured value. With a
    // and b recorded and a and c configured, a and c go out with their texts and b as null.
    for (const auto& entry : recorded.items()) {
      if (!metadata.contains(entry.key())) metadata[entry.key()] = std::nullopt;
    }
  }
  return metadata;
}

// No value from ClearableMap leaves the member unset; an empty map is passed on as an empty map,
// which is a different request.
std::optional<management::wire::StringMap> EncryptionKey(const Data& d, const std::string& key) {
  if (auto values = ClearableMap(d, key)) return ToStringMap(*values);
  return std::nullopt;
}

using management::Client;
using Row = Bound<Client>;

// Texts and flags of the client, and its lists, which the tenant replaces
// whole (so an emptied one goes out as []) and which are recorded absent
// when empty. The rotation trigger keeps what was last planned. The blocks
// are optional+computed down to their settings: read back, compared where
// the configuration writes them, and no longer managed once removed.
const Binding<Client>& ClientFields() {
  const auto list = [](const char* key, framework::Attribute attribute,
                       std::optional<management::wire::List<management::wire::Any>> Client::*
                           member) {
    return Row(key, std::move(attribute), member, ClearableSlice).Read(ReadBack::kEmptyAsAbsent);
  };
  // A row without a member pointer, such as client_metadata or addons, has no wire member for
  // Build to fill; its value travels through the hand-written code below.
  // client_secret_rotation_trigger is not sent at all: rotateClientSecret looks at it for a
  // change.
  static const Binding<Client> fields = {
      {"name", framework::String().Required(), &Client::Name},
      {"description", framework::String().Optional(), &Client::Description},
      {"client_id", framework::String().Computed(), &Client::ClientID},
      {"client_secret",
       framework::String().Computed().Sensitive().RenewedOnChangeOf(
           {"client_secret_rotation_trigger"}),
       &Client::ClientSecret},
      {"client_secret_rotation_trigger", framework::Map().Optional()},
      {"app_type", framework::String().Optional().ValidateWith(framework::OneOf(AppTypes())),
       &Client::AppType},
      {"logo_uri", framework::String().Optional(), &Client::LogoURI},
      {"is_first_party", framework::Bool().Optional().Computed(), &Client::IsFirstParty},
      {"is_token_endpoint_ip_header_trusted", framework::Bool().Optional().Computed(),
       &Client::IsTokenEndpointIPHeaderTrusted},
      {"oidc_conformant", framework::Bool().Optional().Computed(), &Client::OIDCConformant},
      list("callbacks", framework::ListOf(Type::kString).Optional(), &Client::Callbacks),
      list("allowed_logout_urls", framework::ListOf(Type::kString).Optional(),
           &Client::AllowedLogoutURLs),
      list("grant_types", framework::ListOf(Type::kString).Optional().Computed(),
           &Client::GrantTypes),
      list("allowed_origins", framework::ListOf(Type::kString).Optional(), &Client::AllowedOrigins),
      list("web_origins", framework::ListOf(Type::kString).Optional(), &Client::WebOrigins),
      {"jwt_configuration", JwtConfigurationAttribute()},
      Row("encryption_key", framework::Map().Optional(), &Client::EncryptionKey, EncryptionKey)
          .Read(ReadBack::kEmptyAsAbsent),
      {"sso", framework::Bool().Optional(), &Client::SSO},
      {"sso_disabled", framework::Bool().Optional(), &Client::SSODisabled},
      {"cross_origin_auth", framework::Bool().Optional(), &Client::CrossOriginAuth},
      {"cross_origin_loc", framework::String().Optional(), &Client::CrossOriginLocation},
      {"custom_login_page_on", framework::Bool().Optional().Computed(), &Client::CustomLoginPageOn},
      {"custom_login_page", framework::String().Optional(), &Client::CustomLoginPage},
      {"custom_login_page_preview", framework::String().Optional(),
       &Client::CustomLoginPagePreview},
      {"form_template", framework::String().Optional(), &Client::FormTemplate},
      {"addons", framework::ListOfBlock(ClientAddonsSchema()).Optional().Computed().MaxItems(1)},
      {"token_endpoint_auth_method",
       framework::String().Optional().Computed().ValidateWith(
           framework::OneOf({"none", "client_secret_post", "client_secret_basic"})),
       &Client::TokenEndpointAuthMethod},
      {"client_metadata", framework::Map().Optional()},
      {"mobile", MobileAttribute()},
      {"refresh_token", RefreshTokenAttribute()},
  };
  return fields;
}

common::Status ReadMetadataAndBlocks(framework::ResourceData& d, const Client& client,
                                     const std::any&) {
  d.Set("client_metadata", MapValue(client.ClientMetadata));
  // The recorded block is fetched before Set replaces it, as its values fill in for credentials
  // the answer leaves out.
  d.Set("addons", ReadClientAddons(client.Addons, d.Get("addons")));
  ReadClientBlocks(d, client);
  return {};
}

const StandardType<management::ClientManager>& Type() {
  static const StandardType<management::ClientManager> type{
      ClientFields(), buildClient, &Client::ClientID, IdOnRead::kKept, ReadMetadataAndBlocks};
  return type;
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  Client client = buildClient(d);
  // A plan that changes the trigger alone can build an empty body, and then the rotation runs
  // without a request before it. If the request fails, the function returns before rotating, so
  // the current secret is not touched.
  if (client.String() != "{}") {
    if (auto status = management::ClientManager(Api(meta)).Update(d.Id(), client); !status.ok()) {
      return status;
    }
  }
  // A failed rotation must not record the new trigger, so the next apply
  // rotates again.
  return PartialThenRead(
      d, meta, [&] { return rotateClientSecret(d, Api(meta)); },
      [](auto& data, const auto& m) { return Type().Read(data, m); });
}

}  // namespace

// The standard update knows nothing of rotation, so the one above takes its place; the other
// operations stay as the standard type provides them.
framework::Resource newClient() {
  framework::Resource resource = Type().Resource();
  resource.update = Update;
  return resource;
}

management::Client buildClient(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  Client client = ClientFields().Build(data);
  List(data, "addons").First([&](const nlohmann::json& element) {
    client.Addons = buildClientAddons(element);
  });
  // Computed from d and not by the table, because finding dropped keys takes the recorded map as
  // well as the planned one.
  client.ClientMetadata = MetadataToSend(d);
  BuildClientBlocks(d, client);
  return client;
}

common::Status rotateClientSecret(framework::ResourceData& d, management::Management& api) {
  if (d.HasChange("client_secret_rotation_trigger")) {
    auto rotated = management::ClientManager(api).RotateSecret(d.Id());
    // Returning here skips SetPartial, so the trigger is not marked as applied and the recorded
    // secret stays as it was.
    if (!rotated.ok()) return rotated.status();
    d.Set("client_secret", rotated->ClientSecret);
  }
  d.SetPartial("client_secret_rotation_trigger");
  return {};
}

ListedIds ListClients(const std::any& meta) {
  return PagedIds<management::ClientManager>(meta, &management::ClientList::Clients,
                                             &management::Client::GetClientID);
}

// An object is found by its name.
ListedIds FindClients(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  // Without a name there is nothing to match, so the result is an empty list, not an error, and no
  // page is fetched.
  if (name.empty()) return std::vector<std::string>{};
  return PagedMatches<management::ClientManager>(
      meta, &management::ClientList::Clients, &management::Client::GetClientID,
      [&](const management::Client& c) { return c.GetName() == name; });
}

std::vector<common::Status> ReadListedClients(std::vector<framework::ResourceData>& batch,
                                              const std::any& meta) {
  // Goes through the same Type() as a single read, so a client taken from a listing is recorded by
  // the same table and hook.
  return Type().ReadListed(batch, meta, &management::ClientList::Clients, &Client::GetClientID);
}

}  // namespace ossel
