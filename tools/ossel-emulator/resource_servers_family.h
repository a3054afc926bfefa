// GET/POST /resource-servers, GET/PATCH/DELETE /resource-servers/{id}.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_grants_family.h"
#include "family.h"

namespace ossel_emulator {

class ResourceServersFamily : public Family, public GrantTarget {
 public:
  // `grants` is told the identifier of every deleted API; it must outlive this family.
  explicit ResourceServersFamily(GrantCascade* grants) : grants_(grants) {}

  std::string_view root() const override { return "resource-servers"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  // `key` is an API's `identifier`, as grants name it in `audience`.
  bool WhileExists(const std::string& key, const std::function<void()>& then) override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);

  // Callers hold mutex_.
  std::vector<nlohmann::json>::iterator Find(const char* member, const std::string& value);

  GrantCascade* grants_;
  std::mutex mutex_;
  // Each API as the whole JSON object the service answers with, in creation order.
  std::vector<nlohmann::json> servers_;
};

}  // namespace ossel_emulator
