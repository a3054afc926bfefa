/*
 * Translates an organization between the resource's state and the management API's object. One
 * static binding holds the schema and carries the plain text fields both ways; branding and
 * metadata have no member in it, so buildOrganization fills them on the way out and ReadBlocks on
 * the way in. StandardType takes the binding with both functions and supplies the resource and the
 * batch read. The id helpers at the end also serve the connection and member types, which list
 * organizations first and name their objects by an organization's id.
 */
#include "ossel/resource_ossel_organization.h"

#include <re2/re2.h>

#include "framework/text_format.h"
#include "framework/validators.h"
#include "management/management_error.h"
#include "management/organization.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Organization;
using nlohmann::json;

constexpr std::size_t kMaxMetadata = 25;

framework::Attribute OrganizationName() {
  // The optional group lets one character stand alone, so "a" passes, while "a-" fails because the
  // last character must be a letter or digit. One character, up to 48 in the middle and one at the
  // end give the limit of 50.
  static const RE2 pattern("^[a-z0-9]([a-z0-9_-]{0,48}[a-z0-9])?$");
  return framework::String().Required().ValidateWith(framework::MatchesPattern(
      pattern,
      "1 to 50 lower-case letters, digits, - and _, starting and ending with a letter or digit"));
}

std::vector<std::string> AtMostMetadata(const json& value, const std::string& name) {
  // A value that is no object passes without an error here. The limit is inclusive: 25 entries
  // pass, 26 are refused.
  if (!value.is_object() || value.size() <= kMaxMetadata) return {};
  return {framework::Quote(name) + ": at most " + std::to_string(kMaxMetadata) + " entries, got " +
          std::to_string(value.size())};
}

std::vector<std::string> OnlyColors(const json& value, const std::string& name) {
  std::vector<std::string> errors;
  if (!value.is_object()) return errors;
  // The loop goes on after an unknown key, so a map with two wrong names gives two errors at once.
  // Keys are compared exactly, so "Primary" is refused; the colour values are not looked at.
  for (const auto& [key, v] : value.items()) {
    if (key != "primary" && key != "page_background") {
      errors.push_back(framework::Quote(name) + ": unknown colour " + framework::Quote(key) +
                       ", expected primary or page_background");
    }
  }
  return errors;
}

// Rows without a member pointer give the schema alone. A field added that way must also be handled
// in buildOrganization and ReadBlocks, or it never reaches the tenant or the state. Branding is a
// list held to one block, which is why BrandingOf looks at the first element only.
const Binding<Organization>& OrganizationFields() {
  static const Binding<Organization> fields = {
      {"name", OrganizationName(), &Organization::Name},
      {"display_name", framework::String().Optional(), &Organization::DisplayName},
      {"branding",
       framework::ListOfBlock({
                                  {"logo_url", framework::String().Optional()},
                                  {"colors", framework::Map().Optional().ValidateWith(OnlyColors)},
                              })
           .Optional()
           .MaxItems(1)},
      {"metadata", framework::Map().Optional().ValidateWith(AtMostMetadata)},
  };
  return fields;
}

// The configured branding as the tenant takes it; nullopt when it gives nothing.
std::optional<json> BrandingOf(const framework::ResourceData& d) {
  const json blocks = d.Get("branding");
  if (!blocks.is_array() || blocks.empty() || !blocks[0].is_object()) return std::nullopt;
  const json& block = blocks[0];
  json branding = json::object();
  if (auto url = block.find("logo_url"); url != block.end() && url->is_string() && !url->empty()) {
    branding["logo_url"] = *url;
  }
  json colors = json::object();
  if (auto given = block.find("colors"); given != block.end() && given->is_object()) {
    for (const auto& [key, value] : given->items()) {
      // A colour that is empty or no text is dropped: {"primary": "#111111", "page_background":
      // ""} sends primary alone. When no colour is left, the colors key is dropped as well.
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) colors[key] = value;
    }
  }
  if (!colors.empty()) branding["colors"] = std::move(colors);
  if (branding.empty()) return std::nullopt;
  return branding;
}

// The configured map; on update every recorded key it no longer has goes out
// as null, since the tenant merges metadata key by key.
management::wire::Map<std::optional<std::string>> MetadataOf(const framework::ResourceData& d) {
  management::wire::Map<std::optional<std::string>> metadata;
  const json configured = d.Get("metadata");
  if (configured.is_object()) {
    for (const auto& [key, value] : configured.items()) {
      if (value.is_string()) metadata[key] = value.get<std::string>();
    }
  }
  if (!d.IsNewResource()) {
    // The first half of the change is the value recorded before this update. With {"a": "1", "b":
    // "2"} recorded and {"a": "3"} configured, the result is a = "3" and b = null. The configured
    // keys must already be in the map here, since the contains check is what keeps their new
    // values from being overwritten with null.
    const json recorded = d.GetChange("metadata").first;
    if (recorded.is_object()) {
      for (const auto& [key, value] : recorded.items()) {
        if (!metadata.contains(key)) metadata[key] = std::nullopt;
      }
    }
  }
  return metadata;
}

