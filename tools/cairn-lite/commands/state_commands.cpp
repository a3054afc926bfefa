/*
 * Carries out the state subcommands that list, show, rename and drop recorded resources.
 * RunStateCommand checks the subcommand and its argument count against a table, then takes the
 * lock, loads the state and hands it to one function per subcommand. Move and Remove change the
 * loaded copy in memory first, and only if that succeeds does Replace write it to disk.
 */
#include "commands/state_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "output/plan_output.h"
#include "state/state_lock.h"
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

// The prior file goes to STATE.backup first, so a mistaken edit can be
// undone by hand; then the new state replaces the file.
Status Replace(const std::string& path, State& state) {
  // The prior text is read and backed up before the state file is touched, so a failure in either
  // step leaves that file as it was. The serial rises only in the new file: with 7 on disk, the
  // backup keeps 7 and the state gets 8.
  auto prior = ReadWholeFile(path);
  if (!prior.ok()) return prior.status();
  Status st = WriteFileAtomically(path + ".backup", *prior);
  if (!st.ok()) return st;
  state.serial += 1;
  return WriteFileAtomically(path, state.ToJson().dump(2) + "\n");
}

int List(const State& state) {
  for (const auto& [address, r] : state.resources) std::printf("%s\n", Printable(address).c_str());
  return 0;
}

int ShowOne(const State& state, const std::string& address, const SchemaSource& schema) {
  // The address is looked up before the schema is fetched, so an unknown address fails without
  // that call.
  auto it = state.resources.find(address);
  if (it == state.resources.end()) return Fail(NotInState(state, address).message());
  auto served = schema();
  if (!served.ok()) return Fail(served.status().message());
  // RenderState takes a whole state, so the one resource is copied into a state of its own.
  State one;
  one.resources.emplace(it->first, it->second);
  std::printf("%s", RenderState(one, *served).c_str());
  return 0;
}

int Move(State& state, const std::string& path, const std::string& from, const std::string& to) {
  Status st = MoveInState(state, from, to);
  if (!st.ok()) return Fail(st.message());
  st = Replace(path, state);
  if (!st.ok()) return Fail(st.message());
  std::printf("Moved %s to %s.\n", Printable(from).c_str(), Printable(to).c_str());
  return 0;
}

int Remove(State& state, const std::string& path, const std::string& address) {
  if (state.resources.erase(address) == 0) return Fail(NotInState(state, address).message());
  Status st = Replace(path, state);
  if (!st.ok()) return Fail(st.message());
  std::printf("Removed %s from the state; the object stays in the tenant.\n",
              Printable(address).c_str());
  return 0;
}

struct Subcommand {
  const char* name;
  // Counts the addresses after the subcommand, not the subcommand itself.
  std::size_t arguments;
  const char* usage;
};

// The dispatch at the end of RunStateCommand and its error texts repeat these names, so a new
// entry needs a change there too.
constexpr Subcommand kSubcommands[] = {
    {"list", 0, "state list"},
    {"show", 1, "state show ADDRESS"},
    {"mv", 2, "state mv FROM TO"},
    {"rm", 1, "state rm ADDRESS"},
};

}  // namespace

int RunStateCommand(const Options& o, const SchemaSource& schema) {
  if (o.args.empty()) return Fail("state needs a subcommand: list, show, mv or rm");
  const std::string& sub = o.args[0];
  const Subcommand* found = nullptr;
  for (const Subcommand& s : kSubcommands) {
    if (sub == s.name) found = &s;
  }
  if (found == nullptr) {
    return Fail("unknown state subcommand " + Quote(sub) + " (expected list, show, mv or rm)" +
                DidYouMean(sub, {"list", "show", "mv", "rm"}));
  }
  // For `state mv A B`, args holds three texts, and 3 - 1 matches the 2 in the table. Checking
  // this before the lock lets a usage error return without waiting for or taking it.
  if (o.args.size() - 1 != found->arguments) {
    return Fail(std::string("usage: cairn-lite ") + found->usage);
  }
  // Taken before the cleanup and the load, so that reading, editing and replacing the state happen
  // under one lock.
  auto lock = StateLock::Acquire(o.state);
  if (!lock.ok()) return Fail(lock.status().message());
  RemoveStaleTemporaryFiles(o.state);
  auto state = LoadState(o.state);
  if (!state.ok()) return Fail(state.status().message());
  if (sub == "list") return List(*state);
  if (sub == "show") return ShowOne(*state, o.args[1], schema);
  // Replace has to read the prior file for its backup, so mv and rm stop here without one. List
  // and show have already returned.
  if (FileIsMissing(o.state)) return Fail("no state file " + Quote(o.state));
  if (sub == "mv") return Move(*state, o.state, o.args[1], o.args[2]);
  return Remove(*state, o.state, o.args[1]);
}

}  // namespace cairn_lite
