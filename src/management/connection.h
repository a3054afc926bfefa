// Connections: where a tenant's users come from (a user database, a
// directory, a social or enterprise identity provider, a passwordless
// channel). One options record serves every strategy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

// A declaration is enough here, as the manager only passes a reference on; connection.cpp gets the
// definition through crud_manager_impl.h.
class Management;

// Each row gives the C++ type, the member name, the JSON key and the rule for leaving the key out.
// The struct below is made from these rows, so a member is added or renamed here. The optional
// keeps an unset number apart from 0.
#define OSSEL_CONNECTION_OPTIONS_TOTP_FIELDS(X)                  \
  X(std::optional<long long>, TimeStep, "time_step", kOmitEmpty) \
  X(std::optional<long long>, Length, "length", kOmitEmpty)

// A present but empty record goes out as {}.
struct ConnectionOptionsTotp {
  OSSEL_RECORD_BODY(ConnectionOptionsTotp, OSSEL_CONNECTION_OPTIONS_TOTP_FIELDS)
};

// Both flags have three states: unset, false and true. A plain bool would lose the first.
#define OSSEL_CONNECTION_OPTIONS_MFA_FIELDS(X)         \
  X(std::optional<bool>, Active, "active", kOmitEmpty) \
  X(std::optional<bool>, ReturnEnrollSettings, "return_enroll_settings", kOmitEmpty)

// ConnectionOptions holds this in an optional, so having no mfa record differs from having one
// with neither flag set.
struct ConnectionOptionsMfa {
  OSSEL_RECORD_BODY(ConnectionOptionsMfa, OSSEL_CONNECTION_OPTIONS_MFA_FIELDS)
};

// The password maps keep members without a value, written as null.
// community_base_url is always sent, null while absent.
#define OSSEL_CONNECTION_OPTIONS_FIELDS(X)                                                         \
  X(wire::AnyMap, Validation, "validation", kOmitEmpty)                                            \
  X(std::optional<std::string>, PasswordPolicy, "passwordPolicy", kOmitEmpty)                      \
  X(wire::AnyMap, PasswordHistory, "password_history", kOmitEmpty)                                 \
  X(wire::AnyMap, PasswordNoPersonalInfo, "password_no_personal_info", kOmitEmpty)                 \
  X(wire::AnyMap, PasswordDictionary, "password_dictionary", kOmitEmpty)                           \
  X(wire::AnyMap, PasswordComplexityOptions, "password_complexity_options", kOmitEmpty)            \
  X(std::optional<bool>, APIEnableUsers, "api_enable_users", kOmitEmpty)                           \
  X(std::optional<bool>, BasicProfile, "basic_profile", kOmitEmpty)                                \
  X(std::optional<bool>, ExtAdmin, "ext_admin", kOmitEmpty)                                        \
  X(std::optional<bool>, ExtIsSuspended, "ext_is_suspended", kOmitEmpty)                           \
  X(std::optional<bool>, ExtAgreedTerms, "ext_agreed_terms", kOmitEmpty)                           \
  X(std::optional<bool>, ExtGroups, "ext_groups", kOmitEmpty)                                      \
  X(std::optional<bool>, ExtNestedGroups, "ext_nested_groups", kOmitEmpty)                         \
  X(std::optional<bool>, ExtAssignedPlans, "ext_assigned_plans", kOmitEmpty)                       \
  X(std::optional<bool>, ExtProfile, "ext_profile", kOmitEmpty)                                    \
  X(std::optional<bool>, EnabledDatabaseCustomization, "enabledDatabaseCustomization", kOmitEmpty) \
  X(std::optional<bool>, BruteForceProtection, "brute_force_protection", kOmitEmpty)               \
  X(std::optional<bool>, ImportMode, "import_mode", kOmitEmpty)                                    \
  X(std::optional<bool>, DisableSignup, "disable_signup", kOmitEmpty)                              \
  X(std::optional<bool>, RequiresUsername, "requires_username", kOmitEmpty)                        \
  X(wire::Any, UpstreamParams, "upstream_params", kOmitEmpty)                                      \
  X(std::optional<std::string>, ClientID, "client_id", kOmitEmpty)                                 \
  X(std::optional<std::string>, ClientSecret, "client_secret", kOmitEmpty)                         \
  X(std::optional<std::string>, TenantDomain, "tenant_domain", kOmitEmpty)                         \
  X(wire::List<wire::Any>, DomainAliases, "domain_aliases", kOmitEmpty)                            \
  X(std::optional<bool>, UseWsfed, "use_wsfed", kOmitEmpty)                                        \
  X(std::optional<std::string>, WaadProtocol, "waad_protocol", kOmitEmpty)                         \
  X(std::optional<bool>, WaadCommonEndpoint, "waad_common_endpoint", kOmitEmpty)                   \
  X(std::optional<std::string>, AppID, "app_id", kOmitEmpty)                                       \
  X(std::optional<std::string>, AppDomain, "app_domain", kOmitEmpty)                               \
  X(std::optional<std::string>, MaxGroupsToRetrieve, "max_groups_to_retrieve", kOmitEmpty)         \
  X(wire::AnyMap, CustomScripts, "customScripts", kOmitEmpty)                                      \
  X(wire::AnyMap, Configuration, "configuration", kOmitEmpty)                                      \
  X(std::optional<ConnectionOptionsTotp>, Totp, "totp", kOmitEmpty)                                \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                                          \
  X(std::optional<std::string>, TwilioSid, "twilio_sid", kOmitEmpty)                               \
  X(std::optional<std::string>, TwilioToken, "twilio_token", kOmitEmpty)                           \
  X(std::optional<std::string>, From, "from", kOmitEmpty)                                          \
  X(std::optional<std::string>, Syntax, "syntax", kOmitEmpty)                                      \
  X(std::optional<std::string>, Template, "template", kOmitEmpty)                                  \
  X(std::optional<std::string>, MessagingServiceSid, "messaging_service_sid", kOmitEmpty)          \
  X(std::optional<std::string>, AdfsServer, "adfs_server", kOmitEmpty)                             \
  X(std::optional<std::string>, CommunityBaseURL, "community_base_url", kAlways)                   \
  X(std::optional<std::string>, SetUserRootAttributes, "set_user_root_attributes", kOmitEmpty)     \
  X(wire::List<wire::Any>, Scope, "scope", kOmitEmpty)                                             \
  X(std::optional<ConnectionOptionsMfa>, Mfa, "mfa", kOmitEmpty)                                   \
  X(std::optional<std::string>, AuthorizationURL, "authorizationURL", kOmitEmpty)                  \
  X(std::optional<std::string>, TokenURL, "tokenURL", kOmitEmpty)                                  \
  X(wire::AnyMap, Scripts, "scripts", kOmitEmpty)

