// The client-credentials token endpoint and the bearer tokens it has issued.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api_response.h"

namespace ossel_emulator {

struct TokenSettings {
  std::string client_id;
  std::string client_secret;
  std::optional<int> expires_in;
  bool accept_basic_auth = true;
  bool accept_form_auth = true;
};

struct TokenRequest {
  std::string host;  // Host header as sent; the audience must name it
  std::string content_type;
  std::string accept;
  std::string authorization;  // may be empty
  std::string raw_query;
  std::string body;
};

enum class BearerCheck { kValid, kMissing, kUnknown, kExpired };

class TokenService {
 public:
  explicit TokenService(TokenSettings settings);

  ApiResponse Issue(const TokenRequest& request);
  BearerCheck Check(std::string_view authorization_header) const;
  // True when the header carries this client's id and secret as HTTP Basic.
  bool IsClientBasicAuth(std::string_view authorization_header) const;
  void ExpireAll();
  int issued() const { return issued_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool CredentialsMatch(std::string_view id, std::string_view secret) const;

  const TokenSettings settings_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::optional<Clock::time_point>> expiry_by_token_;
  std::atomic<int> issued_{0};
};

}  // namespace ossel_emulator
