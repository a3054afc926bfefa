// OAuth 2.0 client-credentials tokens: configuration, the token request and
// the parsing of its answer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "transport/oauth2_config.h"
#include "transport/policy.h"

namespace transport {

inline constexpr std::size_t kTokenBodyLimit = 1 << 20;
struct Token {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  std::optional<Clock::TimePoint> expiry;  // none: never expires

  // Valid while not within 10 seconds of its expiry.
  bool Valid(Clock::TimePoint now) const;
  // "Bearer", "MAC", "Basic" or the type as given.
  std::string AuthorizationType() const;
};

// Reads a token answer (JSON, or a form for the form media types).
common::StatusOr<Token> ParseTokenResponse(const Response& response, Clock::TimePoint received);

// Runs the token request through a plain transport, choosing and
// remembering the client-authentication style per token URL, within
// config.timeout. A refusal (401) adds a hint to check the credentials.
common::StatusOr<Token> FetchToken(const OAuth2Config& config, Transport& transport,
                                   const Context& context);

}  // namespace transport
