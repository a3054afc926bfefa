/*
 * Turns argv into a filled Options and prints the help, version and usage errors. ParseCommandLine
 * registers each row gathered by OptionRows on one CLI11 app, parses, answers --version and
 * --help, then checks the values that CLI11 takes as plain text or numbers. All options are
 * registered whatever the command, so a row's command list steers the help text, not what parses:
 * plan --html x gets through here. The rows bind CLI11 to the fields of the caller's Options,
 * which are written during the parse. On a false return the caller has only exit_code to act on;
 * on true, command and args are set too.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/version.h"
#include "text/display_text.h"

namespace cairn_lite {
namespace {

// usage starts with the command's own name, because Usage prints it straight after "cairn-lite ".
struct CommandHelp {
  const char* usage;
  const char* summary;
};

// Built on the first call and kept. The map sorts by name, so the help lists apply first and
// workspace last whatever the order here. The table feeds the help alone: RunCommand compares
// names itself, so a new command needs an entry here and a branch there.
const std::map<std::string, CommandHelp>& Commands() {
  static const std::map<std::string, CommandHelp> commands = {
      {"validate", {"validate", "check the configuration; never contacts the tenant"}},
      {"plan", {"plan", "refresh, then show what apply would change"}},
      {"apply",
       {"apply [PLANFILE]", "plan, then carry the changes out; or carry out a saved plan"}},
      {"destroy", {"destroy", "delete everything in the state, dependents first"}},
      {"refresh", {"refresh", "read every resource in the state and save what the tenant holds"}},
      {"import", {"import ADDRESS ID", "adopt an existing object as the resource at ADDRESS"}},
      {"show",
       {"show [PLANFILE [--html FILE]]",
        "print the state or a saved plan, sensitive values hidden; or write a saved plan as a "
        "page for review"}},
      {"schema", {"schema", "print the plug-in's schema"}},
      {"export", {"export", "write a configuration and state for every object of the tenant"}},
      {"output", {"output [NAME]", "print the outputs recorded in the state"}},
      {"graph",
       {"graph [--plan FILE] [--format dot|svg] [--out FILE]",
        "print the configuration's dependency graph; with a saved plan, each node's action"}},
      {"state",
       {"state list|show ADDRESS|mv FROM TO|rm ADDRESS|recover --from-journal|pull|push FILE",
        "list, show, rename or forget resources in the state, fold what a damaged journal "
        "holds, print the stored state or replace it with a file's; the tenant is untouched"}},
      {"workspace",
       {"workspace list|show|new NAME|select NAME|delete NAME [--force]",
        "list the workspaces (the current one marked *), print the current one, create one and "
        "select it, select one, or delete one and its state; each workspace has a state of its "
        "own"}},
  };
  return commands;
}

// Lays out one entry per command in two columns, for the help shown without a known command.
std::string CommandList() {
  std::string out = "Commands:\n";
  // A usage too long for its column puts the summary on a line of its own, as
  // the options do; one space between them would read (and make a man page) as
  // one run of text.
  constexpr std::size_t kColumn = 22;
  for (const auto& [name, help] : Commands()) {
    const std::string usage = help.usage;
    // The 2 keeps at least two blanks between the columns. "validate" has 8 characters and gets 14
    // blanks, so its summary starts after 24 characters, counting the two in front. "show
    // [PLANFILE [--html FILE]]" has 29, so its summary goes to the next line, indented by the same
    // 24.
    if (usage.size() + 2 <= kColumn) {
      out += "  " + usage + std::string(kColumn - usage.size(), ' ');
    } else {
      out += "  " + usage + "\n" + std::string(kColumn + 2, ' ');
    }
    out += std::string(help.summary) + "\n";
  }
  return out;
}

// Usage prints this text as it stands after the options, for one command as for all. Nothing ties
// it to the code that reads the variables, so a changed name or default has to be changed here as
// well.
const char kEnvironmentHelp[] =
    "Environment:\n"
    "  CAIRN_LOG_PATH        file the plug-in's log is appended to (dropped when unset)\n"
    "  CAIRN_PLUGIN_TIMEOUT  seconds a plug-in call may wait in silence (default 600)\n"
    "  CAIRN_REFRESH         single: the refresh reads each resource alone (default batch)\n"
    "  CAIRN_VAR_NAME        the value of variable NAME (after --var and --var-file)\n"
    "  NO_COLOR              no colour in the output\n"
    "  OSSEL_DOMAIN, OSSEL_CLIENT_ID, OSSEL_CLIENT_SECRET, OSSEL_DEBUG\n"
    "                        provider settings the configuration leaves out\n";

// The options, one row each: the commands it belongs to (kShared: every
// command) and how it is added. Adding an option to a command is one row.
constexpr const char* kShared = "";
// The lambdas in the rows capture nothing, which is what lets them convert to a plain function
// pointer; whatever a row needs must come through app and o.
struct OptionRow {
  // Names are separated by exactly one space: BelongsTo looks for a name between single spaces,
  // and Usage turns each space into a comma.
  const char* commands;  // space separated
  // Returns the option so that Usage can set its group and description later, once the command is
  // known.
  CLI::Option* (*add)(CLI::App& app, Options& o);
};

// What every command, or most, takes.
std::vector<OptionRow> GeneralRows() {
  return {
      {kShared,
       [](CLI::App& app, Options& o) {
         // capture_default_str copies the field's present value into the help, so the default is
         // written once, in Options.
         return app.add_option("--config", o.config, "configuration file")
             ->type_name("FILE")
             ->capture_default_str();
       }},
      {kShared,
       [](CLI::App& app, Options& o) {
         return app.add_option("--state", o.state, "state file")
             ->type_name("FILE")
             ->capture_default_str();
       }},
      {kShared,
       [](CLI::App& app, Options& o) {
         return app
             .add_option("--plugin", o.plugin, "plug-in executable (default: next to cairn-lite)")
             ->type_name("PATH");
       }},
      {kShared,
       [](CLI::App& app, Options& o) {
         // The field is an optional string, so an option not given stays distinct from a typed 0,
         // which means no limit. The text is checked after the parse.
         return app
             .add_option(
                 "--plugin-timeout", o.plugin_timeout,
                 "seconds a plug-in call may wait while the plug-in writes nothing (0: no limit; "
                 "default: CAIRN_PLUGIN_TIMEOUT, else 600)")
             ->type_name("SECONDS");
       }},
      {kShared,
       [](CLI::App& app, Options& o) {
         return app.add_flag("--no-color", o.no_color, "no colour, even on a terminal");
       }},
      {"validate plan apply destroy refresh export",
       [](CLI::App& app, Options& o) {
         // CLI11 converts the text to int and raises a ConversionError for a word such as abc; the
         // lower bound is checked in ParseCommandLine.
         return app.add_option("--parallelism", o.parallelism, "resources worked on at once")
             ->type_name("N")
             ->capture_default_str();
       }},
      {"plan",
       [](CLI::App& app, Options& o) {
         return app.add_flag("--detailed-exitcode", o.detailed_exitcode,
                             "exit 0 no changes, 2 changes, 1 error");
       }},
      {"validate plan apply destroy show output",
       [](CLI::App& app, Options& o) {
         return app.add_flag("--json", o.json, "machine-readable output");
       }},
  };
}

// What one command or two take.
std::vector<OptionRow> CommandRows() {
  return {
      {"apply",
       [](CLI::App& app, Options& o) {
         return app.add_flag(
             "--create-anew", o.create_anew,
             "create again what an earlier run started creating but never recorded");
       }},
      {"apply",
       [](CLI::App& app, Options& o) {
         return app.add_flag("--adopt", o.adopt,
                             "import an object whose create had an unknown outcome when exactly "
                             "one match is found");
       }},
      {"export",
       [](CLI::App& app, Options& o) {
         // The delimiter splits one argument into entries: --types A,B gives the vector A and B.
         return app.add_option("--types", o.types, "only these resource types (T1,T2)")
             ->type_name("T1,T2")
             ->delimiter(',');
       }},
      {"export state workspace",
       [](CLI::App& app, Options& o) {
         // Three commands share this one field, each with a meaning of its own, so the description
         // has to name all three.
         return app.add_flag("--force", o.force,
                             "export: overwrite an existing configuration and state; state push: "
                             "replace a state of another lineage or a newer serial; workspace "
                             "delete: delete a workspace whose state holds resources");
       }},
      {"plan graph",
       [](CLI::App& app, Options& o) {
         return app
             .add_option("--out", o.out,
                         "the file to write: plan saves the plan there for cairn-lite "
                         "apply FILE, graph the graph (default: standard output)")
             ->type_name("FILE");
       }},
      {"show",
       [](CLI::App& app, Options& o) {
         return app
             .add_option("--html", o.html,
                         "with PLANFILE: write the saved plan there as one static page for review")
             ->type_name("FILE");
       }},
      {"graph",
       [](CLI::App& app, Options& o) {
         return app
             .add_option("--plan", o.plan_file, "colour each node by this saved plan's action")
             ->type_name("FILE");
       }},
      {"graph",
       [](CLI::App& app, Options& o) {
         return app.add_option("--format", o.format, "dot, or svg through Graphviz's dot")
             ->type_name("FORMAT")
             ->capture_default_str();
       }},
  };
}

// The variables, the lock and the targets.
std::vector<OptionRow> InputRows() {
  return {
      {"validate plan apply destroy refresh import export output",
       [](CLI::App& app, Options& o) {
         // take_all keeps every repetition in the order typed. Without allow_extra_args(false) an
         // option bound to a vector would go on taking the words after its value, and --var a=1
         // plan would read plan as a second variable.
         return app.add_option("--var", o.vars, "a variable's value (repeatable)")
             ->type_name("NAME=VALUE")
             ->take_all()
             ->allow_extra_args(false);
       }},
      {"validate plan apply destroy refresh import export output",
       [](CLI::App& app, Options& o) {
         return app.add_option("--var-file", o.var_file, "variables' values from a JSON object")
             ->type_name("FILE");
       }},
      {"plan apply destroy refresh import export state",
       [](CLI::App& app, Options& o) {
         // Bound as text, since the value carries a unit; LockTimeoutMs turns it into
         // lock_timeout_ms after the parse.
         return app
             .add_option("--lock-timeout", o.lock_timeout,
                         "how long to wait for another run's lock on a shared backend (30s, 2m; "
                         "0: refuse at once); the local files always refuse at once")
             ->type_name("DURATION")
             ->capture_default_str();
       }},
      {"state",
       [](CLI::App& app, Options& o) {
         return app.add_flag("--from-journal", o.from_journal,
                             "state recover: fold the records of a damaged journal that can be "
                             "read, listing those skipped");
       }},
      {"plan apply destroy",
       [](CLI::App& app, Options& o) {
         return app
             .add_option("--target", o.targets, "only this resource and what it needs (repeatable)")
             ->type_name("ADDRESS");
       }},
  };
}

// The rows are static because ParseCommandLine keeps pointers to them beside the CLI11 options;
// the vector must not change once built.
const std::vector<OptionRow>& OptionRows() {
  static const std::vector<OptionRow> rows = [] {
    std::vector<OptionRow> all;
    // The order of the groups, and of the rows in each, is the order in which the help lists
    // options under one heading.
    for (auto group : {GeneralRows, CommandRows, InputRows}) {
      // The loop keeps the returned vector alive until it ends, and push_back copies each row out
      // of it.
      for (const OptionRow& row : group()) all.push_back(row);
    }
    return all;
  }();
  return rows;
}

// The blanks put around both sides make whole names match: "export state workspace" contains "
// state " but not " port ". A shared row has an empty list and matches no command name.
bool BelongsTo(const OptionRow& row, const std::string& command) {
  const std::string commands = std::string(" ") + row.commands + " ";
  return commands.find(" " + command + " ") != std::string::npos;
}

// CLI11 prints these as headings, and Usage searches its text for them to find where the options
// begin. The search minds case, so "Options:" is not found inside "Shared options:".
const char kOwnGroup[] = "Options";
const char kSharedGroup[] = "Shared options";
const char kCommandsGroup[] = "Options of the commands";

// Usage of one command lists its own options, then the shared ones under a
// heading of their own; without a command, every option.
void Usage(FILE* to, CLI::App& app,
           const std::vector<std::pair<CLI::Option*, const OptionRow*>>& added,
           const std::string& command) {
  // An empty or unknown command finds no entry and gets the general help.
  auto it = Commands().find(command);
  if (it != Commands().end()) {
    std::fprintf(to, "Usage: cairn-lite %s [options]\n\n%s.\n\n", it->second.usage,
                 it->second.summary);
  } else {
    std::fprintf(to, "Usage: cairn-lite COMMAND [options]\n\n%s\n", CommandList().c_str());
  }
  const bool one_command = it != Commands().end();
  const char* own = one_command ? kOwnGroup : kCommandsGroup;
  for (const auto& [option, row] : added) {
    // The group decides the heading an option is listed under, so each one must be set before
    // app.help is called below.
    if (std::string(row->commands) == kShared) {
      option->group(kSharedGroup);
    } else if (one_command && BelongsTo(*row, command)) {
      option->group(own);
    } else if (!one_command) {
      // Listed with every command's options: say whose it is.
      std::string commands = row->commands;
      // "plan graph" becomes "plan,graph" in front of the description. The description is changed
      // in place, so a second call on the same app would add the prefix twice; ParseCommandLine
      // returns right after its call.
      std::replace(commands.begin(), commands.end(), ' ', ',');
      option->description(commands + ": " + option->get_description());
      option->group(own);
    } else {
      option->group("");  // another command's: not listed
    }
  }
  // CLI11's own text lists the options with their defaults, group by group.
  std::string options = app.help("", CLI::AppFormatMode::Normal);
  // CLI11 puts its own description and usage line first, and the cut drops them. A command without
  // options of its own, such as schema, has no "Options:" heading; find then gives npos, the
  // largest value, and min picks the shared heading.
  auto at = std::min(options.find(std::string(own) + ":"), options.find(kSharedGroup));
  std::fprintf(to, "%s\n%s", at == std::string::npos ? options.c_str() : options.c_str() + at,
               kEnvironmentHelp);
}

// CLI11's words for a command line it cannot read, in ours.
std::string UsageError(const CLI::ParseError& e) {
  // The branches below pick pieces out of CLI11's messages, so they depend on its wording and need
  // checking when the library changes.
  const std::string what = e.what();
  // Gives the text behind the marker, or an empty string when the message does not hold it.
  const auto after = [&](const std::string& marker) {
    auto at = what.find(marker);
    return at == std::string::npos ? std::string() : what.substr(at + marker.size());
  };
  // Some messages begin with the option's name and a colon. Without a colon, find gives npos and
  // substr keeps the whole text.
  const std::string name = what.substr(0, what.find(':'));
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    return "unknown option or argument: " + after("expected: ");
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    const std::string given = after("Could not convert: ");
    // "Could not convert: --parallelism = abc" leaves "--parallelism = abc"; the part before " = "
    // is the option, and the 3 skips the separator to reach abc. Without a separator the message
    // is taken as a flag that was given a value.
    const auto equals = given.find(" = ");
    if (equals != std::string::npos) {
      return given.substr(0, equals) + ": " + Quote(given.substr(equals + 3)) +
             " is not a value it takes";
    }
    return name + " takes no value";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) return name + " needs a value";
  // Any other parse error keeps CLI11's own text, so no detail is lost.
  return "the command line cannot be read: " + what;
}

}  // namespace

// The checks run in a fixed order and the first that applies decides: parse error, --version,
// --help, no command, then the values. Help and version leave 0 in exit_code, every other false
// return leaves 1. When it returns true, exit_code is not touched.
bool ParseCommandLine(int argc, char** argv, Options& options, int& exit_code) {
  CLI::App app{"cairn-lite: a small Cairn host for the Ossel provider"};
  // Called without a name it removes CLI11's built-in help flag, which would otherwise clash with
  // the -h,--help added below and end the parse by an exception.
  app.set_help_flag();  // help is handled below, per command
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;
  // The vector collects all bare words, the command first, so options may stand before or after
  // it. The empty group keeps it out of the help.
  app.add_option("command", positional, "the command and, for import, ADDRESS ID")->group("");
  std::vector<std::pair<CLI::Option*, const OptionRow*>> added;
  // A command's own options first: CLI11 lists the groups in that order.
  for (bool shared : {false, true}) {
    for (const auto& row : OptionRows()) {
      // True when the row's kind is the one this pass wants: rows with a command list in the first
      // pass, shared rows in the second.
      if ((std::string(row.commands) == kShared) == shared) {
        added.emplace_back(row.add(app, options), &row);
      }
    }
  }
  // These two flags are not in added, so Usage does not regroup them and they get their heading
  // here.
  app.add_flag("-h,--help", help, "show help (for a command: cairn-lite COMMAND --help)")
      ->group(kSharedGroup);
  app.add_flag("--version", version, "print the version")->group(kSharedGroup);
  try {
    // A parse error wins over --help and --version, since those flags are looked at only after a
    // parse that succeeded.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    PrintLabelled(stderr, "Error", UsageError(e));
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
  // Tested before the missing command, so cairn-lite --help prints to standard output with 0,
  // while a bare cairn-lite prints the same usage to standard error with 1.
  if (help) {
    Usage(stdout, app, added, command);
    exit_code = 0;
    return false;
  }
  if (positional.empty()) {
    std::fprintf(stderr, "Error: no command given\n\n");
    Usage(stderr, app, added, "");
    exit_code = 1;
    return false;
  }
  // The conversion to int accepts 0 and negative numbers, so the bound needs a test of its own.
  if (options.parallelism < 1) {
    std::fprintf(stderr, "Error: --parallelism must be at least 1, got %d\n", options.parallelism);
    exit_code = 1;
    return false;
  }
  if (options.plugin_timeout) {
    // Only the verdict is used; the options keep the text as typed. The check stops a value such
    // as 10s before any command starts.
    auto seconds = PluginTimeoutSeconds("--plugin-timeout", *options.plugin_timeout);
    if (!seconds.ok()) {
      PrintLabelled(stderr, "Error", seconds.status().message());
      exit_code = 1;
      return false;
    }
  }
  // Runs even when the option is absent, because the default "0" is valid and gives 0. A typed 2m
  // gives 120000.
  auto lock_timeout = LockTimeoutMs(options.lock_timeout);
  if (!lock_timeout.ok()) {
    PrintLabelled(stderr, "Error", lock_timeout.status().message());
    exit_code = 1;
    return false;
  }
  options.lock_timeout_ms = *lock_timeout;
  // getenv returns null for an unset variable, which RefreshOneByOne reads as the default. The
  // check does not depend on the command, so a bad value stops show as well.
  auto one_by_one = RefreshOneByOne(std::getenv("CAIRN_REFRESH"));
  if (!one_by_one.ok()) {
    PrintLabelled(stderr, "Error", one_by_one.status().message());
    exit_code = 1;
    return false;
  }
  options.refresh_one_by_one = *one_by_one;
  for (const auto& [option, row] : added) {
    // count tells a --state typed with the default path from one not typed at all, which the value
    // in options.state cannot.
    if (option->get_name() == "--state" && option->count() > 0) options.state_given = true;
  }
  options.command = command;
  // begin() + 1 is valid because an empty positional has returned above. "import A 7" leaves
  // import as the command and A and 7 as args.
  options.args.assign(positional.begin() + 1, positional.end());
  return true;
}

}  // namespace cairn_lite
