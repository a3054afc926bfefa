/*
 * Writes each request and its answer to a log sink, once as a policy in the chain and once as a
 * wrapper around a plain transport. Both log the request before passing it on, so it appears even
 * when the exchange fails, and both return the result unchanged.
 */
#include "transport/trace_policy.h"

#include <cstdio>
#include <ctime>

#include "transport/dump.h"

namespace transport {
namespace {

void WriteRequest(const LogSink& sink, const Request& request) {
  sink("\n" + dumpRequest(request) + "\n");
}

// A transport error is returned without an entry of its own.
void WriteResponse(const LogSink& sink, const common::StatusOr<Response>& response,
                   const std::string& url) {
  if (response.ok()) sink("\n" + dumpResponse(*response, url) + "\n\n");
}

}  // namespace

void WriteToStandardLog(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local struct; localtime would share one buffer between threads that log at
  // the same time.
  localtime_r(&now, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string entry = prefix + message;
  // A message that already ends in a newline does not get a second one.
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  // One write per entry keeps concurrent entries from interleaving.
  std::fwrite(entry.data(), 1, entry.size(), stderr);
  std::fflush(stderr);
}

common::StatusOr<Response> TracePolicy::Send(Request request, const NextPolicy& next,
                                             const Context& context) {
  WriteRequest(sink_, request);
  // Copied first, because the request is moved into the chain and the answer's entry still needs
  // its URL.
  const std::string url = request.url;
  auto response = next.Send(std::move(request), context);
  WriteResponse(sink_, response, url);
  return response;
}

common::StatusOr<Response> TracingTransport::Do(const Request& request, const Context& context) {
  WriteRequest(sink_, request);
  auto response = inner_->Do(request, context);
  WriteResponse(sink_, response, request.url);
  return response;
}

}  // namespace transport
