// Sets "User-Agent", replacing any earlier value.
#pragma once

#include <string>

#include "transport/policy.h"

namespace transport {

// One link of the policy chain: it changes the request on the way down and leaves the response
// alone.
class UserAgentPolicy final : public Policy {
 public:
  explicit UserAgentPolicy(std::string user_agent) : user_agent_(std::move(user_agent)) {}
  common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                  const Context& context) override;

 private:
  // Set at construction and not changed afterwards, so requests sent through one policy object
  // carry the same value.
  std::string user_agent_;
};

}  // namespace transport
