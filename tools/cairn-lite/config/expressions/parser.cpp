/*
 * Turns configuration text into a tree of nodes by recursive descent. ParseTemplate reads raw
 * characters and hands each `${` to ParseExpr, while a quoted string inside an expression leads
 * from ParsePrimary back to ParseTemplate; both advance the same `pos_`. Nodes live in the arena
 * of the Parsed result, so the tree is valid as long as that result. The first error ends the
 * parse: grammar methods return null up to the entry point, which copies the error and leaves the
 * root null. SharedTemplateParse puts a process-wide cache in front of template parsing.
 */
#include "config/expressions/parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "config/expressions/evaluator.h"
#include "config/expressions/functions.h"
#include "config/expressions/lexer.h"

namespace cairn_lite::expr {

namespace {

using NodePtr = Node*;

// One instance parses one text. It holds references to the text and the arena, so both must
// outlive it.
class Parser {
 public:
  Parser(const std::string& src, NodeArena& nodes) : src_(src), nodes_(nodes) {}

  std::optional<ParseError> error;

  // The token at pos_, lexed once however often the grammar looks at it.
  const Token& Peek() {
    // The cache is keyed by position, so code that moves `pos_` by hand, such as ParseTemplate,
    // need not reset it. The initial npos matches no real position, which forces the first lex.
    if (peeked_at_ != pos_) {
      peeked_ = LexAt(src_, pos_);
      peeked_at_ = pos_;
    }
    return peeked_;
  }
  // Returns a copy, because the next Peek at another position overwrites `peeked_`. At the end of
  // the text the token's end is the text's size, so repeated calls stay there.
  Token Next() {
    Token t = Peek();
    pos_ = t.end;
    return t;
  }
  bool IsPunct(const Token& t, const char* p) const {
    // The first character settles most questions without measuring `p`.
    return t.kind == TokenKind::kPunct && t.text[0] == p[0] && t.text == p;
  }
  bool Accept(const char* p) {
    if (!IsPunct(Peek(), p)) return false;
    Next();
    return true;
  }
  NodePtr Fail(size_t at, std::string message) {
    // The first error wins; a later one, met while unwinding, does not replace it.
    if (!error) error = ParseError{at, std::move(message)};
    return nullptr;
  }
  // Returns null on success as well as on failure, so callers must test `error` and not the
  // result: `if (Expect(...), error)`.
  NodePtr Expect(const char* p, const char* context) {
    Token t = Peek();
    if (IsPunct(t, p)) {
      Next();
      return nullptr;
    }
    return Fail(t.begin, std::string("expected '") + p + "' " + context + ", found " + Found(t));
  }
  std::string Found(const Token& t) const {
    // End and invalid tokens carry no text, so they need wording of their own.
    if (t.kind == TokenKind::kEnd) return "the end of the expression";
    if (t.kind == TokenKind::kQuote) return "a string";
    if (t.kind == TokenKind::kInvalid) return InvalidTokenMessage(t);
    return "'" + std::string(t.text) + "'";
  }

  NodePtr Make(NodeType type, size_t pos) {
    Node* n = nodes_.Make();
    n->type = type;
    n->pos = pos;
    return n;
  }
  // Adopts `kid`; refuses a tree deeper than the cap.
  bool Adopt(Node& parent, NodePtr kid) {
    if (kid) {
      // A leaf has depth 1 and a parent one more than its deepest kid. This catches trees that
      // grow in a loop, where `depth_` does not rise: `a + b + c` has depth 3, and a chain of 256
      // such operators reaches 257 and is refused.
      if (kid->depth + 1 > parent.depth) parent.depth = kid->depth + 1;
      if (parent.depth > kMaxDepth) {
        Fail(parent.pos,
             "the expression is nested more than " + std::to_string(kMaxDepth) + " levels deep");
        return false;
      }
    }
    parent.kids.push_back(std::move(kid));
    return true;
  }

