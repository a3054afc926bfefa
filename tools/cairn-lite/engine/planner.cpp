#include "engine/planner.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <cstdio>

#include "config/lifecycle.h"
#include "config/references.h"
#include "config/resolve.h"
#include "engine/data_reader.h"
#include "engine/graph_walker.h"
#include "engine/progress.h"
#include "text/display_text.h"

namespace cairn_lite {

using common::Status;

namespace {

// Errors gathered from parallel work, in a stable order.
std::string SortedLines(const std::string& text) {
  // Lines b, a and lines a, b both come out as a, b, whichever thread reported first. After the
  // last line `start` becomes text.size() + 1, which ends the loop.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

namespace {

// One read_resources call: states of one type, with their addresses.
struct ReadChunk {
  std::string type;
  std::vector<std::string> addresses;
  // Compact until sent: a chunk holds thousands.
  std::vector<CompactJson> states;
};

// Each chunk makes the plug-in walk the type's whole listing again, so a
// type is split only when its request would grow too large: the bounds keep
// the request, and an answer of about its size, well below the protocol's
// largest message (64 MiB) and the plug-in's memory modest.
constexpr std::size_t kChunkStates = 20'000;
constexpr std::size_t kChunkBytes = std::size_t{16} << 20;

// The managed resources of `state` grouped by type, in address order.
std::vector<ReadChunk> ReadChunks(const State& state) {
  std::map<std::string, std::vector<ReadChunk>> by_type;
  std::map<std::string, std::size_t> bytes;  // of the type's last chunk
  for (const auto& [address, r] : state.resources) {
    if (r.IsData()) continue;  // data sources are read from their configuration
    CompactJson protocol_state = r.ProtocolStateText();
    const std::size_t size = protocol_state.text().size() + 1;
    auto& chunks = by_type[r.type];
    if (chunks.empty() || chunks.back().addresses.size() >= kChunkStates ||
        bytes[r.type] + size > kChunkBytes) {
      chunks.push_back(ReadChunk{r.type, {}, {}});
      bytes[r.type] = 0;
    }
    chunks.back().addresses.push_back(address);
    chunks.back().states.push_back(std::move(protocol_state));
    bytes[r.type] += size;
  }
  std::vector<ReadChunk> out;
  for (auto& [type, chunks] : by_type) {
    for (auto& c : chunks) out.push_back(std::move(c));
  }
  return out;
}

// Adds a call's figure to its type's; one call that did not say makes the
// type's figure unknown.
void CountRequests(RefreshRequests& counted, const std::string& type, RequestCount n) {
  auto [it, fresh] = counted.try_emplace(type, n);
  if (fresh) return;
  it->second = it->second && n ? RequestCount(*it->second + *n) : std::nullopt;
}

}  // namespace

void AddRequests(RefreshRequests& into, const RefreshRequests& from) {
  for (const auto& [type, n] : from) CountRequests(into, type, n);
}

Status RefreshState(Plugin& plugin, State& state, int parallelism, const std::atomic<bool>* stop,
                    const OnRead& on_read, const RefreshSettings& settings) {
  std::mutex mu;
  std::string errors;
  RefreshRequests counted;
  // Reads are reported only when slow, on standard error so that
  // `plan --json` keeps standard output to itself.
  Progress progress(
      [](const std::string& address, const std::string& verb, std::chrono::seconds elapsed) {
        std::fprintf(stderr, "%s\n", StillText(address, verb, elapsed).c_str());
        std::fflush(stderr);
      });
  // Under `mu`: what one read of `address` answered.
  const auto record = [&](const std::string& address, const common::StatusOr<Json>& read) {
    if (!read.ok()) {
      if (!errors.empty()) errors += "\n";
      errors += Printable(address) + ": " + read.status().message();
      return false;
    }
    if (read->is_null() || !read->is_object()) {
      state.resources.erase(address);
      if (on_read) on_read(address, nullptr);
      return true;
    }
    StateResource& r = state.resources.at(address);
    if (read->contains("id") && (*read)["id"].is_string()) r.id = (*read)["id"];
    if (read->contains("attributes") && (*read)["attributes"].is_object()) {
      // An unchanged value keeps the text it shares with the unrefreshed copy.
      CompactJson now((*read)["attributes"]);
      if (!(now == r.attributes)) r.attributes = std::move(now);
    }
    if (on_read) on_read(address, &r);
    return true;
  };

  DependencyMap singles;  // read one by one
  std::size_t not_started = 0;
  if (settings.one_by_one) {
    for (const auto& [address, r] : state.resources) {
      if (!r.IsData()) singles[address];
    }
  } else {
    std::vector<ReadChunk> chunks = ReadChunks(state);
    DependencyMap nodes;
    std::map<std::string, std::size_t> chunk_of;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::string node = std::to_string(i);
      nodes[node];
      chunk_of[node] = i;
    }
    not_started += WalkGraph(
        nodes, parallelism,
        [&](const std::string& node) {
          ReadChunk& chunk = chunks[chunk_of.at(node)];
          const std::size_t n = chunk.addresses.size();
          auto batch = [&] {
            ProgressScope tracked(&progress,
                                  progress.Quietly(chunk.type + " (" + std::to_string(n) +
                                                       (n == 1 ? " resource)" : " resources)"),
                                                   "reading"));
            auto answer = plugin.ReadResources(chunk.type, chunk.states);
            chunk.states = {};  // not needed once answered
            return answer;
          }();
          std::lock_guard<std::mutex> lock(mu);
          if (!batch.ok()) {
            for (const auto& address : chunk.addresses) record(address, batch.status());
            return false;
          }
          if (!batch->supported) {
            for (const auto& address : chunk.addresses) singles[address];
            return true;
          }
          CountRequests(counted, chunk.type, batch->requests);
          for (std::size_t i = 0; i < n; ++i) {
            const auto& result = batch->results[i];
            record(chunk.addresses[i], result.ok() ? common::StatusOr<Json>(result->Get())
                                                   : common::StatusOr<Json>(result.status()));
          }
          return true;
        },
        [](const std::string&, const std::string&) {}, stop);
  }
  if (!singles.empty()) {
    not_started += WalkGraph(
        singles, parallelism,
        [&](const std::string& address) {
          StateResource current;
          {
            std::lock_guard<std::mutex> lock(mu);
            current = state.resources.at(address);
          }
          RequestCount requests;
          auto read = [&] {
            ProgressScope tracked(&progress, progress.Quietly(address, "reading"));
            return plugin.ReadResource(current.type, current.ProtocolState(), &requests);
          }();
          std::lock_guard<std::mutex> lock(mu);
          CountRequests(counted, current.type, requests);
          return record(address, read);
        },
        [](const std::string&, const std::string&) {}, stop);
  }
  if (settings.requests) AddRequests(*settings.requests, counted);
  if (!errors.empty()) return Status::Error(SortedLines(errors));
  if (stop != nullptr && stop->load() && not_started > 0) {
    return Status::Error("interrupted before every resource was read; nothing was changed");
  }
  return Status();
}

namespace {

// The prior state a configured resource is planned from: null when it is not
// in the state, nothing when it could not be read (the run fails anyway).
using PriorOf = std::function<std::optional<Json>(const std::string& address)>;

// Plans the configured resources, then those only in the state.
struct Planning {
  std::vector<Change> changes;
  std::string errors;
  std::mutex mu;
  // Addresses this apply changes (or reads during the apply): a data source
  // that depends on one is read after it.
  std::set<std::string> pending;
  // Addresses some block refers to: only their planned values are kept
  // for the walk.
  std::set<std::string> referenced;

