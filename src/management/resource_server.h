// Resource servers: the tenant's APIs, with their scopes and token settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

// Describes an API registered with the tenant, its scopes and one page of such APIs, and binds
// them to the generic CRUD manager. The field tables define what goes over the wire, while the
// manager adds only the path root. Requests run through the Management client given at
// construction.
class Management;

// A scope is a value with an optional description, held as an element of the resource server's
// Scopes list.
#define OSSEL_RESOURCE_SERVER_SCOPE_FIELDS(X)               \
  X(std::optional<std::string>, Value, "value", kOmitEmpty) \
  X(std::optional<std::string>, Description, "description", kOmitEmpty)

struct ResourceServerScope {
  OSSEL_RECORD_BODY(ResourceServerScope, OSSEL_RESOURCE_SERVER_SCOPE_FIELDS)
};

// Scopes and options are replaced whole by the tenant: present and empty
// clears them, absent leaves them alone.
#define OSSEL_RESOURCE_SERVER_FIELDS(X)                                                   \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                                     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                                 \
  X(std::optional<std::string>, Identifier, "identifier", kOmitEmpty)                     \
  X(std::optional<wire::List<ResourceServerScope>>, Scopes, "scopes", kOmitAbsent)        \
  X(std::optional<std::string>, SigningAlgorithm, "signing_alg", kOmitEmpty)              \
  X(std::optional<std::string>, SigningSecret, "signing_secret", kOmitEmpty)              \
  X(std::optional<bool>, AllowOfflineAccess, "allow_offline_access", kOmitEmpty)          \
  X(std::optional<long long>, TokenLifetime, "token_lifetime", kOmitEmpty)                \
  X(std::optional<long long>, TokenLifetimeForWeb, "token_lifetime_for_web", kOmitEmpty)  \
  X(std::optional<bool>, SkipConsentForVerifiableFirstPartyClients,                       \
    "skip_consent_for_verifiable_first_party_clients", kOmitEmpty)                        \
  X(std::optional<std::string>, VerificationLocation, "verificationLocation", kOmitEmpty) \
  X(std::optional<wire::AnyMap>, Options, "options", kOmitAbsent)                         \
  X(std::optional<bool>, EnforcePolicies, "enforce_policies", kOmitEmpty)                 \
  X(std::optional<std::string>, TokenDialect, "token_dialect", kOmitEmpty)                \
  X(std::optional<bool>, IsSystem, "is_system", kOmitEmpty)

// `is_system` marks the tenant's own APIs (its Management API): read only.
struct ResourceServer {
  // The JSON keys are not uniform: verificationLocation is camel case while the others use
  // underscores. Bringing it into line would stop the field from matching the tenant's JSON.
  OSSEL_RECORD_BODY(ResourceServer, OSSEL_RESOURCE_SERVER_FIELDS)
};

// The shared paging fields come first and the records follow under their own key,
// resource_servers. A page walk takes its start and total from those paging fields.
#define OSSEL_RESOURCE_SERVER_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)                       \
  X(wire::List<ResourceServer>, ResourceServers, "resource_servers", kOmitEmpty)

// ResourceServers is a plain list, not an optional one, so a page without records simply holds an
// empty list.
struct ResourceServerList {
  OSSEL_PAGE_RECORD_BODY(ResourceServerList, OSSEL_RESOURCE_SERVER_LIST_FIELDS)
};

// The base is given both the single record and the page type, because one listing answer wraps
// many records.
class ResourceServerManager : public CrudManager<ResourceServer, ResourceServerList> {
 public:
  // This string becomes the first path segment of the family's URLs, so it must match the tenant's
  // endpoint, hyphen included.
  explicit ResourceServerManager(const Management& management)
      : CrudManager(management, "resource-servers") {}
};

}  // namespace management
