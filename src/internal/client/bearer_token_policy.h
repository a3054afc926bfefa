// Adds "Authorization" from a cached client-credentials token. The cache's
// lock is held while a token is fetched, so concurrent requests share one
// fetch.
#pragma once

#include <memory>
#include <mutex>

#include "internal/client/token.h"

namespace internal::client {

class TokenCache {
 public:
  // base: the context token requests run under; it never ends.
  TokenCache(OAuth2Config config, std::shared_ptr<Transport> transport, Context base);

  // The cached token while valid; otherwise a new one. A failed fetch
  // leaves the cache as it was.
  common::StatusOr<Token> Current();

 private:
  OAuth2Config config_;
  std::shared_ptr<Transport> transport_;
  Context base_;
  std::mutex mutex_;
  Token token_;
};

class BearerTokenPolicy final : public Policy {
 public:
  explicit BearerTokenPolicy(std::shared_ptr<TokenCache> cache) : cache_(std::move(cache)) {}
  common::StatusOr<Response> Send(Request& request, NextPolicy next, Context& context) override;

 private:
  std::shared_ptr<TokenCache> cache_;
};

}  // namespace internal::client