  // An operator on number literals, as the literal it evaluates to: each
  // evaluation of the text would work it out again. One that fails (a
  // division by zero, a result out of range) is left for the evaluation to
  // report.
  NodePtr Folded(NodePtr n) {
    for (const Node* k : n->kids) {
      if (k->type != NodeType::kLiteral || k->literal.kind != Kind::kNumber) return n;
    }
    Value v;
    if (n->type == NodeType::kUnary) {
      // `!` on a number is not folded, so the evaluation still meets it.
      if (n->name != "-") return n;
      v = Value::Number(-n->kids[0]->literal.number);
    } else if (!FoldNumbers(n->name, n->kids[0]->literal.number, n->kids[1]->literal.number, v)) {
      return n;
    }
    NodePtr lit = Make(NodeType::kLiteral, n->pos);
    // Keeping the depth makes a long chain of constants meet the same cap as a chain of names.
    lit->depth = n->depth;
    lit->literal = std::move(v);
    // Records that the text held an expression here, which ParseTemplateText and ParsePrimary need
    // to tell `${1 + 2}` from plain literal text.
    lit->folded = true;
    return lit;
  }

  // The escape at pos_ (a backslash in a quoted string) onto `literal`;
  // false, with the error noted, when it is none.
  bool TakeEscape(std::string& literal) {
    if (pos_ + 1 >= src_.size()) return Reject(pos_, "unterminated string");
    const char e = src_[pos_ + 1];
    // Both characters are passed before the switch, which is why the errors below point at `pos_ -
    // 2`, the backslash.
    pos_ += 2;
    switch (e) {
      case 'n':
        literal += '\n';
        break;
      case 't':
        literal += '\t';
        break;
      case 'r':
        literal += '\r';
        break;
      case '"':
        literal += '"';
        break;
      case '\\':
        literal += '\\';
        break;
      case 'u': {
        if (pos_ + 4 > src_.size()) return Reject(pos_ - 2, "\\u needs four hex digits");
        char* end = nullptr;
        const std::string hex = src_.substr(pos_, 4);
        const unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) return Reject(pos_ - 2, "\\u needs four hex digits");
        pos_ += 4;
        AppendUtf8(literal, cp);
        break;
      }
      default:
        return Reject(pos_ - 2, std::string("unknown escape \\") + e);
    }
    return true;
  }

  // Fail for the methods that return bool.
  bool Reject(size_t at, std::string message) {
    Fail(at, std::move(message));
    return false;
  }

  // A template up to `}` of the enclosing `${`, a closing quote, or the end.
  NodePtr ParseTemplate(bool quoted, size_t start) {
    NodePtr t = Make(NodeType::kTemplate, start);
    std::string literal;
    // Where the current run of literal text began; set again whenever a new run starts.
    size_t literal_at = pos_;
    const auto flush = [&]() -> bool {
      // An empty run makes no node, so `${a}${b}` has exactly two kids. ParseTemplateText relies
      // on this to recognise a text that is one `${ }`.
      if (literal.empty()) return true;
      NodePtr lit = Make(NodeType::kLiteral, literal_at);
      lit->literal = Value::String(std::move(literal));
      // A moved-from string has unspecified contents, so it is cleared before the next run is
      // gathered.
      literal.clear();
      return Adopt(*t, std::move(lit));
    };
    while (true) {
      if (pos_ >= src_.size()) {
        if (quoted) return Fail(start, "unterminated string");
        break;
      }
      const char c = src_[pos_];
      if (quoted && c == '"') {
        ++pos_;
        break;
      }
      // Only the string's own text is held to one line. A newline inside a `${ }` is a blank to
      // the lexer and is accepted.
      if (quoted && c == '\n') return Fail(start, "unterminated string");
      // Without this test the first `$` would be plain text and the `${` after it would open an
      // expression. `$${a}` gives the text `${a}`, its brace being an ordinary character.
      // compare() stops at the end of the text, so no length check is needed.
      if (src_.compare(pos_, 3, "$${") == 0) {
        if (literal.empty()) literal_at = pos_;
        literal += "${";
        pos_ += 3;
        continue;
      }
      if (src_.compare(pos_, 2, "${") == 0) {
        if (!flush()) return nullptr;
        const size_t open = pos_;
        pos_ += 2;
        // Counted on top of the level ParseExpr adds, so each `${` costs two levels.
        if (++depth_ > kMaxDepth) return Fail(open, "the expression is nested too deep");
        NodePtr e = ParseExpr();
        --depth_;
        if (!e) return nullptr;
        Token close = Peek();
        if (!IsPunct(close, "}")) {
          return Fail(close.begin, "expected '}' to close the \"${\" at column " +
                                       std::to_string(open + 1) + ", found " + Found(close));
        }
        // Moves only past the brace and lexes nothing further: blanks after `}` are literal text
        // and must be kept.
        pos_ = close.end;
        if (!Adopt(*t, std::move(e))) return nullptr;
        literal_at = pos_;
        continue;
      }
      if (literal.empty()) literal_at = pos_;
      // Escapes exist only in quoted strings; in a bare template a backslash is an ordinary
      // character.
      if (quoted && c == '\\') {
        if (!TakeEscape(literal)) return nullptr;
        continue;
      }
      literal += c;
      ++pos_;
    }
    if (!flush()) return nullptr;
    return t;
  }

