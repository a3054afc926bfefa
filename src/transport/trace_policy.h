// Writes every exchange to the process log when debug is on. It sits outside
// the token policy, so "Authorization" is never part of what it sees.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transport/policy.h"

namespace transport {

using LogSink = std::function<void(const std::string& entry)>;

// Writes one entry to standard error with the log's "YYYY/MM/DD HH:MM:SS "
// prefix and a final newline.
void WriteToStandardLog(const std::string& message);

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
