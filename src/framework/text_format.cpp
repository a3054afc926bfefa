/*
 * Builds the quoted and bracketed texts that messages are made of. Quote walks its input one code
 * point at a time: DecodeUtf8 yields the code point and its byte length, then IsPrintable decides
 * whether those bytes are copied or written as an escape. Bytes that are not valid UTF-8 are
 * escaped singly, so no input is dropped and the walk still moves on.
 */
#include "framework/text_format.h"

#include <cstdint>
#include <cstdio>

namespace framework {
namespace {

// Decodes one UTF-8 code point at `i`; returns -1 for an invalid sequence.
long DecodeUtf8(const std::string& s, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  length = 1;
  if (c < 0x80) return c;
  int extra = 0;
  long cp = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else
    return -1;
  // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text is
  // refused before any byte past it is read.
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and becomes (3 << 6) | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by the number of continuation bytes: the smallest code point that needs that many. It
  // refuses overlong forms such as 0xC0 0x80, which decodes to 0.
  static const long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  // Set only on success; a failed decode leaves length at 1.
  length = static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Code points that print as themselves: graphic characters and the ASCII
// space. Controls, format characters, separators other than the space and
// unassigned planes print escaped.
bool IsPrintable(long cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xF0000) return false;
  if (cp >= 0xE0000 && cp <= 0xE007F) return false;
  return true;
}

void AppendHex(std::string& out, const char* format, unsigned long value) {
  // The longest escape used here, \U with eight digits, takes 10 characters plus the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    long cp = DecodeUtf8(text, i, length);
    if (cp < 0) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      // Only the bad byte is consumed, so the next one is tried as a fresh start.
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(cp)) {
          out.append(text, i, length);
        } else if (cp < 0x80) {
          AppendHex(out, "\\x%02x", static_cast<unsigned long>(cp));
        } else if (cp < 0x10000) {
          AppendHex(out, "\\u%04x", static_cast<unsigned long>(cp));
        } else {
          AppendHex(out, "\\U%08x", static_cast<unsigned long>(cp));
        }
    }
    i += length;
  }
  out += "\"";
  return out;
}

// Words are joined unescaped, and an empty list gives "[]".
std::string FormatList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += " ";
    out += words[i];
  }
  out += "]";
  return out;
}

}  // namespace framework
