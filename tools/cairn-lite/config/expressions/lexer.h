// The tokens of the expression language, each with its place in the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cairn_lite::expr {

enum class TokenKind { kEnd, kNumber, kIdent, kQuote, kPunct, kInvalid };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  size_t begin = 0;  // offset into the text
  size_t end = 0;
  std::string_view text;  // the token as written: a view into the text lexed
  char bad = '\0';        // for kInvalid, the character met
};

// For a kInvalid token, what is wrong.
std::string InvalidTokenMessage(const Token& t);

// The token starting at or after `pos` (blanks and comments skipped). A
// quote is one token: the parser reads the string's pieces itself.
Token LexAt(const std::string& src, size_t pos);

}  // namespace cairn_lite::expr
