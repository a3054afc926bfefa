/*
 * Turns the text of a variable's type into a TypeConstraint tree and fits JSON values to such a
 * tree. ParseTypeConstraint lets the expression parser read the text, then FromNode walks the
 * syntax nodes and fills the tree in step. ConvertToType starts Convert with an empty path;
 * Convert settles null and the scalar kinds itself and hands collections to ConvertCollection,
 * which calls back for the parts with a longer path. TypeText writes a tree as text for the error
 * messages. TypeText and ConvertCollection rely on a list, set or map having an entry in
 * `elements`, which FromNode sets up.
 */
#include "config/expressions/type_constraint.h"

#include <algorithm>
#include <cmath>

#include "config/expressions/parser.h"
#include "config/expressions/value.h"

namespace cairn_lite::expr {

namespace {

using K = TypeConstraint::Kind;

// Recurses once per nesting level and writes straight into the child slot of `out`:
// list(map(number)) fills out.elements[0], then that one's elements[0]. On false `out` may be half
// filled, so the caller drops it.
bool FromNode(const Node& n, TypeConstraint& out, std::string& error) {
  if (n.type == NodeType::kRoot) {
    static const std::map<std::string, K> kPrimitive = {
        {"string", K::kString}, {"number", K::kNumber}, {"bool", K::kBool}, {"any", K::kAny},
        {"list", K::kList},     {"map", K::kMap},       {"set", K::kSet}};
    auto it = kPrimitive.find(n.name);
    if (it == kPrimitive.end()) {
      error = "unknown type \"" + n.name + "\"";
      return false;
    }
    out.kind = it->second;
    // The bare collection names are collections of anything.
    if (out.kind == K::kList || out.kind == K::kMap || out.kind == K::kSet) {
      // Later code reads elements[0] of these kinds without a size check, so the entry must exist
      // even when no element type was written.
      out.elements = {TypeConstraint{}};
    }
    return true;
  }
  if (n.type != NodeType::kCall || n.kids.size() != 1) {
    error = "expected a type such as string, list(string) or object({name = string})";
    return false;
  }
  const Node& arg = *n.kids[0];
  if (n.name == "list" || n.name == "set" || n.name == "map") {
    out.kind = n.name == "list" ? K::kList : n.name == "set" ? K::kSet : K::kMap;
    out.elements.resize(1);
    return FromNode(arg, out.elements[0], error);
  }
  if (n.name == "object") {
    out.kind = K::kObject;
    if (arg.type != NodeType::kObject) {
      error = "object() takes {name = TYPE, ...}";
      return false;
    }
    // Keys and values alternate in `kids`: {name = string, port = number} is read as pairs at i =
    // 0 and i = 2.
    for (size_t i = 0; i + 1 < arg.kids.size(); i += 2) {
      if (arg.kids[i]->type != NodeType::kLiteral || arg.kids[i]->literal.kind != Kind::kString) {
        error = "object() takes {name = TYPE, ...}";
        return false;
      }
      if (!FromNode(*arg.kids[i + 1], out.attributes[arg.kids[i]->literal.text], error))
        return false;
    }
    return true;
  }
  if (n.name == "tuple") {
    out.kind = K::kTuple;
    if (arg.type != NodeType::kList) {
      error = "tuple() takes [TYPE, ...]";
      return false;
    }
    for (const auto& k : arg.kids) {
      out.elements.emplace_back();
      // The reference from back() stays valid during the call, since the recursion grows vectors
      // inside the new element and not this one.
      if (!FromNode(*k, out.elements.back(), error)) return false;
    }
    return true;
  }
  error = "unknown type constructor \"" + n.name + "\"";
  return false;
}

std::string Where(const std::string& at) { return at.empty() ? "" : at + ": "; }

// Declared ahead because Convert and ConvertCollection call each other.
bool Convert(const Json& in, const TypeConstraint& t, Json& out, std::string& error,
             const std::string& at);

// A number, or a text that is all one.
bool ConvertNumber(const Json& in, Json& out, std::string& error, const std::string& at) {
  if (in.is_number()) return (out = in), true;
  // strtod reads nothing from an empty text yet leaves `end` on the terminator, so without this
  // test "" would pass as 0.
  if (in.is_string() && !in.get<std::string>().empty()) {
    const std::string& s = in.get_ref<const std::string&>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, so "12abc" fails; isfinite turns away "inf", "nan" and
    // overflow such as "1e999".
    if (*end == '\0' && std::isfinite(d)) {
      // Whole values become JSON integers: "5.0" gives 5, while "2.5" stays 2.5. Below 9e15 a
      // double holds whole numbers exactly, so the cast loses nothing.
      if (d == std::floor(d) && std::fabs(d) < 9e15) {
        out = static_cast<long long>(d);
      } else {
        out = d;
      }
      return true;
    }
  }
  error = Where(at) + "a number is required, not " +
          (in.is_string() ? "\"" + in.get<std::string>() + "\"" : std::string(in.type_name()));
  return false;
}

// A list, set, tuple, map or object, from `v` (already parsed when given as text).
bool ConvertCollection(const Json& v, const TypeConstraint& t, Json& out, std::string& error,
                       const std::string& at) {
  // Keys arrive here already quoted for maps and bare for positions; with the .name of objects, a
  // fault inside a list of objects is placed as [0].url.
  const auto element_at = [&](const std::string& key) { return at + "[" + key + "]"; };
  switch (t.kind) {
    case K::kList:
    case K::kSet:
    case K::kTuple: {
      if (!v.is_array()) {
        error = Where(at) + "a " + TypeText(t) + " is required, not " + v.type_name();
        return false;
      }
      if (t.kind == K::kTuple && v.size() != t.elements.size()) {
        error = Where(at) + "a " + TypeText(t) + " has " + std::to_string(t.elements.size()) +
                " elements, not " + std::to_string(v.size());
        return false;
      }
      out = Json::array();
      for (size_t i = 0; i < v.size(); ++i) {
        Json e;
        const TypeConstraint& et = t.kind == K::kTuple ? t.elements[i] : t.elements[0];
        if (!Convert(v[i], et, e, error, element_at(std::to_string(i)))) return false;
        // Duplicates are judged after conversion: [1, "1"] as set(string) gives "1" twice and
        // keeps one.
        if (t.kind == K::kSet && std::find(out.begin(), out.end(), e) != out.end()) continue;
        out.push_back(std::move(e));
      }
      // Sorted so that ["b", "a"] and ["a", "b"] become the same array and compare equal.
      if (t.kind == K::kSet) std::sort(out.begin(), out.end());
      return true;
    }
    case K::kMap:
    case K::kObject: {
      if (!v.is_object()) {
        error = Where(at) + "a " + TypeText(t) + " is required, not " + v.type_name();
        return false;
      }
      out = Json::object();
      if (t.kind == K::kMap) {
        for (const auto& [k, e] : v.items()) {
          if (!Convert(e, t.elements[0], out[k], error, element_at("\"" + k + "\""))) return false;
        }
        return true;
      }
      // Walks the declared attributes, not the given ones, so extra attributes are dropped without
      // an error. A declared one must be present, though its value may be null.
      for (const auto& [name, at_type] : t.attributes) {
        if (!v.contains(name)) {
          error = Where(at) + "attribute \"" + name + "\" is required";
          return false;
        }
        if (!Convert(v[name], at_type, out[name], error, at + "." + name)) return false;
      }
      return true;
    }
    // Convert settles the scalar kinds before it calls this function.
    default:
      return false;
  }
}

bool Convert(const Json& in, const TypeConstraint& t, Json& out, std::string& error,
             const std::string& at) {
  // Null fits every type at any depth. This must come before the switch, where a string or number
  // constraint would refuse it.
  if (in.is_null()) {
    out = in;
    return true;
  }
  switch (t.kind) {
    case K::kAny:
      out = in;
      return true;
    case K::kString:
      if (in.is_string()) return (out = in), true;
      if (in.is_number() || in.is_boolean()) {
        out = in.is_boolean() ? (in.get<bool>() ? "true" : "false") : NumberText(in.get<double>());
        return true;
      }
      error = Where(at) + "a string is required, not " + in.type_name();
      return false;
    case K::kNumber:
      return ConvertNumber(in, out, error, at);
    case K::kBool:
      if (in.is_boolean()) return (out = in), true;
      // Exact texts only: "True", "1" and the number 1 are refused.
      if (in == "true" || in == "false") return (out = in == "true"), true;
      error = Where(at) + "a bool is required, not " + in.type_name();
      return false;
    default:
      break;
  }
  Json v = in;
  if (v.is_string()) {  // given as text: JSON
    // With the last argument false, bad JSON comes back as a discarded value instead of an
    // exception. Text that parses to another shape, such as "5" for list(string), is refused by
    // ConvertCollection.
    v = Json::parse(in.get<std::string>(), nullptr, false);
    if (v.is_discarded()) {
      error = Where(at) + "a " + TypeText(t) + " is required, not a string";
      return false;
    }
  }
  return ConvertCollection(v, t, out, error, at);
}

}  // namespace

std::optional<TypeConstraint> ParseTypeConstraint(const std::string& text, std::string& error) {
  Parsed p = ParseExpression(text);
  if (p.error) {
    error = "invalid type \"" + text + "\": " + p.error->message;
    return std::nullopt;
  }
  TypeConstraint t;
  if (!FromNode(*p.root, t, error)) {
    // FromNode has left its reason in `error`; the right side reads it before the assignment
    // replaces it.
    error = "invalid type \"" + text + "\": " + error;
    return std::nullopt;
  }
  return t;
}

// Gives the full form of a type: a bare `list` comes back as list(any), and object attributes
// appear in key order, not as written.
std::string TypeText(const TypeConstraint& t) {
  switch (t.kind) {
    case K::kString:
      return "string";
    case K::kNumber:
      return "number";
    case K::kBool:
      return "bool";
    case K::kAny:
      return "any";
    case K::kList:
      return "list(" + TypeText(t.elements[0]) + ")";
    case K::kSet:
      return "set(" + TypeText(t.elements[0]) + ")";
    case K::kMap:
      return "map(" + TypeText(t.elements[0]) + ")";
    case K::kObject: {
      std::string out = "object({";
      bool first = true;
      for (const auto& [k, a] : t.attributes) {
        out += (first ? "" : ", ") + k + " = " + TypeText(a);
        first = false;
      }
      return out + "})";
    }
    case K::kTuple: {
      std::string out = "tuple([";
      for (size_t i = 0; i < t.elements.size(); ++i)
        out += (i ? ", " : "") + TypeText(t.elements[i]);
      return out + "])";
    }
  }
  return "?";
}

// On false `out` may already hold the parts converted before the fault, so it is to be read on
// true alone.
bool ConvertToType(const Json& in, const TypeConstraint& type, Json& out, std::string& error) {
  return Convert(in, type, out, error, "");
}

}  // namespace cairn_lite::expr
