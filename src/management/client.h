// Applications ("clients" in the service's words), with secret rotation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

// Describes an application as records built from field lists, with a manager that exchanges them
// with the service. A row gives a member's type, its name, its JSON key and the rule for leaving
// it out, and a record macro turns the rows into a struct. ClientManager takes its common
// operations from CrudManager, with Client as the item and ClientList as the page, and adds secret
// rotation. A mistyped JSON key still compiles, so check it against the service's own name.
class Management;

// Scopes is free-form: nullopt leaves it out, a held null is written as null.
#define OSSEL_CLIENT_JWT_CONFIGURATION_FIELDS(X)                                    \
  X(std::optional<long long>, LifetimeInSeconds, "lifetime_in_seconds", kOmitEmpty) \
  X(std::optional<bool>, SecretEncoded, "secret_encoded", kOmitEmpty)               \
  X(std::optional<wire::Any>, Scopes, "scopes", kOmitEmpty)                         \
  X(std::optional<std::string>, Algorithm, "alg", kOmitEmpty)

// Its members are optional so that unset differs from zero or false: a lifetime of 0 is a value,
// nullopt is no setting. Client holds this record in a std::optional as well, so it must be
// defined first, and a client can lack the whole object.
struct ClientJWTConfiguration {
  OSSEL_RECORD_BODY(ClientJWTConfiguration, OSSEL_CLIENT_JWT_CONFIGURATION_FIELDS)
};

// Refresh-token rotation and lifetimes; the tenant fills every member for a new client.
#define OSSEL_CLIENT_REFRESH_TOKEN_FIELDS(X)                                                    \
  X(std::optional<std::string>, RotationType, "rotation_type", kOmitEmpty)                      \
  X(std::optional<std::string>, ExpirationType, "expiration_type", kOmitEmpty)                  \
  X(std::optional<long long>, Leeway, "leeway", kOmitEmpty)                                     \
  X(std::optional<long long>, TokenLifetime, "token_lifetime", kOmitEmpty)                      \
  X(std::optional<bool>, InfiniteTokenLifetime, "infinite_token_lifetime", kOmitEmpty)          \
  X(std::optional<bool>, InfiniteIdleTokenLifetime, "infinite_idle_token_lifetime", kOmitEmpty) \
  X(std::optional<long long>, IdleTokenLifetime, "idle_token_lifetime", kOmitEmpty)

// The infinite flags and the lifetimes are separate fields with no tie stated between them, so
// setting one does not change the other. With Leeway at 30 and the rest nullopt, the body is
// {"leeway":30}.
struct ClientRefreshToken {
  OSSEL_RECORD_BODY(ClientRefreshToken, OSSEL_CLIENT_REFRESH_TOKEN_FIELDS)
};

