/*
 * Splits a multipart body into parts held in memory. The caller takes the boundary from the
 * content type with MultipartBoundary and passes it to ParseMultipartForm, which cuts the body at
 * the delimiters and gives each piece to ParsePart for its headers, name and data. One malformed
 * part fails the whole form.
 */
#include "multipart_form.h"

#include <algorithm>
#include <cctype>

namespace ossel_emulator {
namespace {

std::string_view Trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  // Text of blanks only gives an empty view; without this test the npos would reach substr, which
  // throws.
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool SameLetters(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The parameters after the first ";" of a header value: name -> value, a
// quoted value unquoted (with backslash escapes).
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = value.find(';');
  // Each round starts with `at` on a semicolon. In `form-data; name="users"; filename="a;b.json"`
  // the rounds give name and filename, and the quoted semicolon stays in the value.
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    std::size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string name(Trim(value.substr(at, equals - at)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t i = equals + 1;
    while (i < value.size() && value[i] == ' ') ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // A backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text += value[i];
      }
      // The search resumes at the closing quote, past any semicolon inside the value. A missing
      // closing quote leaves i at the end, and the loop stops.
      at = value.find(';', i);
    } else {
      std::size_t end = value.find(';', i);
      text = std::string(Trim(value.substr(i, end == std::string_view::npos ? end : end - i)));
      at = end;
    }
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

// Names are compared exactly with keys already in lower case, so `name` must be given in lower
// case. The first match wins.
std::optional<std::string> Parameter(std::string_view value, std::string_view name) {
  for (auto& [key, text] : Parameters(value)) {
    if (key == name) return text;
  }
  return std::nullopt;
}

// One part: header lines, an empty line, the data.
std::optional<FormPart> ParsePart(std::string_view text) {
  FormPart part;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", at);
    // Header lines must end in a line break, and an empty line must close them, even when the data
    // is empty.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    part.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                              std::string(Trim(line.substr(colon + 1))));
  }
  // Everything after the empty line is data, byte for byte, including line breaks.
  part.data = std::string(text.substr(at));
  std::optional<std::string> disposition = part.Header("Content-Disposition");
  if (!disposition) return std::nullopt;
  if (!SameLetters(Trim(std::string_view(*disposition).substr(0, disposition->find(';'))),
                   "form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> name = Parameter(*disposition, "name");
  if (!name) return std::nullopt;
  part.name = *name;
  // Stays unset for a plain field, which differs from a filename given as empty text.
  part.filename = Parameter(*disposition, "filename");
  return part;
}

}  // namespace

std::optional<std::string> FormPart::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameLetters(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  std::optional<std::string> boundary = Parameter(content_type, "boundary");
  // An empty boundary counts as missing, since it would make any line starting with "--" a
  // delimiter.
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

std::optional<std::vector<FormPart>> ParseMultipartForm(std::string_view boundary,
                                                        std::string_view body) {
  if (boundary.empty()) return std::nullopt;
  // Every delimiter but a first one at the very start follows a line break.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  // The added line break lets a delimiter at the very start match the same pattern as the others.
  // Text before the first delimiter is skipped.
  std::string text = "\r\n" + std::string(body);
  std::size_t at = text.find(delimiter);
  if (at == std::string::npos) return std::nullopt;
  std::vector<FormPart> parts;
  for (;;) {
    // `at` stands on a delimiter in each round. With boundary "X" the delimiter is 5 characters,
    // so a first one at 0 moves `at` to 5, and its line break to 7, where the part begins.
    at += delimiter.size();
    if (text.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    // Whitespace may follow a delimiter before its line break.
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (text.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    std::size_t next = text.find(delimiter, at);
    // A part with no delimiter after it means the body was cut short, so the form is refused
    // rather than answered in part.
    if (next == std::string::npos) return std::nullopt;
    // The range ends before the delimiter, whose leading line break therefore does not become part
    // of the data.
    std::optional<FormPart> part = ParsePart(std::string_view(text).substr(at, next - at));
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    at = next;
  }
}

}  // namespace ossel_emulator
