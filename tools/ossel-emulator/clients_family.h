// GET/POST /clients, GET/PATCH/DELETE /clients/{id}, POST /clients/{id}/rotate-secret.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_grants_family.h"
#include "family.h"

namespace ossel_emulator {

class ClientsFamily : public Family, public GrantTarget {
 public:
  // `grants` is told about every deleted client; it must outlive this family.
  explicit ClientsFamily(GrantCascade* grants) : grants_(grants) {}

  std::string_view root() const override { return "clients"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  // `key` is a client_id.
  bool WhileExists(const std::string& key, const std::function<void()>& then) override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse RotateSecret(const std::string& id);
  ApiResponse Delete(const std::string& id);

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);

  GrantCascade* grants_;
  std::mutex mutex_;
  // Each client is kept as the whole JSON object the service answers with,
  // in creation order, which is also list order.
  std::vector<nlohmann::json> clients_;
};

}  // namespace ossel_emulator
