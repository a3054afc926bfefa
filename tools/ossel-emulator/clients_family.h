// GET/POST /clients, GET/PATCH/DELETE /clients/{id}, POST /clients/{id}/rotate-secret.
#pragma once

#include "client_grants_family.h"
#include "crud_family.h"

namespace ossel_emulator {

// Clients are named by their client_id, in paths and in grants alike.
class ClientsFamily : public CrudFamily, public GrantTarget {
 public:
  // `grants` is told about every deleted client; it must outlive this family.
  explicit ClientsFamily(GrantCascade* grants);

  bool WhileExists(const std::string& client_id, const std::function<void()>& then) override;

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> PrepareNew(nlohmann::json& client) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& client,
                                        nlohmann::json& body) override;
  void OnDeleted(const std::string& id, const nlohmann::json& client) override;
  ApiResponse RotateSecret(const std::string& id);

  GrantCascade* const grants_;
};

}  // namespace ossel_emulator
