#include "engine/applier.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "config/references.h"
#include "config/resolve.h"
#include "engine/apply_events.h"
#include "engine/data_reader.h"
#include "engine/graph_walker.h"
#include "engine/progress.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string IdOf(const Json& state) {
  if (state.is_object() && state.contains("id") && state["id"].is_string()) {
    return state["id"].get<std::string>();
  }
  return "";
}

class Run {
 public:
  Run(Plugin& plugin, const Configuration& config, const std::vector<Change>& changes,
      StatePort& store, ApplyOutput& output)
      : plugin_(plugin), config_(config), store_(store), output_(output) {
    for (const auto& c : changes) {
      changes_.emplace(c.address, &c);
      if (c.configured) referenced_.insert(c.depends_on.begin(), c.depends_on.end());
    }
  }

  DependencyMap Graph() const {
    DependencyMap deps;
    for (const auto& [address, c] : changes_) {
      auto& needs = deps[address];
      if (c->configured) needs.insert(c->depends_on.begin(), c->depends_on.end());
    }
    // A resource leaving the configuration goes after everything that
    // referenced it (their deletes, or the updates that drop the reference).
    for (const auto& [address, c] : changes_) {
      if (!c->prior.is_object()) continue;
      for (const auto& d : PriorDependsOn(address)) {
        auto target = changes_.find(d);
        if (target != changes_.end() && !target->second->configured) deps[d].insert(address);
      }
    }
    return deps;
  }

