// The HTTP pipeline: a stack of policies, each adding one concern, over a
// transport that does the network exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/status.h"
#include "internal/client/context.h"
#include "internal/client/http_message.h"

namespace internal::client {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual common::StatusOr<Response> Do(const Request& request, const Context& context) = 0;
};

class NextPolicy;

class Policy {
 public:
  virtual ~Policy() = default;
  virtual common::StatusOr<Response> Send(Request& request, NextPolicy next, Context& context) = 0;
};

// The rest of the chain below one policy.
class NextPolicy {
 public:
  NextPolicy(const std::vector<std::shared_ptr<Policy>>* policies, std::size_t index,
             Transport* transport)
      : policies_(policies), index_(index), transport_(transport) {}

  common::StatusOr<Response> Send(Request& request, Context& context) const;

 private:
  const std::vector<std::shared_ptr<Policy>>* policies_;
  std::size_t index_;
  Transport* transport_;
};

class Pipeline {
 public:
  // policies: outermost first.
  Pipeline(std::vector<std::shared_ptr<Policy>> policies, std::shared_ptr<Transport> transport)
      : policies_(std::move(policies)), transport_(std::move(transport)) {}

  // Errors that do not come from the context name the method and URL, as a
  // client's error does.
  common::StatusOr<Response> Send(Request& request, Context& context) const;

  std::size_t size() const { return policies_.size(); }

 private:
  std::vector<std::shared_ptr<Policy>> policies_;
  std::shared_ptr<Transport> transport_;
};

// "Post \"https://host/path\": what went wrong"
common::Status WrapRequestError(const Request& request, const common::Status& error);

}  // namespace internal::client
