/*
 * Takes a run from the loaded state to the saved one. PlanChanges settles old entries, carries out
 * moves, configures the provider, refreshes, plans and checks; its PlanResult goes to
 * ApplyPlanned, which hands the state to `in.state` and carries the changes out. A refresh is
 * RefreshRun followed by FinishRefresh, and an import is ImportRun alone. The provider is
 * configured before the plug-in reads, finds or imports, and `in.state.Start` comes before Save or
 * Record. The creates in flight link the steps: planning warns, adopts or refuses because of them,
 * and ApplyPlanned prunes them.
 */
#include "engine/run.h"

#include <algorithm>
#include <string_view>

#include "config/lifecycle.h"
#include "engine/data_reader.h"
#include "engine/moves.h"
#include "engine/planner.h"
#include "engine/targets.h"
#include "text/display_text.h"
#include "text/provider_name.h"

namespace cairn_lite {

namespace {

using common::Status;

bool Destroys(const RunOptions& o) { return o.operation == Operation::kDestroy; }
// A destroy counts as an apply here, so code that means a plain apply also has to test
// !Destroys(o).
bool Applies(const RunOptions& o) {
  return o.operation == Operation::kApply || o.operation == Operation::kDestroy;
}

// With no start time the text runs straight on, "a create started by an earlier run"; with one it
// reads "a create started at T by an earlier run".
std::string InFlightText(const CreateInFlight& c) {
  return Printable(c.address) + ": a create started " +
         (c.started_at.empty() ? "" : "at " + Printable(c.started_at) + " ") +
         "by an earlier run was never recorded; the object may exist in the tenant";
}

// The planned create of `address`, if the plan creates it.
const Change* CreateOf(const std::vector<Change>& changes, const std::string& address) {
  // The pointer returned points into `changes`, so it must not be kept once that vector is
  // replaced, as planning again does.
  for (const auto& ch : changes) {
    if (ch.address == address &&
        (ch.action == PlanAction::kCreate || ch.action == PlanAction::kReplace))
      return &ch;
  }
  return nullptr;
}

// A schema with no `findable`, or one that is not a list, makes every type unfindable; the user is
// then asked for the id instead.
bool Findable(const ProviderSchema& schema, const std::string& type) {
  const Json findable = schema.raw.value("findable", Json::array());
  return findable.is_array() &&
         std::find(findable.begin(), findable.end(), Json(type)) != findable.end();
}

// What the tenant holds that matches the configuration of a create in
// flight, for the types the plug-in can find by what a configuration says.
struct Matches {
  // Tells "never asked" from "asked and found nothing": `ids` is empty in both, but the advice
  // differs.
  bool looked = false;
  std::vector<std::string> ids;
  std::string failure;  // why looking failed
};

// Searches by the configuration of the planned create, so without one there is nothing to search
// by and the plug-in is not called. A failed search is no error for the caller: it is kept in
// `failure` with `ids` empty, so adoption passes the entry over and Advice can still say what
// happened.
Matches MatchesOf(const RunInputs& in, const CreateInFlight& c, const Change* create) {
  Matches m;
  if (create == nullptr || !Findable(in.schema, c.type)) return m;
  m.looked = true;
  auto ids = in.plugin.FindResourceIds(c.type, create->config);
  if (ids.ok()) {
    m.ids = std::move(*ids);
  } else {
    m.failure = ids.status().message();
  }
  return m;
}

// How to settle a create in flight, given what the tenant holds.
std::string Advice(const RunOptions& o, const CreateInFlight& c, const Matches& m) {
  // The command comes from the options, so `import_command` has to be set in a run that gets here:
  // calling an empty std::function throws.
  const auto import = [&](const std::string& id) { return o.import_command(c.address, id); };
  const std::string otherwise =
      " (or, when it is not there, apply with --create-anew to create it)";
  // This test and the one for a failure have to come before the test for empty `ids`. Both cases
  // leave `ids` empty, and would otherwise be told that the tenant holds no matching object.
  if (!m.looked) return ". Find its id in the tenant and run: " + import("ID") + otherwise;
  if (!m.failure.empty()) {
    return "; looking for it in the tenant failed (" + m.failure +
           "). Find its id and run: " + import("ID") + otherwise;
  }
  if (m.ids.empty()) {
    return "; the tenant holds no object that matches its configuration, so apply with "
           "--create-anew to create it (or, if it is there after all, run: " +
           import("ID") + ")";
  }
  if (m.ids.size() == 1) {
    return "; the tenant holds one object that matches its configuration: import it with: " +
           import(m.ids[0]) + ", or apply with --adopt";
  }
  std::string ids;
  for (const auto& id : m.ids) ids += (ids.empty() ? "" : ", ") + Printable(id);
  return "; the tenant holds " + std::to_string(m.ids.size()) +
         " objects that match its configuration (" + ids +
         "), so none is adopted: import the right one with: " + import("ID");
}

// The tenant's answer when what a create makes exists already.
bool SaysItExists(const std::string& message) {
  // Goes by the wording of the message, upper and lower case included: "409 Conflict" matches, a
  // bare "409" does not.
  return message.find("409 Conflict") != std::string::npos ||
         message.find("already exists") != std::string::npos;
}

// For each create the tenant refused because the object exists, how to
// import it, with its id when the plug-in finds exactly one that matches.
void AddImportHints(const RunInputs& in, const RunOptions& o, const std::vector<Change>& changes,
                    ApplyResult& result) {
  for (const auto& [address, message] : result.failed_creates) {
    if (!SaysItExists(message)) continue;
    const Change* create = CreateOf(changes, address);
    std::string hint = "; the object exists in the tenant already: ";
    std::vector<std::string> ids;
    if (create && Findable(in.schema, create->type)) {
      auto found = in.plugin.FindResourceIds(create->type, create->config);
      // A failed search leaves `ids` empty, so the hint falls back to the form with the
      // placeholder, as it does for no match or several.
      if (found.ok()) ids = std::move(*found);
    }
    hint += ids.size() == 1 ? "import it with: " + o.import_command(address, ids[0])
                            : "find its id and import it with: " + o.import_command(address, "ID");
    // Has to be spelled exactly as the error line in `result.errors`, address, colon and message,
    // because the hint is attached by comparing whole lines. If the two forms drift apart, the
    // hint is silently lost.
    const std::string line = Printable(address) + ": " + message;
    for (auto& e : result.errors) {
      if (e == line) e += hint;
    }
  }
}

// Creates an earlier run started but never recorded: a plan shows them, an
// apply that would create one again stops unless the user asked for that.
// Entries of resources that left the configuration are reported and dropped
// by an apply, which would not create them.
Status CheckCreatesInFlight(const RunInputs& in, const RunOptions& o, const State& state,
                            const std::vector<Change>& changes) {
  // Gathers the text of each blocking create, one per line, so that a single failure names them
  // all.
  std::string blocked;
  for (const auto& [address, c] : state.creates_in_flight) {
    const Change* create = CreateOf(changes, address);
    // Only a plain apply that plans the create again, without --create-anew, is blocked. For the
    // same entry a plan gives a warning with the same advice, and a destroy gives a warning too.
    if (!Applies(o) || Destroys(o) || !create || o.create_anew) {
      std::string what = InFlightText(c);
      // A configured address that has no planned create, for instance because --target left it
      // out, matches none of these branches and is reported with the bare text.
      if (!in.config.Find(address)) {
        what += " (it is no longer in the configuration: delete it in the tenant if it is there)";
      } else if (create && !o.create_anew) {
        what += Advice(o, c, MatchesOf(in, c, create));
      } else if (create) {
        what += "; creating it again as --create-anew asks";
      }
      in.events.Warning(what);
      continue;
    }
    if (!blocked.empty()) blocked += "\n";
    blocked += InFlightText(c) + Advice(o, c, MatchesOf(in, c, create));
  }
  if (!blocked.empty()) return Status::Error(blocked);
  return Status();
}

// apply --adopt: imports, for each create in flight, the one object that
// matches its configuration; true when any was adopted. Ambiguous matches
// are never adopted.
common::StatusOr<bool> AdoptCreatesInFlight(const RunInputs& in, State& state,
                                            const std::vector<Change>& changes) {
  bool adopted = false;
  // The loop advances the iterator by hand, since an adopted entry is erased on the way and erase
  // returns the next one.
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    const CreateInFlight& c = it->second;
    const Matches m = MatchesOf(in, c, CreateOf(changes, c.address));
    // No match, several matches, a failed search and a type that cannot be searched for all end
    // here. The entry stays in flight, and CheckCreatesInFlight decides about it later.
    if (m.ids.size() != 1) {
      ++it;
      continue;
    }
    auto imported = in.plugin.ImportResource(c.type, m.ids[0]);
    // A failed import is passed on as `read`, so the one test below reports a failure of either
    // call.
    auto read = imported.ok() ? in.plugin.ReadResource(c.type, *imported) : imported;
    if (!read.ok()) return Status::Error(Printable(c.address) + ": " + read.status().message());
    // The search found an id but the read gave no object, so there is nothing to record and the
    // entry stays in flight.
    if (!read->is_object()) {
      ++it;
      continue;
    }
    StateResource r;
    r.address = c.address;
    r.type = c.type;
    r.name = c.name;
    r.id = read->value("id", std::string());
    r.attributes = read->value("attributes", Json::object());
    auto deps = in.deps.find(c.address);
    if (deps != in.deps.end()) r.depends_on.assign(deps->second.begin(), deps->second.end());
    in.events.Warning(Printable(c.address) + ": adopted " + Printable(r.id) +
                      ", the one object in the tenant that matches its configuration, whose "
                      "create an earlier run never recorded");
    // `c` refers into the entry erased on the next line, and the warning above needs `r.id`, so
    // the order is warning, move, erase.
    state.resources[c.address] = std::move(r);
    it = state.creates_in_flight.erase(it);
    adopted = true;
  }
  return adopted;
}

// A plan that would delete or replace a resource whose lifecycle says
// prevent_destroy fails before anything is sent.
Status CheckPreventDestroy(const Configuration& config, const std::vector<Change>& changes) {
  // The setting is read from the current configuration. A resource that has left it has no
  // lifecycle to look at, so its deletion passes this check.
  std::string errors;
  for (const auto& c : changes) {
    if (c.action != PlanAction::kDelete && c.action != PlanAction::kReplace) continue;
    const ResourceConfig* rc = config.Find(c.address);
    if (!rc || !rc->lifecycle.prevent_destroy) continue;
    std::string what = "destroy it";
    // A replacement also names the attributes that force it: two paths give "replace it (forced by
    // A, B)", and an empty list gives plain "replace it".
    if (c.action == PlanAction::kReplace) {
      std::string forcing;
      for (const auto& path : c.requires_replace) {
        forcing += (forcing.empty() ? "" : ", ") + Quote(AttributePathText(path));
      }
      what = "replace it" + (forcing.empty() ? "" : " (forced by " + forcing + ")");
    }
    errors += (errors.empty() ? "" : "\n") + Printable(c.address) +
              ": lifecycle.prevent_destroy is set, and the plan would " + what +
              "; nothing was changed (remove prevent_destroy from its lifecycle to allow it)";
  }
  if (errors.empty()) return Status();
  return Status::Error(errors);
}

// The pointer is a guard: the caller keeps it in a local variable, and what the hook ties to it
// lasts until that scope ends. Without a hook it is null and guards nothing.
std::shared_ptr<void> Reading(const RunOptions& o) {
  return o.while_reading ? o.while_reading() : nullptr;
}

// The refresh and the plan, then --target: the changes outside the
// targets' closure are left out.
Status RefreshPlanAndTarget(const RunInputs& in, const RunOptions& o, PlanResult& p) {
  // The refresh and the plan cover the whole configuration, and the targets then filter only
  // `p.changes`. `p.state` is updated in place, so a second call starts from what the first one
  // left there.
  auto changes = RefreshAndPlan(in.plugin, in.config, in.deps, p.state, Destroys(o), o.parallelism,
                                o.stop, RefreshSettings{o.refresh_one_by_one, &p.refresh_requests});
  if (!changes.ok()) return changes.status();
  p.changes = std::move(*changes);
  if (o.targets.empty()) return Status();
  auto targeted = TargetedAddresses(o.targets, in.config, in.deps, p.state, Destroys(o));
  if (!targeted.ok()) return targeted.status();
  KeepTargeted(p.changes, *targeted);
  return Status();
}

}  // namespace

