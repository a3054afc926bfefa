// The HTTP pipeline: a stack of policies, each adding one concern, over a
// transport that does the network exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "transport/context.h"
#include "transport/http_message.h"

namespace transport {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual common::StatusOr<Response> Do(const Request& request, const Context& context) = 0;
};

class NextPolicy;

// Every policy receives its own copy of the request and may change it before
// passing it on; no layer sees what an inner one did to it.
class Policy {
 public:
  virtual ~Policy() = default;
  virtual common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                          const Context& context) = 0;
};

// The rest of the chain below one policy.
class NextPolicy {
 public:
  NextPolicy(const std::vector<std::shared_ptr<Policy>>* policies, std::size_t index,
             Transport* transport)
      : policies_(policies), index_(index), transport_(transport) {}

  common::StatusOr<Response> Send(Request request, const Context& context) const;

 private:
  const std::vector<std::shared_ptr<Policy>>* policies_;
  std::size_t index_;
  Transport* transport_;
};

class Pipeline {
 public:
  // policies: outermost first, in the order a request meets them.
  Pipeline(std::vector<std::shared_ptr<Policy>> policies, std::shared_ptr<Transport> transport)
      : policies_(std::move(policies)), transport_(std::move(transport)) {}

  // Errors name the method and URL, as a client's error does; only the
  // deadline's and the cancellation's own errors are passed on as they are.
  common::StatusOr<Response> Send(Request request, const Context& context) const;

  const std::vector<std::shared_ptr<Policy>>& policies() const { return policies_; }

 private:
  std::vector<std::shared_ptr<Policy>> policies_;
  std::shared_ptr<Transport> transport_;
};

// "Post \"https://host/path\": what went wrong", of the same kind.
common::Status WrapRequestError(std::string_view method, std::string_view url,
                                const common::Status& error);

}  // namespace transport
