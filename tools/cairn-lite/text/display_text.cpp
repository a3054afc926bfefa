/*
 * Makes text printable by turning control characters and invalid UTF-8 into visible escapes.
 * ControlLength classifies each position, and Escape and HoldsControl advance by CharacterLength
 * only where it returned 0. PrintableMessage marks the later lines of a message with
 * kContinuation, and Failures uses the same marker to put such lines back with the failure they
 * belong to.
 */
#include "text/display_text.h"

namespace cairn_lite {

namespace {

// Bytes at `i` that form one control character or one byte outside valid
// UTF-8, or 0 when a printable character starts there.
std::size_t ControlLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return lead < 0x20 || lead == 0x7f ? 1 : 0;
  // Leads 0xc0 and 0xc1 could only begin overlong forms, and those above 0xf4 lie past the last
  // code point; like stray continuation bytes they get length 0.
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  // Returning 1 rejects just this byte, and the caller resumes at the next one. A text cut off
  // after e2 82 therefore shows as \xe2\x82.
  if (length == 0 || i + length > text.size()) return 1;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  const unsigned char second = byte(i + 1);
  const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  // For example ed a0 80, a surrogate, fails here since a0 is above 9f; its other two bytes are
  // then rejected one by one.
  if (second < low || second > high) return 1;
  for (std::size_t k = i + 2; k < i + length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 1;
  }
  if (lead == 0xc2 && second <= 0x9f) return 2;  // C1 control
  return 0;
}

// Reads only the lead byte, so it holds only where ControlLength has just returned 0; elsewhere
// the step could run past the end.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

bool HoldsControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (ControlLength(text, i) != 0) return true;
    i += CharacterLength(text, i);
  }
  return false;
}

}  // namespace

std::string Escape(std::string_view text, EscapeMode mode) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // The backslash is escaped as well, so a literal backslash followed by n stays distinct from
    // an escaped newline.
    if (mode == EscapeMode::kQuoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    const std::size_t control = ControlLength(text, i);
    if (control == 0) {
      const std::size_t n = CharacterLength(text, i);
      out.append(text, i, n);
      i += n;
      continue;
    }
    // Tested before the named escapes so that layout mode keeps these two; a carriage return is
    // still escaped in every mode.
    if (mode == EscapeMode::kLayout && (c == '\n' || c == '\t')) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      for (std::size_t k = i; k < i + control; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
      }
    }
    i += control;
  }
  return out;
}

std::string Quote(const std::string& text) {
  return "\"" + Escape(text, EscapeMode::kQuoted) + "\"";
}

// Quotes appear only when something needs escaping: text with a quote mark but no control
// character is returned unchanged.
std::string Printable(const std::string& text) { return HoldsControl(text) ? Quote(text) : text; }

void PrintLabelled(std::FILE* to, const char* label, const std::string& text) {
  const std::string line = std::string(label) + ": " + Escape(text, EscapeMode::kLayout) + "\n";
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

std::string PrintableMessage(const std::string& text) {
  // A message of one line takes the stricter route: a tab there makes it quoted with \t, while in
  // a longer message tabs stay.
  if (text.find('\n') == std::string::npos) return Printable(text);
  std::string out;
  std::size_t start = 0;
  // Still true at start == size, where a final newline leaves an empty line to skip; end + 1 then
  // passes the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (!line.empty()) {
      if (!out.empty()) out += std::string("\n") + kContinuation;
      // A tab stays layout on its own line; everything else is shown escaped.
      out += Escape(line, EscapeMode::kLayout);
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string> Failures(const std::string& text) {
  std::vector<std::string> failures;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // rfind from position 0 tests only the prefix. A continuation with no failure before it starts
    // one of its own, so no text is lost.
    if (line.rfind(kContinuation, 0) == 0 && !failures.empty()) {
      failures.back() += "\n" + line;
    } else {
      failures.push_back(line);
    }
  }
  return failures;
}

// The newlines kept inside a failure pass through layout mode, so the label is printed once per
// failure, not once per line.
void PrintEachLabelled(std::FILE* to, const char* label, const std::string& text) {
  for (const auto& failure : Failures(text)) PrintLabelled(to, label, failure);
}

}  // namespace cairn_lite
