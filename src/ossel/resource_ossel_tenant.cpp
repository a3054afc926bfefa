/*
 * Maps the tenant's one settings object to a resource. TenantFields binds the plain settings
 * directly, while the nested blocks have tables of their own and are handled one by one. On the
 * way out, buildTenant fills the bound settings and then adds each block, passed through Written
 * so that values the plan merely filled in can be dropped. On the way back, ReadBlocks stores the
 * blocks that the answer holds. SingletonType ties both directions together for newTenant, and
 * NewTenantId supplies the id a create records.
 */
#include "ossel/resource_ossel_tenant.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <re2/re2.h>

#include "framework/validators.h"
#include "management/tenant.h"
#include "ossel/listed_ids.h"
#include "ossel/singleton_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

// The settings object always exists with values, so whatever the
// configuration leaves out is kept as the tenant has it: every attribute,
// and every setting inside a block that the block may leave out, is
// optional+computed.
framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

// A block element reduced to what the configuration wrote in it: settings
// the plan filled in from the tenant stay out of the request, and a bool
// written explicitly counts even when false.
MapData Written(const framework::ResourceData& d, const std::string& key, const json& element) {
  // Blocks are lists of at most one element, so ".0" names the block itself: "flags" is looked up
  // as "flags.0".
  const json written = d.GetRawConfig(key + ".0");
  // With no written object to compare against, the element is passed on whole.
  if (!written.is_object() || !element.is_object()) return BlockElement(d, key, element);
  json kept = json::object();
  for (const auto& [name, value] : element.items()) {
    auto it = written.find(name);
    // A setting left out shows up as null in the written block. If only enable_pipeline2 = false
    // was written, the other flags are dropped and that false is kept, because false is not null.
    if (it != written.end() && !it->is_null()) kept[name] = value;
  }
  return BlockElement(d, key, kept);
}

// A list that the plan changed or that a create gives, empty ones included,
// so that clearing the list reaches the tenant.
std::optional<std::vector<json>> ListOrCleared(const Data& d, const std::string& key) {
  // An unchanged list on an existing resource is left out of the request, so the tenant keeps its
  // own.
  if (!d.IsNewResource() && !d.HasChange(key)) return std::nullopt;
  if (!d.GetOkExists(key).second) return std::nullopt;
  return Slice(d, key);
}

// Block `key` of `parent` (at `path` in the configuration): its first
// element, as far as the configuration wrote it.
template <class Block>
void BuildBlock(const framework::ResourceData& d, const Data& parent, const std::string& key,
                const std::string& path, const Binding<Block>& fields, std::optional<Block>& out) {
  // When the list is empty the callback does not run and `out` stays unset. The key finds the
  // block inside its parent and the path finds it in the whole configuration; they differ for a
  // nested block, such as "colors" at "universal_login.0.colors".
  List(parent, key).First([&](const json& element) {
    out = fields.Build(Written(d, path, element));
  });
}

// The answer's block as the one element of its attribute.
template <class Block>
void ReadBlock(framework::ResourceData& d, const std::string& key, const Block* block,
               const Binding<Block>& fields) {
  // A block missing from the answer leaves the attribute as the state has it, rather than clearing
  // it.
  if (block != nullptr) d.Set(key, json::array({fields.Element(*block)}));
}

// Shared by the change-password and Guardian MFA pages, which have the same two settings. Each
// page type gets its own static table.
template <class Page>
const Binding<Page>& PageFields() {
  static const Binding<Page> fields = {
      {"enabled", framework::Bool().Required(), &Page::Enabled},
      {"html", framework::String().Required(), &Page::HTML},
  };
  return fields;
}

// These settings are required and not Kept, so a configuration that writes an error page has to
// give all of them.
const Binding<management::TenantErrorPage>& ErrorPageFields() {
  using management::TenantErrorPage;
  static const Binding<TenantErrorPage> fields = {
      {"html", framework::String().Required(), &TenantErrorPage::HTML},
      {"show_log_link", framework::Bool().Required(), &TenantErrorPage::ShowLogLink},
      {"url", framework::String().Required(), &TenantErrorPage::URL},
  };
  return fields;
}

