/*
 * Carries out a list of changes through the plug-in and records what each one leaves behind.
 * ApplyChanges builds one Run, whose Graph tells WalkGraph what has to finish before what;
 * WalkGraph then calls back Work for an address, or Skipped with the cause. Work either deletes or
 * goes to ApplyConfigured, which resolves references from resources finished earlier, plans again
 * and acts on that plan. Errors and counts gather in the Run under one mutex until the walk has
 * returned.
 */
#include "applier.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "graph_walker.h"
#include "progress.h"
#include "references.h"

namespace cairn_lite {

namespace {

using Clock = std::chrono::steady_clock;

std::string Elapsed(Clock::time_point start) {
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fs", s);
  return buf;
}

std::string IdOf(const Json& state) {
  if (state.is_object() && state.contains("id") && state["id"].is_string()) {
    return state["id"].get<std::string>();
  }
  return "";
}

class Run {
 public:
  Run(PluginClient& plugin, const Configuration& config, const std::vector<Change>& changes,
      StateStore& store)
      : plugin_(plugin), config_(config), store_(store) {
    for (const auto& c : changes) changes_[c.address] = c;
  }

  // Maps each address to those that must finish before it. If A referenced B and both leave the
  // configuration, the first loop gives neither any needs and the second adds A to B's, so A is
  // deleted before B.
  DependencyMap Graph() const {
    DependencyMap deps;
    for (const auto& [address, c] : changes_) {
      auto& needs = deps[address];
      if (c.configured) needs.insert(c.depends_on.begin(), c.depends_on.end());
    }
    // A resource leaving the configuration goes after everything that
    // referenced it (their deletes, or the updates that drop the reference).
    for (const auto& [address, c] : changes_) {
      if (!c.prior.is_object()) continue;
      for (const auto& d : PriorDependsOn(address)) {
        auto target = changes_.find(d);
        if (target != changes_.end() && !target->second.configured) deps[d].insert(address);
      }
    }
    return deps;
  }

  bool Work(const std::string& address) {
    const Change& c = changes_.at(address);
    if (!c.configured) return Delete(c, c.prior);
    return ApplyConfigured(c);
  }

  void Skipped(const std::string& address, const std::string& cause) {
    // Print locks mu_ itself and std::mutex is not recursive, so this has to come before the lock
    // below.
    Print(address + ": skipped because " + cause + " failed");
    std::lock_guard<std::mutex> lock(mu_);
    result_.skipped.push_back(address);
  }

  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  void SetProgress(Progress* progress) { progress_ = progress; }

  // Takes no lock and leaves result_ moved from, so call it once, after the walk.
  ApplyResult TakeResult() { return std::move(result_); }

 private:
  // Reports the operation while it runs long; ends with the scope.
  ProgressScope Track(const std::string& address, const char* verb) {
    return ProgressScope(progress_, progress_ ? progress_->Started(address, verb) : 0);
  }

  // Reads what the state has recorded, not the change's own depends_on. Graph runs before the
  // walk, so no Record of this run has replaced it yet.
  std::vector<std::string> PriorDependsOn(const std::string& address) const {
    State s = store_.Snapshot();
    auto it = s.resources.find(address);
    return it == s.resources.end() ? std::vector<std::string>{} : it->second.depends_on;
  }

  void Fail(const std::string& address, const std::string& message) {
    std::lock_guard<std::mutex> lock(mu_);
    result_.errors.push_back(address + ": " + message);
    result_.failed.push_back(address);
  }

  // Publishes a finished resource for the references of those that come after it. The empty array
  // says that none of its values is unknown any more.
  void Known(const std::string& address, const Json& state) {
    std::lock_guard<std::mutex> lock(mu_);
    known_[address] = KnownResource{state.is_object() ? state : Json::object(), Json::array()};
  }

  bool Record(const Change& c, const Json& state) {
    common::Status s = store_.Record(c.address, c.type, c.name, state, c.depends_on);
    if (!s.ok()) {
      Fail(c.address, "cannot save the state: " + s.message());
      return false;
    }
    return true;
  }

  bool Delete(const Change& c, const Json& prior) {
    auto start = Clock::now();
    Print(c.address + ": Destroying... [id=" + IdOf(prior) + "]");
    // The lambda bounds the life of tracked to the plug-in call, so progress reporting ends before
    // the outcome is recorded and printed.
    ApplyAnswer a = [&] {
      auto tracked = Track(c.address, "destroying");
      return plugin_.ApplyResourceChange(c.type, prior, Json(), Json::array(), Json());
    }();
    // Recorded before the status is looked at: null after success, the plug-in's answer after a
    // failure. When saving fails, the false returned below also keeps a replace from going on to
    // its create.
    bool saved = Record(c, a.status.ok() ? Json() : a.new_state);
    if (!a.status.ok()) {
      Fail(c.address, a.status.message());
      return false;
    }
    Print(c.address + ": Destruction complete after " + Elapsed(start));
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.destroyed;
    return saved;
  }

