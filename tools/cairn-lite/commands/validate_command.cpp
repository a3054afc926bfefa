// validate: every fault of the configuration at once, as text or --json lines.

#include "commands/session.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/complete_command.h"
#include "commands/interrupt.h"
#include "commands/output_command.h"
#include "commands/state_commands.h"
#include "commands/version.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/lifecycle.h"
#include "config/owned_lists.h"
#include "config/references.h"
#include "config/resolve.h"
#include "config/sensitivity.h"
#include "config/variables.h"
#include "engine/applier.h"
#include "engine/data_reader.h"
#include "engine/export.h"
#include "engine/held_state_port.h"
#include "engine/moves.h"
#include "engine/planner.h"
#include "engine/run.h"
#include "engine/saved_plan.h"
#include "engine/targets.h"
#include "output/apply_output.h"
#include "output/graph_dot.h"
#include "output/json_lines.h"
#include "output/plan_output.h"
#include "output/plan_report_html.h"
#include "rpc/plugin_client.h"
#include "state/state_backend.h"
#include "state/state_store.h"
#include "text/display_text.h"
#include "text/provider_name.h"

namespace cairn_lite {

using common::Status;

namespace {

// One finding of validate: whose it is, the plug-in's or the checker's
// words, and the line a person reads.
struct Finding {
  std::string address;  // TYPE.NAME, provider.ossel, or empty for the file
  std::string summary;
  std::string line;
};

// The declared resource a checker's message is about: its messages start
// "resource.TYPE.NAME: " or "resource.TYPE.NAME.ATTR...: ".
std::string AddressIn(const std::string& message, const Configuration& config) {
  if (message.rfind(kProviderAddress, 0) == 0) return kProviderAddress;
  std::string found;
  for (const auto& r : config.resources) {
    const std::string prefix = "resource." + Printable(r.address);
    if (message.rfind(prefix, 0) != 0 || prefix.size() >= message.size()) continue;
    const char next = message[prefix.size()];
    if ((next == ':' || next == '.') && r.address.size() > found.size()) found = r.address;
  }
  return found;
}

// validate --json: one JSON line per diagnostic, then a summary line; the
// exit status is the same as without.
int ValidateResult(const Options& o, const std::vector<Finding>& found,
                   const SecretTexts_& secrets) {
  std::string errors;
  for (const auto& f : found) errors += (errors.empty() ? "" : "\n") + f.line;
  if (o.json) {
    for (const auto& f : found) {
      std::printf("%s", LineText(DiagnosticLine(f.address, Redacted(f.summary, secrets))).c_str());
    }
    std::printf(
        "%s",
        LineText({{"type", "summary"}, {"valid", found.empty()}, {"error_count", found.size()}})
            .c_str());
    // Standard output is for machines; the error text still goes where every
    // failing command puts it.
    return found.empty() ? 0 : Fail(errors, secrets);
  }
  if (found.empty()) {
    std::printf("Success! The configuration is valid.\n");
    return 0;
  }
  return Fail(errors, secrets);
}

// The plug-in checks each data source's arguments, every reference unknown.
void ValidateDataSources(Session& s, std::vector<Finding>& found) {
  for (const auto& dc : s.config.data_sources) {
    auto resolved = ResolveDataSource(s.config, dc, nullptr);
    Status st = resolved.ok() ? s.plugin->ValidateDataSourceConfig(dc.type, resolved->config,
                                                                   resolved->unknown)
                              : resolved.status();
    if (!st.ok())
      found.push_back({dc.address, st.message(), Printable(dc.address) + ": " + st.message()});
  }
}

}  // namespace

int Validate(const Options& o) {
  Session s;
  Status st = Open(o, s, false);
  if (!st.ok()) {
    // Every fault the host's checks found, one finding each.
    std::vector<Finding> found;
    for (const auto& failure : Failures(st.message())) {
      found.push_back({AddressIn(failure, s.config), failure, failure});
    }
    return ValidateResult(o, found, s.secrets);
  }
  std::vector<Finding> found;
  st = s.plugin->ValidateProviderConfig(s.config.provider, Json::array());
  if (!st.ok()) {
    found.push_back(
        {kProviderAddress, st.message(), std::string(kProviderAddress) + ": " + st.message()});
  }
  std::vector<ResolvedConfig> resolved_all(s.config.resources.size());
  std::vector<bool> resolved_ok(s.config.resources.size(), false);
  for (std::size_t i = 0; i < s.config.resources.size(); ++i) {
    const ResourceConfig& r = s.config.resources[i];
    // Nothing is applied here, so every reference to a resource is unknown.
    auto resolved = ResolveResource(s.config, r, nullptr, Json());
    if (!resolved.ok()) {
      const std::string& message = resolved.status().message();
      found.push_back({r.address, message, "resource." + Printable(r.address) + ": " + message});
      continue;
    }
    resolved_all[i] = std::move(*resolved);
    resolved_ok[i] = true;
  }
  // Each check is a round trip to the plug-in, which answers several at once.
  std::vector<Status> checked(resolved_all.size());
  std::atomic<std::size_t> next{0};
  const auto check = [&] {
    for (std::size_t i; (i = next++) < resolved_all.size();) {
      if (!resolved_ok[i]) continue;
      checked[i] = s.plugin->ValidateResourceConfig(
          s.config.resources[i].type, resolved_all[i].config, resolved_all[i].unknown);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(std::max(o.parallelism, 1), checked.size());
  for (std::size_t w = 1; w < wanted; ++w) workers.emplace_back(check);
  check();
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (checked[i].ok()) continue;
    const std::string& address = s.config.resources[i].address;
    found.push_back(
        {address, checked[i].message(), Printable(address) + ": " + checked[i].message()});
  }
  for (const auto& conflict : OwnedListConflicts(s.config)) {
    found.push_back({conflict.address, conflict.message,
                     Printable(conflict.address) + ": " + conflict.message});
  }
  ValidateDataSources(s, found);
  return ValidateResult(o, found, s.secrets);
}

}  // namespace cairn_lite
