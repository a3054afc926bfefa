/*
 * Supplies the shared list, read and lookup code for families that store whole JSON objects.
 * Handle passes requests to RouteObjects with the handlers in routes_, and names_ says which
 * members serve as id and grant key.
 */
#include "json_object_family.h"

#include "record_match.h"
#include "record_page.h"

namespace ossel_emulator {

// The handlers are bound to `this`, so they are valid only while this object lives at the same
// address.
JsonObjectFamily::JsonObjectFamily(Names names, GrantCascade* grants)
    : routes_{.list = std::bind_front(&JsonObjectFamily::List, this),
              .read = std::bind_front(&JsonObjectFamily::Read, this)},
      grants_(grants),
      names_(names) {}

ApiResponse JsonObjectFamily::Handle(const ApiRequest& request) {
  return RouteObjects(request, routes_);
}

void JsonObjectFamily::Reset() {
  std::lock_guard lock(mutex_);
  objects_.Clear();
}

// `then` runs with mutex_ held, so the object cannot be removed between the check and the call. It
// must not call back into a method that takes mutex_, which is not recursive.
bool JsonObjectFamily::WhileExists(const std::string& key, const std::function<void()>& then) {
  std::lock_guard lock(mutex_);
  if (!objects_.Contains(MemberIs(names_.grant_key, key))) return false;
  then();
  return true;
}

ApiResponse JsonObjectFamily::NotFound() const { return ErrorResponse(404, names_.not_found); }

nlohmann::json* JsonObjectFamily::Find(const std::string& id) {
  return objects_.Find(MemberIs(names_.id_member, id));
}

std::optional<nlohmann::json> JsonObjectFamily::Remove(const std::string& id) {
  return objects_.Remove(MemberIs(names_.id_member, id));
}

ApiResponse JsonObjectFamily::List(const ApiRequest& request) {
  return ListRecords(request, mutex_, objects_, names_.list_key);
}

ApiResponse JsonObjectFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* object = Find(id);
  if (!object) return NotFound();
  return JsonResponse(200, *object);
}

}  // namespace ossel_emulator
