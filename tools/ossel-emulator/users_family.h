// GET/POST /users, GET/PATCH/DELETE /users/{id}, and the user's roles at
// GET/POST/DELETE /users/{id}/roles.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "directories.h"
#include "family.h"
#include "membership_list.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

class UsersFamily : public Family {
 public:
  // Users live in a database connection of `connections`; their roles are roles of
  // `roles`. Both must outlive this family.
  UsersFamily(const ConnectionDirectory* connections, RoleDirectory* roles);

  std::string_view root() const override { return "users"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);
  // /users/{id}/roles; in user_roles.cpp.
  ApiResponse Roles(const std::string& id, const ApiRequest& request);

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);
  // The 409 when another user of `connection` already has this `member` value.
  std::optional<ApiResponse> Taken(const std::string& connection, const char* member,
                                   const nlohmann::json& value, const std::string& except_id);

  const ConnectionDirectory* const connections_;
  RoleDirectory* const roles_;
  const ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<nlohmann::json> users_;
  MembershipList user_roles_;  // by user id: role ids
};

}  // namespace ossel_emulator
