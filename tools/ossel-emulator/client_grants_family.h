// GET/POST /client-grants (the list filtered by client_id and audience),
// PATCH/DELETE /client-grants/{id}; no single-grant GET.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"

namespace ossel_emulator {

// What grants need from the families they refer to. `then` runs while the object
// named by `key` is known to exist and cannot be deleted, so a grant is never
// stored for an object that is being removed.
class GrantTarget {
 public:
  virtual ~GrantTarget() = default;
  // Returns false, without calling `then`, when no such object exists.
  virtual bool WhileExists(const std::string& key, const std::function<void()>& then) = 0;
};

// What the referred-to families tell grants when one of their objects goes away.
// Called with the caller's own lock held: implementations take only their own lock.
class GrantCascade {
 public:
  virtual ~GrantCascade() = default;
  virtual void ForgetClient(const std::string& client_id) = 0;
  virtual void ForgetAudience(const std::string& audience) = 0;
};

// Lock order: clients, then resource servers, then grants.
class ClientGrantsFamily : public CrudFamily, public GrantCascade {
 public:
  ClientGrantsFamily();

  // Both targets must outlive this family; they are set once, before serving.
  void Link(GrantTarget* clients, GrantTarget* resource_servers);

  void ForgetClient(const std::string& client_id) override;
  void ForgetAudience(const std::string& audience) override;

 private:
  ApiResponse List(const ApiRequest& request);
  // POST: the grant is stored while its client and API are held in place.
  ApiResponse Create(const ApiRequest& request);
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> AdmitNew(nlohmann::json& grant) override;

  GrantTarget* clients_ = nullptr;
  GrantTarget* resource_servers_ = nullptr;
};

}  // namespace ossel_emulator
