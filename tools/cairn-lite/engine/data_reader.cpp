/*
 * Plans how each configured data source is read, at once through the plug-in or later during the
 * apply, and reads them again on refresh. Whether `planned` is a JSON object tells the two cases
 * apart, and both ReadsDuringApply and KnownOf rest on that. A refresh walks the dependency order,
 * so that values just read can resolve the arguments of data sources further on.
 */
#include "engine/data_reader.h"

#include "config/resolve.h"

#include <map>
#include <vector>

#include "text/display_text.h"

namespace cairn_lite {

namespace {

// Every value of a data source that is read during the apply.
Json AllUnknown() { return Json::array({Json::array({"id"}), Json::array({"attributes"})}); }

// A missing id becomes an empty string and missing attributes an empty object.
StateResource EntryOf(const ResourceConfig& dc, const Json& state) {
  StateResource entry;
  entry.address = dc.address;
  entry.mode = ResourceMode::kData;
  entry.type = dc.type;
  entry.name = dc.name;
  entry.id = state.value("id", std::string());
  entry.attributes = state.value("attributes", Json::object());
  return entry;
}

}  // namespace

common::StatusOr<Change> PlanDataSource(Plugin& plugin, const ResourceConfig& dc,
                                        const ResolvedConfig& resolved,
                                        const std::set<std::string>& depends_on,
                                        bool depends_on_changes) {
  Change c;
  c.address = dc.address;
  c.type = dc.type;
  c.name = dc.name;
  c.mode = ResourceMode::kData;
  c.configured = true;
  c.action = PlanAction::kRead;
  c.depends_on.assign(depends_on.begin(), depends_on.end());
  c.config = resolved.config;
  c.config_unknown = resolved.unknown;
  // Read at plan time, it would see what it depends on before the apply changes it.
  if (!resolved.unknown.empty() || depends_on_changes) {
    // `planned` stays null, which is how ReadsDuringApply recognises the postponed read.
    c.unknown = AllUnknown();
    return c;
  }
  auto read = plugin.ReadDataSource(dc.type, resolved.config);
  if (!read.ok()) {
    return common::Status::Error(Printable(dc.address) + ": " + read.status().message());
  }
  c.planned = std::move(*read);
  return c;
}

KnownResource KnownOf(const Change& data) {
  if (ReadsDuringApply(data)) return KnownResource{Json::object(), AllUnknown()};
  return KnownResource{data.planned, Json::array()};
}

bool ReadsDuringApply(const Change& data) {
  return data.action == PlanAction::kRead && !data.planned.is_object();
}

// `configured` stays false, and `prior` and `planned` stay null.
Change ForgetDataSource(const StateResource& entry) {
  Change c;
  c.address = entry.address;
  c.type = entry.type;
  c.name = entry.name;
  c.mode = ResourceMode::kData;
  c.action = PlanAction::kForget;
  return c;
}

common::Status RefreshDataSources(Plugin& plugin, const Configuration& config,
                                  const DependencyMap& deps, State& state) {
  auto order = DependencyOrder(deps);
  if (!order.ok()) return order.status();
  std::map<std::string, KnownResource> known;
  // Data entries already in the state are left out, so an old value is not used to resolve an
  // argument before its source is read again.
  for (const auto& [address, r] : state.resources) {
    if (!r.IsData()) known[address] = KnownResource{r.ProtocolState(), Json::array()};
  }
  // Holds `known` by reference, so it also finds what the loop below adds.
  const ResourceLookup lookup = [&](const std::string& address) -> const KnownResource* {
    auto it = known.find(address);
    return it == known.end() ? nullptr : &it->second;
  };
  std::string errors;
  for (const auto& address : *order) {
    const ResourceConfig* dc = config.FindData(address);
    if (!dc) continue;
    auto resolved = ResolveDataSource(config, *dc, lookup);
    if (!resolved.ok()) return resolved.status();
    if (!resolved->unknown.empty()) continue;  // waits for a resource the state lacks
    auto read = plugin.ReadDataSource(dc->type, resolved->config);
    if (!read.ok()) {
      // A failed read does not end the loop: its old entry stays in the state, and the other
      // sources are still tried. The state may therefore be partly updated when an error is
      // returned.
      errors += (errors.empty() ? "" : "\n") + Printable(address) + ": " + read.status().message();
      continue;
    }
    known[address] = KnownResource{*read, Json::array()};
    state.resources[address] = EntryOf(*dc, *read);
  }
  if (!errors.empty()) return common::Status::Error(errors);
  return common::Status();
}

}  // namespace cairn_lite
