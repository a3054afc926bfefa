/*
 * Rewrites JSON attribute values in place into the kinds a schema names. ConvertToSchema looks up
 * each attribute and hands it to ConvertAttribute, which recurses through nested blocks and leaves
 * list, set and map elements and plain scalars to ConvertScalar. A value that does not fit comes
 * back from there as nullopt and is then left untouched, so a failed conversion raises no error
 * here.
 */
#include "config/type_conversion.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace cairn_lite {

namespace {

// -?digits, then for a float an optional fraction and exponent.
bool IsDecimal(const std::string& s, bool integer) {
  // Stricter than strtoll and strtod, which skip leading spaces and stop quietly at trailing text.
  // As a float "-1.5e3" passes, while "1.", ".5" and "1e" fail because each part needs a digit.
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t digits_start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits_start) return false;
  if (integer) return i == s.size();
  if (i < s.size() && s[i] == '.') {
    const size_t fraction = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == fraction) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exponent = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == exponent) return false;
  }
  return i == s.size();
}

void ConvertElements(Json& value, const std::string& kind) {
  // Without an element kind there is no target, so the elements stay as given.
  if (kind.empty()) return;
  auto convert = [&](Json& e) {
    if (auto c = ConvertScalar(e, kind)) e = std::move(*c);
  };
  if (value.is_array()) {
    for (auto& e : value) convert(e);
  } else if (value.is_object()) {
    for (auto& [_, e] : value.items()) convert(e);
  }
}

void ConvertAttribute(Json& value, const AttributeSchema& attr) {
  if (value.is_null()) return;
  if (attr.block) {
    // A block that came whole from a reference may be one object, as a
    // block of at most one is written by hand.
    if (value.is_object() && attr.max_items && *attr.max_items <= 1) value = Json::array({value});
    if (!value.is_array()) return;
    for (auto& element : value) {
      if (element.is_object()) ConvertToSchema(element, *attr.block);
    }
    return;
  }
  if (attr.type == "list" || attr.type == "set") {
    if (value.is_array()) ConvertElements(value, attr.element);
    return;
  }
  if (attr.type == "map") {
    // Unlike a list, a map without an element kind falls back to string: {"a": 1} becomes {"a":
    // "1"}.
    if (value.is_object()) ConvertElements(value, attr.element.empty() ? "string" : attr.element);
    return;
  }
  if (auto c = ConvertScalar(value, attr.type)) value = std::move(*c);
}

}  // namespace

std::optional<Json> ConvertScalar(const Json& value, const std::string& kind) {
  if (kind == "string") {
    if (value.is_string()) return value;
    if (value.is_boolean() || value.is_number()) return Json(value.dump());
    return std::nullopt;
  }
  if (kind == "bool") {
    if (value.is_boolean()) return value;
    // Compared as texts: comparing with a JSON made from a literal is
    // what g++ 12 at -O3 wrongly reports as out of bounds.
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "true") return Json(true);
    if (text == "false") return Json(false);
    return std::nullopt;
  }
  const bool integer = kind == "int";
  if (!integer && kind != "float" && kind != "number") return std::nullopt;
  // A JSON number is returned unchanged, even a fraction where an int is asked for; only text is
  // parsed below.
  if (value.is_number()) return value;
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  if (!IsDecimal(text, integer)) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would look
  // like a failure.
  errno = 0;
  // Whole-number text stays an integer even for a float kind, so "5" gives 5. Text too large for
  // long long, such as "9223372036854775808", falls through to strtod.
  if (integer || IsDecimal(text, true)) {
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == 0) return Json(n);
    if (integer) return std::nullopt;  // out of range: validation says so
    errno = 0;
  }
  const double d = std::strtod(text.c_str(), nullptr);
  // Text beyond the range of a double, such as "1e999", does not convert.
  if (errno != 0) return std::nullopt;
  return Json(d);
}

void ConvertToSchema(Json& attributes, const BlockSchema& schema) {
  if (!attributes.is_object()) return;
  for (auto& [name, value] : attributes.items()) {
    auto it = schema.attributes.find(name);
    if (it != schema.attributes.end()) ConvertAttribute(value, it->second);
  }
}

}  // namespace cairn_lite
