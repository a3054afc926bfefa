// GET/POST /rules, GET/PATCH/DELETE /rules/{id}.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "family.h"

namespace ossel_emulator {

class RulesFamily : public Family {
 public:
  std::string_view root() const override { return "rules"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  struct Rule {
    std::string id, name, script;
    std::int64_t order = 0;
    bool enabled = true;
  };
  static nlohmann::json ToJson(const Rule& rule);

  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);

  // Callers hold mutex_.
  Rule* Find(const std::string& id);
  bool NameTaken(const std::string& name, const std::string& except_id) const;
  std::int64_t NextOrder() const;

  std::mutex mutex_;
  std::vector<Rule> rules_;  // creation order, which is also list order
};

}  // namespace ossel_emulator
