// GET/POST /rules, GET/PATCH/DELETE /rules/{id}.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

class RulesFamily : public Family {
 public:
  RulesFamily();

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
  bool NameTaken(const std::string& name, const std::string& except_id) const;
  std::int64_t NextOrder() const;

  const ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<Rule> rules_;
};

}  // namespace ossel_emulator
