/*
 * Carries out the workspace subcommands on the state store and turns each result into printed text
 * and an exit status of 0 or 1. RunWorkspaceCommand checks the subcommand, its argument count and
 * --force before it opens the store, then hands over to one helper per action. The helpers keep
 * nothing between calls: what exists and what is current is asked of the StateBackend.
 */
#include "commands/workspace_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "commands/state_commands.h"
#include "state/state_backend.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

// Returns the exit status as well as printing, so a caller can end with `return Fail(...)`.
int Fail(const std::string& message) {
  PrintLabelled(stderr, "Error", message);
  return 1;
}

const char kUsage[] = "workspace list|show|new NAME|select NAME|delete NAME [--force]";

int List(StateBackend& store) {
  auto names = store.Workspaces();
  if (!names.ok()) return Fail(names.status().message());
  const std::string current = store.CurrentWorkspace();
  for (const auto& name : *names) {
    std::printf("%s %s\n", name == current ? "*" : " ", name.c_str());
  }
  return 0;
}

// Two steps on the store: if the selection fails, the workspace just created stays, although the
// exit status is 1.
int New(StateBackend& store, const std::string& name) {
  common::Status st = store.CreateWorkspace(name);
  if (!st.ok()) return Fail(st.message());
  // As other hosts do: a new workspace is the one worked in next.
  st = store.SelectWorkspace(name);
  if (!st.ok()) return Fail(st.message());
  std::printf("Created and selected workspace %s; its state is empty.\n", Quote(name).c_str());
  return 0;
}

int Select(StateBackend& store, const std::string& name) {
  common::Status st = store.SelectWorkspace(name);
  if (!st.ok()) return Fail(st.message());
  std::printf("Selected workspace %s.\n", Quote(name).c_str());
  return 0;
}

int Delete(StateBackend& store, const std::string& name, bool force) {
  common::Status st = store.DeleteWorkspace(name, force);
  if (!st.ok()) return Fail(st.message());
  std::printf("Deleted workspace %s.\n", Quote(name).c_str());
  return 0;
}

}  // namespace

int RunWorkspaceCommand(const Options& o) {
  const std::vector<std::string>& a = o.args;
  const std::string sub = a.empty() ? "" : a[0];
  const bool named = sub == "new" || sub == "select" || sub == "delete";
  if (sub != "list" && sub != "show" && !named) {
    return Fail((sub.empty() ? std::string("no workspace subcommand given")
                             : "unknown workspace subcommand " + Quote(sub)) +
                "; usage: cairn-lite " + kUsage);
  }
  // The count includes the subcommand: `new NAME` is 2, `list` is 1. The a[1] reads below rely on
  // this check.
  if (named ? a.size() != 2 : a.size() != 1) {
    return Fail(std::string("workspace ") + sub +
                (named ? " takes one NAME" : " takes no argument") + "; usage: cairn-lite " +
                kUsage);
  }
  if (o.force && sub != "delete") return Fail("--force belongs to workspace delete");
  // Opened after the argument checks, so a mistyped command is refused without touching the store.
  auto store = OpenStateBackend(StoreSettings(o));
  if (!store.ok()) return Fail(store.status().message());
  StateBackend& s = **store;
  if (sub == "list") return List(s);
  if (sub == "show") {
    std::printf("%s\n", s.CurrentWorkspace().c_str());
    return 0;
  }
  if (sub == "new") return New(s, a[1]);
  if (sub == "select") return Select(s, a[1]);
  return Delete(s, a[1], o.force);
}

}  // namespace cairn_lite
