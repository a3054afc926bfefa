// GET/POST /resource-servers, GET/PATCH/DELETE /resource-servers/{id}.
#pragma once

#include "directories.h"
#include "json_object_family.h"

namespace ossel_emulator {

// APIs are named by `id` in paths; grants name them by `identifier`, in `audience`.
class ResourceServersFamily : public JsonObjectFamily, public ScopeCatalog {
 public:
  // `grants` is told the identifier of every deleted API; it must outlive this family.
  explicit ResourceServersFamily(GrantCascade* grants);

  Found FindScope(const std::string& identifier, const std::string& value,
                  nlohmann::json* permission) override;

 private:
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);
};

}  // namespace ossel_emulator
