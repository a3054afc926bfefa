#include "internal/client/trace_policy.h"

#include <cstdio>
#include <ctime>

#include "internal/client/dump.h"

namespace internal::client {

void WriteToStandardLog(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string entry = prefix + message;
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  // One write per entry keeps concurrent entries from interleaving.
  std::fwrite(entry.data(), 1, entry.size(), stderr);
  std::fflush(stderr);
}

common::StatusOr<Response> TracePolicy::Send(Request& request, NextPolicy next, Context& context) {
  sink_("\n" + dumpRequest(request) + "\n");
  auto response = next.Send(request, context);
  if (!response.ok()) return response;
  sink_("\n" + dumpResponse(*response, request) + "\n\n");
  return response;
}

}  // namespace internal::client
