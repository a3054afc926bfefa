// The two routes most families serve, /{root} and /{root}/{id}, dispatched by method.
#pragma once

#include <functional>
#include <string>

#include "api_request.h"
#include "api_response.h"

namespace ossel_emulator {

// A family's handlers; a method without one is answered 405, so a family names only
// the ones it serves.
struct ObjectRoutes {
  using OnCollection = std::function<ApiResponse(const ApiRequest&)>;
  using OnObject = std::function<ApiResponse(const std::string& id)>;
  using OnObjectWithBody = std::function<ApiResponse(const std::string& id, const ApiRequest&)>;

  OnCollection list{};         // GET /{root}
  OnCollection create{};       // POST /{root}
  OnObject read{};             // GET /{root}/{id}
  OnObjectWithBody update{};   // PATCH /{root}/{id}
  OnObjectWithBody replace{};  // PUT /{root}/{id}
  OnObject remove{};           // DELETE /{root}/{id}
};

// Answers a request for /{root} or /{root}/{id}; a deeper path is 404 "Not Found".
ApiResponse RouteObjects(const ApiRequest& request, const ObjectRoutes& routes);

}  // namespace ossel_emulator
