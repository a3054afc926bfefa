/*
 * Decodes request text into strings, pairs, segments and credentials. Forms, paths and Basic
 * credentials all go through PercentDecode, and each is split at its separators before its pieces
 * are decoded, so an escaped separator stays data. Malformed percent escapes are kept, while bad
 * base64 or a bad Basic header gives nullopt.
 */
#include "percent_encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace ossel_emulator {
namespace {

// Returns -1 for a non-hex character, which PercentDecode takes as a sign to keep the escape as
// text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast matters: std::isspace is undefined for negative char values, which bytes above 0x7F can
// be.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// One pass over the input, so decoded output is not decoded again: "%2541" becomes "%41". In "%zz"
// or a trailing "%4" the percent sign is copied and the scan goes on with the next character.
std::string PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%2F", high is 2 and low is 15, giving 47, the code of "/".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::multimap<std::string, std::string> ParseFormText(std::string_view text) {
  std::multimap<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Skips the gaps in "a=1&&b=2" so they do not become entries with an empty key.
    if (pair.empty()) continue;
    // Splits at the first "=", so "a=b=c" gives the value "b=c"; a pair without "=" is a key with
    // an empty value.
    std::size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

std::optional<std::string> FirstValue(const std::multimap<std::string, std::string>& values,
                                      const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Splitting comes before decoding, which keeps "%2F" inside its segment. The result has at least
// one segment, since an empty path gives {""}; one trailing empty segment is dropped, but empty
// ones in the middle stay.
std::vector<std::string> DecodePathSegments(std::string_view raw_path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = raw_path.find('/', start);
    segments.push_back(PercentDecode(raw_path.substr(start, slash - start), false));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // "rules/" names the same collection as "rules".
  if (segments.size() > 1 && segments.back().empty()) segments.pop_back();
  return segments;
}

// Padding is required, as the length must be a multiple of 4. "QQ==" decodes to 3 bytes, of which
// 2 stand for padding, so the result is cut to the single byte "A".
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  header = Trim(header);
  // Includes the space after the scheme and is lower case, because header characters are lowered
  // before the comparison.
  constexpr std::string_view kScheme = "basic ";
  if (header.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return std::nullopt;
  }
  std::optional<std::string> decoded = Base64Decode(Trim(header.substr(kScheme.size())));
  if (!decoded) return std::nullopt;
  // The first colon separates id from secret, so later colons belong to the secret. The split
  // precedes percent-decoding, which lets an id carry a colon as "%3A".
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{PercentDecode(std::string_view(*decoded).substr(0, colon), true),
                          PercentDecode(std::string_view(*decoded).substr(colon + 1), true)};
}

std::string MediaType(std::string_view content_type) {
  std::string out(Trim(content_type.substr(0, content_type.find(';'))));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace ossel_emulator