  static void AppendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // For example U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and its low six bits are 0x29, giving
      // 0xA9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Parentheses, indexes, arguments, elements and conditional branches all recurse through here,
  // so counting here bounds the stack. Unary operators and quoted strings recurse by other routes
  // and count themselves.
  NodePtr ParseExpr() {
    if (++depth_ > kMaxDepth) {
      // `depth_` stays raised on this path, which does no harm because an error ends the parse.
      return Fail(Peek().begin, "the expression is nested more than " + std::to_string(kMaxDepth) +
                                    " levels deep");
    }
    NodePtr n = ParseConditional();
    --depth_;
    return n;
  }

  // Both branches are full expressions, so the operator groups to the right: `a ? b : c ? d : e`
  // is `a ? b : (c ? d : e)`.
  NodePtr ParseConditional() {
    NodePtr cond = ParseBinary(0);
    if (!cond) return nullptr;
    Token q = Peek();
    if (!IsPunct(q, "?")) return cond;
    Next();
    NodePtr n = Make(NodeType::kConditional, cond->pos);
    if (!Adopt(*n, std::move(cond))) return nullptr;
    NodePtr a = ParseExpr();
    if (!a) return nullptr;
    if (Expect(":", "in a conditional"), error) return nullptr;
    NodePtr b = ParseExpr();
    if (!b) return nullptr;
    if (!Adopt(*n, std::move(a)) || !Adopt(*n, std::move(b))) return nullptr;
    return n;
  }

  // Higher binds tighter. Anything that is not a binary operator gives -1, below every `min`,
  // which is what ends the loop in ParseBinary.
  static int Precedence(const Token& t) {
    if (t.kind != TokenKind::kPunct) return -1;
    const std::string_view o = t.text;
    if (o.size() == 1) {
      switch (o[0]) {
        case '<':
        case '>':
          return 3;
        case '+':
        case '-':
          return 4;
        case '*':
        case '/':
        case '%':
          return 5;
        default:
          return -1;
      }
    }
    if (o == "||") return 0;
    if (o == "&&") return 1;
    if (o == "==" || o == "!=") return 2;
    if (o == "<=" || o == ">=") return 3;
    return -1;
  }

  // Precedence climbing: takes operators of level `min` or higher. In `a - b - c` the right side
  // is parsed with min 5, stops at the second `-` (level 4) and returns `b`, so the loop builds
  // `(a - b) - c`. In `a + b * c` the right side does take the `*`, being level 5.
  NodePtr ParseBinary(int min) {
    NodePtr left = ParseUnary();
    if (!left) return nullptr;
    while (true) {
      Token op = Peek();
      const int p = Precedence(op);
      if (p < min) return left;
      Next();
      NodePtr right = ParseBinary(p + 1);
      if (!right) return nullptr;
      // The node is placed at the operator, not at its left operand.
      NodePtr n = Make(NodeType::kBinary, op.begin);
      n->name = op.text;
      if (!Adopt(*n, std::move(left)) || !Adopt(*n, std::move(right))) return nullptr;
      left = Folded(n);
    }
  }

  // Binds tighter than the binary operators and looser than the postfix steps: `-a.b * c` is
  // `(-(a.b)) * c`.
  NodePtr ParseUnary() {
    Token t = Peek();
    if (IsPunct(t, "!") || IsPunct(t, "-")) {
      Next();
      if (++depth_ > kMaxDepth) {
        return Fail(t.begin, "the expression is nested more than " + std::to_string(kMaxDepth) +
                                 " levels deep");
      }
      NodePtr operand = ParseUnary();
      --depth_;
      if (!operand) return nullptr;
      NodePtr n = Make(NodeType::kUnary, t.begin);
      n->name = t.text;
      if (!Adopt(*n, std::move(operand))) return nullptr;
      return Folded(n);
    }
    return ParsePostfix();
  }

