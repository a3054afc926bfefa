// The tenant's settings: one object per tenant, read and patched in place.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

// Models the tenant's settings as one record with nested records for pages, flags, login colours
// and device flow. TenantManager reads the whole object and patches it with the fields the caller
// has set. There is no id or listing, since the client already stands for one tenant. The manager
// keeps a reference to that client, which must outlive it.
class Management;

// Enabled and HTML are independent: the page's markup can be sent without touching the switch, and
// the other way round.
#define OSSEL_TENANT_CHANGE_PASSWORD_FIELDS(X)           \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty) \
  X(std::optional<std::string>, HTML, "html", kOmitEmpty)

struct TenantChangePassword {
  OSSEL_RECORD_BODY(TenantChangePassword, OSSEL_TENANT_CHANGE_PASSWORD_FIELDS)
};

// Same rows as the change-password page, but a type of its own, so the two cannot be mixed up in
// an assignment and can grow apart.
#define OSSEL_TENANT_GUARDIAN_MFA_PAGE_FIELDS(X)         \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty) \
  X(std::optional<std::string>, HTML, "html", kOmitEmpty)

struct TenantGuardianMFAPage {
  OSSEL_RECORD_BODY(TenantGuardianMFAPage, OSSEL_TENANT_GUARDIAN_MFA_PAGE_FIELDS)
};

// Unlike the two pages above, this one has no Enabled field; it has a URL and a switch for the log
// link instead.
#define OSSEL_TENANT_ERROR_PAGE_FIELDS(X)                          \
  X(std::optional<std::string>, HTML, "html", kOmitEmpty)          \
  X(std::optional<bool>, ShowLogLink, "show_log_link", kOmitEmpty) \
  X(std::optional<std::string>, URL, "url", kOmitEmpty)

struct TenantErrorPage {
  OSSEL_RECORD_BODY(TenantErrorPage, OSSEL_TENANT_ERROR_PAGE_FIELDS)
};

// Each flag has three states: true, false and absent. An absent flag is left out of the body, so a
// patch need not state the flags it does not mean to change.
#define OSSEL_TENANT_FLAGS_FIELDS(X)                                                               \
  X(std::optional<bool>, ChangePasswordFlowV1, "change_pwd_flow_v1", kOmitEmpty)                   \
  X(std::optional<bool>, EnableClientConnections, "enable_client_connections", kOmitEmpty)         \
  X(std::optional<bool>, EnableAPIsSection, "enable_apis_section", kOmitEmpty)                     \
  X(std::optional<bool>, DisableImpersonation, "disable_impersonation", kOmitEmpty)                \
  X(std::optional<bool>, EnablePipeline2, "enable_pipeline2", kOmitEmpty)                          \
  X(std::optional<bool>, EnableDynamicClientRegistration, "enable_dynamic_client_registration",    \
    kOmitEmpty)                                                                                    \
  X(std::optional<bool>, EnableCustomDomainInEmails, "enable_custom_domain_in_emails", kOmitEmpty) \
  X(std::optional<bool>, EnableSSO, "enable_sso", kOmitEmpty)                                      \
  X(std::optional<bool>, AllowChangingEnableSso, "allow_changing_enable_sso", kOmitEmpty)          \
  X(std::optional<bool>, UniversalLogin, "universal_login", kOmitEmpty)                            \
  X(std::optional<bool>, EnableLegacyLogsSearchV2, "enable_legacy_logs_search_v2", kOmitEmpty)     \
  X(std::optional<bool>, DisableClickjackProtectionHeaders,                                        \
    "disable_clickjack_protection_headers", kOmitEmpty)                                            \
  X(std::optional<bool>, EnablePublicSignupUserExistsError,                                        \
    "enable_public_signup_user_exists_error", kOmitEmpty)

// UniversalLogin here is a plain switch under flags.universal_login. Tenant has a member of the
// same name that holds an object under the top-level universal_login key, so the two are easily
// confused.
struct TenantFlags {
  OSSEL_RECORD_BODY(TenantFlags, OSSEL_TENANT_FLAGS_FIELDS)
};

// Both colours are plain strings; the record does not check their format.
#define OSSEL_TENANT_UNIVERSAL_LOGIN_COLORS_FIELDS(X)           \
  X(std::optional<std::string>, Primary, "primary", kOmitEmpty) \
  X(std::optional<std::string>, PageBackground, "page_background", kOmitEmpty)