// Both attributes are set on every read, even when the answer holds neither, so a value removed at
// the tenant also leaves the state.
common::Status ReadBlocks(framework::ResourceData& d, const Organization& org, const std::any&) {
  json branding = json::array();
  if (org.Branding && org.Branding->is_object()) {
    json block = json::object();
    const json& b = *org.Branding;
    if (auto url = b.find("logo_url"); url != b.end() && url->is_string()) {
      block["logo_url"] = *url;
    }
    if (auto colors = b.find("colors"); colors != b.end() && colors->is_object()) {
      json kept = json::object();
      for (const auto& [key, value] : colors->items()) {
        if (value.is_string()) kept[key] = value;
      }
      if (!kept.empty()) block["colors"] = std::move(kept);
    }
    // An answer whose branding has nothing usable gives an empty list, not a list with one empty
    // block.
    if (!block.empty()) branding.push_back(std::move(block));
  }
  d.Set("branding", std::move(branding));
  json metadata = json::object();
  for (const auto& [key, value] : org.GetMetadata()) {
    if (value) metadata[key] = *value;
  }
  // An empty map is recorded as null rather than as {}. Entries the tenant answers without a value
  // were skipped above and do not count.
  d.Set("metadata", metadata.empty() ? json() : std::move(metadata));
  return {};
}

const StandardType<management::OrganizationManager>& Type() {
  // Built on the first call and kept, so the resource and the batch read work from the same
  // binding, build function and ReadBlocks.
  static const StandardType<management::OrganizationManager> type{
      OrganizationFields(), buildOrganization, &Organization::ID, IdOnRead::kKept, ReadBlocks};
  return type;
}

}  // namespace

framework::Resource newOrganization() { return Type().Resource(); }

Organization buildOrganization(const framework::ResourceData& d) {
  Organization org = OrganizationFields().Build(d);
  const bool creating = d.IsNewResource();
  // An update sends branding only when it changed; otherwise the member stays unset. A create has
  // no earlier value to compare with, so it always looks at the configuration.
  if (creating || d.HasChange("branding")) {
    auto branding = BrandingOf(d);
    // Null clears the tenant's branding; a create simply leaves it out.
    if (branding) {
      org.Branding = std::move(*branding);
    } else if (!creating) {
      org.Branding = json();
    }
  }
  if (creating || d.HasChange("metadata")) {
    auto metadata = MetadataOf(d);
    // On an update that removes the last key the map is not empty: {"a": "1"} recorded and nothing
    // configured gives a = null, which has to go out. It is empty only when there is nothing to
    // set and nothing to remove.
    if (!metadata.empty()) org.Metadata = std::move(metadata);
  }
  return org;
}

ListedIds ListOrganizations(const std::any& meta) {
  return PagedIds<management::OrganizationManager>(
      meta, &management::OrganizationList::Organizations, &Organization::GetID);
}

// Names are unique in the tenant, so the service finds one by its name.
ListedIds FindOrganizations(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  // A configuration without a name finds nothing, and so does a name the tenant does not know:
  // both give an empty list with an ok status. Other failures are passed on, so the caller can
  // tell "none" from "could not ask".
  if (name.empty()) return std::vector<std::string>{};
  auto found = management::OrganizationManager(Api(meta)).ReadByName(name);
  if (!found.ok()) {
    if (management::IsNotFound(found.status())) return std::vector<std::string>{};
    return found.status();
  }
  if (found->GetID().empty()) return std::vector<std::string>{};
  return std::vector<std::string>{found->GetID()};
}

// Cuts at the first colon, so "org_1:a:b" gives "org_1" and "a:b", and the second half may hold
// colons itself. "org_1", ":a" and "org_1:" give false and leave both outputs as they were, so
// callers must check the result before using them.
bool SplitOrganizationId(const std::string& id, std::string* organization, std::string* second) {
  const auto colon = id.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == id.size()) return false;
  *organization = id.substr(0, colon);
  *second = id.substr(colon + 1);
  return true;
}

std::vector<common::Status> ReadListedOrganizations(std::vector<framework::ResourceData>& batch,
                                                    const std::any& meta) {
  return Type().ReadListed(batch, meta, &management::OrganizationList::Organizations,
                           &Organization::GetID);
}

}  // namespace ossel
