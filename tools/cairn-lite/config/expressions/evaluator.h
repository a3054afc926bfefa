// Evaluates an expression tree over the host's values. A value unknown
// until apply stays unknown through every operator and function that
// cannot decide without it; a value derived from a secret stays marked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/expressions/parser.h"
#include "config/expressions/value.h"
#include "text/json_text.h"

namespace cairn_lite::expr {

// What the caller found for a traversal: the value of its first `consumed`
// steps, to which the evaluator applies the rest.
struct Resolved {
  Value value;
  size_t consumed = 0;
};
using Resolver = std::function<bool(const Traversal&, Resolved& out, std::string& error)>;

// The files expressions read (path as resolved -> content), for the
// saved plan's digest.
class FileReads {
 public:
  void Add(const std::string& path, const std::string& content);
  std::map<std::string, std::string> Snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
};

struct Scope {
  Resolver resolve;                           // var., local., data., resources
  std::string module_dir = ".";               // path.module, and where file() reads from
  std::string root_dir = ".";                 // path.root
  std::string workspace = "default";          // cairn.workspace
  std::optional<Value> count_index;           // inside an instance of a block with count
  std::optional<Value> each_key, each_value;  // inside one with for_each
  std::shared_ptr<FileReads> files;           // may be null
};

struct Outcome {
  Value value;
  std::optional<ParseError> error;  // pos: offset into the expression's text
};

Outcome Evaluate(const Node& root, const Scope& scope);

// The traversals in a tree, names bound by `for` left out, and the named
// values (path, cairn, count, each) too.
std::vector<Traversal> TraversalsIn(const Node& root);

// Points each root of `tree` that starts one of `traversals` (from
// TraversalsIn of the same tree) at it.
void BindTraversals(Node& tree, const std::vector<Traversal>& traversals);

// `x op y` for an operator the evaluator applies to two numbers (+ - * / %
// < <= > >=), as it would; false when it would fail or `op` is another.
bool FoldNumbers(const std::string& op, double x, double y, Value& out);

// The named values the evaluator itself answers.
bool IsNamedValueRoot(const std::string& root);

}  // namespace cairn_lite::expr
