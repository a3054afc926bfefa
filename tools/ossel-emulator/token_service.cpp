/*
 * Issues bearer tokens for the client-credentials grant and later judges the tokens that requests
 * carry. Issue checks the content type, grant, audience and client credentials in that order, then
 * records a random token with its expiry; Check looks a token up in that same map. The map is
 * guarded by mutex_, while the settings are constant and the issue counter is atomic, so those two
 * are read without the lock.
 */
#include "token_service.h"

#include <openssl/crypto.h>

#include "percent_encoding.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

ApiResponse OAuthError(int status, std::string_view error, std::string_view description) {
  return JsonResponse(
      status, {{"error", std::string(error)}, {"error_description", std::string(description)}});
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both sides
  // and would run past a shorter b.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool WantsFormAnswer(const TokenRequest& request) {
  // A plain substring search decides, so 'application/json, text/plain' also selects the form
  // answer; order and q-values play no part.
  if (request.accept.find("text/plain") != std::string::npos ||
      request.accept.find("application/x-www-form-urlencoded") != std::string::npos) {
    return true;
  }
  return FirstValue(ParseFormText(request.raw_query), "format") == "form";
}

}  // namespace

TokenService::TokenService(TokenSettings settings) : settings_(std::move(settings)) {}

bool TokenService::CredentialsMatch(std::string_view id, std::string_view secret) const {
  // Both compared in full so the time taken does not tell which one was wrong.
  bool id_ok = ConstantTimeEquals(id, settings_.client_id);
  bool secret_ok = ConstantTimeEquals(secret, settings_.client_secret);
  return id_ok && secret_ok;
}

ApiResponse TokenService::Issue(const TokenRequest& request) {
  if (MediaType(request.content_type) != "application/x-www-form-urlencoded") {
    return OAuthError(400, "invalid_request",
                      "Content-Type must be application/x-www-form-urlencoded");
  }
  auto form = ParseFormText(request.body);
  if (FirstValue(form, "grant_type") != "client_credentials") {
    return OAuthError(400, "unsupported_grant_type", "Only client_credentials is supported");
  }
  std::optional<std::string> audience = FirstValue(form, "audience");
  if (!audience) return OAuthError(400, "invalid_request", "Missing audience");
  if (*audience != "https://" + request.host + "/api/v2/") {
    return OAuthError(401, "access_denied", "Service not found: " + *audience);
  }

  std::optional<std::string> form_id = FirstValue(form, "client_id");
  std::optional<std::string> form_secret = FirstValue(form, "client_secret");
  bool has_header = !request.authorization.empty();
  // One form field is enough to count as form authentication, so a header together with only
  // 'client_id' is refused as two methods.
  bool has_form = form_id.has_value() || form_secret.has_value();
  if (has_header && has_form) {
    return OAuthError(400, "invalid_request", "Use only one client authentication method");
  }
  // Stays false when the request carries no credentials at all, which then ends in the same 401 as
  // wrong ones.
  bool accepted = false;
  if (has_header) {
    if (!settings_.accept_basic_auth) {
      return OAuthError(401, "invalid_client",
                        "Client authentication in the Authorization header is not accepted");
    }
    std::optional<BasicCredentials> basic = ParseBasicAuthorization(request.authorization);
    accepted = basic && CredentialsMatch(basic->id, basic->secret);
  } else if (has_form) {
    if (!settings_.accept_form_auth) {
      return OAuthError(401, "invalid_client", "Client authentication in the form is not accepted");
    }
    accepted = CredentialsMatch(form_id.value_or(""), form_secret.value_or(""));
  }
  if (!accepted) return OAuthError(401, "access_denied", "Unauthorized");

  std::string token = RandomAlphanumeric(40);
  {
    std::lock_guard lock(mutex_);
    // An empty expiry marks a token that does not run out by itself. Otherwise the steady clock is
    // used, so changing the system time neither shortens nor extends a token's life.
    std::optional<Clock::time_point> expiry;
    if (settings_.expires_in) expiry = Clock::now() + std::chrono::seconds(*settings_.expires_in);
    expiry_by_token_.emplace(token, expiry);
  }
  ++issued_;

  if (WantsFormAnswer(request)) {
    ApiResponse response;
    response.content_type = "text/plain";
    response.body = "access_token=" + token + "&token_type=bearer";
    if (settings_.expires_in)
      response.body += "&expires_in=" + std::to_string(*settings_.expires_in);
    return response;
  }
  nlohmann::json answer = {{"access_token", token}, {"token_type", "Bearer"}};
  if (settings_.expires_in) answer["expires_in"] = *settings_.expires_in;
  return JsonResponse(200, answer);
}

BearerCheck TokenService::Check(std::string_view header) const {
  constexpr std::string_view kScheme = "bearer ";
  // The scheme with its space is 7 characters, so a header of 7 or fewer has no token and counts
  // as missing. The scheme matches in any letter case, but the token after it must match exactly.
  if (header.size() <= kScheme.size()) return BearerCheck::kMissing;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) {
      return BearerCheck::kMissing;
    }
  }
  std::string token(header.substr(kScheme.size()));
  std::lock_guard lock(mutex_);
  auto it = expiry_by_token_.find(token);
  if (it == expiry_by_token_.end()) return BearerCheck::kUnknown;
  // Expired tokens stay in the map, which is how they are told apart from unknown ones. The expiry
  // instant itself already counts as expired.
  if (it->second && Clock::now() >= *it->second) return BearerCheck::kExpired;
  return BearerCheck::kValid;
}

bool TokenService::IsClientBasicAuth(std::string_view header) const {
  std::optional<BasicCredentials> basic = ParseBasicAuthorization(header);
  return basic && CredentialsMatch(basic->id, basic->secret);
}

void TokenService::ExpireAll() {
  std::lock_guard lock(mutex_);
  const Clock::time_point past = Clock::now() - std::chrono::seconds(1);
  // This also gives an expiry to tokens that had none. Tokens issued afterwards are not affected.
  for (auto& entry : expiry_by_token_) entry.second = past;
}

}  // namespace ossel_emulator
