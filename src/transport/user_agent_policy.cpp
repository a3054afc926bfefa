/*
 * Stamps one fixed header on a request and passes it down the chain, returning the next policy's
 * result unchanged.
 */
#include "transport/user_agent_policy.h"

namespace transport {

common::StatusOr<Response> UserAgentPolicy::Send(Request request, const NextPolicy& next,
                                                 const Context& context) {
  request.headers.Set("User-Agent", user_agent_);
  // The request is moved away here, so nothing after this call may read it.
  return next.Send(std::move(request), context);
}

}  // namespace transport
