// The formatting verbs that validation messages use.
#pragma once

#include <string>
#include <vector>

namespace framework {

// %q: the text in double quotes; the quote, the backslash and non-printable
// characters are escaped (\n, \t, \x1b, \u00a0, ...).
std::string Quote(const std::string& text);

// %v of a list of words: "[a b c]".
std::string FormatList(const std::vector<std::string>& words);

}  // namespace framework