  void AddError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    if (!errors.empty()) errors += "\n";
    errors += text;
  }

  // A data source's node of the walk: read now, or left for the apply.
  void PlanData(Plugin& plugin, const Configuration& config, const ResourceConfig& dc,
                const std::set<std::string>& depends_on, const ResourceLookup& lookup,
                std::map<std::string, KnownResource>& planned);
  // A resource's node: its plan from the plug-in, with the values known so
  // far. `done` runs once it is planned, here or from the plan's answer.
  void PlanResource(Plugin& plugin, const Configuration& config, const ResourceConfig& rc,
                    const std::set<std::string>& depends_on, const PriorOf& prior_of,
                    const ResourceLookup& lookup, std::map<std::string, KnownResource>& planned,
                    const NodeDone& done);
  // Keeps the change `plan` makes of `c`.
  void Planned(Change& c, common::StatusOr<PlanAnswer>& plan, ResolvedConfig& resolved,
               std::map<std::string, KnownResource>& planned);
  Status PlanConfigured(Plugin& plugin, const Configuration& config, const DependencyMap& deps,
                        const PriorOf& prior_of, int parallelism);
  void PlanLeaving(Plugin& plugin, const Configuration& config, const State& state,
                   bool destroy_all, int parallelism);
  common::StatusOr<std::vector<Change>> Result();
};

void Planning::PlanData(Plugin& plugin, const Configuration& config, const ResourceConfig& dc,
                        const std::set<std::string>& depends_on, const ResourceLookup& lookup,
                        std::map<std::string, KnownResource>& planned) {
  common::StatusOr<ResolvedConfig> resolved = ResolvedConfig{};
  bool waits = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    resolved = ResolveDataSource(config, dc, lookup);
    for (const auto& d : depends_on) waits = waits || pending.count(d) > 0;
  }
  if (!resolved.ok()) return AddError(Printable(dc.address) + ": " + resolved.status().message());
  auto c = PlanDataSource(plugin, dc, *resolved, depends_on, waits);
  if (!c.ok()) return AddError(c.status().message());  // dependents plan on with unknowns
  std::lock_guard<std::mutex> lock(mu);
  if (ReadsDuringApply(*c)) pending.insert(dc.address);
  if (referenced.count(dc.address)) planned[dc.address] = KnownOf(*c);
  changes.push_back(std::move(*c));
}

void Planning::PlanResource(Plugin& plugin, const Configuration& config, const ResourceConfig& rc,
                            const std::set<std::string>& depends_on, const PriorOf& prior_of,
                            const ResourceLookup& lookup,
                            std::map<std::string, KnownResource>& planned, const NodeDone& done) {
  Change c;
  c.address = rc.address;
  c.type = rc.type;
  c.name = rc.name;
  c.configured = true;
  c.depends_on.assign(depends_on.begin(), depends_on.end());
  std::optional<Json> read = prior_of(rc.address);
  if (!read) return done(true);  // its read failed, and so does the run
  const Json prior = std::move(*read);
  c.prior = prior;
  common::StatusOr<ResolvedConfig> resolved = ResolvedConfig{};
  {
    std::lock_guard<std::mutex> lock(mu);
    resolved = ResolveResource(config, rc, lookup, prior);
  }
  if (!resolved.ok()) {
    AddError("resource." + Printable(rc.address) + ": " + resolved.status().message());
    return done(true);  // dependents plan on with unknown values, as one run reports all
  }
  if (!HasIgnoredChanges(rc.lifecycle)) {
    // No second plan can follow: the answer finishes the node where it is
    // read.
    auto change = std::make_shared<Change>(std::move(c));
    auto values = std::make_shared<ResolvedConfig>(std::move(*resolved));
    plugin.PlanResourceChangeAsync(
        rc.type, prior, values->config, values->unknown,
        [this, change, values, &planned, done](common::StatusOr<PlanAnswer> plan) {
          Planned(*change, plan, *values, planned);
          done(true);
        });
    return;
  }
  auto plan = plugin.PlanResourceChange(rc.type, prior, resolved->config, resolved->unknown);
  if (plan.ok() && plan->action == PlanAction::kReplace) {
    // A replacement creates anew, from the configured values.
    common::StatusOr<ResolvedConfig> configured = ResolvedConfig{};
    {
      std::lock_guard<std::mutex> lock(mu);
      configured = ResolveResource(config, rc, lookup, Json());
    }
    if (configured.ok()) {
      auto replace =
          plugin.PlanResourceChange(rc.type, prior, configured->config, configured->unknown);
      if (!replace.ok()) {
        AddError(Printable(rc.address) + ": " + replace.status().message());
        return done(true);
      }
      if (replace->action == PlanAction::kReplace) plan = std::move(replace);
    }
  }
  Planned(c, plan, *resolved, planned);
  done(true);
}

void Planning::Planned(Change& c, common::StatusOr<PlanAnswer>& plan, ResolvedConfig& resolved,
                       std::map<std::string, KnownResource>& planned) {
  if (!plan.ok()) {
    AddError(Printable(c.address) + ": " + plan.status().message());
    return;
  }
  c.action = plan->action;
  c.planned = plan->planned_state;
  c.unknown = plan->unknown;
  c.requires_replace = plan->requires_replace;
  c.config = resolved.config;
  c.config_unknown = std::move(resolved.unknown);
  std::lock_guard<std::mutex> lock(mu);
  if (IsChange(c)) pending.insert(c.address);
  // Kept whole only for what another block refers to.
  if (referenced.count(c.address)) {
    Json& values = plan->planned_state;
    planned[c.address] =
        KnownResource{values.is_null() ? Json::object() : std::move(values), c.unknown};
  }
  changes.push_back(std::move(c));
}

Status Planning::PlanConfigured(Plugin& plugin, const Configuration& config,
                                const DependencyMap& deps, const PriorOf& prior_of,
                                int parallelism) {
  auto order = DependencyOrder(deps);
  if (!order.ok()) return order.status();
  // Planned in dependency order, independent resources at once, so the
  // known values of a resource flow into its dependents' plans.
  std::map<std::string, KnownResource> planned;
  ResourceLookup lookup = [&](const std::string& address) -> const KnownResource* {
    auto it = planned.find(address);
    return it == planned.end() ? nullptr : &it->second;
  };
  // The blocks of the configuration with what each needs: `deps` itself
  // when it names exactly those (as the configuration's own dependencies
  // do), so that thousands of entries are not copied.
  bool exact = deps.size() == config.resources.size() + config.data_sources.size();
  for (const auto* blocks : {&config.resources, &config.data_sources}) {
    for (const auto& b : *blocks) exact = exact && deps.count(b.address) > 0;
  }
  DependencyMap restricted;
  if (!exact) {
    for (const auto* blocks : {&config.resources, &config.data_sources}) {
      for (const auto& b : *blocks) {
        auto d = deps.find(b.address);
        restricted[b.address] = d == deps.end() ? std::set<std::string>{} : d->second;
      }
    }
  }
  const DependencyMap& configured = exact ? deps : restricted;
  for (const auto& [address, needs] : configured) referenced.insert(needs.begin(), needs.end());
  // One change each: a vector left to grow holds up to twice that.
  changes.reserve(configured.size());
  // Plans finish their resources where their answers are read.
  WalkGraphAsync(
      configured, parallelism,
      [&](const std::string& address, NodeDone done) {
        if (const ResourceConfig* dc = config.FindData(address)) {
          PlanData(plugin, config, *dc, configured.at(address), lookup, planned);
          return done(true);
        }
        PlanResource(plugin, config, *config.Find(address), configured.at(address), prior_of,
                     lookup, planned, done);
      },
      [&] { return plugin.AwaitCompletions(std::chrono::milliseconds(100)); },
      [](const std::string&, const std::string&) {});
  return Status();
}

void Planning::PlanLeaving(Plugin& plugin, const Configuration& config, const State& state,
                           bool destroy_all, int parallelism) {
  DependencyMap leaving;  // in state only: planned for deletion, all at once
  for (const auto& [address, r] : state.resources) {
    if (r.IsData()) {
      // Its object is not ours to delete: only the entry goes.
      if (destroy_all || !config.FindData(address)) changes.push_back(ForgetDataSource(r));
      continue;
    }
    if (destroy_all || !config.Find(address)) leaving[address];
  }
  WalkGraph(
      leaving, parallelism,
      [&](const std::string& address) {
        const StateResource& r = state.resources.at(address);
        Change c;
        c.address = address;
        c.type = r.type;
        c.name = r.name;
        const Json prior = r.ProtocolState();
        c.prior = prior;
        c.depends_on = r.depends_on;
        auto plan = plugin.PlanResourceChange(r.type, prior, Json(), Json::array());
        if (!plan.ok()) {
          AddError(Printable(address) + ": " + plan.status().message());
          return true;
        }
        c.action = plan->action;
        c.planned = plan->planned_state;
        std::lock_guard<std::mutex> lock(mu);
        changes.push_back(std::move(c));
        return true;
      },
      [](const std::string&, const std::string&) {});
}

common::StatusOr<std::vector<Change>> Planning::Result() {
  if (!errors.empty()) return Status::Error(SortedLines(errors));
  // Parallel plans finish in any order; sorting by address gives the same list each run.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.address < b.address; });
  return std::move(changes);
}

}  // namespace

