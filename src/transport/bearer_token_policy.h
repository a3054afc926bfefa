// Adds "Authorization" from a cached client-credentials token. The cache's
// lock is held while a token is fetched, so concurrent requests share one
// fetch; a fiber waiting for it suspends.
#pragma once

#include <memory>
#include <mutex>

#include "transport/fiber.h"
#include "transport/token.h"

namespace transport {

class TokenCache {
 public:
  struct Current {
    Token token;
    bool fetched = false;  // fetched for this call rather than taken from the cache
  };

  // base: the context token requests run under; it never ends. seed: a token
  // already fetched for these credentials, served while it is valid.
  TokenCache(OAuth2Config config, std::shared_ptr<Transport> transport, Context base,
             Token seed = {});

  // The cached token while valid; otherwise a new one. A failed fetch
  // leaves the cache as it was.
  common::StatusOr<Current> Get();
  // Forgets `refused` if it is still the cached token, so that the next Get
  // fetches a new one; a token another call has already replaced stays.
  void Drop(const Token& refused);

 private:
  OAuth2Config config_;
  std::shared_ptr<Transport> transport_;
  Context base_;
  FiberMutex mutex_;
  Token token_;
};

// A 401 answered to a cached token (revoked, or expired early) drops it and
// sends the request once more with a new one: the tenant did not act on a
// request it refused. A second 401 is the answer.
class BearerTokenPolicy final : public Policy {
 public:
  explicit BearerTokenPolicy(std::shared_ptr<TokenCache> cache) : cache_(std::move(cache)) {}
  common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                  const Context& context) override;

 private:
  std::shared_ptr<TokenCache> cache_;
};

}  // namespace transport
