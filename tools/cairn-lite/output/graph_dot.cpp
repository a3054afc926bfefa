/*
 * Draws a configuration, with or without a plan, as a DOT graph, and has Graphviz turn DOT into
 * SVG. BuildConfigGraph collects nodes and edges and stops at the first undeclared reference,
 * while GraphPlanFrom boils changes, moves and output changes down to one entry per address.
 * GraphDot lays the second over the first and writes the text, which DotToSvg can pipe through a
 * child process. Edges run from what is needed to what needs it.
 */
#include "output/graph_dot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "config/data_blocks.h"
#include "config/references.h"
#include "text/address.h"
#include "text/display_text.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp, so dot runs with
// this process's environment.
extern char** environ;

namespace cairn_lite {

namespace {

using common::Status;

Status Undeclared(const std::string& where, const std::string& what, const std::string& address) {
  return Status::Error(where + ": reference to undeclared " + what + " " + Quote(address),
                       common::ErrorKind::kInvalidArgument);
}

// The edges into `needing` from what `value` refers to.
Status AddReferences(const Configuration& config, const std::string& needing,
                     const std::string& where, const Json& value, ConfigGraph& graph) {
  auto refs = ReferencedAddresses(value);
  if (!refs.ok()) {
    return Status::Error(where + ": " + refs.status().message(),
                         common::ErrorKind::kInvalidArgument);
  }
  for (const std::string& a : *refs) {
    // The prefix picks the table: "var.region" is looked up as "region" among the variables,
    // "local.x" as "x" among the locals. Data and resource addresses are looked up whole, and
    // whatever has no known prefix counts as a resource.
    if (a.rfind("var.", 0) == 0) {
      if (!config.variables.count(a.substr(4))) return Undeclared(where, "variable", a);
    } else if (a.rfind("local.", 0) == 0) {
      if (!config.locals.count(a.substr(6))) return Undeclared(where, "local", a);
    } else if (HasDataPrefix(a)) {
      if (!config.FindData(a)) return Undeclared(where, "data source", a);
    } else if (!config.Find(a)) {
      return Undeclared(where, "resource", a);
    }
    // False marks a true reference, as against an edge that only sets the order.
    graph.edges[{a, needing}] = false;
  }
  return Status();
}

// In DOT's double quotes; control characters shown, never laid out.
std::string DotText(const std::string& text) {
  return "\"" + Escape(text, EscapeMode::kQuoted) + "\"";
}

// Nodes are written in this order of kinds. The bound 5 is the length of kOrder and has to change
// with it; an unknown kind gets 5 and sorts last.
int KindRank(const std::string& kind) {
  static const char* const kOrder[] = {"variable", "local", "data", "resource", "output"};
  for (int i = 0; i < 5; ++i) {
    if (kind == kOrder[i]) return i;
  }
  return 5;
}

const char* ShapeOf(const std::string& kind) {
  if (kind == "variable") return "ellipse";
  if (kind == "local") return "ellipse";
  if (kind == "data") return "component";
  if (kind == "output") return "cds";
  return "box";
}

struct Colours {
  const char* fill;
  const char* line;
  const char* text;
};

// Each action's colours, in the legend's order.
const std::vector<std::pair<PlanAction, Colours>>& ActionColours() {
  static const std::vector<std::pair<PlanAction, Colours>> colours = {
      {PlanAction::kCreate, {"#d5f5dc", "#1a7f37", "#0b3d1a"}},
      {PlanAction::kUpdate, {"#fff1c2", "#9a6700", "#4d3300"}},
      {PlanAction::kReplace, {"#ffe1cc", "#bc4c00", "#5c2500"}},
      {PlanAction::kDelete, {"#ffd8d6", "#cf222e", "#5c0f14"}},
      {PlanAction::kRead, {"#ddf1ff", "#0969da", "#06325e"}},
      {PlanAction::kForget, {"#eee6ff", "#8250df", "#3a2166"}},
      {PlanAction::kNoOp, {"#f6f8fa", "#c8ced6", "#8c959f"}},
  };
  return colours;
}

// An action missing from the table takes the last entry's colours, so kNoOp has to stay last
// there.
const Colours& ColoursOf(PlanAction action) {
  for (const auto& [a, c] : ActionColours()) {
    if (a == action) return c;
  }
  return ActionColours().back().second;
}

std::string ActionLabel(PlanAction action) {
  return action == PlanAction::kNoOp ? "no change" : ActionText(action);
}

// A replace with `forced_by` "spec.size" reads "replace, forced by spec.size"; without paths it
// gets the plain label. An entry without an action counts as no change.
std::string NodeActionText(const NodePlan& p) {
  const PlanAction action = p.action.value_or(PlanAction::kNoOp);
  if (action == PlanAction::kReplace && !p.forced_by.empty()) {
    return "replace, forced by " + p.forced_by;
  }
  if (action == PlanAction::kRead && p.read_during_apply) return "read during apply";
  return ActionLabel(action);
}

// [["spec","size"],["tags",0]] gives "spec.size, tags.0". Strings are taken as they are because
// dump() would put quotes round them.
std::string PathsText(const Json& paths) {
  std::string out;
  for (const Json& path : paths) {
    std::string text;
    for (const Json& k : path) {
      text += (text.empty() ? "" : ".") + (k.is_string() ? k.get<std::string>() : k.dump());
    }
    out += (out.empty() ? "" : ", ") + text;
  }
  return out;
}

// `plan` may be null even when `with_plan` is true: the node is then labelled "no change" and gets
// those colours. Without a plan no colours are written, and the node defaults of the graph apply.
void WriteNode(std::string& out, const std::string& address, const std::string& kind,
               const NodePlan* plan, bool with_plan) {
  std::string label = address;
  if (plan && !plan->moved_from.empty()) label += "\nmoved from " + plan->moved_from;
  if (with_plan) label += "\n" + (plan ? NodeActionText(*plan) : std::string("no change"));
  out += "  " + DotText(address) + " [label=" + DotText(label) + ", shape=" + ShapeOf(kind);
  // A node's own style replaces the default one, so "filled" is repeated here; without it a local
  // would lose its fill.
  if (kind == "local") out += ", style=\"filled,dashed\"";
  if (with_plan) {
    const Colours& c =
        ColoursOf(plan ? plan->action.value_or(PlanAction::kNoOp) : PlanAction::kNoOp);
    out += std::string(", fillcolor=\"") + c.fill + "\", color=\"" + c.line + "\", fontcolor=\"" +
           c.text + "\"";
  }
  out += "];\n";
}

}  // namespace

common::StatusOr<ConfigGraph> BuildConfigGraph(const Configuration& config) {
  ConfigGraph graph;
  for (const auto& [name, _] : config.variables) graph.nodes["var." + name] = "variable";
  for (const auto& [name, _] : config.locals) graph.nodes["local." + name] = "local";
  for (const auto& [name, _] : config.outputs) graph.nodes["output." + name] = "output";
  for (const auto* blocks : {&config.resources, &config.data_sources}) {
    for (const ResourceConfig& r : *blocks) {
      graph.nodes[r.address] = r.mode == ResourceMode::kData ? "data" : "resource";
      const std::string where = PlaceOf(r);
      Status st = AddReferences(config, r.address, where, r.Body(), graph);
      if (!st.ok()) return st;
      for (const std::string& d : r.depends_on) {
        if (!config.Find(d) && !config.FindData(d)) {
          return Undeclared(where + ".depends_on", "resource", d);
        }
        // emplace leaves an existing edge alone. The references of `r` were added just before, so
        // an address both referred to and listed in `depends_on` keeps false and is drawn solid,
        // while one only listed gets true and is drawn dashed.
        graph.edges.emplace(std::make_pair(d, r.address), true);
      }
    }
  }
  for (const auto& [name, value] : config.locals) {
    Status st = AddReferences(config, "local." + name, "locals." + Printable(name), value, graph);
    if (!st.ok()) return st;
  }
  for (const auto& [name, out] : config.outputs) {
    Status st =
        AddReferences(config, "output." + name, "output." + Printable(name), out.value, graph);
    if (!st.ok()) return st;
  }
  return graph;
}

GraphPlan GraphPlanFrom(const std::vector<Change>& changes, const std::vector<MovedEntry>& moves,
                        const Json& output_changes) {
  GraphPlan plan;
  for (const Change& c : changes) {
    NodePlan& p = plan[c.address];
    p.action = c.action;
    if (c.action == PlanAction::kReplace) p.forced_by = PathsText(c.requires_replace);
    // A data read whose `planned` is no object has no result yet, so it is left to the apply.
    p.read_during_apply = c.IsData() && c.action == PlanAction::kRead && !c.planned.is_object();
    // A configured resource has its edges from the configuration graph; for one no longer there,
    // the recorded dependencies are the only source.
    if (!c.configured) p.depends_on = c.depends_on;
  }
  // May create an entry that has no action, when nothing else changes at the new address. GraphDot
  // therefore tests `action` before it uses an entry.
  for (const MovedEntry& m : moves) plan[m.to].moved_from = m.from;
  if (output_changes.is_object()) {
    for (const auto& [name, change] : output_changes.items()) {
      // An action text that ParseAction cannot read counts as kNoOp, so the output still has an
      // action.
      plan["output." + name].action =
          ParseAction(change.value("action", std::string())).value_or(PlanAction::kNoOp);
    }
  }
  return plan;
}

std::string GraphDot(const ConfigGraph& graph, const GraphPlan* plan) {
  // What only the plan knows of: objects it deletes, outputs it removes.
  std::map<std::string, std::string> nodes = graph.nodes;
  // Copied like the nodes, since the plan adds to both and the caller's graph stays as it was.
  auto edges = graph.edges;
  if (plan) {
    for (const auto& [address, p] : *plan) {
      if (nodes.count(address) || !p.action) continue;
      nodes[address] = address.rfind("output.", 0) == 0 ? "output"
                       : HasDataPrefix(address)         ? "data"
                                                        : "resource";
    }
    // A second pass, once every node is known: a deleted resource may depend on another deleted
    // one that comes later in the map. Dependencies without a node are dropped.
    for (const auto& [address, p] : *plan) {
      for (const std::string& d : p.depends_on) {
        if (nodes.count(d)) edges.emplace(std::make_pair(d, address), false);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> order;  // (kind, address)
  for (const auto& [address, kind] : nodes) order.emplace_back(kind, address);
  // Kind first, then address, so the same graph gives the same text.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const int ra = KindRank(a.first), rb = KindRank(b.first);
    return ra != rb ? ra < rb : a.second < b.second;
  });

  std::string out = "digraph \"cairn\" {\n";
  out += "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=10, nodesep=0.3, ranksep=0.6];\n";
  out +=
      "  node [fontname=\"Helvetica\", fontsize=10, style=filled, fillcolor=\"#ffffff\", "
      "color=\"#57606a\"];\n";
  out += "  edge [color=\"#57606a\", arrowsize=0.7];\n";
  for (const auto& [kind, address] : order) {
    const NodePlan* p = nullptr;
    if (plan) {
      auto it = plan->find(address);
      if (it != plan->end() && it->second.action) p = &it->second;
    }
    WriteNode(out, address, kind, p, plan != nullptr);
  }
  for (const auto& [edge, ordered_only] : edges) {
    // DOT creates a node for any name it meets in an edge, so an edge with an unknown end would
    // bring in a bare, unstyled node.
    if (!nodes.count(edge.first) || !nodes.count(edge.second)) continue;
    out += "  " + DotText(edge.first) + " -> " + DotText(edge.second);
    out += ordered_only ? " [style=dashed];\n" : ";\n";
  }
  if (plan) {
    // Gathers the actions present on the drawn nodes, so the legend explains only colours that can
    // be seen.
    std::set<PlanAction> shown;
    for (const auto& [address, _] : nodes) {
      auto it = plan->find(address);
      shown.insert(it == plan->end() ? PlanAction::kNoOp
                                     : it->second.action.value_or(PlanAction::kNoOp));
    }
    out += "  subgraph \"cluster_legend\" {\n";
    out += "    label=\"Legend\"; fontsize=10; color=\"#d0d7de\"; style=rounded;\n";
    std::string previous;
    for (const auto& [action, c] : ActionColours()) {
      if (!shown.count(action)) continue;
      // Node names are shared by the whole DOT graph, subgraphs included; the prefix keeps the
      // legend's apart from the addresses.
      const std::string id = DotText(std::string("legend: ") + ActionText(action));
      out += "    " + id + " [label=" + DotText(ActionLabel(action)) + ", shape=box, fillcolor=\"" +
             c.fill + "\", color=\"" + c.line + "\", fontcolor=\"" + c.text + "\"];\n";
      // Invisible edges chain the entries, which makes the layout place them in the table's order.
      if (!previous.empty()) out += "    " + previous + " -> " + id + " [style=invis];\n";
      previous = id;
    }
    out += "  }\n";
  }
  out += "}\n";
  return out;
}

namespace {

// Writes `dot` to dot's input while reading its output and its errors, until
// it closes both; the descriptors are closed.
void Exchange(const std::string& dot, int to_dot, int from_dot, int dot_errors, std::string& svg,
              std::string& errors) {
  // Written and read at once: dot may answer before it has read everything.
  ::fcntl(to_dot, F_SETFL, O_NONBLOCK);
  // Bytes sent so far; a write to a pipe may take only part of what it is given.
  std::size_t written = 0;
  // Closed at once when there is nothing to send, as dot reads until its input ends.
  if (dot.empty()) {
    ::close(to_dot);
    to_dot = -1;
  }
  // A reader gone early must not end this process.
  struct sigaction ignore {
  }, previous{};
  // A write to a pipe nobody reads then fails with EPIPE, which the loop treats as the end of
  // writing. This holds for the whole process until the earlier action is put back below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // Unsent input does not keep the loop going: once dot has closed both its outputs, the rest is
  // of no use.
  while (from_dot >= 0 || dot_errors >= 0) {
    // poll passes over a negative descriptor and sets its revents to 0, so a finished stream can
    // keep its place in the array as -1.
    pollfd fds[3] = {{to_dot, POLLOUT, 0}, {from_dot, POLLIN, 0}, {dot_errors, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event will do, not just POLLOUT: after a hang-up or an error the write fails and the
    // pipe gets closed.
    if (to_dot >= 0 && fds[0].revents != 0) {
      const ssize_t n = ::write(to_dot, dot.data() + written, dot.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // EAGAIN means the pipe is full, and the next poll waits for room. Closing after the last
      // byte is what tells dot that its input is complete; otherwise it would go on waiting.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == dot.size()) {
        ::close(to_dot);
        to_dot = -1;
      }
    }
    // Makes one read of at most 32768 bytes; what remains is reported by the next poll. A read of
    // 0 is the end of the stream. `fd` is a reference so that the -1 set here reaches the loop's
    // condition.
    const auto drain = [](int& fd, std::string& text, short revents) {
      if (fd < 0 || revents == 0) return;
      char buf[1 << 15];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(from_dot, svg, fds[1].revents);
    drain(dot_errors, errors, fds[2].revents);
  }
  // Still open when dot closed its outputs before taking all its input.
  if (to_dot >= 0) ::close(to_dot);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

common::StatusOr<std::string> DotToSvg(const std::string& dot) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends from staying open in the program started. The copies
  // that adddup2 makes at 0, 1 and 2 do not carry the flag, so dot keeps just those three.
  if (::pipe2(in, O_CLOEXEC) != 0) return Status::Error("cannot run dot: no pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Status::Error("cannot run dot: no pipe");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return Status::Error("cannot run dot: no pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  char program[] = "dot";
  char format[] = "-Tsvg";
  char* argv[] = {program, format, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must go before Exchange runs: while this process held out[1] or err[1] open,
  // its reads would never meet the end of the stream.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (spawned != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    // posix_spawnp returns its error number instead of setting errno; ENOENT here means that no
    // dot was found.
    if (spawned == ENOENT) return Status::Error(kGraphvizMissing);
    return Status::Error(std::string("cannot run Graphviz's dot: ") + std::strerror(spawned));
  }
  std::string svg, errors;
  Exchange(dot, in[1], out[0], err[0], svg, errors);
  int status = 0;
  // Collects the child so that no zombie stays behind, waiting again when a signal interrupts.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A dot ended by a signal fails here too, and whatever SVG it had written is dropped. Its own
  // error text, trailing line ends removed, is added when there is any.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    return Status::Error(
        "Graphviz's dot failed" +
        (errors.empty() ? std::string() : ": " + Escape(errors, EscapeMode::kLayout)));
  }
  return svg;
}

}  // namespace cairn_lite
