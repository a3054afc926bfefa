// Percent-escaping of one URL query key or value, shared by the list queries
// and the token request's form and credentials.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace common {

// Letters, digits and "-_.~" stay, a space becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits.
inline std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace common
