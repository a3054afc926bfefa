/*
 * Gets an access token with the client-credentials grant. FetchToken picks how the client
 * identifies itself, FetchWithStyle builds and sends one request in that style, and
 * ParseTokenResponse turns the answer into a Token with an absolute expiry. A style that worked is
 * remembered for its token URL, so later fetches need one request instead of up to two. Failures
 * of the exchange and of the parsing are reported with the transport kind.
 */
#include "transport/token.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "common/json_syntax.h"
#include "common/query_escape.h"
#include "transport/auth_style_memory.h"

namespace transport {
namespace {

std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes '+' and %XX, so "a%2Bb+c" gives "a+b c". A malformed or cut-off escape such as "%zz" or
// a final "%4" is kept as it stands rather than rejected.
std::string QueryUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> values;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would give the same body back
    // and never end the loop.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = QueryUnescape(pair.substr(0, eq));
    // Only the first '=' separates, so "a=b=c" gives the value "b=c"; a key without '=' gets an
    // empty value.
    std::string value = eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1));
    values.emplace(std::move(key), std::move(value));  // the first value of a key counts
  }
  return values;
}

// The map is sorted by key, so the same values always give the same bytes.
std::string EncodeForm(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    out += common::QueryEscape(key) + "=" + common::QueryEscape(value);
  }
  return out;
}

// Reduces the header to a form that can be compared directly: "Text/Plain; charset=utf-8" gives
// "text/plain". A missing header gives an empty text, which ParseTokenResponse reads as JSON.
std::string MediaType(const Response& response) {
  std::string type = response.headers.Get("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  std::string trimmed;
  for (char c : type) {
    if (c != ' ' && c != '\t')
      trimmed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return trimmed;
}

common::Status TokenError(std::string text) {
  return common::Status::Error(std::move(text), common::ErrorKind::kTransport);
}

// A lifetime as the JSON answer gives it: an integer, or a text holding one.
common::StatusOr<long long> JsonLifetime(const nlohmann::json& value) {
  if (value.is_null()) return 0LL;
  if (value.is_number_integer()) return value.get<long long>();
  // A whole number written as a float, such as 3600.0, is accepted; 3600.5 falls through to the
  // error below.
  if (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>()) {
    return static_cast<long long>(value.get<double>());
  }
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      long long seconds = std::stoll(value.get<std::string>(), &used);
      // stoll stops at the first character it cannot use, so the count must match the whole text:
      // "3600s" uses 4 of 5 characters and is refused.
      if (used == value.get<std::string>().size()) return seconds;
    } catch (const std::exception&) {
    }
  }
  return TokenError("oauth2: cannot parse json: invalid expires_in " + value.dump());
}

// A missing key and an explicit null both read as empty text; a value of another type is an error
// naming the key.
common::StatusOr<std::string> JsonText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return TokenError(std::string("oauth2: cannot parse json: ") + key + " is not a string");
  }
  return found->get<std::string>();
}

// Keeps the HTTP status beside the result, because the error status alone does not tell
// WithCredentialsHint that the answer was a 401.
struct Attempt {
  common::StatusOr<Token> token;
  int http_status = 0;  // 0: no answer
};

Attempt FetchWithStyle(const OAuth2Config& config, AuthStyle style, Transport& transport,
                       const Context& context) {
  std::map<std::string, std::string> form = {{"grant_type", "client_credentials"},
                                             {"audience", config.audience}};
  Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.response_body_limit = kTokenBodyLimit;
  request.resend_safe = true;  // asking for a token again changes nothing
  if (style == AuthStyle::kInHeader) {
    // RFC 6749 has both halves form-encoded before they are joined, so that a ':' inside the
    // client ID cannot be taken for the separator.
    request.headers.Set("Authorization",
                        "Basic " + Base64(common::QueryEscape(config.client_id) + ":" +
                                          common::QueryEscape(config.client_secret)));
  } else {
    // Empty credentials are left out of the form rather than sent as empty fields.
    if (!config.client_id.empty()) form["client_id"] = config.client_id;
    if (!config.client_secret.empty()) form["client_secret"] = config.client_secret;
  }
  request.body = EncodeForm(form);

  auto response = transport.Do(request, context);
  if (!response.ok()) {
    // The limit is the token request's own, not the caller's deadline.
    common::Status wrapped = WrapRequestError(request.method, request.url, response.status());
    // Built anew from the text alone to replace the kind. Pipeline::Send passes deadline errors on
    // unwrapped, so a timeout of the token request must not carry that kind.
    return {common::Status::Error(wrapped.message(), common::ErrorKind::kTransport), 0};
  }
  // The clock is read after the exchange, so the lifetime counts from the arrival of the answer.
  return {ParseTokenResponse(*response, context.clock().Now()), response->status};
}

common::StatusOr<Token> WithCredentialsHint(Attempt attempt) {
  if (attempt.token.ok() || attempt.http_status != 401) return std::move(attempt.token);
  return common::Status::Error(attempt.token.status().message() +
                                   "\nThe token endpoint refused the client credentials: check "
                                   "the client ID and the client secret.",
                               attempt.token.status().kind());
}

}  // namespace

