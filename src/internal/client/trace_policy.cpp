/*
 * Logs a request before it is sent and its answer after it arrives, each as one sink entry; a
 * failed exchange leaves just the request entry. The default sink stamps local time and writes to
 * standard error.
 */
#include "internal/client/trace_policy.h"

#include <cstdio>
#include <ctime>

#include "internal/client/dump.h"

namespace internal::client {

void WriteToStandardLog(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own buffer, so concurrent entries do not share one.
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
  std::string entry = "\n";
  entry += dumpRequest(request);
  entry += '\n';
  sink_(entry);
  auto response = next.Send(request, context);
  if (!response.ok()) return response;
  entry.assign(1, '\n');
  entry += dumpResponse(*response, request);
  entry += "\n\n";
  sink_(entry);
  return response;
}

}  // namespace internal::client
