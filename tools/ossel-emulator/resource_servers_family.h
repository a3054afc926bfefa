// GET/POST /resource-servers, GET/PATCH/DELETE /resource-servers/{id}.
#pragma once

#include <string>

#include "client_grants_family.h"
#include "crud_family.h"
#include "directories.h"

namespace ossel_emulator {

// APIs are named by `id` in paths; grants name them by `identifier`, in `audience`.
class ResourceServersFamily : public CrudFamily, public GrantTarget, public ScopeCatalog {
 public:
  // `grants` is told the identifier of every deleted API; it must outlive this family.
  explicit ResourceServersFamily(GrantCascade* grants);

  // The tenant's own Management API appears once the domain it is named after is known.
  void OnServing(const std::string& domain) override;

  bool WhileExists(const std::string& identifier, const std::function<void()>& then) override;
  Found FindScope(const std::string& identifier, const std::string& value,
                  nlohmann::json* permission) override;

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> PrepareNew(nlohmann::json& server) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& server,
                                        nlohmann::json& body) override;
  void OnDeleted(const std::string& id, const nlohmann::json& server) override;
  void OnReset() override;

  // Callers hold mutex_.
  void AddSystemApi();
  bool IsSystem(const std::string& id);

  GrantCascade* const grants_;
  const std::string system_id_;
  std::string domain_;  // empty until the server listens
};

}  // namespace ossel_emulator
