// Writes every exchange to the process log when debug is on. It sits outside
// the token policy, so "Authorization" is never part of what it sees.
#pragma once

#include <functional>
#include <string>

#include "internal/client/policy.h"

namespace internal::client {

using LogSink = std::function<void(const std::string& entry)>;

// Writes one entry to standard error with the log's "YYYY/MM/DD HH:MM:SS "
// prefix and a final newline.
void WriteToStandardLog(const std::string& message);

class TracePolicy final : public Policy {
 public:
  explicit TracePolicy(LogSink sink = WriteToStandardLog) : sink_(std::move(sink)) {}
  common::StatusOr<Response> Send(Request& request, NextPolicy next, Context& context) override;

 private:
  LogSink sink_;
};

}  // namespace internal::client
