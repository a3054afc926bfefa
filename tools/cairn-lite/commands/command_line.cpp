#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "commands/commands.h"
#include "commands/version.h"
#include "text/display_text.h"

namespace cairn_lite {
namespace {

struct CommandHelp {
  const char* usage;
  const char* summary;
};

const std::map<std::string, CommandHelp>& Commands() {
  static const std::map<std::string, CommandHelp> commands = {
      {"validate", {"validate", "check the configuration; never contacts the tenant"}},
      {"plan", {"plan", "refresh, then show what apply would change"}},
      {"apply",
       {"apply [PLANFILE]", "plan, then carry the changes out; or carry out a saved plan"}},
      {"destroy", {"destroy", "delete everything in the state, dependents first"}},
      {"refresh", {"refresh", "read every resource in the state and save what the tenant holds"}},
      {"import", {"import ADDRESS ID", "adopt an existing object as the resource at ADDRESS"}},
      {"show", {"show [PLANFILE]", "print the state or a saved plan, sensitive values hidden"}},
      {"schema", {"schema", "print the plug-in's schema"}},
      {"export", {"export", "write a configuration and state for every object of the tenant"}},
      {"output", {"output [NAME]", "print the outputs recorded in the state"}},
      {"state",
       {"state list|show ADDRESS|mv FROM TO|rm ADDRESS",
        "list, show, rename or forget resources in the state; the tenant is untouched"}},
  };
  return commands;
}

std::string CommandList() {
  std::string out = "Commands:\n";
  for (const auto& [name, help] : Commands()) {
    const std::string usage = help.usage;
    out += "  " + usage + std::string(usage.size() < 22 ? 22 - usage.size() : 1, ' ');
    out += std::string(help.summary) + "\n";
  }
  return out;
}

const char kEnvironmentHelp[] =
    "Environment:\n"
    "  CAIRN_LOG_PATH        file the plug-in's log is appended to (dropped when unset)\n"
    "  CAIRN_PLUGIN_TIMEOUT  seconds a plug-in call may wait in silence (default 600)\n"
    "  CAIRN_VAR_NAME        the value of variable NAME (after --var and --var-file)\n"
    "  NO_COLOR              no colour in the output\n"
    "  OSSEL_DOMAIN, OSSEL_CLIENT_ID, OSSEL_CLIENT_SECRET, OSSEL_DEBUG\n"
    "                        provider settings the configuration leaves out\n";

void Usage(FILE* to, const CLI::App& app, const std::string& command) {
  auto it = Commands().find(command);
  if (it != Commands().end()) {
    std::fprintf(to, "Usage: cairn-lite %s [options]\n\n%s.\n\n", it->second.usage,
                 it->second.summary);
  } else {
    std::fprintf(to, "Usage: cairn-lite COMMAND [options]\n\n%s\n", CommandList().c_str());
  }
  // CLI11's own text lists the options with their defaults.
  std::string options = app.help("", CLI::AppFormatMode::Normal);
  auto at = options.find("Options:");
  std::fprintf(to, "%s\n%s", at == std::string::npos ? options.c_str() : options.c_str() + at,
               kEnvironmentHelp);
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, Options& options, int& exit_code) {
  CLI::App app{"cairn-lite: a small Cairn host for the Ossel provider"};
  app.set_help_flag();  // help is handled below, per command
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;
  app.add_flag("-h,--help", help, "show help (for a command: cairn-lite COMMAND --help)");
  app.add_flag("--version", version, "print the version");
  app.add_option("command", positional, "the command and, for import, ADDRESS ID");
  app.add_option("--config", options.config, "configuration file")->capture_default_str();
  app.add_option("--state", options.state, "state file")->capture_default_str();
  app.add_option("--parallelism", options.parallelism, "resources worked on at once")
      ->capture_default_str();
  app.add_flag("--detailed-exitcode", options.detailed_exitcode,
               "plan: exit 0 no changes, 2 changes, 1 error");
  app.add_flag("--json", options.json,
               "plan, show, validate, apply, destroy, output: machine-readable output");
  app.add_flag("--no-color", options.no_color, "no colour, even on a terminal");
  app.add_option("--types", options.types, "export: only these resource types (T1,T2)")
      ->delimiter(',');
  app.add_flag("--force", options.force, "export: overwrite an existing configuration and state");
  app.add_option("--var", options.vars, "a variable's value, NAME=VALUE (repeatable)")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--var-file", options.var_file, "variables' values from a JSON object");
  app.add_option("--plugin", options.plugin, "plug-in executable (default: next to cairn-lite)");
  app.add_option("--plugin-timeout", options.plugin_timeout,
                 "seconds a plug-in call may wait while the plug-in writes nothing (0: no limit; "
                 "default: CAIRN_PLUGIN_TIMEOUT, else 600)");
  app.add_flag("--create-anew", options.create_anew,
               "apply: create again what an earlier run started creating but never recorded");
  app.add_flag("--adopt", options.adopt,
               "apply: import an object whose create had an unknown outcome when exactly one "
               "match is found");
  app.add_option("--out", options.out, "plan: save the plan to FILE for cairn-lite apply FILE");
  app.add_option("--target", options.targets,
                 "plan, apply, destroy: only this resource and what it needs (repeatable)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    PrintLabelled(stderr, "Error", e.what());
    std::fprintf(stderr, "Run 'cairn-lite --help' for usage.\n");
    exit_code = 1;
    return false;
  }
  if (version) {
    std::printf("cairn-lite %s\n", kVersion);
    exit_code = 0;
    return false;
  }
  const std::string command = positional.empty() ? "" : positional[0];
  if (help) {
    Usage(stdout, app, command);
    exit_code = 0;
    return false;
  }
  if (positional.empty()) {
    std::fprintf(stderr, "Error: no command given\n\n");
    Usage(stderr, app, "");
    exit_code = 1;
    return false;
  }
  if (options.parallelism < 1) {
    std::fprintf(stderr, "Error: --parallelism must be at least 1, got %d\n", options.parallelism);
    exit_code = 1;
    return false;
  }
  if (options.plugin_timeout < -1 || options.plugin_timeout > 1'000'000'000) {
    std::fprintf(stderr, "Error: --plugin-timeout must be 0 to 1000000000 seconds, got %lld\n",
                 options.plugin_timeout);
    exit_code = 1;
    return false;
  }
  options.command = command;
  options.args.assign(positional.begin() + 1, positional.end());
  return true;
}

}  // namespace cairn_lite
