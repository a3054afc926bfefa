// A family that keeps each object whole, as the JSON the service answers with, and
// that grants can refer to by one of its text members.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client_grants_family.h"
#include "family.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

class JsonObjectFamily : public Family, public GrantTarget {
 public:
  std::string_view root() const override { return names_.root; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  // `key` is the object's `grant_key` member.
  bool WhileExists(const std::string& key, const std::function<void()>& then) override;

 protected:
  struct Names {
    std::string_view root;       // the first path segment, e.g. "clients"
    std::string_view list_key;   // the array's key in the paged envelope
    const char* id_member;       // the member that /{root}/{id} names
    const char* grant_key;       // the member that grants refer to
    std::string_view not_found;  // the message of the 404 for an unknown id
  };

  // Serves GET /{root} and GET /{root}/{id}; the family adds its other handlers to
  // routes_. `grants` is told about every deleted object; it must outlive this family.
  JsonObjectFamily(Names names, GrantCascade* grants);

  ApiResponse NotFound() const;

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);
  std::optional<nlohmann::json> Remove(const std::string& id);

  ObjectRoutes routes_;
  GrantCascade* const grants_;
  std::mutex mutex_;
  RecordList<nlohmann::json> objects_;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Read(const std::string& id);

  const Names names_;
};

}  // namespace ossel_emulator
