/*
 * Moves expression values to and from JSON and answers questions about whole value trees: whether
 * something inside is unknown or sensitive, and whether two trees are equal. JSON has no form for
 * an unknown or a mark, so ToJson reports unknowns through a separate list of paths and drops the
 * marks; a caller that needs them asks HasSensitive on the Value. The tree walks are recursive,
 * and the two searches stop at the first hit.
 */
#include "config/expressions/value.h"

#include <cmath>
#include <cstdio>

namespace cairn_lite::expr {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kObject:
      return "object";
    case Kind::kUnknown:
      return "unknown";
  }
  return "?";
}

bool HasUnknownInside(const Value& v) {
  if (v.kind == Kind::kUnknown) return true;
  for (const auto& e : v.list) {
    // Goes through the inline HasUnknown, which answers for childless values at once and comes
    // back here for the others.
    if (HasUnknown(e)) return true;
  }
  for (const auto& [_, e] : v.object) {
    if (HasUnknown(e)) return true;
  }
  return false;
}

bool HasSensitiveInside(const Value& v) {
  if (v.sensitive) return true;
  for (const auto& e : v.list) {
    if (HasSensitive(e)) return true;
  }
  for (const auto& [_, e] : v.object) {
    if (HasSensitive(e)) return true;
  }
  return false;
}

// Adds a mark but never clears one: Marked(v, false) leaves a sensitive `v` sensitive.
Value Marked(Value v, bool sensitive) {
  v.sensitive = v.sensitive || sensitive;
  return v;
}

Value FromJson(const Json& j) {
  if (j.is_boolean()) return Value::Bool(j.get<bool>());
  // Numbers are held as doubles, so integers beyond 2^53 may be rounded here.
  if (j.is_number()) return Value::Number(j.get<double>());
  if (j.is_string()) return Value::String(j.get<std::string>());
  if (j.is_array()) {
    Value v = Value::List();
    v.list.reserve(j.size());
    for (const auto& e : j) v.list.push_back(FromJson(e));
    return v;
  }
  if (j.is_object()) {
    Value v = Value::Object();
    for (const auto& [k, e] : j.items()) v.object.emplace(k, FromJson(e));
    return v;
  }
  return Value::Null();
}

std::string NumberText(double n) {
  // The finite and range tests come before the cast, which is undefined for values a long long
  // cannot hold. 3.0 gives "3", while 1e15 falls through and gives "1e+15".
  if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1e15) {
    return std::to_string(static_cast<long long>(n));
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", n);
  // The shortest form that reads back the same.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, n);
    if (std::strtod(buf, nullptr) == n) break;
  }
  return buf;
}

// For {a = [1, unknown]} and an empty `at`, the result is {"a": [1, null]} and `unknown` gains
// ["a", 1]. That entry is what tells an unknown from a real null.
Json ToJson(const Value& v, const Json& at, Json& unknown) {
  switch (v.kind) {
    case Kind::kNull:
      return Json();
    case Kind::kUnknown:
      unknown.push_back(at);
      return Json();
    case Kind::kBool:
      return v.boolean;
    case Kind::kNumber:
      if (std::isfinite(v.number) && v.number == std::floor(v.number) &&
          std::fabs(v.number) < 9e15) {
        // Written as an integer so that 3.0 dumps as 3; under 9e15 the cast is exact.
        return static_cast<long long>(v.number);
      }
      return v.number;
    case Kind::kString:
      return v.text;
    case Kind::kList: {
      Json out = Json::array();
      for (size_t i = 0; i < v.list.size(); ++i) {
        // Each child extends its own copy of the path, so siblings do not see one another's steps.
        Json p = at;
        p.push_back(i);
        out.push_back(ToJson(v.list[i], p, unknown));
      }
      return out;
    }
    case Kind::kObject: {
      Json out = Json::object();
      for (const auto& [k, e] : v.object) {
        Json p = at;
        p.push_back(k);
        out[k] = ToJson(e, p, unknown);
      }
      return out;
    }
  }
  return Json();
}

bool Equal(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::kNull:
      return true;
    case Kind::kUnknown:
      // An unknown equals nothing, not even another unknown, so a list or object holding one is
      // unequal to its own copy.
      return false;
    case Kind::kBool:
      return a.boolean == b.boolean;
    case Kind::kNumber:
      return a.number == b.number;
    case Kind::kString:
      return a.text == b.text;
    case Kind::kList:
      if (a.list.size() != b.list.size()) return false;
      for (size_t i = 0; i < a.list.size(); ++i) {
        if (!Equal(a.list[i], b.list[i])) return false;
      }
      return true;
    case Kind::kObject:
      if (a.object.size() != b.object.size()) return false;
      // Both maps iterate in key order, so equal objects match step by step. The size check above
      // keeps `ib` from running past its end.
      for (auto ia = a.object.begin(), ib = b.object.begin(); ia != a.object.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !Equal(ia->second, ib->second)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace cairn_lite::expr
