// What a client-credentials token request needs: the credentials, where to
// send them, and how long the whole request may take.
#pragma once

#include <chrono>
#include <string>

#include "transport/clock.h"

namespace transport {

// Keeps a silent token endpoint from holding the cache's lock for ever. It
// covers the whole token request, both client-authentication styles.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};

struct OAuth2Config {
  std::string client_id;
  std::string client_secret;
  std::string token_url;
  std::string audience;
  Clock::Duration timeout = kTokenRequestTimeout;
};

// base_url: "https://host[:port]" without a trailing slash.
OAuth2Config OAuth2(const std::string& base_url, std::string client_id, std::string client_secret);

}  // namespace transport