  // Each step wraps the tree built so far: `a.b[0]` becomes an index whose first kid is the
  // attribute `b` of `a`.
  NodePtr ParsePostfix() {
    NodePtr n = ParsePrimary();
    if (!n) return nullptr;
    while (true) {
      Token t = Peek();
      if (IsPunct(t, ".")) {
        Next();
        size_t at = pos_;
        // The digits are read from the text directly, because the lexer would take the `0.1` of
        // `a.0.1` as one number. Read this way it is index 0, then index 1.
        if (at < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at]))) {
          // `list.0`: an index written as a name
          size_t end = at;
          while (end < src_.size() && std::isdigit(static_cast<unsigned char>(src_[end]))) ++end;
          pos_ = end;
          NodePtr index = Make(NodeType::kLiteral, at);
          index->literal = Value::Number(std::strtod(src_.substr(at, end - at).c_str(), nullptr));
          NodePtr step = Make(NodeType::kIndex, t.begin);
          if (!Adopt(*step, std::move(n)) || !Adopt(*step, std::move(index))) return nullptr;
          n = std::move(step);
          continue;
        }
        Token name = Next();
        if (IsPunct(name, "*")) {
          // After `.*` only attribute steps join the splat. In `a.*.b[0]` the index comes back to
          // this loop and applies to the whole result, while in `a[*].b[0]` it applies to each
          // element's `b`.
          if (!(n = Splat(std::move(n), t.begin, true))) return nullptr;
          continue;
        }
        if (name.kind != TokenKind::kIdent) {
          return Fail(name.begin, "expected an attribute name after '.', found " + Found(name));
        }
        NodePtr step = Make(NodeType::kGetAttr, name.begin);
        step->name = name.text;
        if (!Adopt(*step, std::move(n))) return nullptr;
        n = std::move(step);
      } else if (IsPunct(t, "[")) {
        Next();
        // The star has to be looked for before ParseExpr, which would refuse it as the start of an
        // expression.
        Token star = Peek();
        if (IsPunct(star, "*")) {
          Next();
          if (Expect("]", "after '[*'"), error) return nullptr;
          if (!(n = Splat(std::move(n), t.begin, false))) return nullptr;
          continue;
        }
        NodePtr index = ParseExpr();
        if (!index) return nullptr;
        if (Expect("]", "to close the index"), error) return nullptr;
        NodePtr step = Make(NodeType::kIndex, t.begin);
        if (!Adopt(*step, std::move(n)) || !Adopt(*step, std::move(index))) return nullptr;
        n = std::move(step);
      } else {
        return n;
      }
    }
  }

  // After `[*]` (or `.*`): the steps that follow apply to each element.
  NodePtr Splat(NodePtr source, size_t at, bool attributes_only) {
    // A placeholder for the current element, from which the following steps are built: `a[*].b` is
    // a splat of `a` and of attribute `b` on the placeholder. With no steps the second kid is the
    // placeholder itself.
    NodePtr item = Make(NodeType::kSplatItem, at);
    while (true) {
      Token t = Peek();
      if (IsPunct(t, ".")) {
        Next();
        Token name = Next();
        if (name.kind != TokenKind::kIdent) {
          return Fail(name.begin, "expected an attribute name after '.', found " + Found(name));
        }
        NodePtr step = Make(NodeType::kGetAttr, name.begin);
        step->name = name.text;
        if (!Adopt(*step, std::move(item))) return nullptr;
        item = std::move(step);
      } else if (!attributes_only && IsPunct(t, "[")) {
        Next();
        NodePtr index = ParseExpr();
        if (!index) return nullptr;
        if (Expect("]", "to close the index"), error) return nullptr;
        NodePtr step = Make(NodeType::kIndex, t.begin);
        if (!Adopt(*step, std::move(item)) || !Adopt(*step, std::move(index))) return nullptr;
        item = std::move(step);
      } else {
        break;
      }
    }
    NodePtr n = Make(NodeType::kSplat, at);
    if (!Adopt(*n, std::move(source)) || !Adopt(*n, std::move(item))) return nullptr;
    return n;
  }

  NodePtr ParsePrimary() {
    // The token is consumed before it is examined, so after a quote `pos_` stands on the string's
    // first character, where ParseTemplate must begin.
    Token t = Next();
    switch (t.kind) {
      case TokenKind::kEnd:
        return Fail(t.begin, "expected an expression");
      case TokenKind::kInvalid:
        return Fail(t.begin, InvalidTokenMessage(t));
      case TokenKind::kNumber: {
        NodePtr n = Make(NodeType::kLiteral, t.begin);
        double number = 0;
        std::from_chars(t.text.data(), t.text.data() + t.text.size(), number);
        n->literal = Value::Number(number);
        return n;
      }
      case TokenKind::kQuote: {
        if (++depth_ > kMaxDepth) return Fail(t.begin, "the expression is nested too deep");
        NodePtr n = ParseTemplate(true, t.begin);
        --depth_;
        if (!n) return nullptr;
        n->pos = t.begin;
        // A string of literal text alone is that text.
        if (n->kids.empty()) {
          NodePtr lit = Make(NodeType::kLiteral, t.begin);
          lit->literal = Value::String("");
          return lit;
        }
        // A folded literal came from an expression, so `"${1 + 2}"` stays a template, whose pieces
        // are turned to text, and does not become the number 3.
        if (n->kids.size() == 1 && n->kids[0]->type == NodeType::kLiteral && !n->kids[0]->folded) {
          NodePtr lit = std::move(n->kids[0]);
          lit->pos = t.begin;
          return lit;
        }
        return n;
      }
      case TokenKind::kIdent: {
        // These words, and `null` below, are reserved only here; after a dot they are ordinary
        // attribute names.
        if (t.text == "true" || t.text == "false") {
          NodePtr n = Make(NodeType::kLiteral, t.begin);
          n->literal = Value::Bool(t.text == "true");
          return n;
        }
        if (t.text == "null") return Make(NodeType::kLiteral, t.begin);
        if (IsPunct(Peek(), "(")) return ParseCall(t);
        NodePtr n = Make(NodeType::kRoot, t.begin);
        n->name = t.text;
        return n;
      }
      case TokenKind::kPunct:
        break;
    }
    if (t.text == "(") {
      NodePtr inner = ParseExpr();
      if (!inner) return nullptr;
      if (Expect(")", "to close the parenthesis"), error) return nullptr;
      // Parentheses leave no node of their own; the shape of the tree holds the grouping.
      return inner;
    }
    if (t.text == "[") return ParseList(t.begin);
    if (t.text == "{") return ParseObject(t.begin);
    return Fail(t.begin, "expected an expression, found " + Found(t));
  }

  NodePtr ParseCall(const Token& name) {
    Next();  // (
    NodePtr n = Make(NodeType::kCall, name.begin);
    n->name = name.text;
    // The result is not checked here, so a name the table lacks is no parse error.
    n->function = FindFunction(n->name);
    if (Accept(")")) return n;
    while (true) {
      NodePtr arg = ParseExpr();
      if (!arg) return nullptr;
      if (!Adopt(*n, std::move(arg))) return nullptr;
      // `...` must be followed by the closing parenthesis, so only the last argument can be
      // spread.
      if (Accept("...")) {
        n->expand = true;
        if (Expect(")", "after '...'"), error) return nullptr;
        return n;
      }
      if (Accept(")")) return n;
      if (Expect(",", "between arguments"), error) return nullptr;
      // Allows a trailing comma, as in `f(a, b,)`.
      if (Accept(")")) return n;
    }
  }

  // Tested only right after `[` or `{`, so `for` cannot be the first plain name there, though it
  // can be a later object key.
  bool IsFor() {
    Token t = Peek();
    return t.kind == TokenKind::kIdent && t.text == "for";
  }

  // `for k, v in COLLECTION :` up to the colon.
  NodePtr ParseForHead(size_t at, bool object_for) {
    Next();  // for
    NodePtr n = Make(NodeType::kFor, at);
    n->object_for = object_for;
    Token first = Next();
    if (first.kind != TokenKind::kIdent) {
      return Fail(first.begin, "expected a name after 'for', found " + Found(first));
    }
    n->name = first.text;
    if (Accept(",")) {
      Token second = Next();
      if (second.kind != TokenKind::kIdent) {
        return Fail(second.begin, "expected a name after ',', found " + Found(second));
      }
      // With two names the first turns out to be the key: `for k, v in m` ends with key_var `k`
      // and name `v`.
      n->key_var = first.text;
      n->name = second.text;
    }
    Token in = Next();
    if (in.kind != TokenKind::kIdent || in.text != "in") {
      return Fail(in.begin, "expected 'in', found " + Found(in));
    }
    // A conditional in the collection takes its own colon first, so `for x in a ? b : c : x`
    // parses.
    NodePtr collection = ParseExpr();
    if (!collection) return nullptr;
    if (!Adopt(*n, std::move(collection))) return nullptr;
    if (Expect(":", "after the collection of a for"), error) return nullptr;
    return n;
  }

  bool ParseForCondition(Node& n, const char* close) {
    Token t = Peek();
    if (t.kind == TokenKind::kIdent && t.text == "if") {
      Next();
      NodePtr cond = ParseExpr();
      if (!cond) return false;
      if (!Adopt(n, std::move(cond))) return false;
    } else {
      // An empty slot keeps the kids at fixed places: collection 0, key 1, value 2, condition 3.
      // Code walking a for must allow for null kids.
      n.kids.push_back(nullptr);
    }
    if (Expect(close, "to close the for expression"), error) return false;
    return true;
  }

  NodePtr ParseList(size_t at) {
    if (IsFor()) {
      NodePtr n = ParseForHead(at, false);
      if (!n) return nullptr;
      n->kids.push_back(nullptr);  // no key
      NodePtr value = ParseExpr();
      if (!value || !Adopt(*n, std::move(value))) return nullptr;
      if (!ParseForCondition(*n, "]")) return nullptr;
      return n;
    }
    NodePtr n = Make(NodeType::kList, at);
    // Testing for the bracket at the top of each round accepts both `[]` and a trailing comma.
    while (!Accept("]")) {
      NodePtr e = ParseExpr();
      if (!e) return nullptr;
      if (!Adopt(*n, std::move(e))) return nullptr;
      if (Accept("]")) break;
      if (Expect(",", "between list elements"), error) return nullptr;
    }
    return n;
  }

  NodePtr ParseObject(size_t at) {
    if (IsFor()) {
      NodePtr n = ParseForHead(at, true);
      if (!n) return nullptr;
      NodePtr key = ParseExpr();
      if (!key || !Adopt(*n, std::move(key))) return nullptr;
      if (Expect("=>", "between key and value of a for"), error) return nullptr;
      NodePtr value = ParseExpr();
      if (!value || !Adopt(*n, std::move(value))) return nullptr;
      if (Accept("...")) n->grouping = true;
      if (!ParseForCondition(*n, "}")) return nullptr;
      return n;
    }
    NodePtr n = Make(NodeType::kObject, at);
    while (!Accept("}")) {
      Token k = Peek();
      NodePtr key;
      // A bare name as a key is its own text, so `{a = 1}` has the key "a", and `{(a) = 1}` uses
      // the value of `a`. A name before `(` is a call and is parsed as an expression. LexAt looks
      // one token ahead without moving `pos_`.
      if (k.kind == TokenKind::kIdent && !IsPunct(LexAt(src_, k.end), "(")) {
        Next();
        key = Make(NodeType::kLiteral, k.begin);
        key->literal = Value::String(std::string(k.text));
      } else {
        key = ParseExpr();
        if (!key) return nullptr;
      }
      if (!Accept("=") && !Accept(":")) {
        Token t = Peek();
        return Fail(t.begin, "expected '=' after an object key, found " + Found(t));
      }
      NodePtr value = ParseExpr();
      if (!value) return nullptr;
      if (!Adopt(*n, std::move(key)) || !Adopt(*n, std::move(value))) return nullptr;
      // The comma is optional: newlines are blanks to the lexer, so pairs on separate lines arrive
      // with nothing between them.
      Accept(",");
    }
    return n;
  }

  size_t pos_ = 0;

 private:
  const std::string& src_;
  NodeArena& nodes_;
  // Levels of recursion open now, unlike Node::depth, which is the height of a finished tree.
  int depth_ = 0;
  Token peeked_;
  size_t peeked_at_ = std::string::npos;
};

}  // namespace

