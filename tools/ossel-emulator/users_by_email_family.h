// GET /users-by-email?email=...: the users with that email, in any letter case.
#pragma once

#include "family.h"
#include "users_family.h"

namespace ossel_emulator {

class UsersByEmailFamily : public Family {
 public:
  // `users` holds the users and must outlive this family.
  explicit UsersByEmailFamily(UsersFamily* users) : users_(users) {}

  std::string_view root() const override { return "users-by-email"; }
  ApiResponse Handle(const ApiRequest& request) override;
  // The users live in the users family, which forgets them itself.
  void Reset() override {}

 private:
  UsersFamily* const users_;
};

}  // namespace ossel_emulator