common::StatusOr<std::vector<Change>> RefreshAndPlan(Plugin& plugin, const Configuration& config,
                                                     const DependencyMap& deps, State& state,
                                                     bool destroy_all, int parallelism,
                                                     const std::atomic<bool>* stop,
                                                     const RefreshSettings& settings) {
  std::set<std::string> in_state;
  for (const auto& [address, r] : state.resources) in_state.insert(address);
  std::mutex mu;
  // Refreshed priors, nothing when gone; compact until planned.
  std::map<std::string, std::optional<StateResource>> read;
  // A plan waiting for its read, woken by that read alone.
  std::map<std::string, std::condition_variable*> waiting;
  bool finished = false;
  Status refreshed;
  auto refresh = [&] {
    refreshed = RefreshState(
        plugin, state, parallelism, stop,
        [&](const std::string& address, const StateResource* now) {
          std::lock_guard<std::mutex> lock(mu);
          read[address] = now ? std::optional<StateResource>(*now) : std::nullopt;
          auto it = waiting.find(address);
          if (it != waiting.end()) it->second->notify_one();
        },
        settings);
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
    for (auto& [address, waiter] : waiting) waiter->notify_one();
  };
  std::thread refresher;
  try {
    refresher = std::thread(refresh);
  } catch (const std::system_error&) {
    refresh();  // no thread to spare: refresh first, then plan
  }
  // Whatever way this returns, the refresh is over first: it uses `state`.
  struct JoinOnReturn {
    std::thread& thread;
    ~JoinOnReturn() {
      if (thread.joinable()) thread.join();
    }
  } join_on_return{refresher};
  Planning planning;
  Status st;
  if (!destroy_all) {
    PriorOf prior_of = [&](const std::string& address) -> std::optional<Json> {
      if (!in_state.count(address)) return Json();
      std::unique_lock<std::mutex> lock(mu);
      if (!finished && !read.count(address)) {
        std::condition_variable arrived;
        waiting[address] = &arrived;
        arrived.wait(lock, [&] { return finished || read.count(address); });
        waiting.erase(address);
      }
      auto it = read.find(address);
      if (it == read.end()) return std::nullopt;
      // Each resource is planned once.
      std::optional<StateResource> now = std::move(it->second);
      read.erase(it);
      lock.unlock();
      return now ? now->ProtocolState() : Json();
    };
    st = planning.PlanConfigured(plugin, config, deps, prior_of, parallelism);
  }
  if (refresher.joinable()) refresher.join();
  if (!refreshed.ok()) return refreshed;
  if (!st.ok()) return st;
  planning.PlanLeaving(plugin, config, state, destroy_all, parallelism);
  return planning.Result();
}

}  // namespace cairn_lite