  bool Create(const Change& c, const Json& config, const Json& config_unknown) {
    // Planned with a null prior, since in a replace the caller's plan was made against the object
    // that has just been deleted.
    auto plan = plugin_.PlanResourceChange(c.type, Json(), config, config_unknown);
    if (!plan.ok()) {
      Fail(c.address, plan.status().message());
      return false;
    }
    auto start = Clock::now();
    Print(c.address + ": Creating...");
    ApplyAnswer a = [&] {
      auto tracked = Track(c.address, "creating");
      return plugin_.ApplyResourceChange(c.type, Json(), plan->planned_state, plan->unknown,
                                         config);
    }();
    bool saved = true;
    // A create that failed may still have made an object. If the answer carries an id, it goes
    // into the state before the error is reported, so a later run knows of it.
    if (!a.new_state.is_null() && !IdOf(a.new_state).empty()) saved = Record(c, a.new_state);
    if (!a.status.ok()) {
      Fail(c.address, a.status.message());
      return false;
    }
    Known(c.address, a.new_state);
    Print(c.address + ": Creation complete after " + Elapsed(start) + " [id=" + IdOf(a.new_state) +
          "]");
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.added;
    return saved;
  }

  bool ApplyConfigured(const Change& c) {
    const ResourceConfig* rc = config_.Find(c.address);
    if (!rc) {
      Fail(c.address, "not in the configuration");
      return false;
    }
    ResolvedConfig resolved;
    {
      // Held through the whole resolution because lookup hands out pointers into known_, which
      // other workers change through Known.
      std::lock_guard<std::mutex> lock(mu_);
      ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
        auto it = known_.find(a);
        return it == known_.end() ? nullptr : &it->second;
      };
      auto r = ResolveReferences(rc->body, lookup);
      if (!r.ok()) {
        // Pushed directly, as Fail would lock mu_ a second time.
        result_.errors.push_back(c.address + ": " + r.status().message());
        return false;
      }
      resolved = std::move(*r);
    }
    State now = store_.Snapshot();
    auto it = now.resources.find(c.address);
    Json prior = it == now.resources.end() ? Json() : it->second.ProtocolState();
    auto plan = plugin_.PlanResourceChange(c.type, prior, resolved.config, resolved.unknown);
    if (!plan.ok()) {
      Fail(c.address, plan.status().message());
      return false;
    }
    if (plan->action == "no-op") {
      Known(c.address, prior);
      // Nothing changes in the tenant, but the recorded depends_on orders later deletes, so a new
      // list is saved.
      if (it != now.resources.end() && it->second.depends_on != c.depends_on) {
        return Record(c, prior);
      }
      return true;
    }
    if (plan->action == "create") return Create(c, resolved.config, resolved.unknown);
    if (plan->action == "replace") {
      if (!Delete(c, prior)) return false;
      return Create(c, resolved.config, resolved.unknown);
    }
    if (plan->action == "delete") return Delete(c, prior);
    auto start = Clock::now();
    Print(c.address + ": Modifying... [id=" + IdOf(prior) + "]");
    ApplyAnswer a = [&] {
      auto tracked = Track(c.address, "modifying");
      return plugin_.ApplyResourceChange(c.type, prior, plan->planned_state, plan->unknown,
                                         resolved.config);
    }();
    // Saved whatever the status is, so after a failed update the state holds what the plug-in
    // answered.
    bool saved = Record(c, a.new_state);
    if (!a.status.ok()) {
      Fail(c.address, a.status.message());
      return false;
    }
    Known(c.address, a.new_state);
    Print(c.address + ": Modifications complete after " + Elapsed(start) +
          " [id=" + IdOf(a.new_state) + "]");
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.changed;
    return saved;
  }

  PluginClient& plugin_;
  const Configuration& config_;
  StateStore& store_;
  std::map<std::string, Change> changes_;
  std::mutex mu_;
  std::map<std::string, KnownResource> known_;
  ApplyResult result_;
  Progress* progress_ = nullptr;
};

}  // namespace

ApplyResult ApplyChanges(PluginClient& plugin, const Configuration& config,
                         const std::vector<Change>& changes, StateStore& store, int parallelism,
                         const ApplyOptions& options) {
  Run run(plugin, config, changes, store);
  // Its callback prints through run, so it is declared after run and destroyed before it. That is
  // also why Run gets the pointer from a setter and not in its constructor.
  Progress progress([&](const std::string& line) { run.Print(line); }, options.progress_every);
  run.SetProgress(&progress);
  const std::size_t not_started = WalkGraph(
      run.Graph(), parallelism, [&](const std::string& a) { return run.Work(a); },
      [&](const std::string& a, const std::string& cause) { run.Skipped(a, cause); }, options.stop);
  ApplyResult result = run.TakeResult();
  // A stop that comes when nothing is left to start is no interruption. With 3 resources not
  // started, interrupted becomes 3 and one error is added.
  if (options.stop != nullptr && options.stop->load() && not_started > 0) {
    result.interrupted = not_started;
    result.errors.push_back("interrupted: " + std::to_string(not_started) +
                            " resource(s) not started; the state holds every one that finished");
  }
  return result;
}

}  // namespace cairn_lite