// The lists and the encryption key are replaced whole by the tenant: present
// and empty clears one, absent leaves it alone. Metadata merges key by key; a
// null value deletes its key.
#define OSSEL_CLIENT_FIELDS(X)                                                                     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                                          \
  X(std::optional<std::string>, Description, "description", kOmitEmpty)                            \
  X(std::optional<std::string>, ClientID, "client_id", kOmitEmpty)                                 \
  X(std::optional<std::string>, ClientSecret, "client_secret", kOmitEmpty)                         \
  X(std::optional<std::string>, AppType, "app_type", kOmitEmpty)                                   \
  X(std::optional<std::string>, LogoURI, "logo_uri", kOmitEmpty)                                   \
  X(std::optional<bool>, IsFirstParty, "is_first_party", kOmitEmpty)                               \
  X(std::optional<bool>, IsTokenEndpointIPHeaderTrusted, "is_token_endpoint_ip_header_trusted",    \
    kOmitEmpty)                                                                                    \
  X(std::optional<bool>, OIDCConformant, "oidc_conformant", kOmitEmpty)                            \
  X(std::optional<wire::List<wire::Any>>, Callbacks, "callbacks", kOmitAbsent)                     \
  X(std::optional<wire::List<wire::Any>>, AllowedOrigins, "allowed_origins", kOmitAbsent)          \
  X(std::optional<wire::List<wire::Any>>, WebOrigins, "web_origins", kOmitAbsent)                  \
  X(wire::List<wire::Any>, ClientAliases, "client_aliases", kOmitEmpty)                            \
  X(wire::List<wire::Any>, AllowedClients, "allowed_clients", kOmitEmpty)                          \
  X(std::optional<wire::List<wire::Any>>, AllowedLogoutURLs, "allowed_logout_urls", kOmitAbsent)   \
  X(std::optional<ClientJWTConfiguration>, JWTConfiguration, "jwt_configuration", kOmitEmpty)      \
  X(wire::List<wire::StringMap>, SigningKeys, "signing_keys", kOmitEmpty)                          \
  X(std::optional<wire::StringMap>, EncryptionKey, "encryption_key", kOmitAbsent)                  \
  X(std::optional<bool>, SSO, "sso", kOmitEmpty)                                                   \
  X(std::optional<bool>, SSODisabled, "sso_disabled", kOmitEmpty)                                  \
  X(std::optional<bool>, CrossOriginAuth, "cross_origin_auth", kOmitEmpty)                         \
  X(std::optional<wire::List<wire::Any>>, GrantTypes, "grant_types", kOmitAbsent)                  \
  X(std::optional<std::string>, CrossOriginLocation, "cross_origin_loc", kOmitEmpty)               \
  X(std::optional<bool>, CustomLoginPageOn, "custom_login_page_on", kOmitEmpty)                    \
  X(std::optional<std::string>, CustomLoginPage, "custom_login_page", kOmitEmpty)                  \
  X(std::optional<std::string>, CustomLoginPagePreview, "custom_login_page_preview", kOmitEmpty)   \
  X(std::optional<std::string>, FormTemplate, "form_template", kOmitEmpty)                         \
  X(wire::AnyMap, Addons, "addons", kOmitEmpty)                                                    \
  X(std::optional<std::string>, TokenEndpointAuthMethod, "token_endpoint_auth_method", kOmitEmpty) \
  X(wire::Map<std::optional<std::string>>, ClientMetadata, "client_metadata", kOmitEmpty)          \
  X(wire::AnyMap, Mobile, "mobile", kOmitEmpty)                                                    \
  X(std::optional<ClientRefreshToken>, RefreshToken, "refresh_token", kOmitEmpty)

// A row's type and rule together decide what can be said. Callbacks, an optional list with
// kOmitAbsent, has three states: nullopt is left out, an empty list is written and clears the
// tenant's, and a filled one replaces it. ClientAliases, AllowedClients and SigningKeys are plain
// lists with kOmitEmpty, so empty is the same as absent and is left out. In ClientMetadata, a key
// "plan" mapped to nullopt is sent as {"plan":null} and deletes plan, while keys not named keep
// their values.
struct Client {
  OSSEL_RECORD_BODY(Client, OSSEL_CLIENT_FIELDS)
};

// The shared list fields come first, and the page's items follow under "clients".
#define OSSEL_CLIENT_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)              \
  X(wire::List<Client>, Clients, "clients", kOmitEmpty)

// Takes the page form of the record macro, unlike the records above, because it stands for one
// page of a listing and serves as CrudManager's list type.
struct ClientList {
  OSSEL_PAGE_RECORD_BODY(ClientList, OSSEL_CLIENT_LIST_FIELDS)
};

// The base's code for these two types comes from the explicit instantiation in client.cpp, so
// users of this header do not need the implementation header.
class ClientManager : public CrudManager<Client, ClientList> {
 public:
  // The word "clients" is the root of this manager's paths; RotateSecret puts the id and
  // "rotate-secret" after it.
  explicit ClientManager(const Management& management) : CrudManager(management, "clients") {}

  // The path alone asks for the rotation; returns the client holding its new secret.
  common::StatusOr<Client> RotateSecret(const std::string& id) const;
};

}  // namespace management
