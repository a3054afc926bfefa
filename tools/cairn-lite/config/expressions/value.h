// The values expressions compute: the host's JSON values plus a value not
// known until apply, each carrying a mark when derived from a secret.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "text/json_text.h"

namespace cairn_lite::expr {

enum class Kind { kNull, kBool, kNumber, kString, kList, kObject, kUnknown };

struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> list;
  std::map<std::string, Value> object;  // ordered: iteration is in key order
  bool sensitive = false;

  static Value Null() { return Value(); }
  static Value Unknown() { return Of(Kind::kUnknown); }
  static Value Bool(bool b) {
    Value v = Of(Kind::kBool);
    v.boolean = b;
    return v;
  }
  static Value Number(double n) {
    Value v = Of(Kind::kNumber);
    v.number = n;
    return v;
  }
  static Value String(std::string s) {
    Value v = Of(Kind::kString);
    v.text = std::move(s);
    return v;
  }
  static Value List(std::vector<Value> items = {}) {
    Value v = Of(Kind::kList);
    v.list = std::move(items);
    return v;
  }
  static Value Object(std::map<std::string, Value> items = {}) {
    Value v = Of(Kind::kObject);
    v.object = std::move(items);
    return v;
  }
  static Value Of(Kind k) {
    Value v;
    v.kind = k;
    return v;
  }

  bool IsUnknown() const { return kind == Kind::kUnknown; }
  bool IsNull() const { return kind == Kind::kNull; }
};

const char* KindName(Kind k);

bool HasUnknownInside(const Value& v);
bool HasSensitiveInside(const Value& v);
// Unknown anywhere inside (the value itself included). Asked of every
// operand: a value with no elements is answered here.
inline bool HasUnknown(const Value& v) {
  if (v.list.empty() && v.object.empty()) return v.kind == Kind::kUnknown;
  return HasUnknownInside(v);
}
// A mark anywhere inside.
inline bool HasSensitive(const Value& v) {
  if (v.list.empty() && v.object.empty()) return v.sensitive;
  return HasSensitiveInside(v);
}
// `v` marked, when `sensitive`.
Value Marked(Value v, bool sensitive);

Value FromJson(const Json& j);
// The JSON of `v`: unknown parts become null and their paths, prefixed by
// `at`, are appended to `unknown`.
Json ToJson(const Value& v, const Json& at, Json& unknown);

// Structural equality; marks do not count.
bool Equal(const Value& a, const Value& b);

// A number as text: whole numbers without a fraction.
std::string NumberText(double n);

}  // namespace cairn_lite::expr
