/*
 * Picks a handler by path depth first and method second, without comparing the first segment to a
 * family name, so the caller must have chosen the family beforehand.
 */
#include "object_routes.h"

namespace ossel_emulator {

ApiResponse RouteObjects(const ApiRequest& request, const ObjectRoutes& routes) {
  const auto& segments = request.segments;
  const std::string& method = request.method;
  if (segments.size() == 1) {
    // An empty std::function tests false, so a method without a handler falls through to the 405
    // below instead of throwing std::bad_function_call.
    if (method == "GET" && routes.list) return routes.list(request);
    if (method == "POST" && routes.create) return routes.create(request);
    return ErrorResponse(405, "Method Not Allowed");
  }
  if (segments.size() == 2) {
    const std::string& id = segments[1];
    if (method == "GET" && routes.read) return routes.read(id);
    if (method == "PATCH" && routes.update) return routes.update(id, request);
    if (method == "PUT" && routes.replace) return routes.replace(id, request);
    if (method == "DELETE" && routes.remove) return routes.remove(id);
    return ErrorResponse(405, "Method Not Allowed");
  }
  return ErrorResponse(404, "Not Found");
}

}  // namespace ossel_emulator
