#include "ossel/resource_ossel_branding.h"

#include <re2/re2.h>

#include "framework/validators.h"
#include "management/branding.h"
#include "ossel/singleton_type.h"
#include "ossel/wire_binding.h"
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

// An emptied text that is written is sent; one left out keeps the tenant's.
const Binding<Branding>& BrandingFields() {
  static const Binding<Branding> fields = {
      {"colors", KeptBlock({{"primary", Colour()}, {"page_background", Colour()}})},
      {"favicon_url", Url(), &Branding::FaviconURL, WrittenText},
      {"logo_url", Url(), &Branding::LogoURL, WrittenText},
      {"font", KeptBlock({{"url", Url()}})},
  };
  return fields;
}

// An absent value becomes JSON null, which keeps it apart from a text that is present but empty.
json Text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// One element in each block always, so that a block written empty compares equal.
void ReadBlocks(framework::ResourceData& d, const Branding& b) {
  const management::BrandingColors colors = b.Colors.value_or(management::BrandingColors{});
  d.Set("colors", json::array({{{"primary", Text(colors.Primary)},
                                {"page_background", Text(colors.PageBackground)}}}));
  const management::BrandingFont font = b.Font.value_or(management::BrandingFont{});
  d.Set("font", json::array({{{"url", Text(font.URL)}}}));
}

// Nothing written is new: there is nothing to send.
bool IsEmpty(const Branding& b) { return !b.Colors && !b.FaviconURL && !b.LogoURL && !b.Font; }

}  // namespace

framework::Resource newBranding() {
  return SingletonType<management::BrandingManager, Branding>{.fields = BrandingFields(),
                                                              .build = buildBranding,
                                                              .id = kId,
                                                              .read_rest = ReadBlocks,
                                                              .sends_nothing = IsEmpty}
      .Resource();
}

Branding buildBranding(const framework::ResourceData& d) {
  Branding branding = BrandingFields().Build(d);
  management::BrandingColors colors;
  colors.Primary = WrittenText(d, "colors.0.primary");
  colors.PageBackground = WrittenText(d, "colors.0.page_background");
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
