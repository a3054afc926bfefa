// The expression language's grammar: a text of the configuration (a
// template of `${ }` pieces) or one expression becomes a tree.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/expressions/value.h"

namespace cairn_lite::expr {

// Deeper nesting is refused, so that no input exhausts the stack.
inline constexpr int kMaxDepth = 256;

enum class NodeType {
  kLiteral,      // literal
  kTemplate,     // kids: the pieces, turned to text and joined
  kRoot,         // name: the first name of a traversal (var, each, s, ossel_rule)
  kGetAttr,      // kids[0].name
  kIndex,        // kids[0][kids[1]]
  kSplat,        // kids[0][*] then kids[1] applied to each element (kSplatItem)
  kSplatItem,    // the element inside a splat
  kCall,         // name(kids...); expand: the last argument is spread
  kUnary,        // name: "!" or "-"
  kBinary,       // name: the operator
  kConditional,  // kids: condition, then, else
  kList,         // kids: elements
  kObject,       // kids: key, value, key, value...
  kFor,          // kids: collection, key (object form), value, condition (each may be null)
};

struct Traversal;
struct Node;
struct Function;

// A node's kids: most nodes have three or fewer, kept inline.
class NodeList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node* const* begin() const { return size_ <= kInline ? inline_ : more_.data(); }
  Node* const* end() const { return begin() + size_; }
  Node*& operator[](size_t i) { return (size_ <= kInline ? inline_ : more_.data())[i]; }
  Node* operator[](size_t i) const { return begin()[i]; }
  Node* back() const { return begin()[size_ - 1]; }
  void push_back(Node* n) {
    if (size_ < kInline) {
      inline_[size_] = n;
    } else {
      if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
      more_.push_back(n);
    }
    ++size_;
  }

 private:
  static constexpr size_t kInline = 3;
  Node* inline_[kInline] = {};
  std::vector<Node*> more_;
  size_t size_ = 0;
};

struct Node {
  NodeType type = NodeType::kLiteral;
  size_t pos = 0;  // offset of the node's first character in the text
  int depth = 1;
  Value literal;
  std::string name;
  NodeList kids;        // owned by the parse's NodeArena
  std::string key_var;  // for: `k` of `for k, v in`
  bool object_for = false;
  bool grouping = false;  // for: `...` after the value
  bool expand = false;    // call: `...` after the last argument
  // root: the traversal of Parsed::traversals this root starts, bound once
  // by SharedTemplateParse so that an evaluation need not build it again.
  const Traversal* traversal = nullptr;
  // call: the function table's entry, looked up once by the parse.
  const Function* function = nullptr;
  // literal: the value of operators on constants, worked out by the parse;
  // as an index it is still no constant step of a traversal.
  bool folded = false;
};

// A name the expression refers to outside itself (`var.x`, `ossel_rule.r.id`):
// its first name and the steps after it that are written as constants.
struct Traversal {
  std::string root;
  Json steps = Json::array();  // names and keys (text), indexes (numbers)
  size_t pos = 0;
};

// The nodes of one parse, made in a few blocks rather than one by one: a
// parse's tree lives as long as the parse.
class NodeArena {
 public:
  explicit NodeArena(size_t first_block = 8) : next_block_(first_block) {}
  Node* Make() {
    if (used_ == capacity_) {
      blocks_.push_back(std::make_unique<Node[]>(next_block_));
      capacity_ = next_block_;
      used_ = 0;
      next_block_ *= 2;
    }
    return &blocks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<Node[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t next_block_;
};

struct ParseError {
  size_t pos = 0;
  std::string message;
};

struct Parsed {
  NodeArena nodes;
  Node* root = nullptr;  // in `nodes`
  std::optional<ParseError> error;
  bool literal = false;  // the text holds no `${ }`
  // What the tree refers to outside itself (TraversalsIn), worked out once
  // by SharedTemplateParse for every walk that reads the references;
  // empty from the other parses.
  std::vector<Traversal> traversals;
};

// A configuration text: literal text and `${ }` pieces ("$${" is a
// literal "${"). A text that is exactly one `${ }` is that expression.
Parsed ParseTemplateText(const std::string& text);

// The same, shared with every caller that parses the same text: a
// configuration's texts are resolved many times over (the checks, the
// graph, each plan) and a tree is never changed once made. Safe to call
// from several threads.
std::shared_ptr<const Parsed> SharedTemplateParse(const std::string& text);

// One expression, as written inside `${ }`.
Parsed ParseExpression(const std::string& text);

}  // namespace cairn_lite::expr
