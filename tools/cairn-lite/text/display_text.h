// Showing text from configurations, states and the tenant in messages
// without letting it break a line, forge one or drive the terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// What starts each further line of a message of several lines under its
// first: a line that starts so belongs to the failure above it.
inline constexpr char kContinuation[] = "    ";

// A message from outside (the tenant's, through the plug-in) for one of
// ours: Printable when it is one line; else its first line escaped and each
// further one escaped on a line of its own after kContinuation, so that it
// reads as written and still cannot start a line of ours. Empty lines go.
std::string PrintableMessage(const std::string& text);

// The failures of a text that joins several by line feeds, each with its
// continuation lines.
std::vector<std::string> Failures(const std::string& text);

// Writes "LABEL: TEXT\n" to `to`, TEXT escaped for its layout: the host's
// own messages may span lines, foreign text inside them is Printable.
void PrintLabelled(std::FILE* to, const char* label, const std::string& text);

// One labelled line per failure of `text` (see Failures), its continuation
// lines under it; empty lines are dropped.
void PrintEachLabelled(std::FILE* to, const char* label, const std::string& text);

}  // namespace cairn_lite
