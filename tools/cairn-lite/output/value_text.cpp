/*
 * Lays JSON values out as text for a person. IndentedValue walks a value by recursion, passing the
 * depth down so that each level indents its own entries and closing bracket, and leaves scalars to
 * Plain. TerminalJson works on the finished dump instead, rewriting single characters that the
 * dump lets through.
 */
#include "output/value_text.h"

#include "text/display_text.h"

namespace cairn_lite {

namespace {

bool Nested(const Json& v) { return v.is_array() || v.is_object(); }

std::string Plain(const Json& v) {
  if (v.is_string()) return Quote(v.get<std::string>());
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Indent(std::size_t depth) { return std::string(depth * kValueIndent, ' '); }

}  // namespace

std::string IndentedValue(const Json& value, std::size_t depth, const std::string& assign) {
  if (value.is_array()) {
    if (value.empty()) return "[]";
    bool flat = true;
    // An empty inner list or map counts as nested too: [1, 2] stays on one line, while [1, []]
    // gets a line for each element.
    for (const auto& e : value) flat = flat && !Nested(e);
    std::string out = "[";
    if (flat) {
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + Plain(value[i]);
      return out + "]";
    }
    out += "\n";
    for (const auto& e : value) {
      out += Indent(depth + 1) + IndentedValue(e, depth + 1, assign) + ",\n";
    }
    return out + Indent(depth) + "]";
  }
  if (value.is_object()) {
    if (value.empty()) return "{}";
    std::string out = "{\n";
    for (const auto& [k, e] : value.items()) {
      out += Indent(depth + 1) + Quote(k) + assign + IndentedValue(e, depth + 1, assign) + "\n";
    }
    return out + Indent(depth) + "}";
  }
  return Plain(value);
}

std::string TerminalJson(const Json& value, int indent) {
  const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  // Outside strings JSON is ASCII without controls, so these bytes are inside
  // one, where a \u escape stands for them.
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1])
                                          : static_cast<unsigned char>(0);
    if (byte == 0x7f) {
      out += "\\u007f";
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xf];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace cairn_lite