// The keys mix two spellings, as in passwordPolicy beside password_history, and must stay exactly
// as they are, since they are the JSON names. MaxGroupsToRetrieve is text, not a number. Scope is
// a plain list left out when empty, unlike the scope of a client grant, which is always sent. With
// only DisableSignup set to true, the record goes out with disable_signup true and also
// community_base_url null.
struct ConnectionOptions {
  // The totp and mfa records are held by value inside optionals, so their structs must be complete
  // above this line.
  OSSEL_RECORD_BODY(ConnectionOptions, OSSEL_CONNECTION_OPTIONS_FIELDS)
};

// EnabledClients is left out while absent only: a builder that means "no
// application may use it" sets it to an empty list, which goes out as [].
#define OSSEL_CONNECTION_FIELDS(X)                                                        \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                                     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                                 \
  X(std::optional<std::string>, Strategy, "strategy", kOmitEmpty)                         \
  X(std::optional<bool>, IsDomainConnection, "is_domain_connection", kOmitEmpty)          \
  X(std::optional<ConnectionOptions>, Options, "options", kOmitEmpty)                     \
  X(std::optional<wire::List<wire::Any>>, EnabledClients, "enabled_clients", kOmitAbsent) \
  X(wire::List<wire::Any>, Realms, "realms", kOmitEmpty)                                  \
  X(wire::Any, Metadata, "metadata", kOmitEmpty)

// One type serves as request and answer: Create and Update send it and then fill the same object
// from the reply. Options is optional, so a change to the name alone can leave the options key
// out. The two lists differ when empty: EnabledClients set to an empty list is sent as [], while
// an empty Realms sends no key at all, so an update cannot clear the realms that way.
struct Connection {
  OSSEL_RECORD_BODY(Connection, OSSEL_CONNECTION_FIELDS)
};

// Adds the family's own row to the fields that list pages share. ReadByName reads the Connections
// member named here.
#define OSSEL_CONNECTION_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)                  \
  X(wire::List<Connection>, Connections, "connections", kOmitEmpty)

// The Page argument of CrudManager: List returns one of these for each call, holding one page of
// connections and not the whole set.
struct ConnectionList {
  // Uses the page form of the body macro, not the OSSEL_RECORD_BODY of the records above.
  OSSEL_PAGE_RECORD_BODY(ConnectionList, OSSEL_CONNECTION_LIST_FIELDS)
};

// Create, Read, Update, Delete and List come from the base as they are; unlike ClientGrantManager,
// this family keeps the base's Read, a GET of connections/{id}. The base stores a reference to the
// Management object, which must therefore outlive the manager.
class ConnectionManager : public CrudManager<Connection, ConnectionList> {
 public:
  // The base keeps the bare pointer to this path, so it has to be text that lives as long as the
  // manager, as a string literal does. Leaving out the third argument keeps ListDefaults::kApply,
  // so the List call inside ReadByName carries the paging defaults beside its name filter.
  explicit ConnectionManager(const Management& management)
      : CrudManager(management, "connections") {}

  // The first connection of the page the name filter answers; a 404
  // "Connection not found" when there is none.
  common::StatusOr<Connection> ReadByName(const std::string& name) const;
};

}  // namespace management
