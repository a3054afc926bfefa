// Writes every exchange to the process log when debug is on. It sits outside
// the token policy, so "Authorization" is never part of what it sees.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transport/log_sink.h"
#include "transport/policy.h"

namespace transport {

class TracePolicy final : public Policy {
 public:
  explicit TracePolicy(LogSink sink = WriteToStandardLog) : sink_(std::move(sink)) {}
  common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                  const Context& context) override;

 private:
  LogSink sink_;
};

// The same trace around a plain transport, for the token requests, which do
// not pass the chain. Their credentials are masked like any other.
class TracingTransport final : public Transport {
 public:
  TracingTransport(std::shared_ptr<Transport> inner, LogSink sink)
      : inner_(std::move(inner)), sink_(std::move(sink)) {}
  common::StatusOr<Response> Do(const Request& request, const Context& context) override;

 private:
  std::shared_ptr<Transport> inner_;
  LogSink sink_;
};

}  // namespace transport
