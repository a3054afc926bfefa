// Showing text from configurations, states and the tenant in messages
// without letting it break a line, forge one or drive the terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace cairn_lite {

enum class EscapeMode {
  // Inside double quotes: the quote and the backslash are escaped too.
  kQuoted,
  // Lines of a text shown as it is (a multi-line value, a message): line
  // feeds and tabs are its layout and stay.
  kLayout,
};

// The one escaper of human output. Every control character becomes visible:
// \n, \r and \t by name, any other byte of a control character as \xNN
// (C0, DEL, the C1 controls U+0080-U+009F as their two UTF-8 bytes), and so
// does a byte that is not part of valid UTF-8.
std::string Escape(std::string_view text, EscapeMode mode);

// In double quotes, escaped (\n, \r, \t, \x1b ...).
std::string Quote(const std::string& text);

// `text` as it is when it holds no control character, else Quote(text), so
// an identifier with a line feed cannot start a line of its own.
std::string Printable(const std::string& text);

// Writes "LABEL: TEXT\n" to `to`, TEXT escaped for its layout: the host's
// own messages may span lines, foreign text inside them is Printable.
void PrintLabelled(std::FILE* to, const char* label, const std::string& text);

// One labelled line per line of `text`, each failure of several joined by
// line feeds getting its own "Error:"; empty lines are dropped.
void PrintEachLabelled(std::FILE* to, const char* label, const std::string& text);

}  // namespace cairn_lite
