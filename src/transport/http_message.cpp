/*
 * Implements the ordered, case-insensitive header list, the resend rule and the status line text.
 * Header lookups scan the list in order, and names keep the spelling they were added with.
 */
#include "transport/http_message.h"

#include <algorithm>
#include <cctype>

namespace transport {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal takes its length from a alone and would read
  // past a shorter b. The casts matter too: tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void Headers::Set(std::string name, std::string value) {
  // Must run before name is moved from. The replacement goes to the end, not to the old field's
  // position.
  Remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return EqualsIgnoringCase(field.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    // The first match wins; later fields of the same name are reachable only through fields().
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

bool MayResend(const Request& request) {
  // An explicit false counts as well: a GET marked false is not resent.
  if (request.resend_safe) return *request.resend_safe;
  const std::string& m = request.method;
  return m == "GET" || m == "HEAD" || m == "PUT" || m == "DELETE";
}

std::string Response::StatusLine() const {
  std::string line = std::to_string(status);
  // The server's own phrase wins over the table. Status 499 without one gives just "499", with no
  // trailing space.
  std::string_view text = reason.empty() ? ReasonPhrase(status) : std::string_view(reason);
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  return line;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace transport