  // `done` runs once the resource is over, here or from the completion of
  // its plug-in call.
  void Work(const std::string& address, const NodeDone& done) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      started_.insert(address);
    }
    const Change& c = *changes_.at(address);
    if (c.IsData()) return done(ApplyData(c));
    if (!c.configured) return DeleteAsync(c, c.prior, done);
    ApplyConfigured(c, done);
  }

  void Skipped(const std::string& address, const std::string& cause) {
    output_.Skipped(address, cause);
    std::lock_guard<std::mutex> lock(mu_);
    started_.insert(address);
    result_.skipped.push_back(address);
  }

  // The changes neither started nor skipped; unchanged resources are walked
  // too, but there is nothing to do for them.
  std::size_t ChangesNotStarted() {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (const auto& [address, c] : changes_) n += IsChange(*c) && !started_.count(address) ? 1 : 0;
    return n;
  }

  void SetProgress(Progress* progress) { progress_ = progress; }

  ApplyResult TakeResult() { return std::move(result_); }

 private:
  // Reports the operation while it runs long; ends with the scope.
  ProgressScope Track(const std::string& address, PlanAction action) {
    return ProgressScope(progress_,
                         progress_ ? progress_->Started(address, ActionText(action)) : 0);
  }

  std::vector<std::string> PriorDependsOn(const std::string& address) const {
    auto r = store_.Find(address);
    return r ? r->depends_on : std::vector<std::string>{};
  }

  // `action` is what was being done when it failed; `as_sent`, when given,
  // is the plug-in's own text of `message` for machine-readable output.
  void Fail(const std::string& address, PlanAction action, const std::string& message,
            const std::string& as_sent = "") {
    output_.Errored(address, action, as_sent.empty() ? message : as_sent);
    std::lock_guard<std::mutex> lock(mu_);
    result_.errors.push_back(Printable(address) + ": " + message);
    if (action == PlanAction::kCreate) result_.failed_creates.emplace_back(address, message);
    // An operation that failed and then could not be saved fails twice.
    if (std::find(result_.failed.begin(), result_.failed.end(), address) == result_.failed.end()) {
      result_.failed.push_back(address);
    }
  }

  // Kept only for what another resource refers to: the store holds the rest.
  void Known(const std::string& address, const Json& state) {
    if (!referenced_.count(address)) return;
    std::lock_guard<std::mutex> lock(mu_);
    known_[address] = KnownResource{state.is_object() ? state : Json::object(), Json::array()};
  }

  // Keeps `state` for `c` with the others of its batch of answers, then
  // runs `then` with whether it was saved (at once when there is nothing to
  // keep). The records wait for FlushRecords, which syncs them together.
  void Defer(const Change& c, PlanAction action, std::optional<Json> state,
             std::function<void(bool)> then) {
    if (!state) return then(true);
    std::lock_guard<std::mutex> lock(deferred_mu_);
    deferred_.push_back(
        Deferred{Recording{c.address, c.type, c.name, std::move(*state), c.depends_on}, action,
                 std::move(then)});
  }

 public:
  // Records what the completions deferred, then finishes their resources;
  // whether there was any.
  bool FlushRecords() {
    std::vector<Deferred> batch;
    {
      std::lock_guard<std::mutex> lock(deferred_mu_);
      batch.swap(deferred_);
    }
    if (batch.empty()) return false;
    std::vector<Recording> records;
    records.reserve(batch.size());
    for (auto& d : batch) records.push_back(std::move(d.record));
    const std::vector<common::Status> saved = store_.RecordAll(records);
    for (size_t i = 0; i < batch.size(); ++i) {
      const bool ok = i < saved.size() && saved[i].ok();
      if (!ok) {
        Fail(records[i].address, batch[i].action,
             "cannot save the state: " +
                 (i < saved.size() ? saved[i].message() : std::string("not recorded")));
      }
      batch[i].then(ok);
    }
    return true;
  }

 private:
  bool Record(const Change& c, PlanAction action, const Json& state) {
    common::Status s = store_.Record(c.address, c.type, c.name, state, c.depends_on);
    if (!s.ok()) {
      Fail(c.address, action, "cannot save the state: " + s.message());
      return false;
    }
    return true;
  }

  // The operation's progress report, kept until its answer's completion.
  std::shared_ptr<ProgressScope> TrackAsync(const std::string& address, PlanAction action) {
    return std::make_shared<ProgressScope>(
        progress_, progress_ ? progress_->Started(address, ActionText(action)) : 0);
  }

  bool Delete(const Change& c, const Json& prior) {
    auto start = Clock::now();
    output_.Started(c.address, PlanAction::kDelete, IdOf(prior));
    ApplyAnswer a = [&] {
      auto tracked = Track(c.address, PlanAction::kDelete);
      return plugin_.ApplyResourceChange(c.type, prior, Json(), Json::array(), Json());
    }();
    return Deleted(c, IdOf(prior), a, start);
  }

  void DeleteAsync(const Change& c, const Json& prior, const NodeDone& done) {
    auto start = Clock::now();
    std::string id = IdOf(prior);
    output_.Started(c.address, PlanAction::kDelete, id);
    auto tracked = TrackAsync(c.address, PlanAction::kDelete);
    plugin_.ApplyResourceChangeAsync(
        c.type, prior, Json(), Json::array(), Json(),
        [this, &c, id = std::move(id), start, tracked, done](ApplyAnswer a) mutable {
          tracked.reset();
          auto answer = std::make_shared<ApplyAnswer>(std::move(a));
          Defer(c, PlanAction::kDelete, DeleteRecord(*answer),
                [this, &c, id, start, answer, done](bool saved) {
                  done(AfterDelete(c, id, *answer, start, saved));
                });
        });
  }

  static Json DeleteRecord(const ApplyAnswer& a) { return a.status.ok() ? Json() : a.new_state; }

  bool Deleted(const Change& c, const std::string& id, const ApplyAnswer& a,
               Clock::time_point start) {
    return AfterDelete(c, id, a, start, Record(c, PlanAction::kDelete, DeleteRecord(a)));
  }

  bool AfterDelete(const Change& c, const std::string& id, const ApplyAnswer& a,
                   Clock::time_point start, bool saved) {
    if (!a.status.ok()) {
      Fail(c.address, PlanAction::kDelete, a.status.message(), a.error_as_sent);
      return false;
    }
    output_.Completed(c.address, PlanAction::kDelete, id, SecondsSince(start));
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.destroyed;
    return saved;
  }

  // `plan` is a create's plan (no prior state). The create is noted in the
  // state before it is sent, so a run that dies before its result is
  // recorded leaves a trace of an object that may exist in the tenant.
  bool Create(const Change& c, const PlanAnswer& plan, const Json& config) {
    if (!NoteCreate(c)) return false;
    auto start = Clock::now();
    output_.Started(c.address, PlanAction::kCreate, "");
    ApplyAnswer a = [&] {
      auto tracked = Track(c.address, PlanAction::kCreate);
      return plugin_.ApplyResourceChange(c.type, Json(), plan.planned_state, plan.unknown, config);
    }();
    return Created(c, a, start);
  }

  void CreateAsync(const Change& c, const PlanAnswer& plan, const Json& config,
                   const NodeDone& done) {
    if (!NoteCreate(c)) return done(false);
    auto start = Clock::now();
    output_.Started(c.address, PlanAction::kCreate, "");
    auto tracked = TrackAsync(c.address, PlanAction::kCreate);
    plugin_.ApplyResourceChangeAsync(c.type, Json(), plan.planned_state, plan.unknown, config,
                                     [this, &c, start, tracked, done](ApplyAnswer a) mutable {
                                       tracked.reset();
                                       auto answer = std::make_shared<ApplyAnswer>(std::move(a));
                                       Defer(c, PlanAction::kCreate, CreateRecord(*answer),
                                             [this, &c, start, answer, done](bool saved) {
                                               done(AfterCreate(c, *answer, start, saved));
                                             });
                                     });
  }

  bool NoteCreate(const Change& c) {
    common::Status noted = store_.BeginCreate(c.address, c.type, c.name);
    if (!noted.ok()) {
      Fail(c.address, PlanAction::kCreate,
           "cannot save the state before creating: " + noted.message());
      return false;
    }
    return true;
  }

  // What a finished create records; nothing keeps it in flight.
  static std::optional<Json> CreateRecord(const ApplyAnswer& a) {
    if (!IdOf(a.new_state).empty()) return a.new_state;
    // The plug-in says nothing was created, or never got the request; an
    // error after which the object may exist keeps the create in flight.
    if ((a.answered && !a.outcome_unknown) || !a.sent) return Json();
    return std::nullopt;
  }

  bool Created(const Change& c, const ApplyAnswer& a, Clock::time_point start) {
    const std::optional<Json> record = CreateRecord(a);
    return AfterCreate(c, a, start, !record || Record(c, PlanAction::kCreate, *record));
  }

  bool AfterCreate(const Change& c, const ApplyAnswer& a, Clock::time_point start, bool saved) {
    if (!a.status.ok()) {
      Fail(c.address, PlanAction::kCreate, a.status.message(), a.error_as_sent);
      return false;
    }
    Known(c.address, a.new_state);
    output_.Completed(c.address, PlanAction::kCreate, IdOf(a.new_state), SecondsSince(start));
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.added;
    return saved;
  }

  // The plan made before the apply, while the configuration it was made
  // from is still what the resource gets; planning again only pays when
  // values that were unknown are known now.
  common::StatusOr<PlanAnswer> PlanFor(const Change& c, const Json& prior,
                                       const ResolvedConfig& resolved) {
    // Compared as texts: a parse of each would cost more.
    if (c.config_unknown == resolved.unknown && c.config == CompactJson(resolved.config) &&
        c.prior == CompactJson(prior)) {
      PlanAnswer plan;
      plan.action = c.action;
      plan.planned_state = c.planned;
      plan.unknown = c.unknown;
      plan.requires_replace = c.requires_replace;
      return plan;
    }
    return plugin_.PlanResourceChange(c.type, prior, resolved.config, resolved.unknown);
  }

  void ApplyConfigured(const Change& c, const NodeDone& done) {
    const ResourceConfig* rc = config_.Find(c.address);
    if (!rc) {
      Fail(c.address, c.action, "not in the configuration");
      return done(false);
    }
    std::optional<StateResource> current = store_.Find(c.address);
    Json prior = current ? current->ProtocolState() : Json();
    auto resolving = [&] {
      std::lock_guard<std::mutex> lock(mu_);
      ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
        auto it = known_.find(a);
        return it == known_.end() ? nullptr : &it->second;
      };
      return ResolveResource(config_, *rc, lookup, prior);
    }();
    if (!resolving.ok()) {
      Fail(c.address, c.action, resolving.status().message());
      return done(false);
    }
    const ResolvedConfig resolved = std::move(*resolving);
    auto plan = PlanFor(c, prior, resolved);
    if (!plan.ok()) {
      Fail(c.address, c.action, plan.status().message());
      return done(false);
    }
    if (plan->action == PlanAction::kNoOp) {
      Known(c.address, prior);
      if (current && current->depends_on != c.depends_on)
        return done(Record(c, PlanAction::kUpdate, prior));
      return done(true);
    }
    if (plan->action == PlanAction::kCreate) return CreateAsync(c, *plan, resolved.config, done);
    if (plan->action == PlanAction::kReplace) return done(Replace(c, *rc, prior));
    if (plan->action == PlanAction::kDelete) return DeleteAsync(c, prior, done);
    auto start = Clock::now();
    output_.Started(c.address, PlanAction::kUpdate, IdOf(prior));
    auto tracked = TrackAsync(c.address, PlanAction::kUpdate);
    plugin_.ApplyResourceChangeAsync(c.type, prior, plan->planned_state, plan->unknown,
                                     resolved.config,
                                     [this, &c, start, tracked, done](ApplyAnswer a) mutable {
                                       tracked.reset();
                                       auto answer = std::make_shared<ApplyAnswer>(std::move(a));
                                       Defer(c, PlanAction::kUpdate, answer->new_state,
                                             [this, &c, start, answer, done](bool saved) {
                                               done(AfterUpdate(c, *answer, start, saved));
                                             });
                                     });
  }

  // Replaced one step after the other: the delete, then a create planned on
  // its own.
  bool Replace(const Change& c, const ResourceConfig& rc, const Json& prior) {
    if (!Delete(c, prior)) return false;
    // The protocol plans a replacement's create on its own, from nothing,
    // and from the configured values (changes ignored or not).
    auto configured = [&] {
      std::lock_guard<std::mutex> lock(mu_);
      ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
        auto it = known_.find(a);
        return it == known_.end() ? nullptr : &it->second;
      };
      return ResolveResource(config_, rc, lookup, Json());
    }();
    if (!configured.ok()) {
      Fail(c.address, PlanAction::kCreate, configured.status().message());
      return false;
    }
    auto create =
        plugin_.PlanResourceChange(c.type, Json(), configured->config, configured->unknown);
    if (!create.ok()) {
      Fail(c.address, PlanAction::kCreate, create.status().message());
      return false;
    }
    return Create(c, *create, configured->config);
  }

  bool AfterUpdate(const Change& c, const ApplyAnswer& a, Clock::time_point start, bool saved) {
    if (!a.status.ok()) {
      Fail(c.address, PlanAction::kUpdate, a.status.message(), a.error_as_sent);
      return false;
    }
    Known(c.address, a.new_state);
    output_.Completed(c.address, PlanAction::kUpdate, IdOf(a.new_state), SecondsSince(start));
    std::lock_guard<std::mutex> lock(mu_);
    ++result_.changed;
    return saved;
  }

  // A data source: its values recorded (read during the apply when it had to
  // wait), or its entry dropped; the tenant is never changed.
  bool ApplyData(const Change& c) {
    if (c.action == PlanAction::kForget) return Record(c, PlanAction::kForget, Json());
    Json state = c.planned;
    if (ReadsDuringApply(c)) {
      const ResourceConfig* dc = config_.FindData(c.address);
      if (!dc) {
        Fail(c.address, PlanAction::kRead, "not in the configuration");
        return false;
      }
      auto resolved = [&] {
        std::lock_guard<std::mutex> lock(mu_);
        ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
          auto it = known_.find(a);
          return it == known_.end() ? nullptr : &it->second;
        };
        return ResolveDataSource(config_, *dc, lookup);
      }();
      if (!resolved.ok()) {
        Fail(c.address, PlanAction::kRead, resolved.status().message());
        return false;
      }
      if (!resolved->unknown.empty()) {
        Fail(c.address, PlanAction::kRead,
             "its arguments are still unknown after what they refer to");
        return false;
      }
      auto start = Clock::now();
      output_.Started(c.address, PlanAction::kRead, "");
      auto read = [&] {
        auto tracked = Track(c.address, PlanAction::kRead);
        return plugin_.ReadDataSource(c.type, resolved->config);
      }();
      if (!read.ok()) {
        Fail(c.address, PlanAction::kRead, read.status().message());
        return false;
      }
      state = std::move(*read);
      output_.Completed(c.address, PlanAction::kRead, IdOf(state), SecondsSince(start));
    }
    Known(c.address, state);
    std::optional<StateResource> current = store_.Find(c.address);
    if (current && current->ProtocolState() == state) return true;  // nothing new to write
    return Record(c, PlanAction::kRead, state);
  }

  Plugin& plugin_;
  const Configuration& config_;
  StatePort& store_;
  ApplyOutput& output_;
  std::map<std::string, const Change*> changes_;  // the caller's, which outlive the run
  std::set<std::string> referenced_;              // addresses some change refers to
  struct Deferred {
    Recording record;
    PlanAction action;
    std::function<void(bool)> then;
  };
  std::mutex deferred_mu_;
  std::vector<Deferred> deferred_;  // records of finished calls, not yet saved
  std::mutex mu_;
  std::map<std::string, KnownResource> known_;
  std::set<std::string> started_;
  ApplyResult result_;
  Progress* progress_ = nullptr;
};

}  // namespace

