#include "transport/trace_masking.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace transport {
namespace {

constexpr std::array<std::string_view, 15> kSecretKeys = {
    "client_secret",
    "password",
    "signing_secret",
    "api_key",
    "accessKeyId",
    "secretAccessKey",
    "smtp_pass",
    "twilio_token",
    "auth_token",
    "aws_secret_access_key",
    // Log stream sinks.
    "httpAuthorization",
    "datadogApiKey",
    "splunkToken",
    "segmentWriteKey",
    "mixpanelServiceAccountPassword",
};

// What a token exchange carries besides the client secret: the tokens it
// hands out are as good as the credentials.
constexpr std::array<std::string_view, 3> kTokenKeys = {"access_token", "refresh_token",
                                                        "id_token"};

struct Where {
  bool under_rules_configs = false;
  // An action's secrets carry their values in `value`.
  bool under_actions = false;
  bool token_exchange = false;
};

bool IsSecretKey(std::string_view key, Where where) {
  for (auto secret : kSecretKeys) {
    if (key == secret) return true;
  }
  if (where.token_exchange) {
    for (auto token : kTokenKeys) {
      if (key == token) return true;
    }
  }
  return (where.under_rules_configs || where.under_actions) && key == "value";
}

// Both the masking walk and the text form recurse, so a deeper document is
// not walked at all; the service's own documents are a few levels deep.
constexpr std::size_t kMaxMaskedDepth = 256;

bool NestedDeeperThan(const nlohmann::ordered_json& document, std::size_t limit) {
  // An explicit stack instead of recursion, so that measuring a very deep document cannot itself
  // exhaust the call stack. The root has depth 1 and only objects and arrays count: with a limit
  // of 2, [[1]] passes and [[[1]]] does not.
  std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> pending{{&document, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& member : *value) pending.emplace_back(&member, depth + 1);
  }
  return false;
}

// Replaces the value whole, whatever its type, so a secret object or array does not show its shape
// either. The result feeds the callers' "changed" flag.
bool MaskAll(nlohmann::ordered_json& value) {
  value = kMaskText;
  return true;
}

// Masks in place and tells whether anything was replaced; MaskBody returns the original bytes when
// nothing was. The flag is gathered with |=, which does not short-circuit, so the walk goes on
// after the first hit.
bool MaskIn(nlohmann::ordered_json& value, Where where) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (IsSecretKey(key, where)) {
        changed |= MaskAll(member);
      } else if (key == "configuration" && member.is_object()) {
        // The setting names stay readable and only their values are hidden: {"a":1} becomes
        // {"a":"[REDACTED]"}.
        for (auto& [setting, setting_value] : member.items()) {
          (void)setting;
          changed |= MaskAll(setting_value);
        }
      } else if (key == "configuration" && !member.is_null()) {
        // A configuration that is text, a number or an array has no setting names to keep, so it
        // is replaced whole. A null one holds nothing and goes to the branch below, which leaves
        // it alone.
        changed |= MaskAll(member);
      } else {
        changed |= MaskIn(member, where);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed |= MaskIn(element, where);
  }
  return changed;
}

// The text with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD, so that JSON with stray bytes can still be masked.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0, C1 and F5
    // upwards.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrower bounds for the second byte shut out overlong forms (after E0 and F0),
      // surrogates (after ED) and values above U+10FFFF (after F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char c = byte(i + k);
      valid = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is skipped, so what follows is looked at afresh. In E2 22 the quote
      // (22) survives, and the JSON around a broken sequence keeps its structure.
      ++i;
    }
  }
  return out;
}

// A form body (the token request, or a token answer sent as a form) with the
// values of secret keys replaced; keys are compared as sent.
std::string MaskForm(std::string_view body, Where where) {
  std::string out;
  while (true) {
    const auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    const auto eq = pair.find('=');
    // A pair without '=' has no value to hide and is copied, like each pair whose key is not
    // secret.
    if (eq != std::string_view::npos && IsSecretKey(pair.substr(0, eq), where)) {
      out.append(pair.substr(0, eq + 1));
      out += kMaskText;
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    body.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string MaskBody(std::string_view body, std::string_view url_path) {
  Where where;
  where.under_rules_configs = url_path.find("/rules-configs") != std::string_view::npos;
  where.under_actions = url_path.find("/actions/actions") != std::string_view::npos;
  where.token_exchange = url_path.ends_with("/oauth/token");
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    // Stray bytes must not let a secret through unmasked.
    parsed = nlohmann::ordered_json::parse(ValidUtf8(body), nullptr, false);
    if (parsed.is_discarded()) {
      return where.token_exchange ? MaskForm(body, where) : std::string(body);
    }
  }
  if (NestedDeeperThan(parsed, kMaxMaskedDepth)) {
    return "(" + std::to_string(body.size()) + " bytes nested more than " +
           std::to_string(kMaxMaskedDepth) + " levels deep, not shown)";
  }
  if (!MaskIn(parsed, where)) return std::string(body);
  std::string masked =
      parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!body.empty() && body.back() == '\n') masked += '\n';
  return masked;
}

std::string MaskMultipartForm(const MultipartForm& form, std::string_view url_path) {
  static constexpr char kBoundary[] = "--(boundary)";
  Where where;
  where.under_rules_configs = url_path.find("/rules-configs") != std::string_view::npos;
  std::string out;
  for (const FormPart& part : form.parts) {
    out +=
        std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty()) out += "; filename=\"" + part.filename + "\"";
    out += "\r\n";
    if (!part.content_type.empty()) out += "Content-Type: " + part.content_type + "\r\n";
    out += "\r\n";
    // A part without a filename is a plain form field, judged by its name alone.
    if (part.filename.empty()) {
      out += IsSecretKey(part.name, where) ? kMaskText : part.data;
    } else if (!nlohmann::ordered_json::parse(ValidUtf8(part.data), nullptr, false)
                    .is_discarded()) {
      out += MaskBody(part.data, url_path);
    } else {
      // Contents that are not JSON cannot be searched for secrets, so only the size is shown.
      out += "(" + std::to_string(part.data.size()) + " bytes not shown)";
    }
    out += "\r\n";
  }
  out += std::string(kBoundary) + "--\r\n";
  return out;
}

}  // namespace transport
