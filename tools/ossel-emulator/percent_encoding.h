// Decoding of what arrives on the wire: path segments, queries, forms, Basic credentials.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossel_emulator {

// Decodes %XX escapes once; with `plus_as_space` a "+" becomes a space (query and form values).
// A malformed escape is kept as it is.
std::string PercentDecode(std::string_view text, bool plus_as_space);

// Splits "a=1&b=2" into decoded pairs; a later duplicate does not replace an earlier one.
std::multimap<std::string, std::string> ParseFormText(std::string_view text);

// The first value of `key`, if present.
std::optional<std::string> FirstValue(const std::multimap<std::string, std::string>& values,
                                      const std::string& key);

// Splits "/a/b%2Fc" (without the leading "/") into decoded segments {"a", "b/c"}.
std::vector<std::string> DecodePathSegments(std::string_view raw_path);

// Standard base64; nullopt when the text is not valid base64.
std::optional<std::string> Base64Decode(std::string_view text);

// The id and secret of an "Authorization: Basic ..." header, each percent-decoded once
// as a query value; nullopt when the header is not Basic or does not decode.
struct BasicCredentials {
  std::string id, secret;
};
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

// Lower-cased media type without parameters: "Application/JSON; charset=utf-8" ->
// "application/json".
std::string MediaType(std::string_view content_type);

}  // namespace ossel_emulator
