#include "ossel/resource_ossel_tenant.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "management/tenant.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

const std::vector<std::string>& ManagedFlags() {
  static const std::vector<std::string> flags = {
      "change_pwd_flow_v1",
      "enable_client_connections",
      "enable_apis_section",
      "enable_pipeline2",
      "enable_dynamic_client_registration",
      "enable_custom_domain_in_emails",
      "universal_login",
      "enable_legacy_logs_search_v2",
      "disable_clickjack_protection_headers",
      "enable_public_signup_user_exists_error",
  };
  return flags;
}

// The settings object always exists with values, so whatever the
// configuration leaves out is kept as the tenant has it: every attribute,
// and every setting inside a block that the block may leave out, is
// optional+computed.
framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

framework::Attribute PageBlock() {
  return Kept(framework::ListOfBlock({{"enabled", framework::Bool().Required()},
                                      {"html", framework::String().Required()}})
                  .MaxItems(1));
}

framework::Attribute FlagsBlock() {
  framework::Schema flags;
  for (const auto& flag : ManagedFlags()) flags[flag] = Kept(framework::Bool());
  return Kept(framework::ListOfBlock(std::move(flags)).MaxItems(1));
}

framework::Attribute UniversalLoginBlock() {
  auto colors = framework::ListOfBlock(
      {{"primary", Kept(framework::String())}, {"page_background", Kept(framework::String())}});
  colors.MaxItems(1);
  return Kept(framework::ListOfBlock({{"colors", Kept(std::move(colors))}}).MaxItems(1));
}

// A block element reduced to what the configuration wrote in it: settings
// the plan filled in from the tenant stay out of the request, and a bool
// written explicitly counts even when false.
MapData Written(const framework::ResourceData& d, const std::string& key, const json& element) {
  const json written = d.GetRawConfig(key + ".0");
  if (!written.is_object() || !element.is_object()) return BlockElement(d, key, element);
  json kept = json::object();
  for (const auto& [name, value] : element.items()) {
    auto it = written.find(name);
    if (it != written.end() && !it->is_null()) kept[name] = value;
  }
  return BlockElement(d, key, kept);
}

// A list that the plan changed or that a create gives, empty ones included,
// so that clearing the list reaches the tenant.
std::optional<std::vector<json>> ListOrCleared(const framework::ResourceData& d,
                                               const std::string& key) {
  if (!d.IsNewResource() && !d.HasChange(key)) return std::nullopt;
  if (!d.GetOkExists(key).second) return std::nullopt;
  return Slice(ResourceDataView(d), key);
}

template <class T>
json Value(const std::optional<T>& value) {
  return value ? json(*value) : json();
}

}  // namespace

std::string TenantId(std::chrono::system_clock::time_point now, std::uint32_t counter) {
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto ten_thousandths =
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count() / 100;
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "cairn-%04d%02d%02d%02d%02d%02d%04lld%08x", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(ten_thousandths), static_cast<unsigned>(counter));
  return text;
}

std::string NewTenantId() {
  static std::mutex mutex;
  static std::uint32_t counter = 0;
  std::uint32_t mine = 0;
  {
    std::lock_guard lock(mutex);
    mine = ++counter;
  }
  return TenantId(std::chrono::system_clock::now(), mine);
}

