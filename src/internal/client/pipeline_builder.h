// Stacks the transport chain of the management client.
#pragma once

#include <memory>
#include <string>

#include "internal/client/policy.h"
#include "internal/client/token.h"
#include "internal/client/trace_policy.h"

namespace internal::client {

struct PipelineSettings {
  OAuth2Config oauth2;
  std::string user_agent;
  bool debug = false;
  Context base;                          // the context of token requests; never ends
  std::shared_ptr<Transport> transport;  // null: a new HTTPS transport
  LogSink trace_sink = WriteToStandardLog;
};

// From the inside out: bearer token, trace (only with debug), user agent,
// rate-limit retry.
std::shared_ptr<Pipeline> BuildPipeline(PipelineSettings settings);

}  // namespace internal::client
