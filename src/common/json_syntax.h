// The kind of a JSON syntax error in the project's words, from the parser
// library's message. The library's message quotes the text it read last,
// which may be a secret, so nothing of it is passed on but the kind.
#pragma once

#include <string>
#include <utility>

namespace common {

inline std::string JsonSyntaxKind(const std::string& library_message) {
  const auto has = [&](const char* part) {
    return library_message.find(part) != std::string::npos;
  };
  std::string kind = "a character out of place";
  if (has("unexpected end of input")) {
    kind = "the text ends before the JSON does";
  } else if (has("missing closing quote")) {
    kind = "a string without its closing quote";
  } else if (has("control character")) {
    kind = "a control character in a string (write it escaped)";
  } else if (has("UTF-8")) {
    kind = "a string that is not valid UTF-8";
  } else if (has("invalid string")) {
    kind = "an invalid escape in a string";
  } else if (has("invalid number")) {
    kind = "an invalid number";
  } else if (has("invalid literal")) {
    kind = "a word that is not a JSON value (strings need quotes)";
  } else if (has("comment")) {
    kind = "a comment, which JSON does not allow";
  } else if (has("unexpected") && has("literal")) {
    kind = "a value out of place";
  }
  static const std::pair<const char*, const char*> kPlaces[] = {
      {"while parsing object key", ", where a quoted key belongs"},
      {"while parsing object separator", ", where ':' belongs"},
      {"while parsing object", ", where ',' or '}' belongs"},
      {"while parsing array", ", where ',' or ']' belongs"},
      {"while parsing value", ", where a value belongs"},
  };
  for (const auto& [context, place] : kPlaces) {
    if (has(context)) return kind + place;
  }
  return kind;
}

}  // namespace common
