/*
 * Computes the value of a parsed expression tree and finds the outside names it refers to.
 * Evaluate runs an Evaluator that recurses over the nodes, taking names from enclosing
 * for-expressions and splats first, then from the Scope and its resolver. Unknown values and the
 * sensitive mark travel upwards with the results, and the first error ends the evaluation with its
 * position. TraversalsIn lists the outside references without evaluating anything; BindTraversals
 * can attach such a list to the tree so that evaluation need not build the traversals again.
 */
#include "config/expressions/evaluator.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "config/expressions/functions.h"
#include "text/suggest.h"

namespace cairn_lite::expr {

void FileReads::Add(const std::string& path, const std::string& content) {
  // Reads may be recorded from several threads; a path read again keeps only its latest content.
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = content;
}

std::map<std::string, std::string> FileReads::Snapshot() const {
  // The copy is made under the lock, so the caller can go through it while other threads keep
  // adding.
  std::lock_guard<std::mutex> lock(mu_);
  return files_;
}

// These roots are answered from the Scope's own fields, not by its resolver. A name added here
// needs a branch in NamedValue, and Collect stops reporting it as an outside reference.
bool IsNamedValueRoot(const std::string& root) {
  // Asked of every traversal of every evaluation: the length decides most.
  switch (root.size()) {
    case 4:
      return root == "path" || root == "each";
    case 5:
      return root == "cairn" || root == "count";
    default:
      return false;
  }
}

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The steps of a chain written as constants (names, text keys, whole
// indexes), up to the first that is not: they belong to the traversal.
void AppendConstantSteps(const Node* const* begin, const Node* const* end, Traversal& t) {
  for (const Node* const* at = begin; at != end; ++at) {
    const Node* s = *at;
    if (s->type == NodeType::kGetAttr) {
      t.steps.push_back(s->name);
      continue;
    }
    const Node& key = *s->kids[1];
    // A literal marked as folded ends the run just as a computed key does.
    if (key.type != NodeType::kLiteral || key.folded) return;
    if (key.literal.kind == Kind::kString) {
      // Only whole numbers from 0 up to but not including 1e9 become steps, which keeps the cast
      // below exact; [1.5] or a negative index ends the run.
      t.steps.push_back(key.literal.text);
    } else if (key.literal.kind == Kind::kNumber && key.literal.number >= 0 &&
               key.literal.number < 1e9 && key.literal.number == std::floor(key.literal.number)) {
      t.steps.push_back(static_cast<long long>(key.literal.number));
    } else {
      return;
    }
  }
}

// `out` becomes the scalar given, whatever it held.
void SetScalar(Value& out, Kind kind, bool boolean, double number, bool sensitive) {
  // The caller may hand in a Value used before, so the contents of another kind must go; testing
  // first skips the work in the usual empty case.
  if (!out.text.empty()) out.text.clear();
  if (!out.list.empty()) out.list.clear();
  if (!out.object.empty()) out.object.clear();
  out.kind = kind;
  out.boolean = boolean;
  out.number = number;
  out.sensitive = sensitive;
}

// A literal is read on every evaluation: scalars are set in place rather
// than copied whole.
void AssignLiteral(const Value& literal, Value& out) {
  switch (literal.kind) {
    case Kind::kNull:
    case Kind::kBool:
    case Kind::kNumber:
    case Kind::kUnknown:
      SetScalar(out, literal.kind, literal.boolean, literal.number, literal.sensitive);
      return;
    default:
      out = literal;
  }
}

enum class BinaryOp {
  kOr,
  kAnd,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kNone
};

// One-character operators are told apart by a switch, and longer ones by comparing texts. An
// unrecognised text gives kNone, which OnNumbers answers with kNoSuchOperator.
BinaryOp BinaryOpOf(const std::string& op) {
  if (op.size() == 1) {
    switch (op[0]) {
      case '<':
        return BinaryOp::kLt;
      case '>':
        return BinaryOp::kGt;
      case '+':
        return BinaryOp::kAdd;
      case '-':
        return BinaryOp::kSub;
      case '*':
        return BinaryOp::kMul;
      case '/':
        return BinaryOp::kDiv;
      case '%':
        return BinaryOp::kMod;
      default:
        return BinaryOp::kNone;
    }
  }
  if (op == "||") return BinaryOp::kOr;
  if (op == "&&") return BinaryOp::kAnd;
  if (op == "==") return BinaryOp::kEq;
  if (op == "!=") return BinaryOp::kNe;
  if (op == "<=") return BinaryOp::kLe;
  if (op == ">=") return BinaryOp::kGe;
  return BinaryOp::kNone;
}

enum class NumberOutcome { kDone, kDivisionByZero, kOutOfRange, kNoSuchOperator };

// An arithmetic or comparing operator on two numbers.
NumberOutcome OnNumbers(BinaryOp code, double x, double y, Kind& kind, bool& boolean,
                        double& number) {
  // The caller must look at `kind` to know which output was set: comparisons fill `boolean`,
  // arithmetic fills `number`. Logical and equality operators end in the default branch, as they
  // are not handled here.
  kind = Kind::kNumber;
  switch (code) {
    case BinaryOp::kAdd:
      number = x + y;
      break;
    case BinaryOp::kSub:
      number = x - y;
      break;
    case BinaryOp::kMul:
      number = x * y;
      break;
    case BinaryOp::kDiv:
    case BinaryOp::kMod:
      // Tested before dividing, for '%' as well as '/'. The remainder takes the sign of the left
      // side, so -7 % 3 is -1.
      if (y == 0) return NumberOutcome::kDivisionByZero;
      number = code == BinaryOp::kDiv ? x / y : std::fmod(x, y);
      break;
    case BinaryOp::kLt:
      kind = Kind::kBool;
      boolean = x < y;
      return NumberOutcome::kDone;
    case BinaryOp::kLe:
      kind = Kind::kBool;
      boolean = x <= y;
      return NumberOutcome::kDone;
    case BinaryOp::kGt:
      kind = Kind::kBool;
      boolean = x > y;
      return NumberOutcome::kDone;
    case BinaryOp::kGe:
      kind = Kind::kBool;
      boolean = x >= y;
      return NumberOutcome::kDone;
    default:
      return NumberOutcome::kNoSuchOperator;
  }
  // Catches arithmetic that overflows a double: 1e308 * 10 is infinite and gives kOutOfRange.
  // Comparisons have returned already.
  return std::isfinite(number) ? NumberOutcome::kDone : NumberOutcome::kOutOfRange;
}

// Holds the state of one evaluation. Its evaluating methods share one contract: true means `out`
// holds the result, false means Fail has recorded an error and `out` must not be used, as it may
// be half filled.
class Evaluator {
 public:
  explicit Evaluator(const Scope& scope) : scope_(scope) {}

  std::optional<ParseError> error;

  bool Fail(size_t pos, std::string message) {
    // Only the first error is kept, so an outer node cannot overwrite the more exact one from
    // within. The constant false lets callers write `return Fail(...)`.
    if (!error) error = ParseError{pos, std::move(message)};
    return false;
  }

  bool Eval(const Node& n, Value& out) {
    switch (n.type) {
      case NodeType::kLiteral:
        AssignLiteral(n.literal, out);
        return true;
      case NodeType::kTemplate:
        return EvalTemplate(n, out);
      case NodeType::kRoot:
      case NodeType::kGetAttr:
      case NodeType::kIndex:
      case NodeType::kSplatItem:
        return EvalTraversal(n, out);
      case NodeType::kSplat:
        return EvalSplat(n, out);
      case NodeType::kCall:
        return EvalCall(n, out);
      case NodeType::kUnary:
        return EvalUnary(n, out);
      case NodeType::kBinary:
        return EvalBinary(n, out);
      case NodeType::kConditional:
        return EvalConditional(n, out);
      case NodeType::kList: {
        // Elements keep their own unknown and sensitive marks, so a list with an unknown element
        // is itself known and has a known length. Code that cares must look inside with HasUnknown
        // or HasSensitive.
        out = Value::List();
        for (const auto& k : n.kids) {
          Value v;
          if (!Eval(*k, v)) return false;
          out.list.push_back(std::move(v));
        }
        return true;
      }
      case NodeType::kObject: {
        out = Value::Object();
        bool unknown = false, sensitive = false;
        // The children alternate between key and value.
        for (size_t i = 0; i + 1 < n.kids.size(); i += 2) {
          Value key, value;
          if (!Eval(*n.kids[i], key) || !Eval(*n.kids[i + 1], value)) return false;
          // With an unknown key the object's names cannot be told, so the whole object becomes
          // unknown. The loop still goes on, so that errors in later entries are found.
          if (key.IsUnknown()) {
            unknown = true;
            sensitive = sensitive || key.sensitive;
            continue;
          }
          std::string text;
          if (!AsText(key, text)) {
            return Fail(n.kids[i]->pos,
                        std::string("an object key must be text, not ") + KindName(key.kind));
          }
          // A key has no Value in the result to carry its mark, so the object takes it over; a
          // sensitive value keeps its own.
          sensitive = sensitive || key.sensitive;
          // A key written twice keeps the later value, unlike in a for-expression, where ForItem
          // refuses it.
          out.object[text] = std::move(value);
        }
        if (unknown) out = Value::Unknown();
        out.sensitive = sensitive;
        return true;
      }
      case NodeType::kFor:
        return EvalFor(n, out);
    }
    return Fail(n.pos, "unsupported expression");
  }

 private:
  bool EvalTemplate(const Node& n, Value& out) {
    std::string text;
    bool unknown = false, sensitive = false;
    for (const auto& k : n.kids) {
      Value v;
      if (!Eval(*k, v)) return false;
      // One text cannot be sensitive in part, so a mark anywhere inside a piece marks the whole
      // result.
      sensitive = sensitive || HasSensitive(v);
      if (v.IsUnknown()) {
        // The text is unknown from here on, but the remaining pieces are still evaluated for their
        // errors and their marks.
        unknown = true;
        continue;
      }
      if (v.IsNull()) return Fail(k->pos, "a null value cannot be part of a text");
      std::string piece;
      if (!AsText(v, piece)) {
        return Fail(k->pos, std::string("a ") + KindName(v.kind) +
                                " cannot be part of a text; jsonencode() turns it into one");
      }
      text += piece;
    }
    out = unknown ? Value::Unknown() : Value::String(std::move(text));
    out.sensitive = sensitive;
    return true;
  }

  // The steps of a chain of attributes and indexes, innermost first, and
  // what they start from.
  // The steps of a chain: a few inline, more on the heap.
  class StepList {
   public:
    void push_back(const Node* n) {
      if (size_ < kInline) {
        inline_[size_] = n;
      } else {
        // The seventh step moves the list to the heap: the six inline ones are copied first, so
        // `more_` then holds the complete chain and begin() can switch over to it.
        if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
        more_.push_back(n);
      }
      ++size_;
    }
    // Which storage is current depends on the size, so a pointer taken before a push_back must not
    // be used after it.
    const Node* const* begin() const { return size_ <= kInline ? inline_ : more_.data(); }
    const Node* const* end() const { return begin() + size_; }
    const Node** begin() { return size_ <= kInline ? inline_ : more_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Node* operator[](size_t i) const { return begin()[i]; }

   private:
    static constexpr size_t kInline = 6;
    const Node* inline_[kInline] = {};
    std::vector<const Node*> more_;
    size_t size_ = 0;
  };

  static const Node* ChainBottom(const Node& n, StepList& steps) {
    // The tree has the last step outermost. For a.b[0] the walk meets [0], then .b, then the root
    // a; reversing gives .b, [0], the order in which they are applied.
    const Node* at = &n;
    while (at->type == NodeType::kGetAttr || at->type == NodeType::kIndex) {
      steps.push_back(at);
      at = at->kids[0];
    }
    std::reverse(steps.begin(), steps.begin() + steps.size());
    return at;
  }

  bool EvalTraversal(const Node& n, Value& out) {
    // Most chains are a root and a step or two: no allocation for those.
    StepList steps;
    const Node* bottom = ChainBottom(n, steps);
    // Counts the leading steps that `base` already includes; the loop at the end applies the
    // others.
    size_t next = 0;
    Value base;
    if (bottom->type == NodeType::kSplatItem) {
      if (splat_items_.empty()) return Fail(bottom->pos, "a splat item outside a splat");
      base = splat_items_.back();
    } else if (bottom->type != NodeType::kRoot) {
      // The chain starts from some other expression, such as a call or a list, which is evaluated
      // first and then stepped into.
      if (!Eval(*bottom, base)) return false;
    } else if (auto bound = Bound(bottom->name)) {
      // Bound names are tried before the built-in roots, so a for-expression variable called
      // `path` hides path.module within its body.
      base = *bound;
    } else if (IsNamedValueRoot(bottom->name)) {
      if (!NamedValue(*bottom, steps, base)) return false;
      // NamedValue has used up the first attribute.
      next = 1;
    } else {
      if (!scope_.resolve) return Fail(bottom->pos, "unknown name " + Quoted(bottom->name));
      // The parse's own traversal when it bound one; else made here.
      Traversal made;
      if (!bottom->traversal) {
        made.root = bottom->name;
        made.pos = bottom->pos;
        AppendConstantSteps(steps.begin(), steps.end(), made);
      }
      const Traversal& t = bottom->traversal ? *bottom->traversal : made;
      Resolved r;
      std::string message;
      if (!scope_.resolve(t, r, message)) return Fail(bottom->pos, message);
      base = std::move(r.value);
      // The resolver says how many steps its value covers. For a.b.c[i] with two consumed, only
      // [i] is left to apply here.
      next = r.consumed;
    }
    for (size_t i = next; i < steps.size(); ++i) {
      if (!Step(*steps[i], base)) return false;
    }
    // The work is done on a local value, so `out` is untouched when a step fails.
    out = std::move(base);
    return true;
  }

  std::optional<Value> Bound(const std::string& name) const {
    // Searched from the innermost binding outwards, so an inner variable hides an outer one of the
    // same name. The result is a copy, which matters because Index moves elements out of its base.
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::nullopt;
  }

  bool NamedValue(const Node& root, const StepList& steps, Value& out) {
    // The first step must be written as an attribute: path.module works, while path alone or
    // path["module"] is an error.
    if (steps.empty() || steps[0]->type != NodeType::kGetAttr) {
      return Fail(root.pos, Quoted(root.name) + " is not a value; name one of its attributes (" +
                                root.name + ".NAME)");
    }
    const std::string& attr = steps[0]->name;
    const std::string full = root.name + "." + attr;
    // Filled by each branch solely for the suggestion in the final error.
    std::vector<std::string> names;
    if (root.name == "path") {
      names = {"module", "root"};
      if (attr == "module") return (out = Value::String(scope_.module_dir)), true;
      if (attr == "root") return (out = Value::String(scope_.root_dir)), true;
    } else if (root.name == "cairn") {
      names = {"workspace"};
      if (attr == "workspace") return (out = Value::String(scope_.workspace)), true;
    } else if (root.name == "count") {
      names = {"index"};
      if (attr == "index") {
        // Unset outside a block with count, which gets its own message instead of "unknown value".
        if (!scope_.count_index) {
          return Fail(root.pos, "count.index is only available in a block that sets count");
        }
        out = *scope_.count_index;
        return true;
      }
    } else if (root.name == "each") {
      names = {"key", "value"};
      if (attr == "key" || attr == "value") {
        const auto& v = attr == "key" ? scope_.each_key : scope_.each_value;
        if (!v) return Fail(root.pos, full + " is only available in a block that sets for_each");
        out = *v;
        return true;
      }
    }
    return Fail(steps[0]->pos, "unknown value " + Quoted(full) + DidYouMean(attr, names));
  }

  bool Step(const Node& s, Value& base) {
    Value key;
    size_t pos = s.pos;
    if (s.type == NodeType::kGetAttr) {
      // An attribute name is turned into a text key so that Index can serve a.b and a["b"] alike;
      // the flag passed along only changes the wording of errors.
      key = Value::String(s.name);
    } else {
      if (!Eval(*s.kids[1], key)) return false;
      pos = s.kids[1]->pos;
    }
    return Index(base, key, pos, s.type == NodeType::kGetAttr);
  }

  bool Index(Value& base, const Value& key, size_t pos, bool attribute) {
    // An element taken out of a sensitive collection, or picked by a sensitive key, must stay
    // sensitive, since it leaves its marked container here.
    const bool sensitive = base.sensitive || key.sensitive;
    // Tested before null and before the kinds, so stepping into an unknown value never fails and
    // gives another unknown one.
    if (base.IsUnknown() || key.IsUnknown()) {
      base = Marked(Value::Unknown(), sensitive);
      return true;
    }
    if (base.IsNull()) {
      return Fail(pos, attribute ? "cannot read attribute " + Quoted(key.text) + " of null"
                                 : "cannot index null");
    }
    if (base.kind == Kind::kList) {
      if (key.kind != Kind::kNumber || key.number != std::floor(key.number)) {
        return Fail(pos, attribute ? "a list has no attribute " + Quoted(key.text)
                                   : std::string("a list index must be a whole number, not ") +
                                         KindName(key.kind));
      }
      // The range is checked on the double, before the cast to size_t, where a negative number
      // would have no meaning. A list of 3 elements takes 0 to 2.
      if (key.number < 0 || key.number >= static_cast<double>(base.list.size())) {
        return Fail(pos, "index " + NumberText(key.number) + " out of range for a list of " +
                             std::to_string(base.list.size()) + " elements");
      }
      // The element is moved into a local first because `base` owns it; assigning it straight to
      // `base` would overwrite the list while reading from it.
      Value v = std::move(base.list[static_cast<size_t>(key.number)]);
      base = Marked(std::move(v), sensitive);
      return true;
    }
    if (base.kind == Kind::kObject) {
      std::string k;
      if (!AsText(key, k)) {
        return Fail(pos, std::string("an object key must be text, not ") + KindName(key.kind));
      }
      auto it = base.object.find(k);
      if (it == base.object.end()) {
        std::vector<std::string> names;
        for (const auto& [name, _] : base.object) names.push_back(name);
        return Fail(pos, (attribute ? "attribute " : "key ") + Quoted(k) + " not found" +
                             DidYouMean(k, names));
      }
      Value v = std::move(it->second);
      base = Marked(std::move(v), sensitive);
      return true;
    }
    return Fail(pos, std::string("cannot ") + (attribute ? "read an attribute of" : "index") +
                         " a " + KindName(base.kind));
  }

  // The first child is the source and the second is the expression applied to each item; that
  // expression reaches its item through a kSplatItem node.
  bool EvalSplat(const Node& n, Value& out) {
    Value source;
    if (!Eval(*n.kids[0], source)) return false;
    if (source.IsUnknown()) {
      out = source;
      return true;
    }
    std::vector<Value> items;
    // A list is taken element by element, null gives an empty list, and any other value is treated
    // as a list of one.
    if (source.kind == Kind::kList) {
      items = std::move(source.list);
    } else if (!source.IsNull()) {
      items.push_back(source);
    }
    out = Value::List();
    out.sensitive = source.sensitive;
    for (auto& item : items) {
      splat_items_.push_back(std::move(item));
      Value v;
      const bool ok = Eval(*n.kids[1], v);
      // Popped before the result is tested, so the stack is balanced on failure too and an outer
      // splat finds its own item on top again.
      splat_items_.pop_back();
      if (!ok) return false;
      out.list.push_back(std::move(v));
    }
    return true;
  }

  bool EvalCall(const Node& n, Value& out) {
    // These two must be taken before the arguments are evaluated, because for them a failing
    // argument is an outcome and not an error.
    if (n.name.size() == 3 && (n.name == "try" || n.name == "can")) return EvalTry(n, out);
    // The function may already be attached to the node; otherwise it is looked up by name.
    const Function* f = n.function ? n.function : FindFunction(n.name);
    if (!f) {
      std::vector<std::string> names = FunctionNames();
      return Fail(n.pos, "unknown function " + Quoted(n.name) + DidYouMean(n.name, names));
    }
    std::vector<Value> args(n.kids.size());
    for (size_t i = 0; i < n.kids.size(); ++i) {
      if (!Eval(*n.kids[i], args[i])) return false;
    }
    if (n.expand && !args.empty()) {
      Value last = std::move(args.back());
      args.pop_back();
      if (last.IsUnknown()) return (out = Value::Unknown()), true;
      if (last.kind != Kind::kList) {
        return Fail(n.kids.back()->pos,
                    "'...' needs a list, not a " + std::string(KindName(last.kind)));
      }
      // The elements of the expanded list take its place, so f(a, [b, c]...) is checked as a call
      // with three arguments. Each one is marked if the list was.
      for (auto& e : last.list) args.push_back(Marked(std::move(e), last.sensitive));
    }
    const size_t fixed = f->params.size();
    // Optional parameters are the last ones. With three parameters, one of them optional, the
    // least is 2 and the error says "2 to 3".
    const size_t least = fixed - static_cast<size_t>(f->optional);
    if (args.size() < least || (!f->variadic && args.size() > fixed)) {
      std::string want = f->variadic   ? "at least " + std::to_string(least)
                         : f->optional ? std::to_string(least) + " to " + std::to_string(fixed)
                                       : std::to_string(fixed);
      return Fail(n.pos, n.name + "() takes " + want + " argument" + (want == "1" ? "" : "s") +
                             ", got " + std::to_string(args.size()));
    }
    bool sensitive = false, unknown = false;
    for (size_t i = 0; i < args.size(); ++i) {
      // Arguments past the fixed ones share the variadic type. It is set whenever this is reached,
      // as the count check has refused surplus arguments otherwise.
      const Param p = i < fixed ? f->params[i] : *f->variadic;
      // Elements that came from '...' have no node of their own, so errors about them point at the
      // last argument written.
      const size_t pos = i < n.kids.size() ? n.kids[i]->pos : n.kids.back()->pos;
      Value& a = args[i];
      sensitive = sensitive || HasSensitive(a);
      // Such a function receives the unknown value as it is, without conversion, and its
      // implementation has to handle it.
      if (a.IsUnknown() && f->decides_with_unknown) continue;
      if (a.IsUnknown() || (!f->unknown_inside_ok && HasUnknown(a))) {
        // The function will not be run, but the remaining arguments are still checked, so a wrong
        // type is reported even next to an unknown value.
        unknown = true;
        continue;
      }
      if (!Convert(a, p)) {
        return Fail(pos, n.name + "(): argument " + std::to_string(i + 1) + " must be " +
                             ParamName(p) + ", not " + (a.IsNull() ? "null" : KindName(a.kind)));
      }
    }
    if (unknown) {
      out = Marked(Value::Unknown(), sensitive);
      return true;
    }
    // The final -1 means that no argument is to blame; the implementation sets bad_arg to a
    // zero-based position when one is. `args` is moved from here on.
    Call call{std::move(args), scope_, "", -1};
    if (!f->impl(call, out)) {
      size_t pos = n.pos;
      if (call.bad_arg >= 0 && static_cast<size_t>(call.bad_arg) < n.kids.size()) {
        pos = n.kids[call.bad_arg]->pos;
      }
      std::string where = n.name + "(): ";
      if (call.bad_arg >= 0) where += "argument " + std::to_string(call.bad_arg + 1) + ": ";
      return Fail(pos, where + call.error);
    }
    // A function cannot show which input its result came from, so one sensitive argument, even
    // deep inside a list, marks the whole result.
    out.sensitive = out.sensitive || sensitive;
    return true;
  }

  // Changes the argument in place to the type wanted, keeping its sensitive mark. Null is accepted
  // for kAny alone, and lists and objects are never made from other kinds.
  static bool Convert(Value& a, Param p) {
    switch (p) {
      case Param::kAny:
        return true;
      case Param::kString: {
        if (a.kind == Kind::kString) return true;
        std::string text;
        if (a.IsNull() || !AsText(a, text)) return false;
        a = Marked(Value::String(text), a.sensitive);
        return true;
      }
      case Param::kNumber: {
        if (a.kind == Kind::kNumber) return true;
        if (a.kind != Kind::kString || a.text.empty()) return false;
        char* end = nullptr;
        const double d = std::strtod(a.text.c_str(), &end);
        // The whole text must be a finite number: "12" converts, "12a" does not.
        if (*end != '\0' || !std::isfinite(d)) return false;
        a = Marked(Value::Number(d), a.sensitive);
        return true;
      }
      case Param::kBool:
        if (a.kind == Kind::kBool) return true;
        if (a.kind == Kind::kString && (a.text == "true" || a.text == "false")) {
          a = Marked(Value::Bool(a.text == "true"), a.sensitive);
          return true;
        }
        return false;
      case Param::kList:
        return a.kind == Kind::kList;
      case Param::kObject:
        return a.kind == Kind::kObject;
      case Param::kCollection:
        return a.kind == Kind::kList || a.kind == Kind::kObject;
    }
    return false;
  }

  // try() gives the first argument that evaluates without an error; can()
  // says whether its argument does. An unknown argument keeps them unknown.
  bool EvalTry(const Node& n, Value& out) {
    const bool is_can = n.name == "can";
    if (n.kids.empty() || (is_can && n.kids.size() != 1)) {
      return Fail(n.pos, n.name + "() takes " + (is_can ? "1 argument" : "at least 1 argument") +
                             ", got " + std::to_string(n.kids.size()));
    }
    for (const auto& k : n.kids) {
      // A separate Evaluator keeps the failure of an argument out of this one's `error`, which
      // could not be cleared by a later success. It gets copies of the bindings, so for-expression
      // names and splat items can be used inside try().
      Evaluator inner(scope_);
      inner.bound_ = bound_;
      inner.splat_items_ = splat_items_;
      Value v;
      if (inner.Eval(*k, v)) {
        if (is_can) {
          // The answer is true only for a fully known value; an unknown part could still turn out
          // to fail.
          out = HasUnknown(v) ? Value::Unknown() : Value::Bool(true);
          out.sensitive = HasSensitive(v);
        } else {
          out = std::move(v);
        }
        return true;
      }
    }
    if (is_can) return (out = Value::Bool(false)), true;
    return Fail(n.pos, "try(): no argument evaluated without an error");
  }

  bool EvalUnary(const Node& n, Value& out) {
    Value v;
    if (!Eval(*n.kids[0], v)) return false;
    if (v.IsUnknown()) return (out = v), true;
    // The operator is either '!' or taken to be the minus sign.
    if (n.name == "!") {
      if (v.kind != Kind::kBool) {
        return Fail(n.kids[0]->pos, std::string("'!' needs a bool, not ") + KindName(v.kind));
      }
      out = Marked(Value::Bool(!v.boolean), v.sensitive);
      return true;
    }
    if (v.kind != Kind::kNumber) {
      return Fail(n.kids[0]->pos, std::string("'-' needs a number, not ") + KindName(v.kind));
    }
    out = Marked(Value::Number(-v.number), v.sensitive);
    return true;
  }

  bool EvalBinary(const Node& n, Value& out) {
    Value a, b;
    // Both sides are evaluated before the operator is looked at, so `false && 1 / 0 == 1` fails
    // with a division by zero.
    if (!Eval(*n.kids[0], a) || !Eval(*n.kids[1], b)) return false;
    const std::string& op = n.name;
    const BinaryOp code = BinaryOpOf(op);
    const bool sensitive = HasSensitive(a) || HasSensitive(b);
    if (code == BinaryOp::kAnd || code == BinaryOp::kOr) {
      for (const auto* v : {&a, &b}) {
        if (!v->IsUnknown() && v->kind != Kind::kBool) {
          return Fail(v == &a ? n.kids[0]->pos : n.kids[1]->pos,
                      "'" + op + "' needs bools, not " + KindName(v->kind));
        }
      }
      // A known left side that decides the result decides it alone.
      const bool decisive = code == BinaryOp::kOr;
      // With ||, the deciding value is true; with &&, it is false. So `true || unknown` is true,
      // but `unknown || true` stays unknown, as only the left side is asked.
      if (!a.IsUnknown() && a.boolean == decisive) {
        out = Marked(Value::Bool(decisive), sensitive);
      } else if (a.IsUnknown() || b.IsUnknown()) {
        out = Marked(Value::Unknown(), sensitive);
      } else {
        // The left side is known and did not decide, so the result is the right side.
        out = Marked(Value::Bool(b.boolean), sensitive);
      }
      return true;
    }
    if (code == BinaryOp::kEq || code == BinaryOp::kNe) {
      // One unknown element anywhere inside leaves the comparison open, so two lists are compared
      // only when both are known throughout.
      if (HasUnknown(a) || HasUnknown(b)) {
        out = Marked(Value::Unknown(), sensitive);
      } else {
        // For '!=' the right-hand test is false, which inverts the answer: equal values give true
        // == false, hence false.
        out = Marked(Value::Bool(Equal(a, b) == (code == BinaryOp::kEq)), sensitive);
      }
      return true;
    }
    // Kinds are checked before unknowns are passed on, so `unknown + "a"` is an error and not an
    // unknown result.
    for (const auto* v : {&a, &b}) {
      if (!v->IsUnknown() && v->kind != Kind::kNumber) {
        return Fail(
            v == &a ? n.kids[0]->pos : n.kids[1]->pos,
            "'" + op + "' needs numbers, not " + (v->IsNull() ? "null" : KindName(v->kind)));
      }
    }
    if (a.IsUnknown() || b.IsUnknown()) {
      out = Marked(Value::Unknown(), sensitive);
      return true;
    }
    Kind kind = Kind::kNumber;
    bool boolean = false;
    double number = 0;
    switch (OnNumbers(code, a.number, b.number, kind, boolean, number)) {
      case NumberOutcome::kDone:
        break;
      case NumberOutcome::kDivisionByZero:
        return Fail(n.kids[1]->pos, "division by zero");
      case NumberOutcome::kOutOfRange:
        return Fail(n.pos, "the result of '" + op + "' is out of range");
      case NumberOutcome::kNoSuchOperator:
        return Fail(n.pos, "unknown operator " + op);
    }
    // The numbers themselves are known and finite at this point; only the sensitive mark still has
    // to be carried over.
    SetScalar(out, kind, boolean, number, sensitive);
    return true;
  }

  bool EvalConditional(const Node& n, Value& out) {
    Value c;
    if (!Eval(*n.kids[0], c)) return false;
    if (!c.IsUnknown() && c.kind != Kind::kBool) {
      return Fail(n.kids[0]->pos,
                  std::string("a condition must be a bool, not ") + KindName(c.kind));
    }
    Value a, b;
    // Both branches are evaluated, so an error in the one not chosen fails the expression as well.
    if (!Eval(*n.kids[1], a) || !Eval(*n.kids[2], b)) return false;
    if (c.IsUnknown()) {
      // Either branch could become the result, so the marks of both count. Once the condition is
      // known, the chosen branch brings its own marks and only the condition's is added.
      out = Marked(Value::Unknown(), c.sensitive || HasSensitive(a) || HasSensitive(b));
      return true;
    }
    out = Marked(c.boolean ? std::move(a) : std::move(b), c.sensitive);
    return true;
  }

  bool EvalFor(const Node& n, Value& out) {
    Value collection;
    if (!Eval(*n.kids[0], collection)) return false;
    if (collection.IsUnknown()) return (out = collection), true;
    // Pairs of key and value: a list gives (0, first), (1, second) and so on, an object gives its
    // names and values.
    std::vector<std::pair<Value, Value>> items;
    if (collection.kind == Kind::kList) {
      for (size_t i = 0; i < collection.list.size(); ++i) {
        items.emplace_back(Value::Number(static_cast<double>(i)), collection.list[i]);
      }
    } else if (collection.kind == Kind::kObject) {
      for (const auto& [k, v] : collection.object) items.emplace_back(Value::String(k), v);
    } else {
      return Fail(n.kids[0]->pos, std::string("for needs a list or an object, not ") +
                                      (collection.IsNull() ? "null" : KindName(collection.kind)));
    }
    // The key is read only for an object result, and the condition is null when none was written.
    const Node* key = n.kids[1];
    const Node* value = n.kids[2];
    const Node* cond = n.kids[3];
    bool unknown = false;
    const bool sensitive = collection.sensitive;
    Value result = n.object_for ? Value::Object() : Value::List();
    for (auto& [k, v] : items) {
      // The value name is bound after the key name, so it wins if both are the same. Both take the
      // collection's mark, so what the body makes from them can carry it on.
      if (!n.key_var.empty()) bound_.emplace_back(n.key_var, Marked(k, sensitive));
      bound_.emplace_back(n.name, Marked(v, sensitive));
      const bool ok = ForItem(n, key, value, cond, result, unknown);
      // Undone in reverse order and before `ok` is tested, leaving the bindings as they were found
      // on either path.
      bound_.pop_back();
      if (!n.key_var.empty()) bound_.pop_back();
      if (!ok) return false;
    }
    // An unknown condition or key leaves open which elements the result has, so the whole of it
    // becomes unknown and what was gathered is dropped.
    out = unknown ? Value::Unknown() : std::move(result);
    out.sensitive = out.sensitive || sensitive;
    return true;
  }

  // Handles one item and adds at most one entry to `result`. True means carry on with the next
  // item, which includes items the condition filtered out.
  bool ForItem(const Node& n, const Node* key, const Node* value, const Node* cond, Value& result,
               bool& unknown) {
    if (cond) {
      Value c;
      if (!Eval(*cond, c)) return false;
      if (c.IsUnknown()) {
        unknown = true;
        return true;
      }
      if (c.kind != Kind::kBool) {
        return Fail(cond->pos, std::string("a condition must be a bool, not ") + KindName(c.kind));
      }
      if (!c.boolean) return true;
    }
    Value v;
    if (!Eval(*value, v)) return false;
    if (!n.object_for) {
      result.list.push_back(std::move(v));
      return true;
    }
    Value k;
    if (!Eval(*key, k)) return false;
    if (k.IsUnknown()) {
      unknown = true;
      return true;
    }
    std::string text;
    if (!AsText(k, text)) {
      return Fail(key->pos, std::string("an object key must be text, not ") + KindName(k.kind));
    }
    result.sensitive = result.sensitive || k.sensitive;
    if (n.grouping) {
      Value& group = result.object[text];
      // The first item of a group finds the entry just created by the lookup, which is not a list
      // yet. Items x and y sharing the key "k" end up as k = [x, y].
      if (group.kind != Kind::kList) group = Value::List();
      group.list.push_back(std::move(v));
      return true;
    }
    if (result.object.count(text)) {
      return Fail(key->pos, "duplicate key " + Quoted(text) +
                                " in a for expression; add '...' after the value to group them");
    }
    result.object.emplace(text, std::move(v));
    return true;
  }

  // Held by reference, so the Scope must outlive the Evaluator.
  const Scope& scope_;
  std::vector<std::pair<std::string, Value>> bound_;  // for-expression names, innermost last
  // One item per splat being evaluated, innermost last; a kSplatItem node reads the last.
  std::vector<Value> splat_items_;
};

// Follows the same rules as EvalTraversal for what counts as an outside name; the two must agree,
// or a reference would be evaluated without having been listed. `bound` holds the for-expression
// names visible at this node.
void Collect(const Node& n, std::vector<std::string>& bound, std::vector<Traversal>& out) {
  if (n.type == NodeType::kRoot || n.type == NodeType::kGetAttr || n.type == NodeType::kIndex) {
    // The chain's bottom; literal steps belong to the traversal.
    std::vector<const Node*> steps;
    const Node* at = &n;
    while (at->type == NodeType::kGetAttr || at->type == NodeType::kIndex) {
      steps.push_back(at);
      at = at->kids[0];
    }
    std::reverse(steps.begin(), steps.end());
    if (at->type != NodeType::kRoot) {
      // A chain on a call or another expression is no reference itself, but there may be some
      // inside what it starts from.
      Collect(*at, bound, out);
    } else if (std::find(bound.begin(), bound.end(), at->name) == bound.end() &&
               !IsNamedValueRoot(at->name)) {
      Traversal t;
      t.root = at->name;
      t.pos = at->pos;
      AppendConstantSteps(steps.data(), steps.data() + steps.size(), t);
      out.push_back(std::move(t));
    }
    for (const Node* s : steps) {
      // An index can hold references of its own: a[b.c] yields both a and b.c.
      if (s->type == NodeType::kIndex) Collect(*s->kids[1], bound, out);
    }
    return;
  }
  if (n.type == NodeType::kFor) {
    // The collection is searched before the names are bound, because EvalFor evaluates it outside
    // their reach.
    Collect(*n.kids[0], bound, out);
    const size_t before = bound.size();
    bound.push_back(n.name);
    if (!n.key_var.empty()) bound.push_back(n.key_var);
    for (size_t i = 1; i < n.kids.size(); ++i) {
      // The key and the condition may be null.
      if (n.kids[i]) Collect(*n.kids[i], bound, out);
    }
    bound.resize(before);
    return;
  }
  for (const auto& k : n.kids) {
    if (k) Collect(*k, bound, out);
  }
}

void Bind(Node& n, const std::vector<Traversal>& traversals) {
  if (n.type == NodeType::kRoot) {
    for (const Traversal& t : traversals) {
      // Position and name together identify the node, so the traversals must come from the same
      // parse as the tree.
      if (t.pos == n.pos && t.root == n.name) {
        // The node keeps a pointer into the vector. The vector must not be changed, moved away or
        // destroyed while the tree can still be evaluated.
        n.traversal = &t;
        break;
      }
    }
  }
  for (auto& k : n.kids) {
    if (k) Bind(*k, traversals);
  }
}

}  // namespace

bool FoldNumbers(const std::string& op, double x, double y, Value& out) {
  Kind kind = Kind::kNumber;
  bool boolean = false;
  double number = 0;
  // Works with the same arithmetic as EvalBinary, so a folded result equals an evaluated one.
  // Division by zero, overflow and operators such as == or && return false and leave `out` alone.
  if (OnNumbers(BinaryOpOf(op), x, y, kind, boolean, number) != NumberOutcome::kDone) {
    return false;
  }
  out = kind == Kind::kBool ? Value::Bool(boolean) : Value::Number(number);
  return true;
}

void BindTraversals(Node& tree, const std::vector<Traversal>& traversals) {
  if (!traversals.empty()) Bind(tree, traversals);
}

Outcome Evaluate(const Node& root, const Scope& scope) {
  Evaluator e(scope);
  Outcome out;
  // With an error set, the value may be a partial result and is not to be read.
  if (!e.Eval(root, out.value)) out.error = e.error;
  return out;
}

// A name used several times is listed each time, with the position of each use, which is what Bind
// matches on.
std::vector<Traversal> TraversalsIn(const Node& root) {
  std::vector<Traversal> out;
  std::vector<std::string> bound;
  Collect(root, bound, out);
  return out;
}

}  // namespace cairn_lite::expr
