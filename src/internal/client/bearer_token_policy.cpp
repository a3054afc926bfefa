/*
 * Puts an access token on outgoing requests, reusing it while it is valid. Send asks the shared
 * TokenCache for a token and passes an altered copy of the request on; if no token can be had, the
 * next policy is not run.
 */
#include "internal/client/bearer_token_policy.h"

namespace internal::client {

TokenCache::TokenCache(OAuth2Config config, std::shared_ptr<Transport> transport, Context base)
    : config_(std::move(config)), transport_(std::move(transport)), base_(std::move(base)) {}

common::StatusOr<Token> TokenCache::Current() {
  std::lock_guard lock(mutex_);
  // Tested under the lock, so a caller that waited out another's successful fetch finds the new
  // token here.
  if (token_.Valid(base_.clock().Now())) return token_;
  auto fresh = FetchToken(config_, *transport_, base_);
  if (!fresh.ok()) return fresh.status();
  token_ = *fresh;
  return token_;
}

common::StatusOr<Response> BearerTokenPolicy::Send(Request& request, NextPolicy next,
                                                   Context& context) {
  auto token = cache_->Current();
  if (!token.ok()) return token.status();
  // The caller's request stays as it was.
  Request copy = request;
  copy.headers.Set("Authorization", token->AuthorizationType() + " " + token->access_token);
  return next.Send(copy, context);
}

}  // namespace internal::client