// The base URL is joined as it is and must not end in a slash, or both the token URL and the
// audience would hold a double one.
OAuth2Config OAuth2(const std::string& base_url, std::string client_id, std::string client_secret) {
  return OAuth2Config{std::move(client_id), std::move(client_secret), base_url + "/oauth/token",
                      base_url + "/api/v2/"};
}

bool Token::Valid(Clock::TimePoint now) const {
  if (access_token.empty()) return false;
  // The margin keeps a token from running out on its way to the server. With an expiry at second
  // 100, the token is valid up to and including second 90.
  return !expiry || *expiry - std::chrono::seconds(10) >= now;
}

// Known types get one fixed spelling whatever the case of the answer, and an empty type counts as
// Bearer.
std::string Token::AuthorizationType() const {
  if (token_type.empty() || EqualsIgnoringCase(token_type, "bearer")) return "Bearer";
  if (EqualsIgnoringCase(token_type, "mac")) return "MAC";
  if (EqualsIgnoringCase(token_type, "basic")) return "Basic";
  return token_type;
}

common::StatusOr<Token> ParseTokenResponse(const Response& response, Clock::TimePoint received) {
  if (response.status < 200 || response.status > 299) {
    return TokenError("oauth2: cannot fetch token: " + response.StatusLine() +
                      "\nResponse: " + response.body);
  }
  Token token;
  long long lifetime = 0;
  std::string media_type = MediaType(response);
  if (media_type == "application/x-www-form-urlencoded" || media_type == "text/plain") {
    auto values = ParseForm(response.body);
    // Indexing the map creates missing keys with empty values, so absent fields need no test of
    // their own here.
    token.access_token = values["access_token"];
    token.token_type = values["token_type"];
    token.refresh_token = values["refresh_token"];
    try {
      lifetime = values["expires_in"].empty() ? 0 : std::stoll(values["expires_in"]);
    } catch (const std::exception&) {
      // Unlike the JSON branch, a lifetime that cannot be read does not fail the form answer; it
      // becomes 0, which leaves the token without an expiry.
      lifetime = 0;
    }
  } else {
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& error) {
      return TokenError(std::string("oauth2: cannot parse json: ") +
                        common::JsonSyntaxKind(error.what()));
    }
    if (!body.is_object())
      return TokenError("oauth2: cannot parse json: the answer is not an object");
    auto access = JsonText(body, "access_token");
    auto type = JsonText(body, "token_type");
    auto refresh = JsonText(body, "refresh_token");
    // All three are checked before any is dereferenced below; the first failure in this order is
    // the one reported.
    for (const auto* part : {&access, &type, &refresh}) {
      if (!part->ok()) return part->status();
    }
    auto found = body.find("expires_in");
    auto seconds = found == body.end() ? common::StatusOr<long long>(0LL) : JsonLifetime(*found);
    if (!seconds.ok()) return seconds.status();
    token.access_token = *access;
    token.token_type = *type;
    token.refresh_token = *refresh;
    lifetime = *seconds;
  }
  // A lifetime past what the clock can hold counts as none (or, negative, as
  // long expired) rather than wrap.
  constexpr long long kLongestLifetime = 100LL * 365 * 24 * 3600;
  // 0 stands for "no lifetime given" and leaves the expiry unset. With 3600 the expiry lies an
  // hour after arrival; with -5 it lies before it, so Valid refuses the token.
  if (lifetime != 0 && lifetime < kLongestLifetime) {
    token.expiry = received + std::chrono::seconds(std::max(lifetime, -kLongestLifetime));
  }
  // Checked after both branches, so it covers form and JSON answers alike.
  if (token.access_token.empty()) return TokenError("oauth2: server response missing access_token");
  return token;
}

common::StatusOr<Token> FetchToken(const OAuth2Config& config, Transport& transport,
                                   const Context& context) {
  // One limit covers both attempts below: the second has only the time the first left over.
  const Context limited = context.WithTimeout(config.timeout);
  // With a remembered style there is a single attempt; its failure is returned without trying the
  // other style.
  if (auto style = RememberedAuthStyle(config.token_url)) {
    return WithCredentialsHint(FetchWithStyle(config, *style, transport, limited));
  }
  Attempt attempt = FetchWithStyle(config, AuthStyle::kInHeader, transport, limited);
  if (attempt.token.ok()) {
    RememberAuthStyle(config.token_url, AuthStyle::kInHeader);
    return std::move(attempt.token);
  }
  // Any failure of the first attempt leads here, as servers differ in how they refuse a style they
  // do not support. The first error is dropped, so the caller sees the outcome of the form
  // attempt.
  attempt = FetchWithStyle(config, AuthStyle::kInForm, transport, limited);
  if (attempt.token.ok()) RememberAuthStyle(config.token_url, AuthStyle::kInForm);
  return WithCredentialsHint(std::move(attempt));
}

}  // namespace transport
