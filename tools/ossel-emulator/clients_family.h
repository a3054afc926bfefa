// GET/POST /clients, GET/PATCH/DELETE /clients/{id}, POST /clients/{id}/rotate-secret.
#pragma once

#include "json_object_family.h"

namespace ossel_emulator {

// Clients are named by their client_id, in paths and in grants alike.
class ClientsFamily : public JsonObjectFamily {
 public:
  // `grants` is told about every deleted client; it must outlive this family.
  explicit ClientsFamily(GrantCascade* grants);

  ApiResponse Handle(const ApiRequest& request) override;

 private:
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse RotateSecret(const std::string& id);
  ApiResponse Delete(const std::string& id);
};

}  // namespace ossel_emulator
