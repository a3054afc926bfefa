/*
 * Assembles the policy chain that requests pass through, and the token cache that its bearer
 * policy uses. The cache sends over the same underlying transport, not through the chain, so token
 * requests are neither paced nor retried by these policies.
 */
#include "transport/pipeline_builder.h"

#include <vector>

#include "transport/bearer_token_policy.h"
#include "transport/pacing_policy.h"
#include "transport/rate_limit_policy.h"
#include "transport/user_agent_policy.h"

namespace transport {

std::shared_ptr<Transport> TokenTransport(const PipelineSettings& settings) {
  if (!settings.debug) return settings.transport;
  return std::make_shared<TracingTransport>(settings.transport, settings.trace_sink);
}

std::shared_ptr<Pipeline> BuildPipeline(PipelineSettings settings) {
  // TokenTransport copies the transport pointer here, so settings.transport may be moved only at
  // the end.
  auto cache = std::make_shared<TokenCache>(std::move(settings.oauth2), TokenTransport(settings),
                                            settings.base, std::move(settings.first_token));

  std::vector<std::shared_ptr<Policy>> policies;
  policies.push_back(std::make_shared<RateLimitPolicy>());
  // Inside the 429 retry, so that each attempt is paced; one for all workers.
  policies.push_back(std::make_shared<PacingPolicy>());
  policies.push_back(std::make_shared<UserAgentPolicy>(std::move(settings.user_agent)));
  // Placed ahead of the bearer policy, so the trace step gets the request before that policy
  // handles it.
  if (settings.debug) policies.push_back(std::make_shared<TracePolicy>(settings.trace_sink));
  policies.push_back(std::make_shared<BearerTokenPolicy>(std::move(cache)));
  return std::make_shared<Pipeline>(std::move(policies), std::move(settings.transport));
}

}  // namespace transport
