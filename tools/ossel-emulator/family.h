// One API family (rules, rules-configs, ...): owns its part of the store and its routes.
#pragma once

#include <string>
#include <string_view>

#include "api_request.h"
#include "api_response.h"

namespace ossel_emulator {

class Family {
 public:
  virtual ~Family() = default;
  // The first path segment under /api/v2/ that this family serves, e.g. "rules".
  virtual std::string_view root() const = 0;
  // Called with request.segments[0] == root(). Must be safe to call concurrently.
  virtual ApiResponse Handle(const ApiRequest& request) = 0;
  // Forgets every stored object.
  virtual void Reset() = 0;
  // Told once the server listens, with its "host:port": what the tenant's own
  // objects (its system API) are named after.
  virtual void OnServing(const std::string& /*domain*/) {}
};

}  // namespace ossel_emulator
