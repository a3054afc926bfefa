/*
 * Walks a request down the policy list by index until the transport does the exchange; the outcome
 * returns through the same policies in reverse, and a failure is given its method and URL only at
 * the top.
 */
#include "transport/policy.h"

#include <cctype>

namespace transport {

common::StatusOr<Response> NextPolicy::Send(Request request, const Context& context) const {
  if (index_ < policies_->size()) {
    // The index lives in the NextPolicy, not in the chain, so a policy that sends twice runs
    // everything below it again. With two policies, index 2 reaches the transport.
    return (*policies_)[index_]->Send(std::move(request),
                                      NextPolicy(policies_, index_ + 1, transport_), context);
  }
  // Each attempt that reaches the network counts, retries included.
  if (context.call() != nullptr) context.call()->CountRequest();
  return transport_->Do(request, context);
}

common::StatusOr<Response> Pipeline::Send(Request request, const Context& context) const {
  // Kept for the error text; the chain consumes the request itself.
  const std::string method = request.method, url = request.url;
  // NextPolicy borrows raw pointers to this pipeline's members, so the pipeline must outlive the
  // call.
  auto response = NextPolicy(&policies_, 0, transport_.get()).Send(std::move(request), context);
  if (response.ok() || response.status().kind() == common::ErrorKind::kDeadlineExceeded ||
      response.status().kind() == common::ErrorKind::kCancelled) {
    return response;
  }
  return WrapRequestError(method, url, response.status());
}

common::Status WrapRequestError(std::string_view method, std::string_view url,
                                const common::Status& error) {
  std::string op;
  for (char c : method) op += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "POST" becomes "Post"; an empty method has no first letter to raise.
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  common::Status wrapped =
      common::Status::Error(op + " \"" + std::string(url) + "\": " + error.message(), error.kind());
  // The new status takes only text and kind from `error`, so the unknown-outcome mark must be set
  // again.
  return error.outcome_unknown() ? std::move(wrapped).WithOutcomeUnknown() : wrapped;
}

}  // namespace transport
