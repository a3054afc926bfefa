// Stacks the transport chain of the management client.
#pragma once

#include <memory>
#include <string>

#include "transport/policy.h"
#include "transport/token.h"
#include "transport/trace_policy.h"

namespace transport {

struct PipelineSettings {
  OAuth2Config oauth2;
  std::string user_agent;
  bool debug = false;
  Context base;                          // the context of token requests; never ends
  std::shared_ptr<Transport> transport;  // the network; not null
  LogSink trace_sink = WriteToStandardLog;
  // A token already fetched for oauth2 (the client's check of its
  // credentials): the chain starts with it instead of fetching its own.
  Token first_token;
};

// The transport token requests go through: the network, traced with debug on.
std::shared_ptr<Transport> TokenTransport(const PipelineSettings& settings);

// Outermost first, as a request meets them: rate-limit retry, user agent,
// trace (only with debug), bearer token; then the network.
std::shared_ptr<Pipeline> BuildPipeline(PipelineSettings settings);

}  // namespace transport