framework::Resource newTenant() {
  framework::Resource resource;
  resource.schema = {
      {"change_password", PageBlock()},
      {"guardian_mfa_page", PageBlock()},
      {"default_audience", Kept(framework::String())},
      {"default_directory", Kept(framework::String())},
      {"error_page", Kept(framework::ListOfBlock({{"html", framework::String().Required()},
                                                  {"show_log_link", framework::Bool().Required()},
                                                  {"url", framework::String().Required()}})
                              .MaxItems(1))},
      {"friendly_name", Kept(framework::String())},
      {"picture_url", Kept(framework::String())},
      {"support_email", Kept(framework::String())},
      {"support_url", Kept(framework::String())},
      {"allowed_logout_urls", Kept(framework::ListOf(Type::kString))},
      {"session_lifetime", Kept(framework::Int())},
      {"sandbox_version", Kept(framework::String())},
      {"idle_session_lifetime", Kept(framework::Int())},
      {"flags", FlagsBlock()},
      {"universal_login", UniversalLoginBlock()},
  };
  resource.create = createTenant;
  resource.read = readTenant;
  resource.update = updateTenant;
  resource.del = deleteTenant;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::Tenant buildTenant(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Tenant tenant;
  tenant.DefaultAudience = String(data, "default_audience");
  tenant.DefaultDirectory = String(data, "default_directory");
  tenant.FriendlyName = String(data, "friendly_name");
  tenant.PictureURL = String(data, "picture_url");
  tenant.SupportEmail = String(data, "support_email");
  tenant.SupportURL = String(data, "support_url");
  tenant.SandboxVersion = String(data, "sandbox_version");
  tenant.AllowedLogoutURLs = ListOrCleared(d, "allowed_logout_urls");
  tenant.SessionLifetime = Int(data, "session_lifetime");
  tenant.IdleSessionLifetime = Int(data, "idle_session_lifetime");

  List(data, "change_password").First([&](const json& element) {
    const MapData block = Written(d, "change_password", element);
    management::TenantChangePassword page;
    page.Enabled = Bool(block, "enabled");
    page.HTML = String(block, "html");
    tenant.ChangePassword = std::move(page);
  });
  List(data, "guardian_mfa_page").First([&](const json& element) {
    const MapData block = Written(d, "guardian_mfa_page", element);
    management::TenantGuardianMFAPage page;
    page.Enabled = Bool(block, "enabled");
    page.HTML = String(block, "html");
    tenant.GuardianMFAPage = std::move(page);
  });
  List(data, "error_page").First([&](const json& element) {
    const MapData block = Written(d, "error_page", element);
    management::TenantErrorPage page;
    page.HTML = String(block, "html");
    page.ShowLogLink = Bool(block, "show_log_link");
    page.URL = String(block, "url");
    tenant.ErrorPage = std::move(page);
  });
  List(data, "flags").First([&](const json& element) {
    const MapData block = Written(d, "flags", element);
    management::TenantFlags flags;
    flags.ChangePasswordFlowV1 = Bool(block, "change_pwd_flow_v1");
    flags.EnableClientConnections = Bool(block, "enable_client_connections");
    flags.EnableAPIsSection = Bool(block, "enable_apis_section");
    flags.EnablePipeline2 = Bool(block, "enable_pipeline2");
    flags.EnableDynamicClientRegistration = Bool(block, "enable_dynamic_client_registration");
    flags.EnableCustomDomainInEmails = Bool(block, "enable_custom_domain_in_emails");
    flags.UniversalLogin = Bool(block, "universal_login");
    flags.EnableLegacyLogsSearchV2 = Bool(block, "enable_legacy_logs_search_v2");
    flags.DisableClickjackProtectionHeaders = Bool(block, "disable_clickjack_protection_headers");
    flags.EnablePublicSignupUserExistsError = Bool(block, "enable_public_signup_user_exists_error");
    tenant.Flags = std::move(flags);
  });
  List(data, "universal_login").First([&](const json& element) {
    const MapData block = Written(d, "universal_login", element);
    management::TenantUniversalLogin login;
    List(block, "colors").First([&](const json& colors_element) {
      const MapData colors_block = Written(d, "universal_login.0.colors", colors_element);
      management::TenantUniversalLoginColors colors;
      colors.Primary = String(colors_block, "primary");
      colors.PageBackground = String(colors_block, "page_background");
      login.Colors = std::move(colors);
    });
    tenant.UniversalLogin = std::move(login);
  });
  return tenant;
}

common::Status createTenant(framework::ResourceData& d, const std::any& meta) {
  d.SetId(NewTenantId());
  return updateTenant(d, meta);
}

common::Status readTenant(framework::ResourceData& d, const std::any& meta) {
  const management::TenantManager tenant_settings(Api(meta));
  return ReadOrGone(d, tenant_settings.Read(), [&](const management::Tenant& tenant) {
    if (const auto* page = tenant.GetChangePassword()) {
      d.Set("change_password",
            json::array({{{"enabled", Value(page->Enabled)}, {"html", Value(page->HTML)}}}));
    }
    if (const auto* page = tenant.GetGuardianMFAPage()) {
      d.Set("guardian_mfa_page",
            json::array({{{"enabled", Value(page->Enabled)}, {"html", Value(page->HTML)}}}));
    }
    if (const auto* page = tenant.GetErrorPage()) {
      d.Set("error_page", json::array({{{"html", Value(page->HTML)},
                                        {"show_log_link", Value(page->ShowLogLink)},
                                        {"url", Value(page->URL)}}}));
    }
    d.Set("default_audience", tenant.DefaultAudience);
    d.Set("default_directory", tenant.DefaultDirectory);
    d.Set("friendly_name", tenant.FriendlyName);
    d.Set("picture_url", tenant.PictureURL);
    d.Set("support_email", tenant.SupportEmail);
    d.Set("support_url", tenant.SupportURL);
    d.Set("allowed_logout_urls", tenant.AllowedLogoutURLs);
    d.Set("session_lifetime", tenant.SessionLifetime);
    d.Set("sandbox_version", tenant.SandboxVersion);
    d.Set("idle_session_lifetime", tenant.IdleSessionLifetime);
    if (const auto* flags = tenant.GetFlags()) {
      d.Set(
          "flags",
          json::array({{
              {"change_pwd_flow_v1", Value(flags->ChangePasswordFlowV1)},
              {"enable_client_connections", Value(flags->EnableClientConnections)},
              {"enable_apis_section", Value(flags->EnableAPIsSection)},
              {"enable_pipeline2", Value(flags->EnablePipeline2)},
              {"enable_dynamic_client_registration", Value(flags->EnableDynamicClientRegistration)},
              {"enable_custom_domain_in_emails", Value(flags->EnableCustomDomainInEmails)},
              {"universal_login", Value(flags->UniversalLogin)},
              {"enable_legacy_logs_search_v2", Value(flags->EnableLegacyLogsSearchV2)},
              {"disable_clickjack_protection_headers",
               Value(flags->DisableClickjackProtectionHeaders)},
              {"enable_public_signup_user_exists_error",
               Value(flags->EnablePublicSignupUserExistsError)},
          }}));
    }
    if (const auto* login = tenant.GetUniversalLogin(); login && login->GetColors()) {
      const auto& colors = *login->GetColors();
      d.Set("universal_login",
            json::array({{{"colors",
                           json::array({{{"primary", Value(colors.Primary)},
                                         {"page_background", Value(colors.PageBackground)}}})}}}));
    }
    return common::Status();
  });
}

common::Status updateTenant(framework::ResourceData& d, const std::any& meta) {
  management::Tenant tenant = buildTenant(d);
  return UpdatedThenRead(d, meta, management::TenantManager(Api(meta)).Update(tenant), readTenant);
}

// The settings cannot be deleted: the handle is forgotten, the tenant keeps
// them as they are.
common::Status deleteTenant(framework::ResourceData& d, const std::any&) {
  d.SetId("");
  return {};
}

}  // namespace ossel