Status PrepareState(const RunInputs& in, State& state, std::vector<MovedEntry>& moves) {
  // A create whose resource is in the state after all is settled.
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    it = state.resources.count(it->first) ? state.creates_in_flight.erase(it) : std::next(it);
  }
  // Runs after the loop above, so creates in flight are matched with resources under the addresses
  // the state was loaded with, before any move is carried out.
  auto carried = CarryOutMoves(in.config, state);
  if (!carried.ok()) return carried.status();
  moves = std::move(*carried);
  return Status();
}

common::StatusOr<PlanResult> PlanChanges(const RunInputs& in, const RunOptions& o, State loaded) {
  PlanResult p;
  p.state = std::move(loaded);
  Status st = PrepareState(in, p.state, p.moves);
  if (!st.ok()) return st;
  // Copied after the moves and before the refresh, so the moves are in both states and do not show
  // up as differences between them.
  p.unrefreshed = p.state;
  st = in.plugin.ConfigureProvider(in.config.provider);
  if (!st.ok()) return Status::Error(std::string(kProviderAddress) + ": " + st.message());
  {
    // Held to the end of the block, so it also covers the adoption and both checks.
    auto reading = Reading(o);
    st = RefreshPlanAndTarget(in, o, p);
    if (!st.ok()) return st;
    // Adoption needs the first plan, because it searches by the configuration of the planned
    // create. When both flags are given, --create-anew wins and nothing is adopted.
    if (Applies(o) && !Destroys(o) && o.adopt && !o.create_anew &&
        !p.state.creates_in_flight.empty()) {
      auto adopted = AdoptCreatesInFlight(in, p.state, p.changes);
      if (!adopted.ok()) return adopted.status();
      if (*adopted) {
        // Kept at once, as an import is: the apply may still stop on another
        // create in flight.
        in.state.Start(p.state);
        st = in.state.Save();
        if (!st.ok()) return st;
        // Planned again: what was adopted is updated or left alone, not created.
        st = RefreshPlanAndTarget(in, o, p);
        if (!st.ok()) return st;
      }
    }
    // Both checks look at the final list, after targeting and any second plan, so a change that
    // --target left out cannot stop the run, and neither can a create that was just adopted.
    st = CheckPreventDestroy(in.config, p.changes);
    if (!st.ok()) return st;
    st = CheckCreatesInFlight(in, o, p.state, p.changes);
    if (!st.ok()) return st;
  }
  return p;
}

