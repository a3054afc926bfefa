/*
 * Walks a request down the policies by index: a policy gets a NextPolicy for the entry below it,
 * and past the last one the transport does the exchange. Answers and errors come back up the same
 * way.
 */
#include "internal/client/policy.h"

#include <cctype>

namespace internal::client {

common::StatusOr<Response> NextPolicy::Send(Request& request, Context& context) const {
  if (index_ < policies_->size()) {
    return (*policies_)[index_]->Send(request, NextPolicy(policies_, index_ + 1, transport_),
                                      context);
  }
  return transport_->Do(request, context);
}

common::StatusOr<Response> Pipeline::Send(Request& request, Context& context) const {
  // The chain only borrows the list and the transport, so a policy must not keep its NextPolicy
  // beyond the call.
  auto response = NextPolicy(&policies_, 0, transport_.get()).Send(request, context);
  if (response.ok()) return response;
  const auto kind = response.status().kind();
  if (kind == common::ErrorKind::kDeadlineExceeded || kind == common::ErrorKind::kCancelled) {
    return response;
  }
  return WrapRequestError(request, response.status());
}

common::Status WrapRequestError(const Request& request, const common::Status& error) {
  std::string op;
  for (char c : request.method)
    op += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  // An API error becomes a transport error here; other kinds stay as they are.
  auto kind =
      error.kind() == common::ErrorKind::kApi ? common::ErrorKind::kTransport : error.kind();
  return common::Status::Error(op + " \"" + request.url + "\": " + error.message(), kind);
}

}  // namespace internal::client
