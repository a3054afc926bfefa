#include "tenant_settings_family.h"

#include "json_body.h"
#include "member_kinds.h"
#include "payload_errors.h"

namespace ossel_emulator {
namespace {

const MemberKinds& SettingsMembers() {
  static const MemberKinds kinds = {
      {"change_password", JsonKind::kObject},
      {"guardian_mfa_page", JsonKind::kObject},
      {"default_audience", JsonKind::kString},
      {"default_directory", JsonKind::kString},
      {"error_page", JsonKind::kObject},
      {"flags", JsonKind::kObject},
      {"friendly_name", JsonKind::kString},
      {"picture_url", JsonKind::kString},
      {"support_email", JsonKind::kString},
      {"support_url", JsonKind::kString},
      {"allowed_logout_urls", JsonKind::kStringList},
      {"session_lifetime", JsonKind::kInteger},
      {"sandbox_version", JsonKind::kString},
      {"idle_session_lifetime", JsonKind::kInteger},
      {"universal_login", JsonKind::kObject},
      {"enabled_locales", JsonKind::kStringList},
      {"device_flow", JsonKind::kObject},
  };
  return kinds;
}

const MemberKinds& PageMembers() {
  static const MemberKinds kinds = {{"enabled", JsonKind::kBool},
                                    {"html", JsonKind::kString},
                                    {"show_log_link", JsonKind::kBool},
                                    {"url", JsonKind::kString}};
  return kinds;
}

const MemberKinds& FlagMembers() {
  static const MemberKinds kinds = [] {
    MemberKinds flags;
    for (const char* flag :
         {"change_pwd_flow_v1", "enable_client_connections", "enable_apis_section",
          "disable_impersonation", "enable_pipeline2", "enable_dynamic_client_registration",
          "enable_custom_domain_in_emails", "enable_sso", "allow_changing_enable_sso",
          "universal_login", "enable_legacy_logs_search_v2", "disable_clickjack_protection_headers",
          "enable_public_signup_user_exists_error"}) {
      flags[flag] = JsonKind::kBool;
    }
    return flags;
  }();
  return kinds;
}

std::optional<ApiResponse> CheckSettings(const nlohmann::json& body) {
  if (auto error = CheckBody(body, {SettingsMembers(), {}, Nulls::kClear})) return error;
  for (const char* page : {"change_password", "guardian_mfa_page", "error_page"}) {
    if (body.contains(page) && body[page].is_object()) {
      if (auto error = CheckBody(body[page], {PageMembers(), {}, Nulls::kClear})) return error;
    }
  }
  if (body.contains("flags") && body["flags"].is_object()) {
    if (auto error = CheckBody(body["flags"], {FlagMembers(), {}, Nulls::kClear})) return error;
  }
  if (body.contains("universal_login") && body["universal_login"].is_object()) {
    const nlohmann::json& login = body["universal_login"];
    if (auto error = CheckBody(login, {{{"colors", JsonKind::kObject}}, {}, Nulls::kClear}))
      return error;
    if (login.contains("colors") && login["colors"].is_object()) {
      if (auto error = CheckBody(login["colors"], {{{"primary", JsonKind::kString},
                                                    {"page_background", JsonKind::kString}},
                                                   {},
                                                   Nulls::kClear})) {
        return error;
      }
    }
  }
  for (const char* lifetime : {"session_lifetime", "idle_session_lifetime"}) {
    if (body.contains(lifetime) && body[lifetime].is_number_integer() &&
        body[lifetime].get<long long>() < 0) {
      return PayloadError(std::string("'") + lifetime + "' must not be negative.");
    }
  }
  return std::nullopt;
}

}  // namespace

TenantSettingsFamily::TenantSettingsFamily() : settings_(Defaults()) {}

// Builds a new object on each call, so later patches to settings_ cannot alter what Reset goes
// back to.
nlohmann::json TenantSettingsFamily::Defaults() {
  return {
      {"friendly_name", "Emulated Tenant"},
      {"picture_url", "https://cdn.ossel.example/tenant-logo.png"},
      {"support_email", "support@tenant.example"},
      {"support_url", "https://tenant.example/support"},
      {"allowed_logout_urls", nlohmann::json::array()},
      {"session_lifetime", 168},
      {"idle_session_lifetime", 72},
      {"sandbox_version", "12"},
      {"sandbox_versions_available", {"16", "12"}},
      {"enabled_locales", {"en"}},
      {"flags",
       {{"change_pwd_flow_v1", false},
        {"enable_client_connections", true},
        {"enable_apis_section", false},
        {"disable_impersonation", true},
        {"enable_pipeline2", false},
        {"enable_dynamic_client_registration", false},
        {"enable_custom_domain_in_emails", false},
        {"enable_sso", true},
        {"allow_changing_enable_sso", false},
        {"universal_login", true},
        {"enable_legacy_logs_search_v2", false},
        {"disable_clickjack_protection_headers", false},
        {"enable_public_signup_user_exists_error", false}}},
      {"universal_login", {{"colors", {{"primary", "#0059d6"}, {"page_background", "#000000"}}}}},
      {"device_flow", {{"charset", "base20"}, {"mask", "****-****"}}},
  };
}

ApiResponse TenantSettingsFamily::Handle(const ApiRequest& request) {
  // The path is checked before the method, so a DELETE on any other path is a 404, while on the
  // settings themselves it is a 405.
  if (request.segments.size() != 2 || request.segments[1] != "settings") {
    return ErrorResponse(404, "Not Found");
  }
  if (request.method == "GET") {
    // Held while the reply is built, so a GET cannot see a patch half merged.
    std::lock_guard lock(mutex_);
    return JsonResponse(200, settings_);
  }
  if (request.method == "PATCH") return Update(request);
  return ErrorResponse(405, "Method Not Allowed");
}

void TenantSettingsFamily::Reset() {
  std::lock_guard lock(mutex_);
  settings_ = Defaults();
}

ApiResponse TenantSettingsFamily::Update(const ApiRequest& request) {
  nlohmann::json body;
  // Parsing and checking come before the lock and the merge, so a refused body leaves the settings
  // untouched and does not hold up other requests.
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckSettings(body)) return *error;
  std::lock_guard lock(mutex_);
  MergeObject(settings_, body);
  // Still under the lock, so the reply is the full settings as this patch left them, without
  // changes from a later one.
  return JsonResponse(200, settings_);
}

}  // namespace ossel_emulator
