/*
 * Manages the tenant's one branding record as a resource with a fixed id. Create sets that id and
 * then runs Update, which sends what buildBranding collects from the configuration and ends with
 * Read, so the state holds the tenant's answer. If nothing is to be sent, Update only reads.
 * Forget clears the id without a request.
 */
#include "ossel/resource_ossel_branding.h"

#include <re2/re2.h>

#include "framework/validators.h"
#include "management/branding.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/written_change.h"

namespace ossel {
namespace {

using management::Branding;
using nlohmann::json;

// Create and ListBranding must give the same id, so both take it from here.
constexpr const char* kId = "branding";

// "" is allowed: an emptied value that is written is sent.
framework::Attribute Colour() {
  // "#fff", "#1a2B3c" and "" match; "#ffff" and "fff" do not.
  static const RE2 pattern("^(#[0-9A-Fa-f]{6}|#[0-9A-Fa-f]{3})?$");
  return framework::String().Optional().Computed().ValidateWith(
      framework::MatchesPattern(pattern, "a colour is written #rrggbb"));
}

framework::Attribute Url() {
  static const RE2 pattern("^(https?://[^\\s]+)?$");
  return framework::String().Optional().Computed().ValidateWith(
      framework::MatchesPattern(pattern, "expected an http:// or https:// URL"));
}

// Each block is kept as the tenant holds it when left out.
framework::Attribute KeptBlock(framework::Schema schema) {
  // With at most one element, the fixed index 0 in paths such as "colors.0.primary" reaches the
  // whole block.
  return framework::ListOfBlock(std::move(schema)).Optional().Computed().MaxItems(1);
}

framework::Schema BrandingSchema() {
  return {
      {"colors", KeptBlock({{"primary", Colour()}, {"page_background", Colour()}})},
      {"favicon_url", Url()},
      {"logo_url", Url()},
      {"font", KeptBlock({{"url", Url()}})},
  };
}

// An absent value becomes JSON null, which keeps it apart from a text that is present but empty.
json Text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::BrandingManager(Api(meta)).Read(), [&](const Branding& b) {
    d.Set("favicon_url", Text(b.FaviconURL));
    d.Set("logo_url", Text(b.LogoURL));
    // One element always, so that a block written empty compares equal.
    const management::BrandingColors colors = b.Colors.value_or(management::BrandingColors{});
    d.Set("colors", json::array({{{"primary", Text(colors.Primary)},
                                  {"page_background", Text(colors.PageBackground)}}}));
    // As with the colours, a missing font becomes one element whose url is null.
    const management::BrandingFont font = b.Font.value_or(management::BrandingFont{});
    d.Set("font", json::array({{{"url", Text(font.URL)}}}));
  });
}

// Relies on buildBranding leaving a block unset when none of its members is written; a block set
// but hollow would count as something to send.
bool IsEmpty(const Branding& b) { return !b.Colors && !b.FaviconURL && !b.LogoURL && !b.Font; }

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  Branding branding = buildBranding(d);
  // Nothing written is new: there is nothing to send.
  if (IsEmpty(branding)) return Read(d, meta);
  return UpdatedThenRead(d, meta, management::BrandingManager(Api(meta)).Update(branding), Read);
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  d.SetId(kId);
  return Update(d, meta);
}

// The branding cannot be deleted: the handle is forgotten, the tenant keeps it.
common::Status Forget(framework::ResourceData& d, const std::any&) {
  d.SetId("");
  return {};
}

}  // namespace

framework::Resource newBranding() {
  return ResourceOf(BrandingSchema(), Create, Read, Update, Forget);
}

Branding buildBranding(const framework::ResourceData& d) {
  Branding branding;
  branding.FaviconURL = WrittenText(d, "favicon_url");
  branding.LogoURL = WrittenText(d, "logo_url");
  management::BrandingColors colors;
  colors.Primary = WrittenText(d, "colors.0.primary");
  colors.PageBackground = WrittenText(d, "colors.0.page_background");
  // One written member is enough: with only primary written, the block goes out with
  // page_background unset.
  if (colors.Primary || colors.PageBackground) branding.Colors = colors;
  management::BrandingFont font;
  font.URL = WrittenText(d, "font.0.url");
  if (font.URL) branding.Font = font;
  return branding;
}

common::StatusOr<std::vector<std::string>> ListBranding(const std::any&) {
  // The tenant is not asked, since the handle has the same id everywhere.
  return std::vector<std::string>{kId};
}

}  // namespace ossel
