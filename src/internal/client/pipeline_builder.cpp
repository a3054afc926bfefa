/*
 * Stacks the policies innermost first, then reverses them, since Pipeline wants the outermost
 * first: rate limit, user agent, trace when debug is on, bearer token.
 */
#include "internal/client/pipeline_builder.h"

#include <algorithm>
#include <vector>

#include "internal/client/bearer_token_policy.h"
#include "internal/client/curl_transport.h"
#include "internal/client/rate_limit_policy.h"
#include "internal/client/user_agent_policy.h"

namespace internal::client {

std::shared_ptr<Pipeline> BuildPipeline(PipelineSettings settings) {
  std::shared_ptr<Transport> transport =
      settings.transport ? settings.transport : CurlTransport::Create();

  std::vector<std::shared_ptr<Policy>> inside_out;
  // The cache is handed the bare transport, not the pipeline, so its token requests do not pass
  // through these policies. It gets a copy because the last line moves transport away.
  auto cache = std::make_shared<TokenCache>(std::move(settings.oauth2), transport, settings.base);
  inside_out.push_back(std::make_shared<BearerTokenPolicy>(std::move(cache)));
  if (settings.debug)
    inside_out.push_back(std::make_shared<TracePolicy>(std::move(settings.trace_sink)));
  inside_out.push_back(std::make_shared<UserAgentPolicy>(std::move(settings.user_agent)));
  inside_out.push_back(std::make_shared<RateLimitPolicy>());

  std::reverse(inside_out.begin(), inside_out.end());
  return std::make_shared<Pipeline>(std::move(inside_out), std::move(transport));
}

}  // namespace internal::client
