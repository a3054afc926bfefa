/*
 * Puts a bearer token on each request and renews it once when a cached one is refused. Send gets
 * the token from the shared TokenCache, whose mutex covers both the validity check and the fetch.
 */
#include "transport/bearer_token_policy.h"

namespace transport {
namespace {

void Authorize(Request& request, const Token& token) {
  request.headers.Set("Authorization", token.AuthorizationType() + " " + token.access_token);
}

}  // namespace

TokenCache::TokenCache(OAuth2Config config, std::shared_ptr<Transport> transport, Context base,
                       Token seed)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      base_(std::move(base)),
      token_(std::move(seed)) {}

common::StatusOr<TokenCache::Current> TokenCache::Get() {
  std::lock_guard lock(mutex_);
  if (token_.Valid(base_.clock().Now())) return Current{token_, false};
  auto fresh = FetchToken(config_, *transport_, base_);
  if (!fresh.ok()) return fresh.status();
  token_ = *fresh;
  return Current{token_, true};
}

void TokenCache::Drop(const Token& refused) {
  std::lock_guard lock(mutex_);
  // If two requests are refused with the same token, the first drops it and fetches another; the
  // second then finds a different token here and leaves it for its own Get.
  if (token_.access_token == refused.access_token) token_ = Token();
}

common::StatusOr<Response> BearerTokenPolicy::Send(Request request, const NextPolicy& next,
                                                   const Context& context) {
  auto current = cache_->Get();
  if (!current.ok()) return current.status();
  Authorize(request, current->token);
  // A token fetched just now gets no second try, so the request can be moved; below it is copied,
  // as it may be sent again.
  if (current->fetched) return next.Send(std::move(request), context);

  auto response = next.Send(request, context);
  if (!response.ok() || response->status != 401) return response;
  cache_->Drop(current->token);
  auto renewed = cache_->Get();
  if (!renewed.ok()) return renewed.status();
  Authorize(request, renewed->token);
  return next.Send(std::move(request), context);
}

}  // namespace transport