namespace {

// Room for about as many nodes as the text has tokens, so that most parses
// take one block.
NodeArena ArenaFor(const std::string& text) {
  // A text of 30 characters gets a first block of 12 nodes; from 186 characters on it is 64. The
  // arena adds larger blocks when that is not enough.
  return NodeArena(std::min<size_t>(text.size() / 3 + 2, 64));
}

}  // namespace

Parsed ParseTemplateText(const std::string& text) {
  Parsed out;
  // Every `$${` contains `${` too, so a text without it needs neither parsing nor unescaping.
  if (text.find("${") == std::string::npos) {
    out.nodes = NodeArena(1);
    out.literal = true;
    out.root = out.nodes.Make();
    out.root->literal = Value::String(text);
    return out;
  }
  // The arena is put in place before the parser takes a reference to it. Moving `out` later is
  // fine, since the nodes sit in heap blocks whose addresses do not change.
  out.nodes = ArenaFor(text);
  Parser p(text, out.nodes);
  NodePtr t = p.ParseTemplate(false, 0);
  if (p.error) {
    out.error = p.error;
    return out;
  }
  // Exactly one `${ }`: the expression's value keeps its type.
  const bool whole =
      t->kids.size() == 1 && (t->kids[0]->type != NodeType::kLiteral || t->kids[0]->folded);
  if (whole) {
    // The root points straight at the kid; the template node around it stays unused in the arena.
    out.root = std::move(t->kids[0]);
  } else if (t->kids.size() == 1) {
    out.literal = true;  // "$${" only
    out.root = std::move(t->kids[0]);
  } else {
    out.root = std::move(t);
  }
  return out;
}