void ForgetCreatesNotRetried(const Configuration& config, bool create_anew, State& state) {
  for (auto it = state.creates_in_flight.begin(); it != state.creates_in_flight.end();) {
    // With --create-anew every entry goes. Without it only those no longer configured go, so an
    // entry that is configured but not part of this apply stays for a later run to report.
    bool keep = config.Find(it->first) && !create_anew;
    it = keep ? std::next(it) : state.creates_in_flight.erase(it);
  }
}

ApplyResult ApplyPlanned(const RunInputs& in, const RunOptions& o, PlanResult& p,
                         ApplyOutput& output, Status& saved) {
  // Reported with the plan; what an apply does not create again is
  // forgotten, what it creates again is noted afresh as it starts.
  if (!Destroys(o)) ForgetCreatesNotRetried(in.config, o.create_anew, p.state);
  // The port holds the one copy of the state from here on.
  p.unrefreshed = State{};
  // `p.state` is moved from here and must not be read afterwards; `p.changes` stays intact for the
  // apply and the import hints.
  in.state.Start(std::move(p.state));
  // The refresh may have dropped resources that are gone.
  saved = in.state.Save();
  // Nothing has been sent yet. The empty result carries no errors, so the caller has to look at
  // `saved` before it takes the result for a success.
  if (!saved.ok()) return ApplyResult{};
  ApplyResult result = ApplyChanges(in.plugin, in.config, p.changes, in.state, o.parallelism,
                                    output, ApplyOptions{o.stop});
  AddImportHints(in, o, p.changes, result);
  return result;
}

