// Showing text from configurations, states and the tenant in messages
// without letting it break a line or forge one.
#pragma once

#include <string>

namespace cairn_lite {

// In double quotes, with the quote, the backslash and control characters
// escaped (\n, \r, \t, \x1b ...).
std::string Quote(const std::string& text);

// `text` as it is when it holds no control character, else Quote(text), so
// an identifier with a line feed cannot start a line of its own.
std::string Printable(const std::string& text);

}  // namespace cairn_lite
