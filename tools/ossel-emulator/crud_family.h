// The family most of the API is made of: objects at /{root} and /{root}/{id},
// kept whole as the JSON the service answers with, in creation order.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "family.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

// What sets one family apart from the next, besides its rules.
struct CrudTable {
  std::string_view root;       // the first path segment, e.g. "rules"
  std::string_view list_key;   // the array's key in the paged envelope
  const char* id_member;       // the member that /{root}/{id} names
  std::string_view not_found;  // the message of the 404 for an unknown id
  int created_status = 201;    // the status of a successful POST
  // Makes the id of a new object; without it the family's hooks set the id member.
  std::string (*new_id)() = nullptr;
  // A member no two objects share, and the message of the 409 when one is sent again.
  const char* unique_member = nullptr;
  std::string_view taken = {};
};

// Serves POST /{root}, GET /{root} (paged), GET/PATCH/DELETE /{root}/{id}. A family
// gives its rules by overriding the hooks, and may replace or clear any of routes_
// (a cleared one is answered 405) and add routes below an object.
class CrudFamily : public Family {
 public:
  std::string_view root() const override { return table_.root; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  // A copy of the stored object named `id`, for other families; takes the lock.
  std::optional<nlohmann::json> Copy(const std::string& id);
  // Called with the id after each DELETE, under this family's lock, for a family
  // that keeps what hangs on the object. Set before serving.
  void WhenDeleted(std::function<void(const std::string& id)> listener) {
    deleted_listeners_.push_back(std::move(listener));
  }

 protected:
  explicit CrudFamily(CrudTable table);

  // POST and PATCH, before the lock: checks the body, and may normalise it.
  virtual std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating);
  // POST, before the lock: turns the checked body into the object to store (service
  // defaults, what other families know). An answer returned is sent instead.
  virtual std::optional<ApiResponse> PrepareNew(nlohmann::json& object);
  // POST, under the lock: refuses a conflict with stored objects and finishes the
  // object (defaults that depend on what is stored).
  virtual std::optional<ApiResponse> AdmitNew(nlohmann::json& object);
  // PATCH, under the lock, on the stored object named `id`: by default every member
  // sent replaces the stored one whole.
  virtual std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& stored,
                                                nlohmann::json& body);
  // DELETE, under the lock, once `removed` is out of the store: forgets what hangs
  // on it here or elsewhere.
  virtual void OnDeleted(const std::string& id, const nlohmann::json& removed);
  // Reset, under the lock: forgets what the family keeps beside its objects.
  virtual void OnReset();

  // Serves /{root}/{id}/{segment}; with `method`, any other method is answered 405.
  using OnSubresource = std::function<ApiResponse(const std::string& id, const ApiRequest&)>;
  void AddObjectRoute(std::string segment, OnSubresource handler, const char* method = nullptr);

  ApiResponse NotFound() const;

  // The second half of POST, for a family that serves its own: takes the lock, refuses
  // a taken unique member, lets AdmitNew refuse or finish `object`, gives it its id,
  // stores it and answers it.
  ApiResponse StoreNew(nlohmann::json object);

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);
  std::optional<nlohmann::json> Remove(const std::string& id);

  // Runs `then` under the lock while an object whose `member` is `value` is stored;
  // false, without running it, when there is none.
  bool WhileStored(const char* member, const std::string& value, const std::function<void()>& then);

  ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<nlohmann::json> objects_;

 private:
  struct ObjectRoute {
    std::string segment;
    OnSubresource handler;
    const char* method;
  };

  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);
  // The 409 when an object other than `id` holds the unique member's value in `body`.
  std::optional<ApiResponse> Taken(const nlohmann::json& body, const std::string& id) const;

  const CrudTable table_;
  std::vector<ObjectRoute> object_routes_;
  std::vector<std::function<void(const std::string&)>> deleted_listeners_;
};

}  // namespace ossel_emulator