const Binding<management::TenantFlags>& FlagsFields() {
  using management::TenantFlags;
  // Each flag is Kept, so a block may name a single flag and leave the others to the tenant.
  static const Binding<TenantFlags> fields = {
      {"change_pwd_flow_v1", Kept(framework::Bool()), &TenantFlags::ChangePasswordFlowV1},
      {"enable_client_connections", Kept(framework::Bool()), &TenantFlags::EnableClientConnections},
      {"enable_apis_section", Kept(framework::Bool()), &TenantFlags::EnableAPIsSection},
      {"enable_pipeline2", Kept(framework::Bool()), &TenantFlags::EnablePipeline2},
      {"enable_dynamic_client_registration", Kept(framework::Bool()),
       &TenantFlags::EnableDynamicClientRegistration},
      {"enable_custom_domain_in_emails", Kept(framework::Bool()),
       &TenantFlags::EnableCustomDomainInEmails},
      {"universal_login", Kept(framework::Bool()), &TenantFlags::UniversalLogin},
      {"enable_legacy_logs_search_v2", Kept(framework::Bool()),
       &TenantFlags::EnableLegacyLogsSearchV2},
      {"disable_clickjack_protection_headers", Kept(framework::Bool()),
       &TenantFlags::DisableClickjackProtectionHeaders},
      {"enable_public_signup_user_exists_error", Kept(framework::Bool()),
       &TenantFlags::EnablePublicSignupUserExistsError},
  };
  return fields;
}

const Binding<management::TenantUniversalLoginColors>& ColorsFields() {
  using management::TenantUniversalLoginColors;
  static const Binding<TenantUniversalLoginColors> fields = {
      {"primary", Kept(framework::String()), &TenantUniversalLoginColors::Primary},
      {"page_background", Kept(framework::String()), &TenantUniversalLoginColors::PageBackground},
  };
  return fields;
}

// Accepts "en", "pt-BR" and "zh-Hant-TW", but not "EN" or "pt_BR": the first part is lower case
// and the parts are joined by hyphens. The pattern is compiled once, on first use.
const RE2& LanguageCode() {
  static const RE2 code("^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$");
  return code;
}

framework::Attribute KeptBlock(framework::Schema schema) {
  return Kept(framework::ListOfBlock(std::move(schema)).MaxItems(1));
}

const Binding<management::Tenant>& TenantFields() {
  using management::Tenant;
  using management::TenantChangePassword;
  using management::TenantGuardianMFAPage;
  // Rows without a member pointer only declare a block's schema. A new block therefore needs two
  // more steps, one in buildTenant to send it and one in ReadBlocks to store it.
  // allowed_logout_urls goes through ListOrCleared so that an emptied list is sent as well.
  static const Binding<Tenant> fields = {
      {"change_password", KeptBlock(PageFields<TenantChangePassword>().Schema())},
      {"guardian_mfa_page", KeptBlock(PageFields<TenantGuardianMFAPage>().Schema())},
      {"default_audience",
       Kept(framework::String().References("ossel_resource_server", "identifier")),
       &Tenant::DefaultAudience},
      {"default_directory", Kept(framework::String().References("ossel_connection", "name")),
       &Tenant::DefaultDirectory},
      {"error_page", KeptBlock(ErrorPageFields().Schema())},
      {"friendly_name", Kept(framework::String()), &Tenant::FriendlyName},
      {"picture_url", Kept(framework::String()), &Tenant::PictureURL},
      {"support_email", Kept(framework::String()), &Tenant::SupportEmail},
      {"support_url", Kept(framework::String()), &Tenant::SupportURL},
      {"allowed_logout_urls", Kept(framework::ListOf(Type::kString)), &Tenant::AllowedLogoutURLs,
       ListOrCleared},
      {"session_lifetime", Kept(framework::Int()), &Tenant::SessionLifetime},
      {"sandbox_version", Kept(framework::String()), &Tenant::SandboxVersion},
      {"idle_session_lifetime", Kept(framework::Int()), &Tenant::IdleSessionLifetime},
      {"enabled_locales",
       Kept(framework::ListOf(Type::kString)
                .ValidateWith(framework::MatchesPattern(
                    LanguageCode(), "must be a language code such as \"en\" or \"pt-BR\""))),
       &Tenant::EnabledLocales, Slice},
      {"flags", KeptBlock(FlagsFields().Schema())},
      {"universal_login", KeptBlock({{"colors", KeptBlock(ColorsFields().Schema())}})},
  };
  return fields;
}