Status CheckSavedChanges(const RunInputs& in, const RunOptions& o, const State& state,
                         const std::vector<Change>& changes) {
  // An entry becomes an error only when `o.operation` is an apply; with kPlan the same entry would
  // just give a warning.
  return CheckCreatesInFlight(in, o, state, changes);
}

std::vector<std::string> InFlightCreatesPlanned(const State& state,
                                                const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& [address, c] : state.creates_in_flight) {
    // Uses the same CreateOf as CheckCreatesInFlight, so a replacement counts as a create in both
    // and the two agree on which addresses block.
    if (CreateOf(changes, address)) out.push_back(address);
  }
  return out;
}

Status RefreshRun(const RunInputs& in, const RunOptions& o, State& unrefreshed, State& state) {
  std::vector<MovedEntry> moves;
  Status st = PrepareState(in, state, moves);
  if (!st.ok()) return st;
  // Taken after the moves, as in PlanChanges, so that the refresh alone accounts for the
  // differences from `state`.
  unrefreshed = state;
  st = in.plugin.ConfigureProvider(in.config.provider);
  if (!st.ok()) return Status::Error(std::string(kProviderAddress) + ": " + st.message());
  {
    auto reading = Reading(o);
    st = RefreshState(in.plugin, state, o.parallelism, o.stop, {},
                      RefreshSettings{o.refresh_one_by_one, nullptr});
    if (!st.ok()) return st;
  }
  return Status();
}

