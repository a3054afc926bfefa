/*
 * Turns argv into Options with CLI11, which writes the flags straight into the fields. A false
 * return tells the caller to end with exit_code, which is left alone on success.
 */
#include <CLI/CLI.hpp>

#include "commands.h"

namespace cairn_lite {

bool ParseCommandLine(int argc, char** argv, Options& options, int& exit_code) {
  CLI::App app{"cairn-lite: a small Cairn host for the Ossel provider"};
  app.set_help_flag("-h,--help", "Show help");
  std::vector<std::string> positional;
  app.add_option("command", positional,
                 "validate|plan|apply|destroy|refresh|show|schema, or import ADDRESS ID");
  app.add_option("--config", options.config, "configuration file");
  app.add_option("--state", options.state, "state file");
  app.add_option("--parallelism", options.parallelism, "resources worked on at once")
      ->check(CLI::PositiveNumber);
  app.add_flag("--detailed-exitcode", options.detailed_exitcode,
               "plan: exit 0 no changes, 2 changes, 1 error");
  app.add_flag("--json", options.json, "machine-readable output");
  app.add_option("--plugin", options.plugin, "plug-in executable");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11's exit prints the help or the error and gives 0 for a help request. Its various
    // nonzero codes become 1, so a --parallelism of 0 ends with 1.
    exit_code = app.exit(e) == 0 ? 0 : 1;
    return false;
  }
  if (positional.empty()) {
    std::fprintf(stderr, "Error: no command given\n%s", app.help().c_str());
    exit_code = 1;
    return false;
  }
  options.command = positional[0];
  options.args.assign(positional.begin() + 1, positional.end());
  return true;
}

}  // namespace cairn_lite