ApplyResult ApplyChanges(Plugin& plugin, const Configuration& config,
                         const std::vector<Change>& changes, StatePort& store, int parallelism,
                         ApplyOutput& output, const ApplyOptions& options) {
  Run run(plugin, config, changes, store, output);
  Progress progress(
      [&](const std::string& address, const std::string& what, std::chrono::seconds elapsed) {
        // Track labels each operation with its action's text.
        output.StillRunning(address, ParseAction(what).value_or(PlanAction::kNoOp), elapsed);
      },
      options.progress_every);
  run.SetProgress(&progress);
  // Answers finish their resources where they are read: no thread waits
  // for each one.
  const std::size_t left = WalkGraphAsync(
      run.Graph(), parallelism, [&](const std::string& a, NodeDone done) { run.Work(a, done); },
      [&] {
        // The records of a batch of answers share one sync.
        const bool waited = plugin.AwaitCompletions(std::chrono::milliseconds(100));
        return run.FlushRecords() || waited;
      },
      [&](const std::string& a, const std::string& cause) { run.Skipped(a, cause); }, options.stop);
  const std::size_t not_started = left > 0 ? run.ChangesNotStarted() : 0;
  ApplyResult result = run.TakeResult();
  // Every change is durable in the journal already; this folds it into the
  // file a reader sees.
  const common::Status saved = store.Save();
  if (!saved.ok()) result.errors.push_back("cannot save the state: " + saved.message());
  if (options.stop != nullptr && options.stop->load() && not_started > 0) {
    result.interrupted = not_started;
    result.errors.push_back(InterruptedMessage(not_started));
  }
  return result;
}

std::string InterruptedMessage(std::size_t not_started) {
  return "interrupted: " + std::to_string(not_started) +
         " resource(s) not started; the state holds every one that finished";
}

}  // namespace cairn_lite