Status FinishRefresh(const RunInputs& in, State& state) {
  // The data sources come first, since outputs are worked out from the values in `state`. A
  // failure in either step returns before Start, so nothing is saved.
  Status st = RefreshDataSources(in.plugin, in.config, in.deps, state);
  if (!st.ok()) return st;
  auto outputs = StateOutputs(in.config, in.schema, state);
  if (!outputs.ok()) return outputs.status();
  state.outputs = OutputsForState(*outputs);
  in.state.Start(state);
  return in.state.Save();
}

common::StatusOr<std::string> ImportRun(const RunInputs& in, State loaded,
                                        const std::string& address, const std::string& id) {
  // The caller must pass an address that the configuration declares, as `rc` is dereferenced
  // without a test.
  const ResourceConfig* rc = in.config.Find(address);
  Status st = in.plugin.ConfigureProvider(in.config.provider);
  if (!st.ok()) return Status::Error(std::string(kProviderAddress) + ": " + st.message());
  auto imported = in.plugin.ImportResource(rc->type, id);
  if (!imported.ok()) return Status::Error(Printable(address) + ": " + imported.status().message());
  if (!imported->is_object()) {
    return Status::Error(Printable(address) + ": the plug-in imported nothing");
  }
  // What gets recorded is the result of this read, not what the import returned; a null read means
  // that no such object exists.
  auto read = in.plugin.ReadResource(rc->type, *imported);
  if (!read.ok()) return Status::Error(Printable(address) + ": " + read.status().message());
  if (read->is_null()) {
    return Status::Error(Printable(address) + ": no object with id " + Quote(id) + " exists");
  }
  // The state is handed over only after the plug-in calls have succeeded, so a failed import
  // leaves the port as it was.
  in.state.Start(std::move(loaded));
  std::vector<std::string> deps;
  if (auto d = in.deps.find(address); d != in.deps.end())
    deps.assign(d->second.begin(), d->second.end());
  st = in.state.Record(address, rc->type, rc->name, *read, deps);
  if (st.ok()) st = in.state.Save();
  if (!st.ok()) return st;
  // This is the id the plug-in read back, which need not be spelled like the `id` passed in.
  return read->value("id", std::string());
}

