/*
 * Carries out the `state` subcommands. RunStateCommand checks the name and argument count against
 * a table, opens the store, and for everything except pull takes the lock before going on.
 * Handlers share one State, read under that lock; those that change it edit the copy in memory and
 * store it through HeldState::Replace, so an error before that call leaves the stored state alone.
 * Recover works from the journal instead and is given no opened state. Handlers print their result
 * to standard output and return the exit status, 1 for any failure.
 */
#include "commands/state_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "state/state_backend.h"
#include "state/state_moves.h"
#include "state/state_store.h"
#include "text/display_text.h"
#include "text/json_text.h"
#include "text/suggest.h"

namespace cairn_lite {
namespace {

using common::Status;

int Fail(const std::string& message) {
  PrintLabelled(stderr, "Error", message);
  return 1;
}

std::vector<std::string> Addresses(const State& state) {
  std::vector<std::string> out;
  for (const auto& [address, r] : state.resources) out.push_back(address);
  return out;
}

Status NotInState(const State& state, const std::string& address) {
  return Status::Error("no resource " + Quote(address) + " in the state" +
                       DidYouMean(address, Addresses(state)));
}

// Prints bare addresses, one to a line and in the map's order; an empty state prints nothing and
// still succeeds.
int List(const State& state) {
  for (const auto& [address, r] : state.resources) std::printf("%s\n", Printable(address).c_str());
  return 0;
}

int ShowOne(const State& state, const std::string& address, const StateDisplay& display) {
  auto it = state.resources.find(address);
  if (it == state.resources.end()) return Fail(NotInState(state, address).message());
  // The renderer takes a whole State, so the resource goes into one of its own; the state's
  // outputs and other resources stay out of what is printed.
  State one;
  one.resources.emplace(it->first, it->second);
  auto shown = display(one);
  if (!shown.ok()) return Fail(shown.status().message());
  std::printf("%s", shown->c_str());
  return 0;
}

int Move(State& state, HeldState& held, const std::string& from, const std::string& to) {
  // Works on the copy in memory: a refused move returns before Replace, and nothing is stored.
  Status st = MoveInState(state, from, to);
  if (!st.ok()) return Fail(st.message());
  st = held.Replace(state);
  if (!st.ok()) return Fail(st.message());
  std::printf("Moved %s to %s.\n", Printable(from).c_str(), Printable(to).c_str());
  return 0;
}

int Remove(State& state, HeldState& held, const std::string& address) {
  // Nothing was erased when the count is 0, so NotInState can still draw its suggestion from the
  // full list of addresses.
  if (state.resources.erase(address) == 0) return Fail(NotInState(state, address).message());
  Status st = held.Replace(state);
  if (!st.ok()) return Fail(st.message());
  std::printf("Removed %s from the state; the object stays in the tenant.\n",
              Printable(address).c_str());
  return 0;
}

int Recover(const Options& o, HeldState& held) {
  if (!o.from_journal) {
    return Fail("state recover needs --from-journal (the one source it recovers from)");
  }
  auto done = held.Recover();
  if (!done.ok()) return Fail(done.status().message());
  const std::string journal = Printable(done->journal);
  if (!done->found) {
    std::printf("No journal %s: nothing to recover.\n", journal.c_str());
    return 0;
  }
  // The journal was there but added nothing, so no folded count or serial is reported, just where
  // its copy went.
  if (done->already_folded) {
    std::printf("%s held nothing the state lacks; removed it (a copy is in %s).\n", journal.c_str(),
                Printable(done->copy).c_str());
    return 0;
  }
  std::printf("Folded %zu %s of %s into %s (serial %lld).\n", done->folded,
              done->folded == 1 ? "record" : "records", journal.c_str(), Printable(o.state).c_str(),
              done->serial);
  // An empty backup path means there is no prior state to point to; only the journal's copy is
  // named.
  if (!done->backup.empty()) {
    std::printf("The prior state is in %s, the journal in %s.\n", Printable(done->backup).c_str(),
                Printable(done->copy).c_str());
  } else {
    std::printf("The journal is in %s.\n", Printable(done->copy).c_str());
  }
  if (done->header_unread) {
    std::printf("Its header could not be read: its serial and lineage were not checked.\n");
  }
  if (done->torn) std::printf("Its last record was cut short and was dropped.\n");
  // Skipped records do not make the command fail: they are listed by offset and size, and the exit
  // status is 0 either way.
  if (done->skipped.empty()) return 0;
  std::printf("Skipped %zu %s that cannot be read:\n", done->skipped.size(),
              done->skipped.size() == 1 ? "record" : "records");
  for (const SkippedRecord& r : done->skipped) {
    std::printf("  byte %zu (%zu bytes): %s\n", r.offset, r.bytes, Printable(r.why).c_str());
  }
  std::printf(
      "What they recorded is missing from the state: run plan to see it, and import an object "
      "the tenant holds.\n");
  return 0;
}

// The stored document as kept; what a killed run left is folded in memory.
int Pull(const StateBackend& store) {
  auto text = store.StoredDocument();
  if (!text.ok()) return Fail(text.status().message());
  if (text->has_value()) {
    // Written by size rather than as a C string, so the bytes come out unchanged and no line feed
    // is added.
    std::fwrite((*text)->data(), 1, (*text)->size(), stdout);
    return 0;
  }
  auto state = store.Read();
  if (!state.ok()) return Fail(state.status().message());
  // With the `replace` handler, text that is not valid UTF-8 is printed with replacement
  // characters; the default handler would throw.
  std::printf("%s\n", state->ToJson().dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  return 0;
}

// The file is read and parsed before anything else, so one that does not parse cannot replace the
// state.
int Push(const Options& o, State& current, HeldState& held, const std::string& file) {
  auto text = ReadWholeFile(file);
  if (!text.ok()) return Fail(text.status().message());
  auto pushed = ParseState(*text, file);
  if (!pushed.ok()) return Fail(pushed.status().message());
  // Both checks compare against a stored state; with none yet, or with --force, any state that
  // parses is accepted.
  if (!o.force && held.Exists()) {
    // A stored state without a lineage accepts any file, but a file without one is refused when
    // the stored state has one.
    if (!current.lineage.empty() && pushed->lineage != current.lineage) {
      return Fail("state push: " + Quote(file) + " is of lineage " + Quote(pushed->lineage) +
                  ", the stored state of lineage " + Quote(current.lineage) +
                  "; pass --force to replace it anyway");
    }
    // An equal serial passes: against a stored serial of 7, a file with 7 is accepted and one with
    // 6 refused.
    if (pushed->serial < current.serial) {
      return Fail("state push: " + Quote(file) + " has serial " + std::to_string(pushed->serial) +
                  ", older than the stored state's " + std::to_string(current.serial) +
                  "; pass --force to replace it anyway");
    }
  }
  // A file without a lineage takes over the stored one, which with --force keeps the state's
  // identity; a new one is made only when neither has any.
  if (pushed->lineage.empty())
    pushed->lineage = current.lineage.empty() ? NewLineage() : current.lineage;
  // Above both, so every reader sees the push as the newer state.
  pushed->serial = std::max(pushed->serial, current.serial);
  Status st = held.Replace(*pushed);
  if (!st.ok()) return Fail(st.message());
  std::printf("Pushed %s: %zu %s, serial %lld.\n", Printable(file).c_str(),
              pushed->resources.size(), pushed->resources.size() == 1 ? "resource" : "resources",
              pushed->serial);
  return 0;
}

struct Subcommand {
  const char* name;
  // Counts the words after the subcommand's name; options such as --force are not among them.
  std::size_t arguments;
  const char* usage;
};

// A new row also needs its own branch in RunStateCommand, where whatever no earlier branch takes
// ends in Remove, and its name in the two messages there.
constexpr Subcommand kSubcommands[] = {
    {"list", 0, "state list"},
    {"show", 1, "state show ADDRESS"},
    {"mv", 2, "state mv FROM TO"},
    {"rm", 1, "state rm ADDRESS"},
    {"recover", 0, "state recover --from-journal"},
    {"pull", 0, "state pull"},
    {"push", 1, "state push FILE [--force]"},
};

}  // namespace

// show and export open their store through this too, so they look at the same state as the
// subcommands here.
BackendSettings StoreSettings(const Options& o) {
  BackendSettings settings{o.config, o.state};
  settings.state_given = o.state_given;
  settings.lock_timeout_ms = o.lock_timeout_ms;
  return settings;
}

int RunStateCommand(const Options& o, const StateDisplay& display) {
  if (o.args.empty()) {
    return Fail("state needs a subcommand: list, show, mv, rm, recover, pull or push");
  }
  const std::string& sub = o.args[0];
  const Subcommand* found = nullptr;
  for (const Subcommand& s : kSubcommands) {
    if (sub == s.name) found = &s;
  }
  if (found == nullptr) {
    return Fail("unknown state subcommand " + Quote(sub) +
                " (expected list, show, mv, rm, recover, pull or push)" +
                DidYouMean(sub, {"list", "show", "mv", "rm", "recover", "pull", "push"}));
  }
  // args[0] is the subcommand itself: `state mv A B` has three entries, and 3 - 1 matches the 2 in
  // the table.
  if (o.args.size() - 1 != found->arguments) {
    return Fail(std::string("usage: cairn-lite ") + found->usage);
  }
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return Fail(store.status().message());
  // Pull only reads, so it returns before the lock is taken and does not wait for a run that holds
  // it.
  if (sub == "pull") return Pull(**store);
  auto held = (*store)->Lock(o.command + " " + sub);
  if (!held.ok()) return Fail(held.status().message());
  // Must come before Open, which folds the journal itself; Recover has to find the journal still
  // in place.
  if (sub == "recover") return Recover(o, **held);
  auto state = (*held)->Open();
  if (!state.ok()) return Fail(state.status().message());
  if (sub == "list") return List(*state);
  if (sub == "show") return ShowOne(*state, o.args[1], display);
  // Comes before the check for a state file, because a push may create the first one; mv and rm
  // need one to edit.
  if (sub == "push") return Push(o, *state, **held, o.args[1]);
  if (!(*held)->Exists()) return Fail("no state file " + Quote(o.state));
  if (sub == "mv") return Move(*state, **held, o.args[1], o.args[2]);
  return Remove(*state, **held, o.args[1]);
}

}  // namespace cairn_lite