// What the bound rows leave: the blocks.
void ReadBlocks(framework::ResourceData& d, const management::Tenant& tenant) {
  using management::TenantChangePassword;
  using management::TenantGuardianMFAPage;
  ReadBlock(d, "change_password", tenant.GetChangePassword(), PageFields<TenantChangePassword>());
  ReadBlock(d, "guardian_mfa_page", tenant.GetGuardianMFAPage(),
            PageFields<TenantGuardianMFAPage>());
  ReadBlock(d, "error_page", tenant.GetErrorPage(), ErrorPageFields());
  ReadBlock(d, "flags", tenant.GetFlags(), FlagsFields());
  // Both levels may be absent, so both pointers are checked before the nested value is built. It
  // has the shape [{"colors": [{...}]}], one single-element list inside another, to match the
  // schema.
  if (const auto* login = tenant.GetUniversalLogin(); login && login->GetColors()) {
    d.Set("universal_login",
          json::array({{{"colors", json::array({ColorsFields().Element(*login->GetColors())})}}}));
  }
}

// The settings always exist; the resource takes any id for them, and a
// create records a new one.
constexpr const char* kId = "settings";

}  // namespace

std::string TenantId(std::chrono::system_clock::time_point now, std::uint32_t counter) {
  const auto since_epoch = now.time_since_epoch();
  // Rounds down and not toward zero, so the remainder is never negative: a quarter second before
  // the epoch gives -1 second and a remainder of 0.75.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // The remainder in microseconds divided by 100 lies between 0 and 9999 and so fits four digits.
  // For example, 0.012345 seconds is 12345 microseconds, which gives 123 and is printed as "0123".
  const auto ten_thousandths =
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count() / 100;
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // Gives the time in UTC, so ids do not depend on the machine's time zone, and writes to a local
  // struct instead of the shared one gmtime uses.
  gmtime_r(&whole, &utc);
  char text[64];
  // The text has a fixed layout: the prefix, 14 digits of date and time, 4 of fraction and 8 hex
  // digits of counter, 32 characters for a four-digit year. The counter 26 is printed as
  // "0000001a". tm_year counts from 1900 and tm_mon from 0, hence the additions.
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
    // Guards the counter alone. Each call copies its own number under the lock and formats the id
    // outside it, so two calls that see the same clock reading still get different ids. The first
    // number is 1, and the count starts over with each process, where the time part tells the runs
    // apart.
    std::lock_guard lock(mutex);
    mine = ++counter;
  }
  return TenantId(std::chrono::system_clock::now(), mine);
}

framework::Resource newTenant() {
  return SingletonType<management::TenantManager, management::Tenant>{.fields = TenantFields(),
                                                                      .build = buildTenant,
                                                                      .id = kId,
                                                                      .read_rest = ReadBlocks,
                                                                      .new_id = NewTenantId}
      .Resource();
}

management::Tenant buildTenant(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  // Fills only the settings bound to a member; the blocks are added one at a time below.
  management::Tenant tenant = TenantFields().Build(data);
  BuildBlock(d, data, "change_password", "change_password",
             PageFields<management::TenantChangePassword>(), tenant.ChangePassword);
  BuildBlock(d, data, "guardian_mfa_page", "guardian_mfa_page",
             PageFields<management::TenantGuardianMFAPage>(), tenant.GuardianMFAPage);
  BuildBlock(d, data, "error_page", "error_page", ErrorPageFields(), tenant.ErrorPage);
  BuildBlock(d, data, "flags", "flags", FlagsFields(), tenant.Flags);
  List(data, "universal_login").First([&](const json& element) {
    // The outer block is reduced first, so colors the configuration left out are dropped here and
    // the inner BuildBlock finds no element to send.
    const MapData block = Written(d, "universal_login", element);
    management::TenantUniversalLogin login;
    BuildBlock(d, block, "colors", "universal_login.0.colors", ColorsFields(), login.Colors);
    // Set whenever the outer block has an element, even if login.Colors stayed unset.
    tenant.UniversalLogin = std::move(login);
  });
  return tenant;
}

// There is a single settings object, so its fixed id is returned without asking the service.
ListedIds ListTenantSettings(const std::any&) { return std::vector<std::string>{kId}; }

}  // namespace ossel