Json OutputsForState(const std::map<std::string, OutputValue>& outputs) {
  Json out = Json::object();
  for (const auto& [name, v] : outputs) {
    if (!v.known) continue;
    out[name] = {{"value", v.value}, {"sensitive", v.sensitive}};
  }
  return out;
}

common::StatusOr<std::map<std::string, OutputValue>> PlannedOutputs(
    const Configuration& config, const ProviderSchema& schema, const std::vector<Change>& changes) {
  // The keys and pointers borrow from `changes`, which outlives this map because the outputs are
  // evaluated before the function returns.
  std::map<std::string_view, const Change*> planned;
  for (const auto& c : changes) {
    // Changes without a planned object, or for resources that are not configured, are invisible to
    // the outputs: the lookup returns null for them.
    if (c.configured && c.planned.is_object()) planned.emplace(c.address, &c);
  }
  // Only the values the outputs refer to are parsed, each once.
  std::map<std::string, KnownResource> known;
  return EvaluateOutputs(config, schema, [&](const std::string& a) -> const KnownResource* {
    auto it = known.find(a);
    if (it != known.end()) return &it->second;
    auto c = planned.find(a);
    if (c == planned.end()) return nullptr;
    // Nodes of a std::map do not move when others are added, so pointers handed out earlier stay
    // valid while later lookups fill the map.
    return &known.emplace(a, KnownResource{c->second->planned, c->second->unknown}).first->second;
  });
}

common::StatusOr<std::map<std::string, OutputValue>> StateOutputs(const Configuration& config,
                                                                  const ProviderSchema& schema,
                                                                  const RecordedOf& recorded) {
  // Only the resources the outputs refer to are looked up, each once.
  std::map<std::string, std::optional<KnownResource>> known;
  return EvaluateOutputs(config, schema, [&](const std::string& a) -> const KnownResource* {
    auto it = known.find(a);
    if (it == known.end()) {
      std::optional<KnownResource> value;
      // Recorded values have no unknown parts, hence the empty list.
      if (auto r = recorded(a)) value = KnownResource{r->ProtocolState(), Json::array()};
      it = known.emplace(a, std::move(value)).first;
    }
    return it->second ? &*it->second : nullptr;
  });
}

common::StatusOr<std::map<std::string, OutputValue>> StateOutputs(const Configuration& config,
                                                                  const ProviderSchema& schema,
                                                                  const State& state) {
  return StateOutputs(config, schema, [&](const std::string& a) -> std::optional<StateResource> {
    auto it = state.resources.find(a);
    if (it == state.resources.end()) return std::nullopt;
    return it->second;
  });
}

Json FinishOutputs(const RunInputs& in, const Json& recorded, bool destroy, ApplyResult& result) {
  Json outputs = Json::object();
  if (!destroy) {
    auto computed =
        StateOutputs(in.config, in.schema, [&](const std::string& a) { return in.state.Find(a); });
    if (computed.ok()) {
      outputs = OutputsForState(*computed);
    } else {
      result.errors.push_back(computed.status().message());
    }
  }
  // Equal outputs cause no write: a destroy with `{}` already recorded saves nothing. A failed
  // save is added to the errors, and the outputs are still returned.
  if (outputs != recorded) {
    Status st = in.state.SetOutputs(outputs);
    if (!st.ok()) result.errors.push_back("cannot save the outputs: " + st.message());
  }
  return outputs;
}

}  // namespace cairn_lite
