// The commands of cairn-lite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace cairn_lite {

struct Options {
  std::string command;
  std::vector<std::string> args;  // import: ADDRESS ID; apply, show: PLANFILE; state: ...
  std::string config = "main.cairn.json";
  std::string state = "cairn.state.json";
  int parallelism = 10;
  bool detailed_exitcode = false;
  bool json = false;
  bool no_color = false;           // also when NO_COLOR is set or output is not a terminal
  std::vector<std::string> types;  // export: only these resource types
  bool force = false;              // export: overwrite existing files
  std::vector<std::string> vars;   // --var NAME=VALUE, in the order given
  std::string var_file;            // --var-file: variables' values as a JSON object
  std::string plugin;              // empty: cairn-provider-ossel next to this program
  // apply: create again the resources whose create an earlier run started
  // but never recorded, instead of stopping.
  bool create_anew = false;
  // apply: import an object whose create had an unknown outcome when the
  // tenant holds exactly one that matches its configuration.
  bool adopt = false;
  // --plugin-timeout as typed: seconds a plug-in call may wait while the
  // plug-in writes nothing; 0: no limit; unset: CAIRN_PLUGIN_TIMEOUT, else
  // the default.
  std::optional<std::string> plugin_timeout;
  // plan, apply, destroy: only these resources and what they need (for
  // destroy: what depends on them); empty: all.
  std::vector<std::string> targets;
  std::string out;        // plan: save the plan to this file for `apply FILE`; graph: write there
  std::string html;       // show PLANFILE: write the plan's report page to this file
  std::string plan_file;  // graph --plan: colour the graph by this saved plan's actions
  std::string format = "dot";  // graph: dot or svg
  // state recover: fold the readable records of a damaged journal.
  bool from_journal = false;
  bool state_given = false;  // --state was on the command line
  // --lock-timeout as typed (30s, 2m, 500ms, 0); how long a locked command
  // waits for another run's lock on a backend.
  std::string lock_timeout = "0";
  long long lock_timeout_ms = 0;
  // CAIRN_REFRESH=single: the refresh reads each resource alone.
  bool refresh_one_by_one = false;
};

// CAIRN_REFRESH's value: unset, "" or "batch" reads by type, "single" each
// resource alone (true); anything else is an error.
common::StatusOr<bool> RefreshOneByOne(const char* value);

// A --lock-timeout DURATION in milliseconds: digits and a unit (ms, s, m),
// or 0; an error quotes what was typed.
common::StatusOr<long long> LockTimeoutMs(const std::string& text);

// The inactivity limit in whole seconds, as `source` (the option or the
// variable) gives it in `text`; the same rule for both, and an error quotes
// what was typed.
common::StatusOr<long long> PluginTimeoutSeconds(const std::string& source,
                                                 const std::string& text);

// Runs one command; returns the exit status (0, 1, or 2 for
// `plan --detailed-exitcode` with changes). Errors go to standard error.
int RunCommand(const Options& options);

// Parses the command line; on a usage error prints it and returns 1 in `exit_code`.
bool ParseCommandLine(int argc, char** argv, Options& options, int& exit_code);

}  // namespace cairn_lite
