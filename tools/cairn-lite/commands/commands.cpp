/*
 * Sends parsed options to the function that carries out the command and returns its exit status.
 * Signal handlers are installed first, then come the argument checks shared by several commands,
 * then a chain of name comparisons.
 */
#include "commands/commands.h"

#include <string>

#include "commands/complete_command.h"
#include "commands/interrupt.h"
#include "commands/output_command.h"
#include "commands/session.h"
#include "commands/state_commands.h"
#include "commands/workspace_command.h"
#include "text/display_text.h"

namespace cairn_lite {

int RunCommand(const Options& o) {
  const std::string& c = o.command;
  InstallInterruptHandlers();
  // With two arguments this is false, so apply and show fall into the general refusal below, which
  // names the first one.
  const bool takes_plan_file = (c == "apply" || c == "show") && o.args.size() == 1;
  // Dispatched ahead of the checks because its WHAT is an argument, which the test below would
  // refuse.
  if (c == "__complete") return CompleteCommand(o);
  if (!o.html.empty() && !(c == "show" && o.args.size() == 1)) {
    return Fail("--html writes the report of a saved plan: cairn-lite show PLANFILE --html FILE");
  }
  // The four commands named here get their arguments uncounted; OutputCommand, for one, refuses
  // more than one itself.
  if (c != "import" && c != "state" && c != "output" && c != "workspace" && !takes_plan_file &&
      !o.args.empty()) {
    return Fail("unexpected argument " + Quote(o.args[0]) + " for " + Printable(c));
  }
  if (c == "validate") return Validate(o);
  if (c == "plan") return Plan(o);
  if (c == "apply") return o.args.empty() ? Apply(o, false) : ApplySaved(o, o.args[0]);
  if (c == "destroy") return Apply(o, true);
  if (c == "refresh") return Refresh(o);
  if (c == "import") return Import(o);
  if (c == "show") return o.args.empty() ? Show(o) : ShowSaved(o, o.args[0]);
  if (c == "schema") return Schema(o);
  if (c == "export") return Export(o);
  if (c == "output") return OutputCommand(o);
  if (c == "graph") return Graph(o);
  if (c == "workspace") return RunWorkspaceCommand(o);
  if (c == "state") {
    return RunStateCommand(o, [&o](const State& state) { return DisplayedState(o, state); });
  }
  return Fail("unknown command " + Quote(c) +
              " (expected validate, plan, apply, destroy, refresh, import, show, schema, export, "
              "state, output, graph or workspace)");
}

}  // namespace cairn_lite