struct TenantUniversalLoginColors {
  OSSEL_RECORD_BODY(TenantUniversalLoginColors, OSSEL_TENANT_UNIVERSAL_LOGIN_COLORS_FIELDS)
};

// Colors sits one level down, so a primary colour travels as {"universal_login": {"colors":
// {"primary": ...}}}. An absent Colors leaves out that whole inner object.
#define OSSEL_TENANT_UNIVERSAL_LOGIN_FIELDS(X) \
  X(std::optional<TenantUniversalLoginColors>, Colors, "colors", kOmitEmpty)

struct TenantUniversalLogin {
  OSSEL_RECORD_BODY(TenantUniversalLogin, OSSEL_TENANT_UNIVERSAL_LOGIN_FIELDS)
};

// Charset and Mask are passed on as given; nothing here checks one against the other.
#define OSSEL_TENANT_DEVICE_FLOW_FIELDS(X)                      \
  X(std::optional<std::string>, Charset, "charset", kOmitEmpty) \
  X(std::optional<std::string>, Mask, "mask", kOmitEmpty)

struct TenantDeviceFlow {
  OSSEL_RECORD_BODY(TenantDeviceFlow, OSSEL_TENANT_DEVICE_FLOW_FIELDS)
};

// allowed_logout_urls goes out as [] when present and empty: how the
// settings say "no logout URLs any more".
#define OSSEL_TENANT_FIELDS(X)                                                                   \
  X(std::optional<TenantChangePassword>, ChangePassword, "change_password", kOmitEmpty)          \
  X(std::optional<TenantGuardianMFAPage>, GuardianMFAPage, "guardian_mfa_page", kOmitEmpty)      \
  X(std::optional<std::string>, DefaultAudience, "default_audience", kOmitEmpty)                 \
  X(std::optional<std::string>, DefaultDirectory, "default_directory", kOmitEmpty)               \
  X(std::optional<TenantErrorPage>, ErrorPage, "error_page", kOmitEmpty)                         \
  X(std::optional<TenantFlags>, Flags, "flags", kOmitEmpty)                                      \
  X(std::optional<std::string>, FriendlyName, "friendly_name", kOmitEmpty)                       \
  X(std::optional<std::string>, PictureURL, "picture_url", kOmitEmpty)                           \
  X(std::optional<std::string>, SupportEmail, "support_email", kOmitEmpty)                       \
  X(std::optional<std::string>, SupportURL, "support_url", kOmitEmpty)                           \
  X(std::optional<wire::List<wire::Any>>, AllowedLogoutURLs, "allowed_logout_urls", kOmitAbsent) \
  X(std::optional<long long>, SessionLifetime, "session_lifetime", kOmitEmpty)                   \
  X(std::optional<std::string>, SandboxVersion, "sandbox_version", kOmitEmpty)                   \
  X(wire::List<wire::Any>, SandboxVersionAvailable, "sandbox_versions_available", kOmitEmpty)    \
  X(std::optional<long long>, IdleSessionLifetime, "idle_session_lifetime", kOmitEmpty)          \
  X(std::optional<TenantUniversalLogin>, UniversalLogin, "universal_login", kOmitEmpty)          \
  X(wire::List<wire::Any>, EnabledLocales, "enabled_locales", kOmitEmpty)                        \
  X(std::optional<TenantDeviceFlow>, DeviceFlow, "device_flow", kOmitEmpty)

// What is set is what gets patched: a fresh Tenant with only FriendlyName set sends just
// friendly_name, while one that came from Read sends back the other settings it was filled with
// too. SandboxVersionAvailable and EnabledLocales are plain lists left out when empty, so unlike
// AllowedLogoutURLs they cannot go out as []. The list elements are wire::Any, so their JSON type
// is not fixed to strings.
struct Tenant {
  OSSEL_RECORD_BODY(Tenant, OSSEL_TENANT_FIELDS)
};

// Update writes the answer into the caller's record, so pass a copy if the values as sent are
// still needed afterwards.
class TenantManager {
 public:
  explicit TenantManager(const Management& management) : management_(management) {}

  // GET tenants/settings.
  common::StatusOr<Tenant> Read() const;
  // PATCH tenants/settings; fills tenant from the answer.
  common::Status Update(Tenant& tenant) const;

 private:
  // Both calls are const and the manager holds no settings of its own, so each Read asks the
  // tenant again.
  const Management& management_;
};

}  // namespace management