Parsed ParseExpression(const std::string& text) {
  Parsed out;
  out.nodes = ArenaFor(text);
  Parser p(text, out.nodes);
  NodePtr e = p.ParseExpr();
  if (!p.error) {
    Token rest = p.Peek();
    // ParseExpr stops at the first token it cannot use, so without this check `a b` would pass as
    // `a`.
    if (rest.kind != TokenKind::kEnd) {
      p.Fail(rest.begin, "unexpected " + p.Found(rest) + " after the expression");
    }
  }
  if (p.error) {
    out.error = p.error;
    return out;
  }
  out.root = std::move(e);
  return out;
}

std::shared_ptr<const Parsed> SharedTemplateParse(const std::string& text) {
  // Bounded so that a long-lived caller fed ever new texts does not grow
  // without end; a configuration's texts fit many times over.
  constexpr size_t kMaxEntries = 1 << 17;
  static std::mutex mu;
  // Never destroyed: freeing every tree at exit costs a large
  // configuration's run a noticeable share of its CPU, for nothing.
  static auto& parsed = *new std::unordered_map<std::string, std::shared_ptr<const Parsed>>();
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = parsed.find(text);
    if (it != parsed.end()) return it->second;
  }
  // Parsed outside the lock: another thread may parse the same text, and
  // either tree will do.
  auto fresh = std::make_shared<Parsed>(ParseTemplateText(text));
  // A failed parse has a null root, which must not be dereferenced. Failed and literal texts are
  // cached all the same.
  if (!fresh->error && !fresh->literal) {
    fresh->traversals = TraversalsIn(*fresh->root);
    // Nodes come to point into `traversals`, so that vector must not change afterwards. Binding
    // happens before the tree is shared, while this thread alone holds it.
    BindTraversals(*fresh->root, fresh->traversals);
  }
  std::shared_ptr<const Parsed> made = std::move(fresh);
  std::lock_guard<std::mutex> lock(mu);
  // Clearing drops only the cache's own references; trees that callers still hold live on through
  // their shared_ptr.
  if (parsed.size() >= kMaxEntries) parsed.clear();
  // Does nothing when another thread has stored the same text meanwhile; this caller then keeps
  // its own equal tree.
  parsed.emplace(text, made);
  return made;
}

}  // namespace cairn_lite::expr
