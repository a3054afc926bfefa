/*
 * Sets the configured User-Agent on a request taken by value, then moves it down the chain and
 * returns the answer.
 */
#include "internal/client/user_agent_policy.h"

namespace ossel::internal::client {

common::StatusOr<Response> UserAgentPolicy::Send(Request request, const NextPolicy& next,
                                                 const Context& context) {
  request.headers.Set("User-Agent", user_agent_);
  return next.Send(std::move(request), context);
}

}  // namespace ossel::internal::client
