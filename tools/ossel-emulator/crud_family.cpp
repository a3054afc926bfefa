#include "crud_family.h"

#include "json_body.h"
#include "record_match.h"
#include "record_page.h"

namespace ossel_emulator {

// The routes are bound to the base functions and to this very object, so a copy would still serve
// the original. A family with its own version of a route assigns it in its constructor, after this
// has run.
CrudFamily::CrudFamily(CrudTable table)
    : routes_{.list = std::bind_front(&CrudFamily::List, this),
              .create = std::bind_front(&CrudFamily::Create, this),
              .read = std::bind_front(&CrudFamily::Read, this),
              .update = std::bind_front(&CrudFamily::Update, this),
              .remove = std::bind_front(&CrudFamily::Delete, this)},
      table_(table) {}

ApiResponse CrudFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  // For POST /clients/abc/rotate-secret, segment 1 is the id "abc" and segment 2 the sub-route.
  if (segments.size() == 3) {
    for (const ObjectRoute& route : object_routes_) {
      if (segments[2] != route.segment) continue;
      // The first entry with the segment decides, so a segment can have only one entry. A null
      // method accepts any method.
      if (route.method && request.method != route.method) {
        return ErrorResponse(405, "Method Not Allowed");
      }
      return route.handler(segments[1], request);
    }
  }
  return RouteObjects(request, routes_);
}

void CrudFamily::Reset() {
  std::lock_guard lock(mutex_);
  objects_.Clear();
  // Runs under the lock, with the objects already gone. OnDeleted is not called for them, so a
  // family clears what depends on them here.
  OnReset();
}

// In these hooks std::nullopt means carry on, while a response ends the request and is sent as the
// answer. CheckBody and PrepareNew run without the lock, AdmitNew and ApplyPatch with it.
std::optional<ApiResponse> CrudFamily::CheckBody(nlohmann::json&, bool) { return std::nullopt; }

std::optional<ApiResponse> CrudFamily::PrepareNew(nlohmann::json&) { return std::nullopt; }

std::optional<ApiResponse> CrudFamily::AdmitNew(nlohmann::json&) { return std::nullopt; }

std::optional<ApiResponse> CrudFamily::ApplyPatch(const std::string&, nlohmann::json& stored,
                                                  nlohmann::json& body) {
  // Replaces whole members without merging: {"a": {"x": 1}} patched with {"a": {"y": 2}} becomes
  // {"a": {"y": 2}}. A null is stored as null.
  for (auto& [key, value] : body.items()) stored[key] = std::move(value);
  return std::nullopt;
}

void CrudFamily::OnDeleted(const std::string&, const nlohmann::json&) {}

void CrudFamily::OnReset() {}

void CrudFamily::AddObjectRoute(std::string segment, OnSubresource handler, const char* method) {
  object_routes_.push_back({std::move(segment), std::move(handler), method});
}

std::optional<nlohmann::json> CrudFamily::Copy(const std::string& id) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* object = Find(id);
  if (!object) return std::nullopt;
  return *object;
}

ApiResponse CrudFamily::NotFound() const { return ErrorResponse(404, table_.not_found); }

// The pointer leads into objects_, so it must not be used after the lock is released.
nlohmann::json* CrudFamily::Find(const std::string& id) {
  return objects_.Find(MemberIs(table_.id_member, id));
}

std::optional<nlohmann::json> CrudFamily::Remove(const std::string& id) {
  return objects_.Remove(MemberIs(table_.id_member, id));
}

bool CrudFamily::WhileStored(const char* member, const std::string& value,
                             const std::function<void()>& then) {
  std::lock_guard lock(mutex_);
  if (!objects_.Contains(MemberIs(member, value))) return false;
  then();
  return true;
}

ApiResponse CrudFamily::List(const ApiRequest& request) {
  return ListRecords(request, mutex_, objects_, table_.list_key);
}

ApiResponse CrudFamily::Create(const ApiRequest& request) {
  nlohmann::json object;
  if (auto error = ParseObjectBody(request, &object)) return *error;
  if (auto error = CheckBody(object, /*creating=*/true)) return *error;
  if (auto error = PrepareNew(object)) return *error;
  return StoreNew(std::move(object));
}

ApiResponse CrudFamily::StoreNew(nlohmann::json object) {
  // One lock spans the uniqueness test and the insertion, so of two POSTs with the same unique
  // value only one is stored.
  std::lock_guard lock(mutex_);
  if (auto error = Taken(object, "")) return *error;
  if (auto error = AdmitNew(object)) return *error;
  // Set last, so a refused object uses up no id. Without new_id, an earlier hook must have set the
  // id member.
  if (table_.new_id) object[table_.id_member] = table_.new_id();
  objects_.Add(object);
  return JsonResponse(table_.created_status, object);
}

ApiResponse CrudFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* object = Find(id);
  if (!object) return NotFound();
  return JsonResponse(200, *object);
}

ApiResponse CrudFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  // The body is checked before the object is looked up, so an invalid body gets its own error even
  // for an unknown id.
  if (auto error = CheckBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  nlohmann::json* stored = Find(id);
  if (!stored) return NotFound();
  // Must precede ApplyPatch, which writes straight into the stored object.
  if (auto error = Taken(body, id)) return *error;
  if (auto error = ApplyPatch(id, *stored, body)) return *error;
  return JsonResponse(200, *stored);
}

std::optional<ApiResponse> CrudFamily::Taken(const nlohmann::json& body,
                                             const std::string& id) const {
  if (!table_.unique_member || !body.contains(table_.unique_member)) return std::nullopt;
  const nlohmann::json& value = body[table_.unique_member];
  // The object being updated is left out, so sending back its own unique value passes, while
  // another object's value gives 409.
  const bool taken = objects_.Contains([&](const nlohmann::json& object) {
    return object.value(table_.unique_member, nlohmann::json()) == value &&
           object[table_.id_member] != id;
  });
  if (taken) return ErrorResponse(409, table_.taken);
  return std::nullopt;
}

ApiResponse CrudFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::optional<nlohmann::json> removed = Remove(id);
  if (!removed) return NotFound();
  OnDeleted(id, *removed);
  for (const auto& listener : deleted_listeners_) listener(id);
  return NoContent();
}

}  // namespace ossel_emulator
