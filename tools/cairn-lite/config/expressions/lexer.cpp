/*
 * Splits expression text into tokens on demand: LexAt takes an offset, skips blanks and comments
 * there and reads one token, keeping no state between calls. A caller moves on by passing a
 * token's `end` as the next offset. A character that starts no token gives a kInvalid token, so
 * that the caller can place and report the error.
 */
#include "config/expressions/lexer.h"

#include <cctype>

namespace cairn_lite::expr {

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// A `-` continues a name, so `a-b` is one identifier while `a - b` is a subtraction.
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

size_t SkipBlanks(const std::string& s, size_t i) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < s.size() && s[i + 1] == '/')) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t close = s.find("*/", i + 2);
      i = close == std::string::npos ? s.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::string InvalidTokenMessage(const Token& t) {
  return std::string("unexpected character '") + t.bad + "'";
}

Token LexAt(const std::string& src, size_t pos) {
  Token t;
  size_t i = SkipBlanks(src, pos);
  t.begin = i;
  if (i >= src.size()) {
    t.end = i;
    return t;
  }
  const char c = src[i];
  if (IsDigit(c)) {
    size_t j = i;
    while (j < src.size() && IsDigit(src[j])) ++j;
    // The dot belongs to the number only when a digit follows; in `1.x` the number ends at `1`.
    if (j + 1 < src.size() && src[j] == '.' && IsDigit(src[j + 1])) {
      ++j;
      while (j < src.size() && IsDigit(src[j])) ++j;
    }
    if (j < src.size() && (src[j] == 'e' || src[j] == 'E')) {
      // `k` reads ahead and `j` follows only once a digit is found: `2e+` is the number `2`, then
      // the name `e`, then `+`.
      size_t k = j + 1;
      if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
      if (k < src.size() && IsDigit(src[k])) {
        while (k < src.size() && IsDigit(src[k])) ++k;
        j = k;
      }
    }
    t.kind = TokenKind::kNumber;
    t.end = j;
  } else if (IsIdentStart(c)) {
    size_t j = i;
    while (j < src.size() && IsIdentChar(src[j])) ++j;
    t.kind = TokenKind::kIdent;
    t.end = j;
  } else if (c == '"') {
    t.kind = TokenKind::kQuote;
    t.end = i + 1;
  } else {
    // The two- and three-character forms first, then the one character.
    const char next = i + 1 < src.size() ? src[i + 1] : '\0';
    size_t n = 0;
    switch (c) {
      case '=':
        n = next == '>' || next == '=' ? 2 : 1;
        break;
      case '!':
      case '<':
      case '>':
        n = next == '=' ? 2 : 1;
        break;
      case '&':
        // A lone `&` or `|` leaves n at 0 and becomes a kInvalid token.
        n = next == '&' ? 2 : 0;
        break;
      case '|':
        n = next == '|' ? 2 : 0;
        break;
      case '.':
        n = next == '.' && i + 2 < src.size() && src[i + 2] == '.' ? 3 : 1;
        break;
      case '+':
      case '-':
      case '*':
      case '/':
      case '%':
      case '?':
      case ':':
      case ',':
      case '[':
      case ']':
      case '(':
      case ')':
      case '{':
      case '}':
        n = 1;
        break;
      default:
        break;
    }
    if (n > 0) {
      t.kind = TokenKind::kPunct;
      t.end = i + n;
      t.text = std::string_view(src).substr(i, n);
      return t;
    }
    t.kind = TokenKind::kInvalid;
    t.end = i + 1;
    t.bad = c;
    return t;
  }
  t.text = std::string_view(src).substr(t.begin, t.end - t.begin);
  return t;
}

}  // namespace cairn_lite::expr
